#pragma once

// A custom vocabulary: its terms (names, product words, jargon a
// recognised transcript may be corrected towards) and the thresholds that
// steer rescoring, and the two files it is kept in: a JSON document
//
//   {"terms": [{"text": "Kubernetes", "aliases": ["k8s"], "weight": 10}],
//    "alpha": 0.5, "minCtcScore": -12, "minSimilarity": 0.52,
//    "minCombinedConfidence": 0.54, "minTermLength": 3}
//
// or lines of "term" or "term: alias, alias" ("#" starts a comment line),
// told apart by the first byte that is not blank. Term texts are cleaned of
// tabs and line breaks. Immutable values, safe to share between threads.
//
// The records are defined in this header alone: the keyword spotter reads
// them without linking the files' code, which itself loads the spotter's
// models and tokenizer.

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/json/JsonFwd.hpp"
#include "platform/text/UnicodeText.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"

namespace vd::speech {

struct CtcModels;
enum class CtcModelVariant;

class CustomVocabularyTerm {
public:
    // A term of empty text, to be assigned (JSON reading fills one).
    CustomVocabularyTerm() : CustomVocabularyTerm(std::string()) {}
    // MIN_SIMILARITY is clamped into [0, 1] (not a number reads 0); the
    // lower-cased text is derived here, so every term holds both.
    explicit CustomVocabularyTerm(std::string text, std::optional<float> weight = std::nullopt,
                                  std::optional<std::vector<std::string>> aliases = std::nullopt,
                                  std::optional<std::vector<int>> tokenIds = std::nullopt,
                                  std::optional<std::vector<int>> ctcTokenIds = std::nullopt,
                                  std::optional<float> minSimilarity = std::nullopt)
        : text_(std::move(text)),
          weight_(weight),
          aliases_(std::move(aliases)),
          tokenIds_(std::move(tokenIds)),
          ctcTokenIds_(std::move(ctcTokenIds)),
          minSimilarity_(clamped(minSimilarity)),
          textLowercased_(vd::unicode::lowercased(text_)) {}

    // The written form put into a transcript.
    const std::string& text() const noexcept { return text_; }
    // The boost weight, taken as given.
    const std::optional<float>& weight() const noexcept { return weight_; }
    // Further spellings or spoken forms of the term; never an empty list.
    const std::optional<std::vector<std::string>>& aliases() const noexcept { return aliases_; }
    // Ids of another tokenizer, as a caller supplied them.
    const std::optional<std::vector<int>>& tokenIds() const noexcept { return tokenIds_; }
    // Ids in the CTC head model's vocabulary.
    const std::optional<std::vector<int>>& ctcTokenIds() const noexcept { return ctcTokenIds_; }
    // Per-term minimum spelling similarity, within [0, 1].
    const std::optional<float>& minSimilarity() const noexcept { return minSimilarity_; }
    const std::string& textLowercased() const noexcept { return textLowercased_; }

    friend bool operator==(const CustomVocabularyTerm&, const CustomVocabularyTerm&) = default;

private:
    static std::optional<float> clamped(std::optional<float> value) {
        if (!value) return value;
        if (std::isnan(*value) || *value < 0.0f) return 0.0f;
        if (*value > 1.0f) return 1.0f;
        return value;
    }

    std::string text_;
    std::optional<float> weight_;
    std::optional<std::vector<std::string>> aliases_;
    std::optional<std::vector<int>> tokenIds_;
    std::optional<std::vector<int>> ctcTokenIds_;
    std::optional<float> minSimilarity_;
    std::string textLowercased_;
};

// Written as the vocabulary document's term object ("text" always, the
// other keys when present; the lower-cased text never); read with the
// document's rules, through the initialiser above.
VD_JSON_RECORD(CustomVocabularyTerm);

struct CustomVocabularyContext {
    std::vector<CustomVocabularyTerm> terms;
    float alpha = ContextBiasingConstants::defaultAlpha;
    float minCtcScore = ContextBiasingConstants::defaultMinVocabCtcScore;
    float minSimilarity = ContextBiasingConstants::defaultMinSimilarity;
    float minCombinedConfidence = ContextBiasingConstants::defaultMinCombinedConfidence;
    // Terms of fewer user-perceived characters are not spotted.
    int minTermLength = 3;

    friend bool operator==(const CustomVocabularyContext&, const CustomVocabularyContext&) = default;

    // The files' readers throw CustomVocabularyError naming the file; none
    // returns a partial vocabulary. A leading UTF-8 byte-order mark is
    // skipped.

    // A JSON document. Terms whose text cleaning leaves empty are dropped
    // (logged under "CustomVocabulary").
    static CustomVocabularyContext load(const std::filesystem::path& file);
    // The line format; its terms weigh 10 and it carries no thresholds.
    static CustomVocabularyContext loadFromSimpleFormat(const std::filesystem::path& file);
    // Either format, by the first byte that is not blank ("{" for JSON).
    static CustomVocabularyContext loadVocabularyFile(const std::filesystem::path& file);

    struct WithCtcTokens;
    // Loads the CTC head models of VARIANT from their default folder (with
    // recovery), reads the vocabulary at PATH and gives every term the
    // tokenizer's ids (ids from the file are discarded); terms that encode
    // to nothing are dropped with a warning.
    static WithCtcTokens loadWithCtcTokens(const std::string& path, CtcModelVariant ctcVariant);

    struct Tokenized;
    // Terms without CTC ids get ENCODE's; those it gives none are dropped.
    Tokenized tokenizingMissingCtcTokens(const std::function<std::vector<int>(const std::string& text)>& encode) const;
};

struct CustomVocabularyContext::WithCtcTokens {
    CustomVocabularyContext vocab;
    std::shared_ptr<const CtcModels> models;
};

struct CustomVocabularyContext::Tokenized {
    CustomVocabularyContext context;
    int tokenized = 0;
    // The texts of the terms the encoder gave no ids, in order.
    std::vector<std::string> dropped;
};

// A vocabulary file that cannot be read or is not a vocabulary.
class CustomVocabularyError : public std::runtime_error {
public:
    enum class Code { unreadable, notUtf8, invalidDocument };

    // "Cannot read custom vocabulary <file>: <reason>".
    static CustomVocabularyError unreadable(const std::filesystem::path& file, const std::string& reason);
    // "Custom vocabulary <file> is not UTF-8 text".
    static CustomVocabularyError notUtf8(const std::filesystem::path& file);
    // "Invalid custom vocabulary <file>: <reason>" (not JSON, a missing or
    // mistyped key).
    static CustomVocabularyError invalidDocument(const std::filesystem::path& file, const std::string& reason);

    Code code() const noexcept { return code_; }

private:
    CustomVocabularyError(Code code, const std::string& description) : std::runtime_error(description), code_(code) {}
    Code code_;
};

}  // namespace vd::speech
