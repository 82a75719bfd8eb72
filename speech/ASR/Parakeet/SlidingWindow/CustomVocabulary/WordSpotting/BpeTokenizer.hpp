#pragma once

// The subword tokenizer of the CTC head model, read from the model's
// "tokenizer.json" (the byte-pair-encoding layout of the common pretrained
// tokenizer format; only "model" with its "type", "vocab" and "merges", and
// "added_tokens" are read). A text is lower-cased and put in compatibility
// composed form, word starts are marked with "▁", and the merge rules apply
// in rank order over its user-perceived characters.
//
// Immutable after loading; encode may run on any thread.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/text/Bpe.hpp"

namespace vd::speech {

class BpeTokenizer {
public:
    class Error : public std::runtime_error {
    public:
        enum class Code { fileNotFound, readFailed, invalidJSON, missingField, unsupportedTokenizerType };

        // "tokenizer.json not found at <file>".
        static Error fileNotFound(const std::filesystem::path& file);
        // "Cannot read <file>: <reason>".
        static Error readFailed(const std::filesystem::path& file, const std::string& reason);
        // "Invalid JSON: <message>".
        static Error invalidJSON(const std::string& message);
        // "Missing required field: <field>".
        static Error missingField(const std::string& field);
        // "Unsupported tokenizer type: <type>. Only 'BPE' is supported."
        static Error unsupportedTokenizerType(const std::string& type);

        Code code() const noexcept { return code_; }

    private:
        Error(Code code, const std::string& description) : std::runtime_error(description), code_(code) {}
        Code code_;
    };

    // Reads FOLDER/tokenizer.json. Throws Error.
    static std::shared_ptr<const BpeTokenizer> load(const std::filesystem::path& folder);
    // Reads a tokenizer.json document; FILE names it in messages. Throws
    // Error (never fileNotFound or readFailed).
    static std::shared_ptr<const BpeTokenizer> parse(std::string_view json, const std::filesystem::path& file);

    // The ids of TEXT. ADD_SPECIAL_TOKENS has no effect (none are ever
    // added); PREPEND_WORD_BOUNDARY marks the text's start as a word start.
    // A symbol found in neither table maps to "<unk>", else to 0.
    std::vector<int> encode(std::string_view text, bool addSpecialTokens, bool prependWordBoundary) const;

    const std::unordered_map<std::string, int>& vocab() const noexcept { return vocab_; }
    const std::unordered_map<std::string, int>& addedTokens() const noexcept { return addedTokens_; }
    // The rules kept, in rank order.
    std::size_t mergeCount() const noexcept { return merges_.size(); }

private:
    BpeTokenizer() = default;

    std::unordered_map<std::string, int> vocab_;
    vd::text::bpe::MergeRanks merges_;
    std::unordered_map<std::string, int> addedTokens_;
};

}  // namespace vd::speech
