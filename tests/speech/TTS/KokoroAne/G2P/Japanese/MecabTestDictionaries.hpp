#pragma once

// Small MeCab dictionaries compiled for the tests by mecab-dict-index from
// sources the test writes, and the real ipadic dictionary of
// mecab-ipadic-utf8.

#include <filesystem>
#include <string>
#include <vector>

namespace vd::test {

struct MecabSource {
    // Lexicon rows: surface,left,right,cost,pos,pronunciation,reading.
    std::vector<std::string> words;
    // Categories in this order give the indices the converter relies on:
    // 3 symbols, 6 hiragana, 7 katakana. NAME INVOKE GROUP LENGTH.
    std::string charDef =
        "DEFAULT 0 1 0\nSPACE 0 1 0\nKANJI 0 0 2\nSYMBOL 1 1 0\nNUMERIC 1 1 0\nALPHA 1 1 0\n"
        "HIRAGANA 0 1 2\nKATAKANA 1 1 2\n\n"
        "0x0020 SPACE\n0x0030..0x0039 NUMERIC\n0x0041..0x005A ALPHA\n0x0061..0x007A ALPHA\n"
        "0x3001..0x3002 SYMBOL\n0x300C..0x300D SYMBOL\n0x3041..0x309F HIRAGANA\n"
        "0x30A1..0x30FF KATAKANA\n0x4E00..0x9FFF KANJI\n";
    std::string unkDef =
        "DEFAULT,0,0,1000,記号,*,*\nSPACE,0,0,1000,記号,*,*\nKANJI,0,0,1000,名詞,*,*\n"
        "SYMBOL,0,0,1000,記号,*,*\nNUMERIC,0,0,1000,名詞,*,*\nALPHA,0,0,1000,名詞,*,*\n"
        "HIRAGANA,0,0,1000,名詞,*,*\nKATAKANA,0,0,1000,名詞,*,*\n";
    // "L R" then "left right cost" lines.
    std::string matrixDef = "2 2\n0 0 0\n0 1 0\n1 0 0\n1 1 0\n";
};

// Whether mecab-dict-index and the ipadic dictionary are installed.
bool haveMecabTools();
// Compiles SOURCE into FOLDER (sys.dic, unk.dic, char.bin, matrix.bin).
void compileDictionary(const std::filesystem::path& folder, const MecabSource& source);
// The folder of mecab-ipadic-utf8's compiled dictionary.
std::filesystem::path ipadicFolder();

}  // namespace vd::test
