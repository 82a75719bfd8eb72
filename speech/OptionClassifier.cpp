#include "speech/OptionClassifier.hpp"

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "speech/Decision/Optarix/OptarixManager.hpp"

namespace vd::speech {

struct OptionClassifier::Impl {
    explicit Impl(Options chosen) : options(std::move(chosen)) {}

    Options options;
    mutable std::mutex lock;
    std::shared_ptr<OptarixManager> manager;
};

OptionClassifier::OptionClassifier(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

OptionClassifier::~OptionClassifier() = default;

void OptionClassifier::prepare(const Progress& progress) {
    std::lock_guard guard(impl_->lock);
    if (impl_->manager) return;
    if (impl_->options.model) {
        impl_->manager = std::make_shared<OptarixManager>(OptarixManager::loadFrom(*impl_->options.model));
        return;
    }
    DownloadProgressHandler handler;
    if (progress)
        handler = [progress](const DownloadProgress& p) { progress(std::clamp(p.fractionCompleted, 0.0, 1.0)); };
    impl_->manager = std::make_shared<OptarixManager>(
        OptarixManager::load(impl_->options.modelsRoot, vd::ml::ComputeUnits::all, handler));
}

bool OptionClassifier::isPrepared() const {
    std::lock_guard guard(impl_->lock);
    return impl_->manager != nullptr;
}

OptionClassifier::Result OptionClassifier::choose(std::string_view context,
                                                  std::span<const std::string> options) const {
    std::shared_ptr<OptarixManager> manager;
    {
        std::lock_guard guard(impl_->lock);
        manager = impl_->manager;
    }
    if (!manager) throw std::logic_error("The option classifier is not prepared");
    OptarixResult scored = manager->score(context, options);
    return {scored.selectedIndex,
            scored.selectedOption,
            std::move(scored.probabilities),
            std::move(scored.rawProbabilities),
            std::move(scored.logits),
            scored.contextWasTruncated,
            std::move(scored.truncatedOptionIndices)};
}

}  // namespace vd::speech
