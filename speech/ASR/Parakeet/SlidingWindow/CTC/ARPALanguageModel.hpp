#pragma once

// A word bigram language model read from a file in the ARPA n-gram layout:
//
//   \data\ (the header, then its counts)
//   ngram 1=3
//   \1-grams:
//   -1.0   <s>   -0.5
//   -0.3   the   -0.2
//   \2-grams:
//   -0.1   the cat
//   \end\ (nothing after it is read)
//
// Unigrams and bigrams are kept (higher orders are read past), in natural-log
// units; a word is scored given the previous word with one level of
// backoff. Fields are separated by runs of tabs and spaces, so both the
// tab-only layout and the common tools' space-separated words read. The
// file is read in 64 KiB chunks; malformed lines are logged and skipped.
// The loaded model is immutable; share it between threads.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <functional>
#include <unordered_map>

#include "platform/exec/CancelToken.hpp"

namespace vd::speech {

class ARPAError : public std::runtime_error {
public:
    enum class Code { cannotOpen };
    // "Cannot open ARPA file: <path>".
    static ARPAError cannotOpen(const std::filesystem::path& path);
    Code code() const noexcept { return Code::cannotOpen; }

private:
    using std::runtime_error::runtime_error;
};

struct ARPALanguageModel {
    // Looks words up without copying them.
    struct WordHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view word) const noexcept { return std::hash<std::string_view>()(word); }
    };
    template <typename Value>
    using WordMap = std::unordered_map<std::string, Value, WordHash, std::equal_to<>>;

    struct Entry {
        float logProb = 0;
        // 0 when the file gives none.
        float backoff = 0;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    // Every probability and backoff of the file is multiplied by ln 10 once.
    static constexpr float log10ToNat = 2.3025851f;
    // The log-probability of a word without a unigram.
    static constexpr float unkLogProb = -23.026f;
    // Lines longer than this are skipped (with a warning) without being
    // held in memory.
    static constexpr std::size_t maxLineBytes = 1 << 20;

    WordMap<Entry> unigrams;
    WordMap<WordMap<Entry>> bigrams;

    // Reads FILE. Throws ARPAError when it cannot be opened, CancelledError
    // when CANCEL is cancelled; nothing else in the file is fatal.
    static ARPALanguageModel load(const std::filesystem::path& file,
                                  const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    // ln P(WORD | PREV): the bigram when known, else PREV's backoff (when it
    // has a unigram) plus WORD's unigram (or unkLogProb).
    float score(std::string_view word, std::optional<std::string_view> prev = std::nullopt) const;
};

}  // namespace vd::speech
