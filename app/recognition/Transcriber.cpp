#include "app/recognition/Transcriber.hpp"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <filesystem>
#include <regex>
#include <system_error>

#include "app/recognition/ModelCatalog.hpp"
#include "app/core/Log.hpp"
#include "platform/exec/CancelToken.hpp"
#include "platform/exec/Interactive.hpp"
#include "platform/ml/Model.hpp"
#include "platform/net/NetError.hpp"
#include "platform/text/Text.hpp"
#include "speech/Models.hpp"
#include "whisper/Whisper.hpp"

namespace vd::app {
namespace {

std::string refusedMessage(const std::string& file, const std::string& reason) {
    const std::string name = vd::text::excerpt(file, 120);
    if (reason.starts_with("no digest"))
        return "The model hub listed the model's file " + name +
               " without a digest to check it against, so it was not kept. Try again later.";
    if (reason.starts_with("size limit"))
        return "The model hub listed the model's file " + name +
               " without a size, and it grew past the largest size allowed, so it was not kept. Try again later.";
    return "The model's file " + name + " did not match the model hub's listing (" + reason +
           ") and was not kept. Try again later.";
}

// No connection to the model hub (or its proxy) could be made at all.
bool noConnection(vd::net::NetErrorCode code) {
    return code == vd::net::NetErrorCode::cannotConnect || code == vd::net::NetErrorCode::dnsFailure;
}

constexpr const char* kNoConnection = "No internet connection. Connect and try again.";

// A file whose transfer failed after a connection was made: which, and why.
template <typename Failed>
std::string failedMessage(const Failed& failed) {
    const std::string name = vd::text::excerpt(failed.file, 120);
    // The connection was made and the hub stopped short: say so, and that
    // the bytes it sent are kept for the next try.
    if (failed.cutShort)
        return "The model hub stopped sending the model's file " + name + " before its end. Try again to resume it.";
    if (failed.stalled)
        return "The download of the model's file " + name + " stalled and was stopped. Try again to resume it.";
    if (failed.network && noConnection(*failed.network)) return kNoConnection;
    const std::string cause = failed.network ? vd::net::describe(*failed.network) : "transfer failed";
    return "Couldn't download the model's file " + name + " (" + cause + "). Try again.";
}

// The hub answered, and not with the model (SENTENCE is its answer,
// naming the repository it came from). Trying later is advice only where
// the answer may change: a refusal of access stays a refusal.
std::string hubRefusalMessage(const std::string& sentence, bool retryMayHelp) {
    return vd::text::excerpt(sentence, 200) + (retryMayHelp ? ". Try again later." : ". Choose another model.");
}

// A write of the model's files that the disk refused: where, and why.
struct DiskFailure {
    std::error_code code;
    std::filesystem::path path;  // empty when the error names none
};

bool isDiskCode(const std::error_code& code) {
    if (code.category() != std::generic_category() && code.category() != std::system_category()) return false;
    switch (code.value()) {
        case ENOSPC:
        case EDQUOT:
        case EACCES:
        case EPERM:
        case EROFS:
        case ENOTDIR:
        case EEXIST:
        case EISDIR: return true;
        default: return false;
    }
}

// The disk's refusal in ERROR: the error itself or one nested in it.
std::optional<DiskFailure> diskFailure(const std::exception_ptr& error, int depth = 0) {
    if (!error || depth > 8) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const std::filesystem::filesystem_error& e) {
        if (isDiskCode(e.code())) return DiskFailure{e.code(), e.path1()};
    } catch (const std::system_error& e) {
        if (isDiskCode(e.code())) return DiskFailure{e.code(), {}};
    } catch (const std::exception& e) {
        try {
            std::rethrow_if_nested(e);
        } catch (...) {
            return diskFailure(std::current_exception(), depth + 1);
        }
    } catch (...) {
    }
    return std::nullopt;
}

// What to do about it: a full disk wants room, anything else a folder the
// program may write.
std::string diskMessage(const DiskFailure& failure) {
    // The folder the file was to go in; a file's own name says little.
    std::error_code error;
    const std::filesystem::path folder = failure.path.empty() || std::filesystem::is_directory(failure.path, error)
                                             ? failure.path
                                             : failure.path.parent_path();
    const std::string where = folder.empty() ? std::string() : " in " + vd::text::excerpt(folder.string(), 160);
    const int code = failure.code.value();
    if (code == ENOSPC || code == EDQUOT)
        return "There is not enough free disk space to save the model's files" + where +
               ". Free up some space, then try again.";
    return "The model's files could not be saved" + where + " (" + failure.code.message() +
           "). Make sure that folder can be written to, then try again.";
}

std::string describe(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown error";
}

}  // namespace

