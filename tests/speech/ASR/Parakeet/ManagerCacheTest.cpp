// The recogniser's reset and cleanup empty the process-wide array pool.

#include "FakeModels.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "speech/Shared/MLArrayCache.hpp"

#include <gtest/gtest.h>

namespace vd::speech::test {
namespace {

JointAnswer blankScript(int, float, int) { return JointAnswer{blankId(AsrModelVersion::v3), 0.9f, 1}; }

TEST(AsrManager, ResetAndCleanupEmptyTheSharedArrayCache) {
    struct Case {
        const char* name;
        void (AsrManager::*operation)();
        bool availableAfter;
    };
    const Case cases[] = {{"reset", &AsrManager::reset, true}, {"cleanup", &AsrManager::cleanup, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AsrManager manager(ASRConfig(), fakeModels(AsrModelVersion::v3, blankScript));
        auto& cache = sharedMLArrayCache();
        // An array left in the pool would otherwise be handed out again.
        auto window = cache.getArray({1, 240000}, vd::ml::DataType::float32);
        window.set(0, 0.5);
        cache.returnArray(window);

        (manager.*c.operation)();

        const auto next = cache.getArray({1, 240000}, vd::ml::DataType::float32);
        EXPECT_FALSE(next.isSame(window));
        EXPECT_EQ(next.get(0), 0.0);
        EXPECT_EQ(manager.isAvailable(), c.availableAfter);
        // Token ids still become text either way.
        EXPECT_NE(manager.vocabulary(), nullptr);
    }
}

}  // namespace
}  // namespace vd::speech::test
