#pragma once

// The Whisper package for the application: fetch a model variant from the
// model hub, open a transcription pipeline over a model folder, transcribe
// 16 kHz mono samples, and turn prompt text into tokens.
//
// The model knowledge lives here: which repository the variants come
// from, where a downloaded variant lies and which model folders make it
// loadable.
//
// Errors: transport failures of the hub are vd::net::NetError; everything
// else (a hub answer that cannot be used, a model that does not load, a
// failed transcription) is a std::exception with a readable message.
// Everything here may be called from any thread.

#include "platform/net/NetError.hpp"
#include "whisper/Core/Models/DecodingOptions.hpp"

#include <exception>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vd::whisper {

// The hub repository that holds the model variants, one folder each.
inline constexpr const char* kDefaultModelRepo = "thessicinc/oremund-coreml";

// The hub's base address: HF_ENDPOINT when set, else the registry
// variables, else https://huggingface.co.
std::string defaultModelEndpoint();

// The local copy of REPO, which holds the downloaded variants.
std::filesystem::path modelRepoFolder(const std::string& repo = kDefaultModelRepo);
// Where downloadModel() puts VARIANT of REPO (nothing is checked or fetched).
std::filesystem::path modelFolder(const std::string& variant, const std::string& repo = kDefaultModelRepo);

// The model folders a variant needs before it can load, relative to its folder.
std::vector<std::string> requiredModelFiles();

// Whether FOLDER holds every required model folder.
bool hasRequiredModelFiles(const std::filesystem::path& folder);
// Whether FOLDER holds a whole downloaded variant: every required model
// folder with something in it, and no file whose bytes are still being
// fetched. A download under way, or one stopped half-way, makes the model
// folders long before their weights are whole.
bool isModelDownloaded(const std::filesystem::path& folder);
// The first model a variant's pipeline loads that FOLDER lacks, by the name
// the pipeline looks for ("MelSpectrogram.mlmodelc"); none when it holds
// them all (a program or a package of each).
std::optional<std::string> missingModelFile(const std::filesystem::path& folder);

// Whether ERROR, from downloadModel, says the model hub has no such
// repository or file, or a repository without a folder for the variant:
// no retry brings it back.
bool isMissingUpstream(const std::exception_ptr& error);

// When ERROR, from downloadModel, is the model hub refusing the model or
// answering with something other than it (a status, a listing that does not
// read): the hub's answer in a sentence naming the repository ("The model
// hub refused access to owner/name"), and whether a later try may be
// answered otherwise: not after a refusal of access (401, 403) or another
// request the hub judged wrong (4xx), but after a rate limit, a server's
// failure (5xx) or a listing that did not read. The connection is not at
// fault.
struct HubRefusal {
    std::string sentence;
    bool retryMayHelp = false;
};
std::optional<HubRefusal> hubRefusal(const std::exception_ptr& error);

// When ERROR, from downloadModel, is a file the download refused because
// its bytes are not the ones the hub lists: the file and the short reason
// ("checksum mismatch", "size mismatch").
struct RefusedDownload {
    std::string file;
    std::string reason;
};
std::optional<RefusedDownload> refusedDownload(const std::exception_ptr& error);

// When ERROR, from downloadModel, is a file whose transfer failed: the file,
// and the transport's failure when that was the cause, or whether the
// transfer was given up for bringing almost nothing, or whether the hub
// stopped sending the file before its end on every attempt (what arrived
// is kept, and the next download continues it).
struct FailedDownload {
    std::string file;
    std::optional<vd::net::NetErrorCode> network;
    bool stalled = false;
    bool cutShort = false;
};
std::optional<FailedDownload> failedDownload(const std::exception_ptr& error);

// Downloads the one folder of REPO whose name ends in VARIANT (files already
// complete on disk are kept) and returns the local folder. PROGRESS hears
// the completed share on the calling thread. A file the hub lists without
// a size may bring UNLISTED_SIZE_LIMIT bytes at most (none: 4 GB).
std::filesystem::path downloadModel(const std::string& variant, const std::string& repo = kDefaultModelRepo,
                                    const std::optional<std::string>& endpoint = std::nullopt,
                                    const std::function<void(double fraction)>& progress = nullptr,
                                    std::optional<std::int64_t> unlistedSizeLimit = std::nullopt);

// The whole audio file at PATH as 16 kHz mono samples, all channels summed.
// Throws when it cannot be read or decoded.
std::vector<float> loadAudioFile(const std::filesystem::path& path);

// A timed piece of a transcript, in seconds from the start of the audio.
struct TranscriptSegment {
    float start = 0;
    float end = 0;
    std::string text;
};

// One stretch of transcribed audio.
struct Transcript {
    std::string text;
    std::string language;
    std::vector<TranscriptSegment> segments;
};

struct PipelineConfig {
    enum class LogLevel { debug, info, error, none };

    // The variant's folder name, e.g. "openai_whisper-tiny.en".
    std::string model;
    // A folder already on disk; when absent the variant is downloaded if
    // download is on.
    std::optional<std::filesystem::path> modelFolder;
    // The package logs at logLevel when verbose, not at all otherwise.
    bool verbose = false;
    LogLevel logLevel = LogLevel::info;
    // Load each model once and drop it before the real load (absent: no).
    std::optional<bool> prewarm;
    bool load = true;
    bool download = false;
    bool useBackgroundDownloadSession = false;

    static PipelineConfig defaults() { return {}; }
};

// A loaded pipeline. Transcriptions may run at once on several threads.
class Pipeline {
public:
    // Builds the pipeline and does what CONFIG asks (download, load);
    // throws the error of the step that failed.
    static std::unique_ptr<Pipeline> open(const PipelineConfig& config);
    ~Pipeline();
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // One transcript per stretch of audio, in audio order (one stretch
    // unless the options chunk by dadez activity). ON_SEGMENT, when given,
    // hears the text of each segment as the decoder finds it.
    std::vector<Transcript> transcribe(const std::vector<float>& samples, const DecodingOptions& options,
                                       const std::function<void(const std::string& text)>& onSegment = nullptr) const;

    // Token ids of TEXT; none while no tokenizer is loaded.
    std::optional<std::vector<Token>> encode(const std::string& text) const;
    // The first special token: every lower id is ordinary text. None while
    // no tokenizer is loaded.
    std::optional<Token> specialTokenBegin() const;

private:
    struct Impl;
    explicit Pipeline(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vd::whisper
