/*
 * Pairs each kind of model-set failure with a finished sentence for the user. The factories build
 * that sentence from their arguments and hand it with a Code to the private constructor, so new
 * errors are made only through them.
 */
#pragma once

// The error of loading, downloading and compiling Parakeet model sets.
// what() is the description the user sees.

#include <filesystem>
#include <stdexcept>
#include <string>

namespace vd::speech {

class AsrModelsError : public std::runtime_error {
public:
    // Adding a kind means adding a factory too, since the constructor is private.
    enum class Code { modelNotFound, downloadFailed, loadingFailed, modelCompilationFailed };

    static AsrModelsError modelNotFound(const std::string& name, const std::filesystem::path& location) {
        return AsrModelsError(Code::modelNotFound, "ASR model '" + name + "' not found at: " + location.string());
    }
    static AsrModelsError downloadFailed(const std::string& message) {
        return AsrModelsError(Code::downloadFailed, "Failed to download ASR models: " + message);
    }
    static AsrModelsError loadingFailed(const std::string& message) {
        return AsrModelsError(Code::loadingFailed, "Failed to load ASR models: " + message);
    }
    static AsrModelsError modelCompilationFailed(const std::string& message) {
        return AsrModelsError(Code::modelCompilationFailed, "Failed to compile ASR models: " + message +
                                                                ". Try deleting the models and re-downloading.");
    }

    // Lets a handler branch on the kind of failure without parsing what().
    Code code() const noexcept { return code_; }

private:
    // The caller's message is not stored separately; it survives only inside the description.
    AsrModelsError(Code code, const std::string& description) : std::runtime_error(description), code_(code) {}
    Code code_;
};

}  // namespace vd::speech
