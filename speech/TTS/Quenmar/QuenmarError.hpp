#pragma once

// The Quenmar engine's one error type; every message names the engine and
// is built from the case's values.

#include <stdexcept>
#include <string>

namespace vd::speech {

class QuenmarError : public std::runtime_error {
public:
    enum class Code {
        downloadFailed,
        modelFileNotFound,
        corruptedModel,
        unsupportedComputeUnits,
        inputProcessingFailed,
        unsupportedDadez,
        durationOverflow,
        predictionFailed,
        notInitialized,
    };

    static QuenmarError downloadFailed(const std::string& detail);
    static QuenmarError modelFileNotFound(const std::string& detail);
    // FILE_NAME is the model bundle; UNDERLYING the load's own description.
    static QuenmarError corruptedModel(const std::string& fileName, const std::string& underlying);
    // UNITS is the compute units' name ("cpuAndGPU").
    static QuenmarError unsupportedComputeUnits(const std::string& units);
    static QuenmarError inputProcessingFailed(const std::string& detail);
    // The raw values of the voice and of the version.
    static QuenmarError unsupportedDadez(const std::string& dadez, const std::string& version);
    static QuenmarError durationOverflow(long long frames, long long maxFrames);
    static QuenmarError predictionFailed(const std::string& detail);
    static QuenmarError notInitialized();

    Code code() const noexcept { return code_; }
    std::string errorDescription() const { return what(); }

private:
    QuenmarError(Code code, const std::string& message) : std::runtime_error(message), code_(code) {}
    Code code_;
};

}  // namespace vd::speech
