#pragma once

// Real SentencePiece models for the tests, trained by spm_train on a small
// corpus of English sentences with the identity normaliser (so our reader
// and libsentencepiece search the same text).

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.hpp"

namespace vd::test {

// 512 sentences: every subject with every verb and object.
inline std::vector<std::string> trainingSentences() {
    const std::vector<std::string> subjects = {
        "The quick fox",           "A tired dog",    "My neighbour", "The old clock",
        "Every morning the baker", "Our small team", "She",          "They"};
    const std::vector<std::string> verbs = {"jumps over", "watches", "repairs", "paints",
                                            "remembers",  "carries", "forgets", "builds"};
    const std::vector<std::string> objects = {
        "the lazy dog.",       "a bright red kite!",     "three wooden chairs.",          "the river at dawn?",
        "twelve paper boats.", "an old guitar, slowly.", "the garden gate; then leaves.", "forty-two apples."};
    std::vector<std::string> out;
    for (const auto& s : subjects)
        for (const auto& v : verbs)
            for (const auto& o : objects) out.push_back(s + " " + v + " " + o);
    return out;
}

// A unigram model of (at most) VOCABULARY pieces trained in FOLDER; its path.
inline std::filesystem::path trainSentencePiece(const std::filesystem::path& folder, int vocabulary,
                                                bool byteFallback) {
    std::filesystem::create_directories(folder);
    {
        std::ofstream corpus(folder / "corpus.txt");
        for (const auto& s : trainingSentences()) corpus << s << "\n";
    }
    const std::string prefix = (folder / "m").string();
    runCommand("spm_train --input=" + (folder / "corpus.txt").string() + " --model_prefix=" + prefix +
               " --vocab_size=" + std::to_string(vocabulary) +
               " --model_type=unigram --normalization_rule_name=identity --character_coverage=1.0"
               " --hard_vocab_limit=false --byte_fallback=" +
               (byteFallback ? "true" : "false") + " --minloglevel=2 >/dev/null 2>&1");
    return prefix + ".model";
}

}  // namespace vd::test
