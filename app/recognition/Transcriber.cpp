#include "app/recognition/Transcriber.hpp"

#include <algorithm>
#include <regex>

#include "app/recognition/ModelCatalog.hpp"
#include "app/core/Log.hpp"
#include "platform/ml/Model.hpp"
#include "platform/net/NetError.hpp"
#include "platform/text/Text.hpp"
#include "speech/Recognition.hpp"
#include "whisper/Whisper.hpp"

namespace vd::app {
namespace {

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

Transcriber::Transcriber() = default;
Transcriber::~Transcriber() = default;

std::string Transcriber::vocabularyPrompt() const {
    std::lock_guard guard(lock_);
    return vocabularyPrompt_;
}

void Transcriber::setVocabularyPrompt(std::string prompt) {
    std::lock_guard guard(lock_);
    vocabularyPrompt_ = std::move(prompt);
}

std::optional<std::string> Transcriber::loadedModel() const {
    std::lock_guard guard(lock_);
    return loadedModel_;
}

bool Transcriber::hasParakeet() const {
    std::lock_guard guard(lock_);
    return parakeet_ != nullptr;
}

bool Transcriber::hasWhisper() const {
    std::lock_guard guard(lock_);
    return oremund_ != nullptr;
}

std::string Transcriber::friendlyError(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const vd::net::NetError& e) {
        switch (e.code()) {
            case vd::net::NetErrorCode::timedOut:
            case vd::net::NetErrorCode::cannotConnect:
            case vd::net::NetErrorCode::dnsFailure:
            case vd::net::NetErrorCode::connectionLost: return "No internet connection. Connect and try again.";
            default: break;
        }
    } catch (const vd::ml::ModelError& e) {
        // The model folders are there but hold no TorchScript module: files
        // made for another runtime, which no retry will load.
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
        if (loadedModel_ == model && (parakeet_ || oremund_)) return PrepareResult::ready();
    }
    // Progress of a call that has been overtaken would describe the wrong model.
    auto progress = [this, generation, onProgress](double value) {
        if (onProgress && generation_.load() == generation) onProgress(value);
    };
    const bool onDisk = ModelCatalog::isDownloaded(model);
    if (onDisk) progress(1.0);
    if (model == ModelCatalog::parakeetId) return prepareParakeet(model, generation, progress);
    return prepareWhisper(model, onDisk, generation, progress);
}

Transcriber::PrepareResult Transcriber::prepareParakeet(const std::string& model, std::uint64_t generation,
                                                        const std::function<void(double)>& progress) {
    try {
        // The recogniser checks every required file, fetches what is missing
        // and, when the load fails on the cached files, deletes them,
        // fetches them once more and loads again.
        auto recognizer = std::make_shared<vd::speech::Recognizer>();
        recognizer->prepare([&](double fraction) { progress(fraction); });
        progress(1.0);
        std::lock_guard guard(lock_);
        if (generation_.load() != generation) return PrepareResult::superseded();
        parakeet_ = std::move(recognizer);
        oremund_.reset();
        loadedModel_ = model;
        return PrepareResult::ready();
    } catch (...) {
        const auto error = std::current_exception();
        return failure(model, true, generation, describe(error), friendlyError(error));
    }
}

Transcriber::PrepareResult Transcriber::prepareWhisper(const std::string& model, bool onDisk, std::uint64_t generation,
                                                       const std::function<void(double)>& progress) {
    const auto package = whisper::installedWhisperPackage();
    if (!package) {
        return failure(model, false, generation, "the Whisper package is not part of this build",
                       whisperUnavailableMessage);
    }
    try {
        std::filesystem::path folder;
        if (onDisk) {
            folder = ModelCatalog::folder(model);
        } else {
            folder = package->download(model, vd::whisper::kDefaultModelRepo, package->defaultRemoteEndpoint,
                                       [&](double fraction) { progress(fraction); });
            progress(1.0);
        }
        auto config = whisper::OremundConfig::defaults();
        config.model = model;
        config.modelFolder = folder;
        config.verbose = true;
        config.logLevel = whisper::LogLevel::info;
        config.load = true;
        config.download = false;
        config.useBackgroundDownloadSession = false;
        std::shared_ptr<whisper::Oremund> pipeline = package->create(config);
        if (!pipeline) throw std::runtime_error("the Whisper package built no pipeline");
        std::lock_guard guard(lock_);
        if (generation_.load() != generation) return PrepareResult::superseded();
        oremund_ = std::move(pipeline);
        parakeet_.reset();
        loadedModel_ = model;
        return PrepareResult::ready();
    } catch (...) {
        const auto error = std::current_exception();
        return failure(model, false, generation, describe(error), friendlyError(error));
    }
}

Transcriber::PrepareResult Transcriber::failure(const std::string& model, bool parakeetKind, std::uint64_t generation,
                                                const std::string& description, const std::string& message) {
    Log::systemRaw("VellumoxDadez: model '" + model + "' failed to prepare: " + description);
    std::lock_guard guard(lock_);
    if (generation_.load() != generation) return PrepareResult::superseded();
    if (parakeetKind) {
        parakeet_.reset();
    } else {
        oremund_.reset();
    }
    loadedModel_.reset();
    return PrepareResult::failed(message);
}

whisper::DecodingOptions Transcriber::decodeOptions(const whisper::Oremund& pipeline) const {
    whisper::DecodingOptions options;  // the defaults are this program's choices
    const std::string prompt = vocabularyPrompt();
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
    static const std::regex annotation(R"(\[[A-Za-z_ ]+\])");
    static const std::regex spaces(" {2,}");
    joined = std::regex_replace(joined, annotation, "");
    joined = std::regex_replace(joined, spaces, " ");
    return std::string(vd::text::trimAsciiWhitespace(joined));
}

std::string Transcriber::transcribe(const std::vector<float>& samples) {
    if (samples.empty()) return {};
    std::shared_ptr<vd::speech::Recognizer> parakeet;
    std::shared_ptr<whisper::Oremund> oremund;
    {
        std::lock_guard guard(lock_);
        parakeet = parakeet_;
        oremund = oremund_;
    }
    try {
        if (parakeet) {
            if (samples.size() < minimumParakeetSamples) return {};
            return std::string(vd::text::trimAsciiWhitespace(parakeet->transcribe(samples)));
        }
        if (oremund) {
            return cleanWhisperText(oremund->transcribe(samples, decodeOptions(*oremund)));
        }
    } catch (...) {
        Log::systemRaw("VellumoxDadez: transcription failed: " + describe(std::current_exception()));
    }
    return {};
}

}  // namespace vd::app
