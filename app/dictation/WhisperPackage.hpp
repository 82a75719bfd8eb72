#pragma once

// What the transcriber uses of the Whisper package: download of one model
// variant, building a pipeline over a model folder, transcription with
// decoding options, and the pipeline's tokenizer. The package installs its
// implementation with installWhisperPackage(); until it does, Whisper
// models are not available and preparing one fails with a clear message.
//
// Errors: network failures are thrown as vd::net::NetError; anything else
// as a std::exception.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vd::app::whisper {

enum class DecodingTask { transcribe, translate };
enum class ChunkingStrategy { none, vad };
enum class LogLevel { debug, info, error, none };

struct DecodingOptions {
    bool verbose = false;
    DecodingTask task = DecodingTask::transcribe;
    std::optional<std::string> language;
    float temperature = 0.0f;
    float temperatureIncrementOnFallback = 0.2f;
    int temperatureFallbackCount = 5;
    int sampleLength = 224;
    int topK = 5;
    bool usePrefillPrompt = true;
    bool usePrefillCache = true;
    std::optional<bool> detectLanguage;  // none: the package's default
    bool skipSpecialTokens = false;
    bool withoutTimestamps = false;
    bool wordTimestamps = false;
    std::optional<float> maxInitialTimestamp;
    std::optional<int> maxWindowSeek;
    std::vector<float> clipTimestamps;
    std::optional<float> windowClipTime = 1.0f;
    std::optional<std::vector<int>> promptTokens;
    std::optional<std::vector<int>> prefixTokens;
    bool suppressBlank = false;
    std::optional<std::vector<int>> supressTokens;
    std::optional<float> compressionRatioThreshold = 2.4f;
    std::optional<float> logProbThreshold = -1.0f;
    std::optional<float> firstTokenLogProbThreshold = -1.5f;
    std::optional<float> noSpeechThreshold = 0.6f;
    std::optional<int> concurrentWorkerCount;  // none: the package's default
    ChunkingStrategy chunkingStrategy = ChunkingStrategy::none;
};

// One timed stretch of a result, seconds from the start of the audio.
struct TranscriptionSegment {
    float start = 0;
    float end = 0;
    std::string text;
};

struct TranscriptionResult {
    std::string text;
    std::vector<TranscriptionSegment> segments;
};

struct SpecialTokens {
    int specialTokenBegin = 0;  // every lower id is an ordinary text token
};

class WhisperTokenizer {
public:
    virtual ~WhisperTokenizer() = default;
    virtual std::vector<int> encode(const std::string& text) const = 0;
    virtual SpecialTokens specialTokens() const = 0;
};

struct OremundConfig {
    std::string model;
    std::optional<std::filesystem::path> modelFolder;
    bool verbose = false;
    LogLevel logLevel = LogLevel::info;
    std::optional<bool> prewarm;
    bool load = true;
    bool download = false;
    bool useBackgroundDownloadSession = false;
};

// A loaded Whisper pipeline.
class Oremund {
public:
    virtual ~Oremund() = default;
    // Results in audio order; throws on failure.
    virtual std::vector<TranscriptionResult> transcribe(const std::vector<float>& audioArray,
                                                        const DecodingOptions& options) = 0;
    // The loaded tokenizer, if any.
    virtual const WhisperTokenizer* tokenizer() const = 0;
};

struct Package {
    // Downloads the folder of VARIANT from REPO at ENDPOINT into the default
    // download base and returns the local folder. PROGRESS gets the fraction
    // completed (any thread).
    std::function<std::filesystem::path(const std::string& variant, const std::string& repo,
                                        const std::string& endpoint, const std::function<void(double)>& progress)>
        download;
    // Builds the pipeline and loads its models; throws when they cannot load.
    std::function<std::unique_ptr<Oremund>(const OremundConfig& config)> create;
    // The package's default model-hub endpoint.
    std::string defaultRemoteEndpoint;
};

// Thread-safe. An empty package (no download or create) uninstalls it.
void installWhisperPackage(Package package);
std::optional<Package> installedWhisperPackage();

}  // namespace vd::app::whisper
