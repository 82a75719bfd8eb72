// A word bigram language model in the ARPA layout, as a caller hands it to
// CTC beam-search decoding. Malformed lines are logged (within the log's
// bounds) and skipped; nothing in the file is fatal.

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "fuzz/support/FuzzSupport.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"
#include "speech/Shared/AppLogger.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vd::fuzz::prepareProcess();
    vd::speech::AppLogger::setMirrorsToConsole(false);
    const auto folder = vd::fuzz::freshFolder("arpa");
    vd::fuzz::writeFile(folder / "lm.arpa", vd::fuzz::asText(data, size));
    const auto model = vd::speech::ARPALanguageModel::load(folder / "lm.arpa");
    for (const auto& [word, entry] : model.unigrams) {
        if (!std::isfinite(entry.logProb) || !std::isfinite(entry.backoff)) vd::fuzz::fail("a non-finite unigram");
        if (!std::isfinite(model.score(word, word))) vd::fuzz::fail("a non-finite score");
    }
    for (const auto& [first, next] : model.bigrams) {
        for (const auto& [second, entry] : next) {
            if (model.score(second, first) != entry.logProb) vd::fuzz::fail("a bigram is not its own score");
        }
    }
    return 0;
}
