/*
 * Loads one scoring manager and shares it between calls: prepare() must have succeeded before
 * choose(), which scores the context against the options and repacks the manager's result as the
 * public one.
 */
#include "speech/OptionClassifier.hpp"

#include <stdexcept>

#include "speech/Decision/Optarix/OptarixManager.hpp"
#include "speech/Shared/FrontLoading.hpp"

namespace vd::speech {

struct OptionClassifier::Impl {
    explicit Impl(Options chosen) : options(std::move(chosen)) {}

    Options options;
    LoadedOnce<OptarixManager> manager;
};

OptionClassifier::OptionClassifier(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

OptionClassifier::~OptionClassifier() = default;

void OptionClassifier::prepare(const Progress& progress) {
    impl_->manager.prepare([&] {
        // A model named by the caller wins; the models folder and PROGRESS are then not used.
        if (impl_->options.model)
            return std::make_shared<OptarixManager>(OptarixManager::loadFrom(*impl_->options.model));
        return std::make_shared<OptarixManager>(
            OptarixManager::load(impl_->options.modelsRoot, vd::ml::ComputeUnits::all, downloadFractionsTo(progress)));
    });
}

bool OptionClassifier::isPrepared() const { return impl_->manager.isPrepared(); }

OptionClassifier::Result OptionClassifier::choose(std::string_view context,
                                                  std::span<const std::string> options) const {
    // The local shared pointer keeps the manager alive for the whole call.
    const std::shared_ptr<OptarixManager> manager =
        impl_->manager.get([] { return std::logic_error("The option classifier is not prepared"); });
    OptarixResult scored = manager->score(context, options);
    // The values fill Result by position. Three neighbours are float vectors, so a changed order
    // would still compile and silently swap, say, logits and probabilities.
    return {scored.selectedIndex,
            scored.selectedOption,
            std::move(scored.probabilities),
            std::move(scored.rawProbabilities),
            std::move(scored.logits),
            scored.contextWasTruncated,
            std::move(scored.truncatedOptionIndices)};
}

}  // namespace vd::speech
