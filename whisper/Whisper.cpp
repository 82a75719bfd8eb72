/*
 * Puts a small application interface over the Oremund engine and the hub code. Folder checks judge
 * what is on disk, downloadModel fetches a variant, and Pipeline holds the engine behind Impl and
 * converts its results to plain structs. The functions at the end take a caught download error and
 * sort it by code; each handles different HubError codes, so at most one of them claims a given
 * HubError.
 */
#include "whisper/Whisper.hpp"

#include "whisper/Core/Audio/AudioProcessor.hpp"
#include "whisper/Core/Models/Constants.hpp"
#include "whisper/Core/Oremund.hpp"
#include "whisper/ThessicCore/HubClient.hpp"
#include "whisper/ThessicCore/HubLayout.hpp"
#include "whisper/ThessicCore/ModelUtilities.hpp"
#include "whisper/Utilities/WhisperError.hpp"

#include <string_view>
#include <system_error>

namespace vd::whisper {
namespace fs = std::filesystem;

std::string defaultModelEndpoint() { return Constants::defaultRemoteEndpoint(); }

fs::path modelRepoFolder(const std::string& repo) { return HubLayout::localRepoFolder(std::nullopt, repo); }

fs::path modelFolder(const std::string& variant, const std::string& repo) { return modelRepoFolder(repo) / variant; }

std::vector<std::string> requiredModelFiles() {
    return {"AudioEncoder.mlmodelc", "TextDecoder.mlmodelc", "MelSpectrogram.mlmodelc"};
}

bool hasRequiredModelFiles(const fs::path& folder) {
    std::error_code error;
    for (const auto& name : requiredModelFiles()) {
        // The error_code overload makes a missing or unreadable folder answer false instead of
        // throwing.
        if (!fs::is_directory(folder / name, error)) return false;
    }
    return true;
}

bool isModelDownloaded(const fs::path& folder) {
    // A variant holds a few dozen files; the walk stops well past that.
    constexpr int maxEntriesLooked = 4096;
    if (!hasRequiredModelFiles(folder)) return false;
    std::error_code error;
    for (const auto& name : requiredModelFiles()) {
        // On failure is_empty returns false, which alone would read as "has content", so the error
        // is tested as well.
        if (fs::is_empty(folder / name, error) || error) return false;
    }
    int looked = 0;
    // One partial file at any depth rejects the folder, even outside the required models. A failed
    // step ends the loop with error set, so a tree that cannot be walked counts as not downloaded.
    // Folders count towards the limit too.
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end && looked < maxEntriesLooked; it.increment(error), ++looked) {
        if (isPartialFile(it->path())) return false;
    }
    return !error;
}

std::optional<std::string> missingModelFile(const fs::path& folder) {
    // The models loadModels requires, in its order; the prefill is optional.
    for (const char* name : {"MelSpectrogram", "AudioEncoder", "TextDecoder"}) {
        const fs::path url = ModelUtilities::detectModelURL(folder, name);
        std::error_code error;
        if (!fs::exists(url, error)) return url.filename().string();
    }
    return std::nullopt;
}

fs::path downloadModel(const std::string& variant, const std::string& repo, const std::optional<std::string>& endpoint,
                       const std::function<void(double)>& progress, std::optional<std::int64_t> unlistedSizeLimit) {
    return Oremund::download(
        variant, std::nullopt, false, repo, std::nullopt, endpoint,
        [&](const HubProgress& p) {
            // Calling an empty std::function would throw std::bad_function_call.
            if (progress) progress(p.fractionCompleted());
        },
        unlistedSizeLimit);
}

std::vector<float> loadAudioFile(const fs::path& path) { return AudioProcessor::loadAudioAsFloatArray(path.string()); }

namespace {

Logging::LogLevel packageLevel(PipelineConfig::LogLevel level) {
    switch (level) {
        case PipelineConfig::LogLevel::debug: return Logging::LogLevel::debug;
        case PipelineConfig::LogLevel::info: return Logging::LogLevel::info;
        case PipelineConfig::LogLevel::error: return Logging::LogLevel::error;
        // Leaves the switch for the shared return; having no default lets compilers warn when a
        // new level is not handled.
        case PipelineConfig::LogLevel::none: break;
    }
    return Logging::LogLevel::none;
}

}  // namespace

struct Pipeline::Impl {
    std::shared_ptr<Oremund> oremund;
};