Transcriber::Transcriber() : Transcriber(std::make_shared<LoadedModels>()) {}
Transcriber::Transcriber(std::shared_ptr<LoadedModels> models, Precedence precedence)
    : models_(std::move(models)), precedence_(precedence) {}
Transcriber::~Transcriber() = default;

std::string Transcriber::vocabularyPrompt() const { return vocabularyPrompt_.get(); }

void Transcriber::setVocabularyPrompt(std::string prompt) { vocabularyPrompt_.set(std::move(prompt)); }

std::optional<std::string> Transcriber::loadedModel() const {
    std::lock_guard guard(lock_);
    return loadedModel_;
}

bool Transcriber::hasParakeet() const {
    std::lock_guard guard(lock_);
    return engine_ != nullptr && engineIsParakeet_;
}

bool Transcriber::hasWhisper() const {
    std::lock_guard guard(lock_);
    return engine_ != nullptr && !engineIsParakeet_;
}

std::string Transcriber::friendlyError(const std::exception_ptr& error) {
    if (vd::speech::isMissingUpstream(error) || vd::whisper::isMissingUpstream(error)) return missingUpstreamMessage;
    // The disk, not the connection or the hub, stopped the download.
    if (const auto disk = diskFailure(error)) return diskMessage(*disk);
    // A file whose bytes were not the listed ones: say which and why, as a
    // retry soon brings the same bytes.
    if (const auto refused = vd::speech::refusedDownload(error)) return refusedMessage(refused->file, refused->reason);
    if (const auto refused = vd::whisper::refusedDownload(error)) return refusedMessage(refused->file, refused->reason);
    if (const auto failed = vd::speech::failedDownload(error)) return failedMessage(*failed);
    if (const auto failed = vd::whisper::failedDownload(error)) return failedMessage(*failed);
    // The hub answered, and not with the model: its answer, not the
    // connection, is the reason.
    if (const auto refusal = vd::speech::hubRefusal(error))
        return hubRefusalMessage(refusal->sentence, refusal->retryMayHelp);
    if (const auto refusal = vd::whisper::hubRefusal(error))
        return hubRefusalMessage(refusal->sentence, refusal->retryMayHelp);
    try {
        if (error) std::rethrow_exception(error);
    } catch (const ModelFileMissing& e) {
        return "The model's file " + vd::text::excerpt(e.file(), 120) +
               " is missing: the model hub's listing lacks it, so the download is incomplete. Try again later, or "
               "choose another model.";
    } catch (const vd::net::NetError& e) {
        // A listing, or anything else that names no file: only a connection
        // that could not be made is the internet's fault.
        if (noConnection(e.code())) return kNoConnection;
        return std::string("Couldn't reach the model hub (") + vd::net::describe(e.code()) + "). Try again.";
    } catch (const vd::ml::ModelError& e) {
        // The model folders are there but hold neither a program nor a
        // TorchScript module (Core ML's older form): no retry will load them.
        if (e.code() == vd::ml::ModelErrorCode::notFound) return modelFormatMessage;
    } catch (...) {
    }
    return "Couldn't load the model. Check your connection and retry.";
}

Transcriber::PrepareResult Transcriber::prepare(const std::string& model,
                                                const std::function<void(double)>& onProgress) {
    // Every call is the newest choice from now on, including one answered
    // at once: an older call still loading must not replace it.
    const std::uint64_t generation = ++generation_;
    {
        std::lock_guard guard(lock_);
        if (loadedModel_ == model && engine_) return PrepareResult::ready();
    }
    // Progress of a call that has been overtaken would describe the wrong model.
    auto progress = [this, generation, onProgress](double value) {
        if (onProgress && generation_.load() == generation) onProgress(value);
    };
    if (ModelCatalog::isDownloaded(model)) progress(1.0);
    const bool parakeet = model == ModelCatalog::parakeetId;
    try {
        auto engine = models_->acquire(model, progress);
        std::lock_guard guard(lock_);
        if (generation_.load() != generation) return PrepareResult::superseded();
        engine_ = std::move(engine);
        engineIsParakeet_ = parakeet;
        loadedModel_ = model;
        return PrepareResult::ready();
    } catch (const WhisperUnavailable& e) {
        return failure(model, parakeet, generation, e.what(), whisperUnavailableMessage);
    } catch (const vd::exec::CancelledError&) {
        // Stopped for a newer choice: nothing failed, and what the download
        // brought stays on disk for a later choice of this model.
        Log::line("model '" + model + "': preparation stopped; what was downloaded is kept.");
        return PrepareResult::superseded();
    } catch (...) {
        const auto error = std::current_exception();
        return failure(model, parakeet, generation, describe(error), friendlyError(error));
    }
}

