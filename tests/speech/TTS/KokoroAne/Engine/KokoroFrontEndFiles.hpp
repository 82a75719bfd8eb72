#pragma once

// The text front ends' shared files as the model hub publishes them, at the
// top of the Kokoro repository: the English neural G2P model (tiny, spelling
// a fixed list of words), the byte-level model's two bundles and the lexicon
// caches.

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/speech/TTS/G2P/TinyG2PModels.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::speech::test {

inline const std::string kFrontEndRepo = "CorvelInference/kokoro-82m-coreml";

// The English model, answering each of WORDS (lower case) with its tokens.
inline void serveEnglishG2P(vd::test::FakeModelHub& hub,
                            const std::vector<std::pair<std::string, std::vector<std::string>>>& words) {
    vd::test::TinyEnglishG2P model;
    for (char c = 'a'; c <= 'z'; ++c) model.graphemes.emplace_back(1, c);
    model.graphemes.emplace_back("'");
    model.words = words;
    vd::test::TempDir built;
    model.write(built.path());
    hub.putAll(kFrontEndRepo, vd::test::repositoryFiles(built.path()));
}

// The byte-level model's bundles, answering each prompted text ("<fra>:
// chat") with the UTF-8 bytes of its phonemes, each bundle with the five
// files that make it whole beside the model it runs.
inline void serveMultilingualG2P(vd::test::FakeModelHub& hub,
                                 const std::vector<std::pair<std::string, std::string>>& answers) {
    vd::test::TinyMultilingualG2P model;
    for (const auto& [prompted, phonemes] : answers) {
        model.texts.emplace_back(prompted, vd::test::TinyMultilingualG2P::byteIds(phonemes));
    }
    vd::test::TempDir built;
    model.write(built.path());
    for (const char* bundle : {"MultilingualG2PEncoder.mlmodelc", "MultilingualG2PDecoder.mlmodelc"}) {
        for (const char* file : {"coremldata.bin", "model.mil", "weights/weight.bin", "analytics/coremldata.bin"}) {
            vd::test::writeFile(built.path() / bundle / file, "compiled");
        }
    }
    hub.putAll(kFrontEndRepo, vd::test::repositoryFiles(built.path()));
}

// A lexicon cache file: each word (by its lower-case form) to its tokens.
inline std::string lexiconCache(const std::map<std::string, std::vector<std::string>>& lower,
                                const std::map<std::string, std::vector<std::string>>& caseSensitive = {}) {
    nlohmann::json root;
    root["lower"] = lower;
    root["caseSensitive"] = caseSensitive;
    return root.dump();
}

}  // namespace vd::speech::test