Pipeline::Pipeline(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares that type.
Pipeline::~Pipeline() = default;

std::unique_ptr<Pipeline> Pipeline::open(const PipelineConfig& config) {
    auto settings = OremundConfig::defaults();
    settings.model = config.model;
    // When no folder is given, the value from OremundConfig::defaults() stays in place.
    if (config.modelFolder) settings.modelFolder = config.modelFolder->string();
    settings.verbose = config.verbose;
    settings.logLevel = packageLevel(config.logLevel);
    settings.prewarm = config.prewarm;
    settings.load = config.load;
    settings.download = config.download;
    settings.useBackgroundDownloadSession = config.useBackgroundDownloadSession;
    auto impl = std::make_unique<Impl>();
    impl->oremund = Oremund::make(settings);
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<Pipeline>(new Pipeline(std::move(impl)));
}

std::vector<Transcript> Pipeline::transcribe(const std::vector<float>& samples, const DecodingOptions& options,
                                             const std::function<void(const std::string& text)>& onSegment) const {
    SegmentDiscoveryCallback discovered;
    if (onSegment) {
        // Holds onSegment by reference, so this callback must not run after transcribe returns.
        discovered = [&onSegment](const std::vector<TranscriptionSegment>& segments) {
            for (const auto& segment : segments) {
                // Empty texts are not announced, yet their segments still appear in the returned
                // transcript.
                if (!segment.text.empty()) onSegment(segment.text);
            }
        };
    }
    std::vector<Transcript> transcripts;
    for (const auto& result : impl_->oremund->transcribe(samples, options, nullptr, discovered)) {
        // Null results are skipped, so a transcript's index need not equal its result's index.
        if (!result) continue;
        // Filled by position: swapping text and language in Transcript would still compile but
        // exchange the two.
        Transcript transcript{result->text(), result->language(), {}};
        for (const auto& segment : result->segments())
            transcript.segments.push_back({segment.start, segment.end, segment.text});
        transcripts.push_back(std::move(transcript));
    }
    return transcripts;
}

std::optional<std::vector<Token>> Pipeline::encode(const std::string& text) const {
    const auto tokenizer = impl_->oremund->tokenizer();
    if (!tokenizer) return std::nullopt;
    return tokenizer->encode(text);
}

std::optional<Token> Pipeline::specialTokenBegin() const {
    const auto tokenizer = impl_->oremund->tokenizer();
    if (!tokenizer) return std::nullopt;
    return tokenizer->specialTokens().specialTokenBegin;
}

// Rethrowing is how an exception_ptr's type is recovered. A null pointer skips the throw, and the
// final catch absorbs unrelated types, so both end in false. A modelsUnavailable error counts only
// when its text begins with noModelsFound.
bool isMissingUpstream(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const HubError& e) {
        return e.code() == HubError::Code::notFound;
    } catch (const WhisperError& e) {
        // The repository was listed and holds no folder for the variant.
        return e.code() == WhisperError::Code::modelsUnavailable &&
               std::string_view(e.what()).starts_with(Oremund::noModelsFound);
    } catch (...) {
    }
    return false;
}

std::optional<HubRefusal> hubRefusal(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const HubError& e) {
        if (e.code() == HubError::Code::unauthorized) return HubRefusal{e.what(), false};
        if (e.code() == HubError::Code::badResponse) {
            // For example, 503, 429 and 0 allow a later try, while 400 and 404 do not.
            const int status = e.status();
            // No status: a listing that did not read, which a later answer may fix.
            const bool passing = status <= 0 || status == 408 || status == 425 || status == 429 || status >= 500;
            return HubRefusal{e.what(), passing};
        }
    } catch (...) {
    }
    return std::nullopt;
}

std::optional<FailedDownload> failedDownload(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const HubError& e) {
        if (e.code() == HubError::Code::stalled) return FailedDownload{e.file(), std::nullopt, true};
        // A file the hub did not send whole; a file missing from the
        // listing names none and is not a transfer's failure.
        if (e.code() == HubError::Code::incomplete && !e.file().empty())
            return FailedDownload{e.file(), std::nullopt, false, e.reason() == cutShortReason};
        // An incomplete error that names no file also ends here and gives none.
        if (e.code() != HubError::Code::transfer) return std::nullopt;
        FailedDownload failed{e.file(), std::nullopt, false};
        // The transport failure, if there is one, travels nested inside the HubError. This needs
        // its own try: an exception thrown inside a handler is not caught by the catch (...)
        // beside it and would leave the function. A nested cause of another type leaves network
        // empty, but the file is still reported.
        try {
            std::rethrow_if_nested(e);
        } catch (const vd::net::NetError& cause) {
            failed.network = cause.code();
        } catch (...) {
        }
        return failed;
    } catch (...) {
    }
    return std::nullopt;
}

std::optional<RefusedDownload> refusedDownload(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const HubError& e) {
        // Other HubError codes fall through to the empty result, as do a null pointer and
        // unrelated exceptions.
        if (e.code() == HubError::Code::refused) return RefusedDownload{e.file(), e.reason()};
    } catch (...) {
    }
    return std::nullopt;
}

}  // namespace vd::whisper
