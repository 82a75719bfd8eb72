// The session: one recogniser per source on one loaded model set, one
// engine per source, and a cleanup that leaves it as new.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "SlidingWindowTestSupport.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/SlidingWindowAsrError.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/SlidingWindowAsrSession.hpp"
#include "speech/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.hpp"
#include "tests/support/LogCapture.hpp"

namespace vd::speech::test {
namespace {

using unified::StreamingModelVariant;

// Checks how a session hands out recognisers and engines, with counters showing how often it had
// to load or build anything. Both callbacks capture this object and bump a counter before they
// return the tiny models or an engine without models. The counters are declared ahead of the
// session, so they exist before it and outlive it. Tests compare pointers to tell a reused object
// from a new one, and read the log for calls that return nothing.
struct Counting {
    std::atomic<int> loads{0};
    std::atomic<int> engines{0};
    SlidingWindowAsrSession session{[this] {
                                        ++loads;
                                        return tinyModels();
                                    },
                                    [this](StreamingModelVariant variant) -> std::shared_ptr<StreamingAsrManager> {
                                        ++engines;
                                        // Built by the registry, left unloaded: no download.
                                        return variant.createManager();
                                    }};
};

TEST(SlidingWindowSession, StreamsShareOneModelSetAndOneSourceHasOneStream) {
    vd::test::LogCapture log;
    Counting c;
    const auto microphone = c.session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig());
    ASSERT_NE(microphone, nullptr);
    EXPECT_EQ(c.loads, 1);
    // The second configuration is ignored for a source that already has a stream: the chunk length
    // stays at the 11 s of the first call, not 5 s.
    const auto again = c.session.createStream(AudioSource::microphone, {.chunkSeconds = 5.0});
    EXPECT_EQ(again, microphone);
    EXPECT_TRUE(log.contains("Stream already exists for source: microphone. Returning existing stream."));
    EXPECT_EQ(again->config().chunkSeconds, 11.0);
    const auto system = c.session.createStream(AudioSource::system, SlidingWindowAsrConfig::defaultConfig());
    EXPECT_NE(system, microphone);
    EXPECT_EQ(c.loads, 1);
    c.session.loadModels();
    EXPECT_TRUE(log.contains("Models already loaded, skipping initialization"));
    EXPECT_EQ(c.session.activeStreams().size(), 2u);

    // Two creations racing for one source get one recogniser.
    std::shared_ptr<SlidingWindowAsrManager> first, second;
    // The source is emptied first so that neither thread starts with a stream already there. Each
    // thread writes its own pointer, and both are read only after the joins.
    c.session.removeStream(AudioSource::system);
    std::thread a([&] { first = c.session.createStream(AudioSource::system, {}); });
    std::thread b([&] { second = c.session.createStream(AudioSource::system, {}); });
    a.join();
    b.join();
    EXPECT_EQ(first, second);

    c.session.removeStream(AudioSource::system);
    EXPECT_EQ(c.session.getStream(AudioSource::system), nullptr);
    EXPECT_TRUE(log.contains("Removed stream for source: system"));
    // Removing a source that has no stream is silent, which an unchanged line count shows.
    const auto before = log.lines().size();
    c.session.removeStream(AudioSource::system);
    EXPECT_EQ(log.lines().size(), before);
}

TEST(SlidingWindowSession, ARefusedConfigurationStoresNothing) {
    Counting c;
    try {
        // The 12 s chunk plus 4 s of context makes a 16 s window. The refusal leaves no stream
        // behind for the source, yet the model set stays loaded.
        c.session.createStream(AudioSource::microphone, {.chunkSeconds = 12.0});
        ADD_FAILURE() << "a 16 s window was accepted";
    } catch (const SlidingWindowAsrError& e) {
        EXPECT_EQ(e.kind(), SlidingWindowAsrError::Kind::invalidConfiguration);
    }
    EXPECT_TRUE(c.session.activeStreams().empty());
    EXPECT_TRUE(c.session.modelsLoaded());
}

TEST(SlidingWindowSession, EnginesPerSourceAndCleanup) {
    vd::test::LogCapture log;
    Counting c;
    const auto engine = c.session.createEngine(StreamingModelVariant::parakeetEou160ms, AudioSource::microphone);
    EXPECT_NE(dynamic_cast<StreamingEouAsrManager*>(engine.get()), nullptr);
    EXPECT_TRUE(log.contains("Creating Parakeet EOU 120M (160ms) engine for source: microphone"));
    // Another variant for the same source: the existing engine.
    EXPECT_EQ(c.session.createEngine(StreamingModelVariant::nemotron560ms, AudioSource::microphone), engine);
    EXPECT_EQ(c.engines, 1);
    // A stream and an engine side by side; removing one keeps the other.
    c.session.createStream(AudioSource::microphone, {});
    c.session.removeEngine(AudioSource::microphone);
    EXPECT_EQ(c.session.getEngine(AudioSource::microphone), nullptr);
    EXPECT_NE(c.session.getStream(AudioSource::microphone), nullptr);

    // At this point the microphone has only a stream and system only an engine, so each of the two
    // per-source log lines below comes from a different kind of cleanup.
    c.session.createEngine(StreamingModelVariant::parakeetEou160ms, AudioSource::system);
    c.session.cleanup();
    EXPECT_TRUE(log.contains("Cancelled stream for source: microphone"));
    EXPECT_TRUE(log.contains("Reset engine for source: system"));
    EXPECT_TRUE(log.contains("SlidingWindowAsrSession cleanup complete"));
    EXPECT_TRUE(c.session.activeStreams().empty());
    EXPECT_FALSE(c.session.modelsLoaded());
    // Usable again: the next stream loads the set anew.
    c.session.createStream(AudioSource::microphone, {});
    // One load for the first stream and one after the cleanup; creating the engines added none.
    EXPECT_EQ(c.loads, 2);

    // Cleanup must also work on a session that never loaded or created anything.
    SlidingWindowAsrSession fresh([] { return tinyModels(); });
    fresh.cleanup();
    EXPECT_FALSE(fresh.modelsLoaded());
}

}  // namespace
}  // namespace vd::speech::test
