/*
 * Holds one process-wide slot with the factory that builds boosting sessions and the default
 * rescorer configuration. install fills both under one lock, and make and itnDefaultConfig read
 * them under the same lock. Until a factory is installed, make throws.
 */
#include "speech/ASR/Parakeet/Unified/VocabularyBoosting.hpp"

#include <mutex>

namespace vd::speech {

namespace {

struct Installed {
    std::mutex lock;
    VocabularyBoostingSession::Factory factory;
    std::shared_ptr<const VocabularyRescorer::Config> itnDefault;
};

Installed& installed() {
    static Installed value;
    return value;
}

}  // namespace

void VocabularyBoostingSession::install(Factory factory,
                                        std::shared_ptr<const VocabularyRescorer::Config> itnDefaultConfig) {
    auto& slot = installed();
    std::lock_guard guard(slot.lock);
    slot.factory = std::move(factory);
    slot.itnDefault = std::move(itnDefaultConfig);
}

std::shared_ptr<const VocabularyRescorer::Config> VocabularyBoostingSession::itnDefaultConfig() {
    auto& slot = installed();
    std::lock_guard guard(slot.lock);
    return slot.itnDefault;
}

std::shared_ptr<VocabularyBoostingSession> VocabularyBoostingSession::make(
    const CustomVocabularyContext& vocabulary, const std::shared_ptr<const CtcModels>& ctcModels,
    const std::shared_ptr<const VocabularyRescorer::Config>& config,
    const std::shared_ptr<const Thresholds>& thresholds) {
    // The factory is copied under the lock but called after its release. A slow build therefore
    // blocks nobody, and a factory may itself call itnDefaultConfig without deadlocking on the
    // non-recursive mutex.
    Factory factory;
    {
        auto& slot = installed();
        std::lock_guard guard(slot.lock);
        factory = slot.factory;
    }
    if (!factory) throw ASRError::processingFailed("Vocabulary boosting is not available");
    auto session = factory(vocabulary, ctcModels, config, thresholds);
    if (!session) throw ASRError::processingFailed("Vocabulary boosting is not available");
    return session;
}

}  // namespace vd::speech
