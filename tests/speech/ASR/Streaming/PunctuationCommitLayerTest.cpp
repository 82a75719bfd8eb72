/*
 * Drives a punctuation-based commit layer with partial transcripts and checks which text becomes
 * committed, which stays as ghost text, and which reason is reported. Text can be committed by a
 * mark, an end of utterance, a manual call or a debounce timer. The first tests use a debounce of
 * 10, long enough that the timer plays no part. The later ones use a few hundredths and collect
 * updates in a locked recorder, because the timer reports while the test thread waits.
 */
#include "speech/ASR/Parakeet/Streaming/PunctuationCommitLayer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace vd::speech {
namespace {

std::set<std::string> marks() { return {".", "?", "!"}; }

TEST(PunctuationCommitLayerTest, CommitsUpToTheLastMark) {
    struct Case {
        std::string partial;
        std::string committed;
        std::string ghost;
        std::string mark;
    };
    // The split falls after the last mark wherever it stands, so "3.5 apples" commits "3. " and
    // leaves "5 apples". A mark with nothing behind it gains one space, while whitespace already
    // there, such as the newline and two spaces after "Yes.", is kept as it is.
    for (const auto& c : std::vector<Case>{{"Hello there. How", "Hello there. ", "How", "."},
                                           {"Done!", "Done! ", "", "!"},
                                           {"One. Two? three", "One. Two? ", "three", "?"},
                                           {"3.5 apples", "3. ", "5 apples", "."},
                                           {"Yes.\n  next", "Yes.\n  ", "next", "."}}) {
        PunctuationCommitLayer layer(10, marks(), true);
        const auto update = layer.processPartialText(c.partial);
        EXPECT_EQ(update.committedText, c.committed) << c.partial;
        EXPECT_EQ(update.ghostText, c.ghost) << c.partial;
        EXPECT_EQ(update.totalText, c.committed + c.ghost);
        EXPECT_EQ(update.lastCommitReason, CommitReason::punctuation(c.mark));
    }
}

TEST(PunctuationCommitLayerTest, EndOfUtteranceAndManualCommitJoinWithOneSpace) {
    PunctuationCommitLayer layer(10, marks(), true);
    std::vector<CommitLayerUpdate> seen;
    layer.setUpdateCallback([&](const CommitLayerUpdate& u) { seen.push_back(u); });
    EXPECT_FALSE(layer.processPartialText("hello world").lastCommitReason);
    auto update = layer.processEOU();
    EXPECT_EQ(update.committedText, "hello world");
    EXPECT_EQ(update.lastCommitReason, CommitReason::endOfUtterance());
    // A mark after an end-of-utterance commit is appended without a separator.
    EXPECT_EQ(layer.processPartialText("again.").committedText, "hello worldagain. ");
    // No ghost text is pending here, so the committed text stays the same, yet the update still
    // carries the end-of-utterance reason.
    update = layer.processEOU();
    EXPECT_EQ(update.committedText, "hello worldagain. ");
    EXPECT_EQ(update.lastCommitReason, CommitReason::endOfUtterance());
    layer.processPartialText("more");
    EXPECT_EQ(layer.manualCommit().committedText, "hello worldagain. more");
    // Each of the three partials, two end-of-utterance calls and one manual commit reports once;
    // the reset below then adds an update of its own.
    EXPECT_EQ(seen.size(), 6u);
    layer.reset();
    EXPECT_EQ(seen.back().totalText, "");
    EXPECT_FALSE(seen.back().lastCommitReason);
}

class Recorder {
public:
    void operator()(const CommitLayerUpdate& update) {
        std::lock_guard guard(lock_);
        updates_.push_back(update);
        changed_.notify_all();
    }
    // Checks the count before sleeping, so updates that arrived earlier are not missed; returns
    // false if the count is not reached in time.
    bool waitFor(std::size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, timeout, [&] { return updates_.size() >= count; });
    }
    std::vector<CommitLayerUpdate> updates() {
        std::lock_guard guard(lock_);
        return updates_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<CommitLayerUpdate> updates_;
};

TEST(PunctuationCommitLayerTest, CommitsGhostTextAfterTheDebounce) {
    PunctuationCommitLayer layer(0.05, marks(), true);
    Recorder recorder;
    // Passed by reference because the mutex makes the recorder non-copyable, and so that the test
    // reads the same object the layer writes to.
    layer.setUpdateCallback(std::ref(recorder));
    layer.processPartialText("First.");
    layer.processPartialText("pending words");
    // Two updates come from the partials; the third can only be the timer's commit.
    ASSERT_TRUE(recorder.waitFor(3, std::chrono::seconds(5)));
    const auto last = recorder.updates().back();
    EXPECT_EQ(last.committedText, "First. pending words");
    EXPECT_EQ(last.ghostText, "");
    EXPECT_EQ(last.lastCommitReason, CommitReason::debounceTimeout());
}

TEST(PunctuationCommitLayerTest, StaleOrDisabledTimersNeverCommit) {
    for (const bool commitOnTimeout : {true, false}) {
        PunctuationCommitLayer layer(0.05, marks(), commitOnTimeout);
        Recorder recorder;
        layer.setUpdateCallback(std::ref(recorder));
        layer.processPartialText("words");
        if (commitOnTimeout) layer.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // With the timer enabled, the partial and the reset give 2 updates; with it disabled, the
        // partial alone gives 1. A commit by the timer during the 200 ms wait would raise either
        // count.
        EXPECT_EQ(recorder.updates().size(), 2u - (commitOnTimeout ? 0 : 1)) << commitOnTimeout;
        EXPECT_EQ(layer.committedText(), "");
    }
}

TEST(PunctuationCommitLayerTest, ATimerArmedWhenTheLayerGoesNeverFires) {
    // Declared outside the block so that it outlives the layer and would still record a late
    // callback.
    Recorder recorder;
    {
        PunctuationCommitLayer layer(0.02, marks(), true);
        layer.setUpdateCallback(std::ref(recorder));
        layer.processPartialText("words");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(recorder.updates().size(), 1u);
}

}  // namespace
}  // namespace vd::speech
