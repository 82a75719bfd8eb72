/*
 * Runs speech recognition through one unified manager that is built with the recogniser, while its
 * models are loaded later by prepare(). The manager itself answers whether it is loaded.
 */
#include "speech/Recognition.hpp"

#include <algorithm>

#include "speech/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"

namespace vd::speech {
namespace {

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a model is added.
unified::UnifiedConfig configOf(RecognitionModel model) {
    switch (model) {
        case RecognitionModel::parakeetUnifiedEnglish: break;
    }
    return unified::UnifiedConfig::defaults();
}

}  // namespace

struct Recognizer::Impl {
    Options options;
    // Must stay declared after options: members initialise in declaration order, and configOf()
    // reads options.model.
    unified::UnifiedAsrManager manager;

    explicit Impl(Options chosen)
        : options(std::move(chosen)), manager(std::nullopt, configOf(options.model), UnifiedEncoderPrecision::int8) {}
};

Recognizer::Recognizer(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Recognizer::~Recognizer() = default;

void Recognizer::prepare(const Progress& progress) {
    DownloadConfig download = DownloadConfig::defaults();
    if (impl_->options.unlistedSizeLimit) download.unlistedSizeLimit = *impl_->options.unlistedSizeLimit;
    impl_->manager.loadModelsTo(
        impl_->options.modelsRoot, std::nullopt,
        [&](const DownloadProgress& p) {
            // Clamping keeps the 0 to 1 range promised to callers whatever fraction the download
            // reports.
            if (progress) progress(std::clamp(p.fractionCompleted, 0.0, 1.0));
        },
        download);
}

bool Recognizer::isPrepared() const { return impl_->manager.isLoaded(); }

std::string Recognizer::transcribe(const std::vector<float>& samples) { return impl_->manager.transcribe(samples); }

}  // namespace vd::speech
