// Live recognition through the front: a recogniser prepared once from a
// fake model hub, two streams (microphone and system audio) on its one
// loaded set, their updates and revisions, and the refusals.

#include <gtest/gtest.h>

#include "speech/SlidingWindowRecognition.hpp"
#include "tests/speech/ASR/SlidingWindow/SlidingWindowTestSupport.hpp"
#include "tests/support/FakeModelHub.hpp"

#include <thread>

namespace vd::speech {
namespace {

namespace fs = std::filesystem;

// Follows one recogniser from unprepared to two finished streams running at the same time. In the
// scripted audio the second number of each pair is the token to be heard: 1 and 10 come back as
// "the cat".
TEST(SlidingWindowRecognitionFront, TwoStreamsShareOnePreparedSet) {
    vd::test::FakeModelHub hub;
    vd::test::HubEnvironment env(hub);
    hub.putAll(Repo(Repo::parakeetV3).remotePath(), test::filesBelow(test::scriptedModelFolder()));
    vd::test::TempDir root;
    SlidingWindowRecognizer recognizer({.modelsRoot = root.path()});
    EXPECT_FALSE(recognizer.isPrepared());
    EXPECT_THROW(SlidingWindowStream{recognizer}, std::logic_error);
    double last = 0;
    recognizer.prepare([&](double fraction) { last = fraction; });
    EXPECT_TRUE(recognizer.isPrepared());
    EXPECT_EQ(last, 1.0);
    // Preparing again must not contact the hub, so the request count is taken between the two
    // calls.
    const auto requests = hub.requestCount();
    recognizer.prepare();
    EXPECT_EQ(hub.requestCount(), requests);

    // The copy is never prepared itself; a stream built on it works because copies share the
    // loaded set.
    const SlidingWindowRecognizer copy = recognizer;
    SlidingWindowStream microphone(recognizer);
    SlidingWindowStream system(copy, {.streamingPreset = true});
    // Subscriptions are taken before audio is pushed; the other test shows that a later one to
    // revisions fails.
    auto updates = microphone.updates();
    auto revisions = microphone.revisions();
    microphone.start(SlidingWindowStream::Source::microphone);
    system.start(SlidingWindowStream::Source::system);
    // The second stream runs on its own thread while the first is fed, and neither text may
    // contain words of the other.
    std::thread other([&] {
        system.push(test::monoBuffer(test::spokenAudio(8, {{10, 11}, {30, 12}})));
        EXPECT_EQ(system.finish(), "dog runs");
    });
    for (auto& buffer : test::wavBuffers(
             test::writeWav(root.path(), "mic", test::spokenAudio(20, {{10, 1}, {60, 10}, {200, 13}}), 2), 3000))
        microphone.push(std::move(buffer));
    EXPECT_EQ(microphone.finish(), "the cat fast");
    // Joined before the first ASSERT, which returns from the test on failure; destroying a thread
    // that is still joinable would end the process.
    other.join();

    const auto first = updates.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->text, "the cat");
    EXPECT_TRUE(first->isConfirmed);
    EXPECT_EQ(first->volatileText, "the cat");
    EXPECT_EQ(first->tokenIds, (std::vector<int>{1, 10}));
    ASSERT_EQ(first->tokens.size(), 2u);
    EXPECT_EQ(first->tokens[1].text, " cat");
    EXPECT_FALSE(first->boosted);
    const auto second = updates.next();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->confirmedText, "the cat");
    // The last word is never confirmed here, even after finishing. The final text is the confirmed
    // part followed by the volatile part: "the cat" and "fast".
    EXPECT_EQ(microphone.confirmedText(), "the cat");
    EXPECT_EQ(microphone.volatileText(), "fast");

    // The loop ends only when the sequence does, so it relies on the stream having been finished
    // above.
    std::vector<SlidingWindowStream::Revision> all;
    while (auto revision = revisions.next()) all.push_back(*revision);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].ordinal, 1);
    // Consecutive windows overlap: the second starts at 112000, which is 64000 before the end of
    // the first centre and 96000 before the end of the first window. The two tokens already found
    // are retained across that step.
    EXPECT_EQ(all[0].windowEnd, 208000);
    EXPECT_EQ(all[0].centerEnd, 176000);
    EXPECT_EQ(all[1].windowStart, 112000);
    EXPECT_EQ(all[1].retainedTokenCount, 2);
    EXPECT_TRUE(all[2].isTerminal);
    EXPECT_EQ(all[2].jobId, all[0].jobId);
    EXPECT_EQ(all[0].jobId.size(), 36u);
}

TEST(SlidingWindowRecognitionFront, RefusesWhatCannotRun) {
    vd::test::FakeModelHub hub;
    vd::test::HubEnvironment env(hub);
    hub.putAll(Repo(Repo::parakeetV3).remotePath(), test::filesBelow(test::scriptedModelFolder()));
    SlidingWindowRecognizer recognizer;
    recognizer.prepare();
    // An unknown language and this vocabulary are refused on construction, whereas the long chunk
    // below is accepted there and refused only by start.
    EXPECT_THROW(SlidingWindowStream(recognizer, {.language = "xx"}), std::invalid_argument);
    EXPECT_THROW(SlidingWindowStream(recognizer, {.vocabulary = VocabularyBooster(CustomVocabulary({{"Kube"}}))}),
                 std::invalid_argument);
    SlidingWindowStream tooLong(recognizer, {.chunkSeconds = 12.0});
    EXPECT_THROW(tooLong.start(), std::exception);

    SlidingWindowStream stream(recognizer, {.language = "de"});
    // Audio may be pushed before start, and that is enough to close the stream to new revision
    // subscribers.
    stream.push(test::monoBuffer(test::spokenAudio(1, {})));
    auto late = stream.revisions();
    // Subscribing itself does not throw; the refusal comes with the first read. The try block is
    // there to compare the message, which EXPECT_THROW cannot do.
    try {
        late.next();
        ADD_FAILURE() << "a subscription after audio was admitted";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "unavailableJob");
    }
    stream.start();
    // A refused second start leaves the running stream usable: finish still works, and the second
    // of audio without words gives an empty text.
    EXPECT_THROW(stream.start(), std::exception);
    EXPECT_EQ(stream.finish(), "");
}

}  // namespace
}  // namespace vd::speech
