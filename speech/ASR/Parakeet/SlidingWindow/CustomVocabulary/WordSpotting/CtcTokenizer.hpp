#pragma once

// The tokenizer of the CTC head model: finds the model folder, loads its
// "tokenizer.json" and encodes vocabulary terms with and without a leading
// word-boundary marker. Immutable; share it between threads.

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/BpeTokenizer.hpp"

namespace vd::speech {

class CtcTokenizer {
public:
    class Error : public std::runtime_error {
    public:
        enum class Code { tokenizerNotFound, missingFile, initializationFailed, applicationSupportNotFound };

        // "tokenizer.json not found at <folder>".
        static Error tokenizerNotFound(const std::filesystem::path& folder);
        // "Missing required file '<name>' in <folder>".
        static Error missingFile(const std::string& name, const std::filesystem::path& folder);
        // "Failed to initialize tokenizer: <cause>".
        static Error initializationFailed(const std::string& cause);
        // "Application Support directory not found".
        static Error applicationSupportNotFound();

        Code code() const noexcept { return code_; }

    private:
        Error(Code code, const std::string& description) : std::runtime_error(description), code_(code) {}
        Code code_;
    };

    // From <application support>/CorvelAudio/Models/parakeet-ctc-110m-coreml.
    static std::shared_ptr<const CtcTokenizer> load();
    // From FOLDER/tokenizer.json. Throws Error: tokenizerNotFound naming the
    // folder, initializationFailed wrapping the BPE reader's error.
    static std::shared_ptr<const CtcTokenizer> load(const std::filesystem::path& folder);

    explicit CtcTokenizer(std::shared_ptr<const BpeTokenizer> bpeTokenizer) : bpeTokenizer_(std::move(bpeTokenizer)) {}

    // The ids of TEXT with a word-boundary marker before it.
    std::vector<int> encode(std::string_view text) const;
    std::vector<int> encodeWithoutBoundary(std::string_view text) const;
    // [encode], or [encode, encodeWithoutBoundary] when the two differ.
    std::vector<std::vector<int>> encodeVariants(std::string_view text) const;

    const BpeTokenizer& bpeTokenizer() const noexcept { return *bpeTokenizer_; }

private:
    std::shared_ptr<const BpeTokenizer> bpeTokenizer_;
};

}  // namespace vd::speech
