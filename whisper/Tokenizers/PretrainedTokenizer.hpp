#pragma once

// A pretrained tokenizer read from its two files: "tokenizer.json" (the
// vocabulary, merges, added tokens, pre-tokenizer, decoder and
// post-processor) and "tokenizer_config.json" (the tokenizer's class and
// options). This reader understands byte-level BPE, the family of the
// Whisper tokenizers: added tokens are matched literally before the text is
// split, the text is split by the GPT-2 pattern and mapped to byte symbols,
// merges apply by rank, and a template post-processor may add special
// tokens around the encoded text. In strict mode any other kind of
// component is refused instead of being skipped.
//
// Immutable once built, apart from an internal cache; safe to share.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vd::whisper::tokenizers {

class TokenizerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* kTokenizerDataFile = "tokenizer.json";
inline constexpr const char* kTokenizerConfigFile = "tokenizer_config.json";

class PretrainedTokenizer {
public:
    // CONFIG_TEXT is tokenizer_config.json, DATA_TEXT tokenizer.json. Throws
    // TokenizerError when the data is not a tokenizer this reader can use
    // (in strict mode, also for an unknown tokenizer class or component).
    static std::shared_ptr<PretrainedTokenizer> make(std::string_view configText, std::string_view dataText,
                                                     bool strict = true);
    // Reads both files from FOLDER.
    static std::shared_ptr<PretrainedTokenizer> fromFolder(const std::filesystem::path& folder, bool strict = true);

    ~PretrainedTokenizer();

    // Token ids of TEXT, with the post-processor's special tokens around them.
    std::vector<std::int64_t> encode(const std::string& text) const;
    // Token ids of TEXT alone.
    std::vector<std::int64_t> encodeWithoutSpecialTokens(const std::string& text) const;
    // The text of IDS (special tokens included); bytes that do not form
    // whole characters come out as U+FFFD. Unknown ids are skipped.
    std::string decode(const std::vector<std::int64_t>& ids) const;

    std::optional<std::int64_t> convertTokenToId(const std::string& token) const;
    std::optional<std::string> convertIdToToken(std::int64_t id) const;

    // One more than the largest id.
    std::int64_t vocabularySize() const;
    // The tokenizer class named by the configuration, if any.
    const std::optional<std::string>& tokenizerClass() const;

private:
    struct Impl;
    explicit PretrainedTokenizer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Reads a text file; throws TokenizerError naming it when it cannot.
std::string readTextFile(const std::filesystem::path& file);

}  // namespace vd::whisper::tokenizers
