#pragma once

// The French phonemiser of one engine store: the lexicon, the neural
// fallback for words the lexicon lacks, and the fallback's answers kept for
// the phonemiser's life. A call reads the text once to find the missing
// words, asks the fallback for each new all-letter word (one at a time),
// then reads the text again with the answers. Calls are serialised: a
// caller blocks while another call runs.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "speech/TTS/KokoroAne/G2P/KokoroAneLexicon.hpp"

namespace vd::speech {

class FrenchG2P {
public:
    // One word → its IPA, or nothing. Blocks; may throw (the error then
    // ends phonemize(), the answers cached before it stay). An empty
    // function never answers.
    using Fallback = std::function<std::optional<std::string>(const std::string& word)>;

    FrenchG2P(KokoroAneLexicon lexicon, Fallback fallback);

    std::string phonemize(std::string_view text);

    const KokoroAneLexicon& lexicon() const { return lexicon_; }
    // The number of words the fallback has been asked (answered or not).
    std::size_t cachedWordCount() const;

private:
    const KokoroAneLexicon lexicon_;
    const Fallback fallback_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::string> fallbackCache_;
};

}  // namespace vd::speech
