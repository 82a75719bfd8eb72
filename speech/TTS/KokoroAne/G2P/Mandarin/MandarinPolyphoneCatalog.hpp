#pragma once

// What the polyphone model reads besides its weights: the label catalogue
// "POLYPHONIC_CHARS.txt" (each polyphonic character with each of its
// readings, one per line, in bopomofo with a tone digit) and the BERT
// vocabulary "vocab.txt" (one token per line, its id the line number).

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vd::speech {

class MandarinPolyphoneCatalog {
public:
    class LoadError : public std::runtime_error {
    public:
        explicit LoadError(const std::string& detail)
            : std::runtime_error("POLYPHONIC_CHARS.txt parse error: " + detail) {}
    };

    MandarinPolyphoneCatalog() = default;
    // Throws LoadError for the first malformed line.
    explicit MandarinPolyphoneCatalog(std::string_view text);
    // FILE read whole; file errors pass on unchanged.
    static MandarinPolyphoneCatalog load(const std::filesystem::path& file);

    // Every polyphonic character once, in code point order; its position is
    // the model's character id.
    const std::vector<std::string>& chars() const { return chars_; }
    // Every distinct reading once, in code point order; its position is the
    // label index the model scores.
    const std::vector<std::string>& labels() const { return labels_; }
    const std::map<std::string, std::vector<int>, std::less<>>& candidatesByChar() const { return candidates_; }
    const std::map<std::string, int, std::less<>>& charIndex() const { return charIndex_; }

    // The label indices of CHARACTER's readings in the file's order.
    const std::vector<int>* candidates(std::string_view character) const;
    std::optional<std::string> bopomofo(long long label) const;
    std::optional<std::string> bopomofoDigitForm(long long label) const;

    // BOPOMOFO with a trailing tone mark as the same with a trailing digit
    // ("ㄐㄩㄝˊ" → "ㄐㄩㄝ2"); unmarked text is tone 1, text already ending
    // in a digit 1–5 (and empty text) is returned as it is.
    static std::string toneDigitForm(std::string_view bopomofo);

private:
    std::vector<std::string> chars_;
    std::vector<std::string> labels_;
    std::map<std::string, std::vector<int>, std::less<>> candidates_;
    std::map<std::string, int, std::less<>> charIndex_;
};

class MandarinBertTokenizer {
public:
    class LoadError : public std::runtime_error {
    public:
        explicit LoadError(const std::string& token)
            : std::runtime_error("BERT vocab is missing required special token '" + token + "'") {}
    };

    struct Encoded {
        std::vector<std::int32_t> inputIds;
        std::vector<std::int32_t> attentionMask;
        std::vector<std::int32_t> tokenTypeIds;
        // For each character reached, the index of its token in inputIds
        // (white space points at the next token).
        std::vector<long long> tokenPositionForChar;
        bool operator==(const Encoded&) const = default;
    };

    static constexpr int defaultMaxLength = 512;
    using Vocab = std::map<std::string, std::int32_t, std::less<>>;

    // Throws LoadError naming the first of [CLS], [SEP], [PAD], [UNK] missing.
    explicit MandarinBertTokenizer(Vocab vocab);
    // The vocabulary text, one token per line; a trailing CR is dropped.
    static Vocab parseVocab(std::string_view text);
    static MandarinBertTokenizer load(const std::filesystem::path& file);

    // CHARACTERS as [CLS], one token per character that is not white space
    // (at most MAX_LENGTH − 2), [SEP], then padding to MAX_LENGTH. Throws
    // std::invalid_argument for a MAX_LENGTH below 2.
    Encoded encode(const std::vector<std::string>& characters, int maxLength = defaultMaxLength) const;

    const Vocab& vocab() const { return vocab_; }
    std::int32_t clsId() const { return clsId_; }
    std::int32_t sepId() const { return sepId_; }
    std::int32_t padId() const { return padId_; }
    std::int32_t unkId() const { return unkId_; }

private:
    Vocab vocab_;
    std::int32_t clsId_ = 0, sepId_ = 0, padId_ = 0, unkId_ = 0;
};

}  // namespace vd::speech
