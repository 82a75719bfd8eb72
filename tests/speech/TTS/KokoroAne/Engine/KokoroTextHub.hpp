#pragma once

// A model hub serving what a Kokoro manager needs to speak text in one of
// its languages: the tiny stage models with a vocabulary wide enough for
// every language's phonemes (ASCII, Latin and IPA letters, phonetic
// extensions, punctuation, bopomofo and the Han characters the Mandarin
// voices use as symbols of finals), the language's default voice, and
// its front end's files, each served only when a test asks for it.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/text/Text.hpp"
#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmm.hpp"
#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinDict.hpp"
#include "tests/speech/TTS/KokoroAne/Engine/KokoroEngineHub.hpp"
#include "tests/speech/TTS/KokoroAne/Engine/KokoroFrontEndFiles.hpp"
#include "tests/speech/TTS/KokoroAne/G2P/Japanese/MecabTestDictionaries.hpp"
#include "tests/speech/TTS/KokoroAne/Pipeline/KokoroAneTinyStages.hpp"
#include "tests/support/FakeModelHub.hpp"

namespace vd::speech::test {

// One id per scalar of the ranges the front ends write in, from 1 up.
inline std::string wideVocab() {
    const std::vector<std::pair<char32_t, char32_t>> ranges = {{0x20, 0x7E},     {0xA1, 0x3FF},    {0x1D00, 0x1DBF},
                                                               {0x2010, 0x2027}, {0x2190, 0x21FF}, {0x3100, 0x312F}};
    nlohmann::json vocab = nlohmann::json::object();
    std::int32_t id = 1;
    for (const auto& [first, last] : ranges) {
        for (char32_t c = first; c <= last; ++c) vocab[vd::text::encodeUtf8(c)] = id++;
    }
    for (const char32_t c : std::u32string(U"万中为云元十压又外应我文月王瓮用穵要言阳阴")) {
        vocab[vd::text::encodeUtf8(c)] = id++;
    }
    return vocab.dump();
}

class KokoroTextHub {
public:
    std::filesystem::path root() const { return env.home() / "models"; }

    // The stage models, vocabulary and VOICES (paths in the folder) of the
    // repository folder FOLDER ("ANE", "ANE-zh", "ANE-ja").
    void serveModelSet(const std::string& folder, const std::vector<std::string>& voices) {
        writeTinyKokoroStages(built_ / folder);
        hub.putAll(kKokoroRepo, vd::test::repositoryFiles(built_ / folder, folder));
        hub.put(kKokoroRepo, folder + "/vocab.json", wideVocab());
        for (const auto& voice : voices) hub.put(kKokoroRepo, folder + "/" + voice, tinyPackBytes(0.5F));
    }

    // Mandarin's set, its polyphone bundle (required by the set; this one
    // does not load) and the two pinyin tables.
    void serveMandarin(const MandarinPinyinDict::Singles& singles, const MandarinPinyinDict::Phrases& phrases) {
        serveModelSet("ANE-zh", {"voices/zf_001.bin"});
        hub.put(kKokoroRepo, "ANE-zh/g2pw/g2pw.mlmodelc/model.pt", "not a model");
        hub.put(kKokoroRepo, "ANE-zh/assets/pinyin_single.bin", MandarinPinyinDict::encoded(singles));
        hub.put(kKokoroRepo, "ANE-zh/assets/pinyin_phrases.bin", MandarinPinyinDict::encoded(phrases));
    }

    void serveJiebaTables(const MandarinJiebaHmmTables& tables) {
        const auto encoded = tables.encoded();
        hub.put(kKokoroRepo, "ANE-zh/assets/jieba_hmm_start.bin", encoded.start);
        hub.put(kKokoroRepo, "ANE-zh/assets/jieba_hmm_trans.bin", encoded.trans);
        hub.put(kKokoroRepo, "ANE-zh/assets/jieba_hmm_emit.bin", encoded.emit);
    }

    // Japanese's set and a dictionary compiled from ROWS with WORDS as its
    // word list.
    void serveJapanese(const std::vector<std::string>& rows, const std::string& words) {
        serveModelSet("ANE-ja", {"voices/jf_alpha.bin"});
        vd::test::MecabSource source;
        source.words = rows;
        vd::test::compileDictionary(built_ / "dictionary", source);
        for (const char* name : {"sys.dic", "unk.dic", "char.bin", "matrix.bin"}) {
            hub.put(kKokoroRepo, std::string("ANE-ja/assets/") + name,
                    vd::test::readFile(built_ / "dictionary" / name));
        }
        hub.put(kKokoroRepo, "ANE-ja/assets/ja_words.txt", words);
    }

    void serveLexicon(const std::string& file, const std::map<std::string, std::vector<std::string>>& lower,
                      const std::map<std::string, std::vector<std::string>>& caseSensitive = {}) {
        hub.put(kKokoroRepo, file, lexiconCache(lower, caseSensitive));
    }

    // The file paths asked of the hub so far.
    std::vector<std::string> fetched() {
        std::vector<std::string> out;
        for (const auto& request : hub.server().requests()) {
            if (request.path.find("/resolve/") != std::string::npos) out.push_back(request.path);
        }
        return out;
    }

    vd::test::FakeModelHub hub;
    vd::test::HubEnvironment env{hub};

private:
    vd::test::TempDir built_;
};

}  // namespace vd::speech::test
