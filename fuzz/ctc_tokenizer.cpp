// A CTC head model's "tokenizer.json" as downloaded beside the model, read
// by the BPE tokenizer that gives vocabulary terms their CTC ids. A second
// part, when present, is a text to encode.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "fuzz/support/FuzzSupport.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/BpeTokenizer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vd::fuzz::prepareProcess();
    const auto parts = vd::fuzz::splitParts(vd::fuzz::asText(data, size));
    std::shared_ptr<const vd::speech::BpeTokenizer> tokenizer;
    try {
        tokenizer = vd::speech::BpeTokenizer::parse(parts[0], "tokenizer.json");
    } catch (const vd::speech::BpeTokenizer::Error& e) {
        vd::fuzz::checkMessage(e.what(), "a tokenizer error");
        return 0;
    }
    const std::string text = parts.size() > 1 ? std::string(parts[1]) : std::string("Kubernetes cluster ＡＢＣ ﬁ");
    std::set<int> known = {0};
    for (const auto& [piece, value] : tokenizer->vocab()) known.insert(value);
    for (const auto& [piece, value] : tokenizer->addedTokens()) known.insert(value);
    for (const bool boundary : {true, false}) {
        const auto ids = tokenizer->encode(text, false, boundary);
        // Every id comes from the tables (or is the last resort, 0).
        for (const int id : ids) {
            if (!known.contains(id)) vd::fuzz::fail("an id from neither table");
        }
        if (boundary && ids.empty()) vd::fuzz::fail("the word-boundary marker gave no id");
    }
    return 0;
}
