/*
 * Adapts the vd::whisper engine to the app's own Whisper interface and holds the one package the
 * process uses. A caller takes a copy of that package and builds a pipeline with its create; each
 * transcribe call then converts the app's options to the engine's and hands the texts back. The
 * package slot is shared state behind one mutex and starts out with the built-in package, so
 * nothing has to be installed first.
 */
#include "app/dictation/WhisperPackage.hpp"

#include <mutex>

#include "whisper/Whisper.hpp"

namespace vd::app::whisper {
namespace {

namespace engine = vd::whisper;

std::vector<engine::Token> tokens(const std::vector<int>& ids) { return {ids.begin(), ids.end()}; }

// Keeps an absent list apart from an empty one: nullopt stays nullopt, an empty vector stays an
// empty vector.
std::optional<std::vector<engine::Token>> tokens(const std::optional<std::vector<int>>& ids) {
    if (!ids) return std::nullopt;
    return tokens(*ids);
}

engine::DecodingOptions engineOptions(const DecodingOptions& o) {
    // Supplies windowClipTime, supressTokens and concurrentWorkerCount when the app leaves them
    // unset.
    const auto defaults = engine::DecodingOptions::defaults();
    engine::DecodingOptions e;
    e.verbose = o.verbose;
    e.task = o.task == DecodingTask::translate ? engine::DecodingTask::translate : engine::DecodingTask::transcribe;
    e.language = o.language;
    e.temperature = o.temperature;
    e.temperatureIncrementOnFallback = o.temperatureIncrementOnFallback;
    e.temperatureFallbackCount = o.temperatureFallbackCount;
    e.sampleLength = o.sampleLength;
    e.topK = o.topK;
    e.usePrefillPrompt = o.usePrefillPrompt;
    e.usePrefillCache = o.usePrefillCache;
    e.detectLanguage = o.detectLanguage;
    e.skipSpecialTokens = o.skipSpecialTokens;
    e.withoutTimestamps = o.withoutTimestamps;
    e.wordTimestamps = o.wordTimestamps;
    e.maxInitialTimestamp = o.maxInitialTimestamp;
    // When unset, the field keeps what a newly constructed engine::DecodingOptions holds; it is
    // not taken from defaults.
    if (o.maxWindowSeek) e.maxWindowSeek = *o.maxWindowSeek;
    e.clipTimestamps = o.clipTimestamps;
    e.windowClipTime = o.windowClipTime.value_or(defaults.windowClipTime);
    e.promptTokens = tokens(o.promptTokens);
    e.prefixTokens = tokens(o.prefixTokens);
    e.suppressBlank = o.suppressBlank;
    // An explicitly empty list is passed on as empty; only an absent one brings in the engine's
    // default list.
    e.supressTokens = o.supressTokens ? tokens(*o.supressTokens) : defaults.supressTokens;
    e.compressionRatioThreshold = o.compressionRatioThreshold;
    e.logProbThreshold = o.logProbThreshold;
    e.firstTokenLogProbThreshold = o.firstTokenLogProbThreshold;
    e.noSpeechThreshold = o.noSpeechThreshold;
    e.concurrentWorkerCount = o.concurrentWorkerCount.value_or(defaults.concurrentWorkerCount);
    e.chunkingStrategy = o.chunkingStrategy == ChunkingStrategy::vad ? engine::ChunkingStrategy::vad
                                                                     : engine::ChunkingStrategy::none;
    return e;
}

engine::PipelineConfig::LogLevel engineLevel(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return engine::PipelineConfig::LogLevel::debug;
        case LogLevel::info: return engine::PipelineConfig::LogLevel::info;
        case LogLevel::error: return engine::PipelineConfig::LogLevel::error;
        // Leaves the switch for the shared return, which also answers a value outside the enum.
        case LogLevel::none: break;
    }
    return engine::PipelineConfig::LogLevel::none;
}

class PipelineTokenizer : public WhisperTokenizer {
public:
    explicit PipelineTokenizer(const engine::Pipeline& pipeline, int specialTokenBegin)
        : pipeline_(pipeline), special_{specialTokenBegin} {}
    std::vector<int> encode(const std::string& text) const override {
        const auto ids = pipeline_.encode(text);
        // Callers get the same empty list whether the engine returned no result or an empty one.
        if (!ids) return {};
        return {ids->begin(), ids->end()};
    }
    SpecialTokens specialTokens() const override { return special_; }

private:
    // Not owned: the pipeline has to outlive this tokenizer, which BuiltInPipeline ensures by
    // owning both.
    const engine::Pipeline& pipeline_;
    SpecialTokens special_;
};

class BuiltInPipeline : public Oremund {
public:
    explicit BuiltInPipeline(std::unique_ptr<engine::Pipeline> pipeline) : pipeline_(std::move(pipeline)) {
        // Where the engine reports no start of the special tokens, no tokenizer is made and
        // tokenizer() returns null for this pipeline's whole life.
        if (const auto begin = pipeline_->specialTokenBegin()) {
            tokenizer_.emplace(*pipeline_, static_cast<int>(*begin));
        }
    }
    std::vector<TranscriptionResult> transcribe(const std::vector<float>& audioArray,
                                                const DecodingOptions& options) override {
        std::vector<TranscriptionResult> results;
        for (auto& transcript : pipeline_->transcribe(audioArray, engineOptions(options))) {
            // Only the text is carried over; segments stays empty.
            results.push_back({std::move(transcript.text)});
        }
        return results;
    }
    const WhisperTokenizer* tokenizer() const override { return tokenizer_ ? &*tokenizer_ : nullptr; }

private:
    std::unique_ptr<engine::Pipeline> pipeline_;
    // Declared after pipeline_ so that it is destroyed first, as it refers to the engine pipeline.
    std::optional<PipelineTokenizer> tokenizer_;
};

std::mutex& lock() {
    static std::mutex m;
    return m;
}
std::optional<Package>& slot() {
    // Built on the first call. Callers hold lock() for as long as they use the reference;
    // builtInWhisperPackage() does not take that lock itself, so building under it cannot
    // deadlock.
    static std::optional<Package> p = builtInWhisperPackage();
    return p;
}
}  // namespace

Package builtInWhisperPackage() {
    Package package;
    package.download = [](const std::string& variant, const std::string& repo, const std::string& endpoint,
                          const std::function<void(double)>& progress) {
        return engine::downloadModel(variant, repo, endpoint, progress);
    };
    package.create = [](const OremundConfig& config) -> std::unique_ptr<Oremund> {
        auto settings = engine::PipelineConfig::defaults();
        settings.model = config.model;
        settings.modelFolder = config.modelFolder;
        settings.verbose = config.verbose;
        settings.logLevel = engineLevel(config.logLevel);
        settings.prewarm = config.prewarm;
        settings.load = config.load;
        settings.download = config.download;
        settings.useBackgroundDownloadSession = config.useBackgroundDownloadSession;
        return std::make_unique<BuiltInPipeline>(engine::Pipeline::open(settings));
    };
    package.defaultRemoteEndpoint = engine::defaultModelEndpoint();
    return package;
}

void installWhisperPackage(Package package) {
    std::lock_guard guard(lock());
    if (package.download && package.create) {
        slot() = std::move(package);
    } else {
        // Leaves no package at all: the initializer in slot() runs once, so the built-in one does
        // not come back by itself.
        slot().reset();
    }
}

std::optional<Package> installedWhisperPackage() {
    // The copy is made under the lock, but its download and create run outside it, and a later
    // install does not change a copy already handed out.
    std::lock_guard guard(lock());
    return slot();
}

}  // namespace vd::app::whisper