Transcriber::PrepareResult Transcriber::failure(const std::string& model, bool parakeetKind, std::uint64_t generation,
                                                const std::string& description, const std::string& message) {
    // In dadez.log too: a failed download is what a user asking for help
    // is asked about.
    Log::line("model '" + model + "' failed to prepare: " + vd::text::excerpt(description, 2000));
    std::lock_guard guard(lock_);
    if (generation_.load() != generation) return PrepareResult::superseded();
    // A failed model of one family drops that family's engine; one of the
    // other family stays for transcriptions already under way.
    if (engineIsParakeet_ == parakeetKind) engine_.reset();
    loadedModel_.reset();
    return PrepareResult::failed(message);
}

whisper::DecodingOptions Transcriber::decodeOptions(const whisper::Oremund& pipeline) const {
    return whisperDecodeOptions(pipeline, vocabularyPrompt());
}

whisper::DecodingOptions Transcriber::whisperDecodeOptions(const whisper::Oremund& pipeline,
                                                           const std::string& prompt) {
    whisper::DecodingOptions options;  // the defaults are this program's choices
    if (!prompt.empty()) {
        if (const auto* tokenizer = pipeline.tokenizer()) {
            const int begin = tokenizer->specialTokens().specialTokenBegin;
            std::vector<vd::whisper::Token> ids;
            for (int id : tokenizer->encode(" " + prompt)) {
                if (id < begin) ids.push_back(id);
            }
            if (!ids.empty()) {
                if (ids.size() > maxPromptTokens) ids.resize(maxPromptTokens);
                options.promptTokens = std::move(ids);
                options.usePrefillPrompt = true;
            }
        }
    }
    options.chunkingStrategy = whisper::ChunkingStrategy::vad;
    return options;
}

std::string Transcriber::cleanWhisperText(const std::vector<whisper::TranscriptionResult>& results) {
    std::string joined;
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (i > 0) joined += ' ';
        joined += results[i].text;
    }
    // Never destroyed: work still running on the executor reads it as the program quits.
    static const auto& annotation = *new const std::regex(R"(\[[A-Za-z_ ]+\])");
    static const auto& spaces = *new const std::regex(" {2,}");
    joined = std::regex_replace(joined, annotation, "");
    joined = std::regex_replace(joined, spaces, " ");
    return std::string(vd::text::trimAsciiWhitespace(joined));
}

std::optional<double> Transcriber::warmUp() {
    std::shared_ptr<RecognitionEngine> engine;
    {
        std::lock_guard guard(lock_);
        engine = engine_;
    }
    if (!engine) return std::nullopt;
    RecognitionOptions options;
    options.vocabularyPrompt = vocabularyPrompt_.get();
    const std::vector<float> silence(warmUpSamples, 0.0f);
    const auto start = std::chrono::steady_clock::now();
    try {
        engine->transcribe(silence, options);
    } catch (...) {
        Log::systemRaw("VellumoxDadez: warm-up transcription failed: " + describe(std::current_exception()));
        return std::nullopt;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string Transcriber::transcribe(const std::vector<float>& samples,
                                    const std::function<void(const std::string&)>& onSegment) {
    try {
        return transcribeOrThrow(samples, onSegment);
    } catch (...) {
        Log::systemRaw("VellumoxDadez: transcription failed: " + describe(std::current_exception()));
    }
    return {};
}

std::string Transcriber::transcribeOrThrow(const std::vector<float>& samples,
                                           const std::function<void(const std::string&)>& onSegment) {
    if (samples.empty()) return {};
    std::shared_ptr<RecognitionEngine> engine;
    RecognitionOptions options;
    bool parakeet = false;
    {
        std::lock_guard guard(lock_);
        engine = engine_;
        parakeet = engineIsParakeet_;
    }
    options.vocabularyPrompt = vocabularyPrompt_.get();
    if (!engine) throw TranscriptionFailed("no speech model is prepared");
    if (parakeet && samples.size() < minimumParakeetSamples) return {};
    options.onSegment = onSegment;
    std::optional<vd::exec::InteractiveScope> interactive;
    if (precedence_ == Precedence::interactive) interactive.emplace();
    try {
        return std::string(vd::text::trimAsciiWhitespace(engine->transcribe(samples, options)));
    } catch (const vd::exec::CancelledError&) {
        throw;
    } catch (...) {
        throw TranscriptionFailed(describe(std::current_exception()));
    }
}

}  // namespace vd::app
