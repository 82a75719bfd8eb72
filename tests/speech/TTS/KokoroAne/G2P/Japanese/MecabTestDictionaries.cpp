/*
 * Writes MeCab source files from strings and has mecab-dict-index compile them into a folder that
 * the dictionary reader can open. It also tells whether that tool and the ipadic dictionary are
 * installed, which callers check first.
 */
#include "tests/speech/TTS/KokoroAne/G2P/Japanese/MecabTestDictionaries.hpp"

#include <fstream>
#include <stdexcept>

#include "tests/support/ChildProcess.hpp"

namespace vd::test {

namespace fs = std::filesystem;

namespace {

const char* const dictIndex = "/usr/lib/mecab/mecab-dict-index";

void write(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace

bool haveMecabTools() { return fs::exists(dictIndex) && fs::exists(ipadicFolder() / "sys.dic"); }

fs::path ipadicFolder() { return "/var/lib/mecab/dic/ipadic-utf8"; }

void compileDictionary(const fs::path& folder, const MecabSource& source) {
    // Keeps the definitions apart from the compiled files: the tool reads from here (-d) and
    // writes to the parent folder (-o).
    const fs::path src = folder / "source";
    fs::create_directories(src);
    fs::create_directories(folder);
    std::string words;
    for (const auto& row : source.words) words += row + "\n";
    write(src / "words.csv", words);
    write(src / "char.def", source.charDef);
    write(src / "unk.def", source.unkDef);
    write(src / "matrix.def", source.matrixDef);
    // The tool reads this settings file from the source folder, along with the definitions.
    write(src / "dicrc", "cost-factor = 800\nbos-feature = BOS/EOS,*,*\nconfig-charset = UTF-8\n");
    runCommand(std::string(dictIndex) + " -d '" + src.string() + "' -o '" + folder.string() +
               "' -f utf-8 -t utf-8 > /dev/null 2>&1");
}

}  // namespace vd::test
