/*
 * Builds the Whisper package of this program on vd::whisper and keeps the one package the process
 * uses. The slot holds the built-in package from its first use; installing another replaces it,
 * and readers take a copy under the same mutex. The pipeline wrapper hands transcriptions to the
 * engine and offers a tokenizer that borrows the same pipeline.
 */
#include "app/recognition/WhisperPackage.hpp"

#include "app/recognition/ModelCatalog.hpp"

#include <mutex>

namespace vd::app::whisper {
namespace {

namespace engine = vd::whisper;

class PipelineTokenizer : public WhisperTokenizer {
public:
    explicit PipelineTokenizer(const engine::Pipeline& pipeline, int specialTokenBegin)
        : pipeline_(pipeline), special_{specialTokenBegin} {}
    std::vector<int> encode(const std::string& text) const override {
        const auto ids = pipeline_.encode(text);
        // Text the pipeline cannot encode gives no ids, so a caller cannot tell it from text that
        // encodes to nothing.
        if (!ids) return {};
        return {ids->begin(), ids->end()};
    }
    SpecialTokens specialTokens() const override { return special_; }

private:
    // Borrowed: the pipeline must outlive this tokenizer.
    const engine::Pipeline& pipeline_;
    SpecialTokens special_;
};

class BuiltInPipeline : public Oremund {
public:
    explicit BuiltInPipeline(std::unique_ptr<engine::Pipeline> pipeline) : pipeline_(std::move(pipeline)) {
        // A pipeline that reports no first special token gets no tokenizer, and tokenizer() then
        // returns null.
        if (const auto begin = pipeline_->specialTokenBegin()) {
            tokenizer_.emplace(*pipeline_, static_cast<int>(*begin));
        }
    }
    std::vector<TranscriptionResult> transcribe(const std::vector<float>& audioArray,
                                                const DecodingOptions& options) override {
        return pipeline_->transcribe(audioArray, options);
    }
    std::vector<TranscriptionResult> transcribeReporting(
        const std::vector<float>& audioArray, const DecodingOptions& options,
        const std::function<void(const std::string&)>& onSegment) override {
        return pipeline_->transcribe(audioArray, options, onSegment);
    }
    const WhisperTokenizer* tokenizer() const override { return tokenizer_ ? &*tokenizer_ : nullptr; }

private:
    // Declared before the tokenizer that refers to it: members are destroyed in reverse order, so
    // the pipeline goes last.
    std::unique_ptr<engine::Pipeline> pipeline_;
    std::optional<PipelineTokenizer> tokenizer_;
};

std::mutex& lock() {
    static std::mutex m;
    return m;
}
// Call with lock() held, and keep it held while using the reference.
std::optional<Package>& slot() {
    // Never destroyed: work still running on the executor reads it as the program quits.
    static auto& p = *new std::optional<Package>(builtInWhisperPackage());
    return p;
}
}  // namespace

Package builtInWhisperPackage() {
    Package package;
    package.download = [](const std::string& variant, const std::string& repo, const std::string& endpoint,
                          const std::function<void(double)>& progress) {
        // A file listed without a size is held to what the catalogue knows
        // of the model, not to the downloader's 4 GB for any file.
        return engine::downloadModel(variant, repo, endpoint, progress, ModelCatalog::unlistedFileLimit(variant));
    };
    package.create = [](const OremundConfig& config) -> std::unique_ptr<Oremund> {
        return std::make_unique<BuiltInPipeline>(engine::Pipeline::open(config));
    };
    package.defaultRemoteEndpoint = engine::defaultModelEndpoint();
    return package;
}

void installWhisperPackage(Package package) {
    std::lock_guard guard(lock());
    // Both functions are needed: a package with download but no create empties the slot as well.
    if (package.download && package.create) {
        slot() = std::move(package);
    } else {
        slot().reset();
    }
}

std::optional<Package> installedWhisperPackage() {
    std::lock_guard guard(lock());
    // The copy is complete before the guard lets go, so a caller can run a long download without
    // holding the lock, and a later install does not change the package it already has.
    return slot();
}

}  // namespace vd::app::whisper
