/*
 * Exercises the trim model without a sheet: opening a range, editing it, keeping it, failing and
 * closing early. Most tests take their model from a fixture whose duration, errors and clip state
 * are set before the model opens, and which collects the saved ranges in order. The last two tests
 * work on recordings on disk instead, so a trim reaches a stored record and a preview meets tracks
 * that are compressed under it. Results that arrive through callbacks are waited for with a time
 * limit before they are read.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <stdexcept>

#include "app/Meetings/Library/MeetingLibraryActor.hpp"
#include "app/MeetingWorkspace/Trim/RecordingTrimModel.hpp"
#include "tests/app/MeetingWorkspace/Playback/FreshRecording.hpp"
#include "tests/app/MeetingWorkspace/Trim/TrimFakes.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::app::workspace {
namespace {

using testing::TrimFixture;

TEST(TrimModel, OpensOnTheStoredRangeOrTheWholeRecording) {
    TrimFixture f;
    // A stored range is fitted to the recording's length. {5, 90} on 60 s becomes 5 … 60; {70, 90}
    // lies wholly past the end, so the end drops to 60 and the start to 59.9, which leaves the
    // minimum of 0.1 s. A 0.05 s recording is shorter than that minimum and opens whole. The texts
    // drop fractions: 59.9 s removed reads 0:59, not 1:00.
    const struct {
        std::optional<RecordingTrim> stored;
        double duration, start, end;
        const char *kept, *removed;
    } cases[] = {
        {std::nullopt, 60, 0, 60, "1:00 kept", "0:00 removed"},
        {RecordingTrim{5, 40}, 60, 5, 40, "0:35 kept", "0:25 removed"},
        {RecordingTrim{5, 90}, 60, 5, 60, "0:55 kept", "0:05 removed"},
        {RecordingTrim{70, 90}, 60, 59.9, 60, "0:00 kept", "0:59 removed"},
        {RecordingTrim{-4, 30}, 60, 0, 30, "0:30 kept", "0:30 removed"},
        {RecordingTrim{2, 3}, 0.05, 0, 0.05, "0:00 kept", "0:00 removed"},
    };
    for (const auto& c : cases) {
        f.duration = c.duration;
        auto model = f.open(c.stored);
        EXPECT_DOUBLE_EQ(model->start(), c.start);
        EXPECT_DOUBLE_EQ(model->end(), c.end);
        EXPECT_EQ(model->keptText(), QString::fromUtf8(c.kept));
        EXPECT_EQ(model->removedText(), QString::fromUtf8(c.removed));
        // The preview keeps its own copy of the selection bounds, so they are checked apart from
        // the model's.
        EXPECT_DOUBLE_EQ(model->preview().selectionStart(), c.start);
        EXPECT_DOUBLE_EQ(model->preview().selectionEnd(), c.end);
    }
}

// The edits build on each other, so their order matters: each limit comes from where the other
// handle was left by the step before.
TEST(TrimModel, EditsAreClampedAndPushedToThePreview) {
    TrimFixture f;
    auto model = f.open(RecordingTrim{5, 40});
    model->setStart(-4);
    EXPECT_DOUBLE_EQ(model->start(), 0);
    model->setStart(50);
    // The end still stands at 40, so a start of 50 is pulled back to 0.1 s before it.
    EXPECT_DOUBLE_EQ(model->start(), 39.9);
    model->setEnd(10);
    EXPECT_NEAR(model->end(), 40, 1e-9);  // 0.1 s after the start
    model->setStart(5);
    model->setEnd(2);
    // An end of 2 would lie before the start at 5, so it lands at 5 + 0.1; the start is not pushed
    // away.
    EXPECT_DOUBLE_EQ(model->end(), 5.1);
    model->setEnd(75);
    EXPECT_DOUBLE_EQ(model->end(), 60);
    EXPECT_DOUBLE_EQ(model->preview().selectionEnd(), 60);
    // Markers take the preview's position; back and forward move only it.
    model->preview().seek(12.34);
    // The start moves from 5 to 12.34, which also raises the lower bound of the preview's
    // selection. A step back from there therefore has nowhere to go, while a step forward adds 5
    // s: 12.34 + 5 = 17.34.
    model->startHere();
    EXPECT_DOUBLE_EQ(model->start(), 12.34);
    model->back();
    EXPECT_DOUBLE_EQ(model->preview().position(), 12.34);  // kept inside the selection
    model->forward();
    EXPECT_DOUBLE_EQ(model->preview().position(), 17.34);
    model->endHere();
    EXPECT_DOUBLE_EQ(model->end(), 17.34);
}

// Keeping does not use the model up: the same model saves 5 … 40, is restored and saves again. A
// selection that covers the whole recording is saved as no trim at all, not as 0 … 60.
TEST(TrimModel, KeepSavesTheRangeOrNoneForTheWholeRecording) {
    TrimFixture f;
    auto model = f.open(RecordingTrim{5, 40});
    QSignalSpy finished(model.get(), &RecordingTrimModel::finished);
    ASSERT_TRUE(model->valid());
    model->keep();
    model->restoreOriginal();
    model->keep();
    ASSERT_EQ(f.saved.size(), 2u);
    EXPECT_EQ(f.saved[0], (RecordingTrim{5, 40}));
    EXPECT_EQ(f.saved[1], std::nullopt);
    EXPECT_EQ(finished.count(), 2);

    // A range that the trim rules reject cannot be kept: 10 … 10.1 falls
    // just short of 0.1 s in floating point.
    model->setStart(10);
    // The clamp lets this through, because 10 + 0.1 equals 10.1, but 10.1 - 10 comes out near
    // 0.09999999999999964. Validity is thus a check of its own, and keep() must honour it: the
    // count of saves below stays at 2.
    model->setEnd(10.1);
    EXPECT_FALSE(model->valid());
    model->keep();
    EXPECT_EQ(f.saved.size(), 2u);
}

TEST(TrimModel, AFailedSaveIsShownAndTheSheetStays) {
    TrimFixture f;
    f.saveError = "The record couldn't be written.";
    auto model = f.open(RecordingTrim{5, 40});
    QSignalSpy finished(model.get(), &RecordingTrimModel::finished);
    model->keep();
    EXPECT_EQ(model->message(), QStringLiteral("The record couldn't be written."));
    // finished marks a successful save only; if it were emitted here, whoever closes the sheet on
    // it would lose the message and the edit.
    EXPECT_EQ(finished.count(), 0);
    EXPECT_DOUBLE_EQ(model->start(), 5);
    EXPECT_DOUBLE_EQ(model->end(), 40);
}

// Two kinds of message are told apart. A failed build leaves a duration of 0 and nothing valid to
// keep, while missing clips only add a notice and the range can still be kept.
TEST(TrimModel, ARecordingThatCannotBeOpenedShowsWhy) {
    TrimFixture f;
    f.buildError = "The meeting audio couldn't be read.";
    auto model = f.open();
    EXPECT_EQ(model->message(), QStringLiteral("Couldn't open the recording: The meeting audio couldn't be read."));
    EXPECT_DOUBLE_EQ(model->duration(), 0);
    EXPECT_FALSE(model->valid());

    f.buildError.reset();
    f.clipsUnavailable = true;
    model = f.open();
    EXPECT_EQ(model->message(), QStringLiteral("Some video clips are unavailable. The preview includes the available "
                                               "clips and meeting audio."));
    EXPECT_TRUE(model->valid());
}

TEST(TrimModel, ClosingWhileLoadingLeavesTheSheetAsItWas) {
    TrimFixture f;
    StoredMeeting meeting;
    RecordingTrimModel model(meeting, f.services());
    model.load();
    model.close();
    // The load was started before close(), so its result could still arrive. Running the event
    // loop for a while gives it that chance; without the wait the checks would pass before a late
    // result could do harm.
    QTest::qWait(200);
    EXPECT_DOUBLE_EQ(model.duration(), 0);
    EXPECT_EQ(model.preview().player(), nullptr);
}

// Saving through the library writes the record's trim, and removes it.
TEST(TrimModel, SavesIntoTheMeetingRecord) {
    vd::test::TempHome home;
    const auto folder = home.path() / "recordings";
    std::filesystem::create_directories(folder);
    MeetingLibraryActor::Services services;
    services.directory = [folder] { return folder; };
    auto library = std::make_shared<MeetingLibraryActor>(std::move(services));
    StoredMeeting meeting;
    meeting.id = "trim-me";
    meeting.title = "Weekly";
    meeting.micFile = "trim-me-mic.wav";
    // Stays empty until the callback runs, which separates "no answer yet" from an answer that
    // reports failure.
    std::optional<Outcome<void>> added;
    library->add(meeting, {}, [&](Outcome<void> outcome) { added = outcome; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return added.has_value(); }, 5000));
    ASSERT_TRUE(added->ok()) << added->message();

    // Reads the record back through the library. The outer optional tells whether the library has
    // answered, the pointer inside whether the meeting opened; a null pointer gives a blank
    // record, which then fails the title check.
    auto stored = [&] {
        std::optional<std::shared_ptr<MeetingDocument>> document;
        library->open("trim-me", [&](auto outcome) { document = outcome.ok() ? *outcome.value : nullptr; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return document.has_value(); }, 5000));
        return *document ? (*document)->record() : StoredMeeting{};
    };
    const auto save = RecordingTrimModel::savingTo(library, "trim-me");
    // The order matters: the range is written first, so that the empty trim in the second pass has
    // something to remove. The title is compared after both saves to show that the rest of the
    // record is left alone.
    for (const auto& trim : {std::optional(RecordingTrim{5, 40}), std::optional<RecordingTrim>()}) {
        std::optional<Outcome<void>> done;
        save(trim, [&](Outcome<void> outcome) { done = outcome; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done.has_value(); }, 5000));
        EXPECT_TRUE(done->ok());
        const StoredMeeting after = stored();
        EXPECT_EQ(after.trim, trim);
        EXPECT_EQ(after.title, "Weekly");
    }
    std::optional<Outcome<void>> missing;
    // An id the library doesn't hold must still get an answer, and that answer is a failure.
    RecordingTrimModel::savingTo(library, "gone")(RecordingTrim{1, 2}, [&](Outcome<void> o) { missing = o; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return missing.has_value(); }, 5000));
    EXPECT_FALSE(missing->ok());
}

// The sheet opened on a meeting the moment it is filed, while the library
// compresses its tracks. Wherever the compression lands (as the tracks are
// looked for, before the preview opens them, before their loudness is
// read), the preview plays the whole meeting, both voices, and the sheet
// draws its loudness; the WAV files it read go once it closes.
TEST(TrimModel, OpensAMeetingWhoseTracksAreCompressedAsItOpens) {
    enum class When { lookingForTracks, openingThem, measuringThem };
    for (const When when : {When::lookingForTracks, When::openingThem, When::measuringThem}) {
        SCOPED_TRACE(static_cast<int>(when));
        testing::FreshRecording fresh;
        // Atomic, so that the hook may set it from another thread while the test polls it.
        std::atomic<bool> measured{false};
        testing::FreshRecording::Heard heard;
        RecordingTrimModel::Services s;
        s.directory = fresh.folder.path();
        // Each of the three hooks compresses the tracks just before doing its real work, and only
        // in the pass that names it. Every pass thus runs the same path with the change of files
        // at a different step.
        s.buildAsset = [&](const StoredMeeting& m, const std::filesystem::path& dir, const std::filesystem::path& audio) {
            if (when == When::lookingForTracks) { EXPECT_GT(fresh.compact(), 0); }
            return MeetingPlaybackAsset::build(m, dir, audio);
        };
        s.makePlayer = [&](const PlaybackComposition& composition) {
            if (when == When::openingThem) { EXPECT_GT(fresh.compact(), 0); }
            // The composition is played here to measure what it sounds like; the model itself is
            // only given a fake player.
            heard = testing::FreshRecording::play(composition);
            return std::make_unique<testing::FakePlayer>();
        };
        s.loadEnvelope = [&](const std::filesystem::path& audio) {
            if (when == When::measuringThem) { EXPECT_GT(fresh.compact(), 0); }
            auto levels = SpeechEnvelope::load(audio);
            measured = true;
            return levels;
        };
        auto model = std::make_unique<RecordingTrimModel>(fresh.meeting, s);
        model->load();
        // A message also ends the wait, so a failed load is reported by the next check instead of
        // running into the 20 s limit.
        ASSERT_TRUE(QTest::qWaitFor([&] { return measured || model->message(); }, 20000));
        EXPECT_EQ(model->message(), std::nullopt);
        EXPECT_NEAR(model->duration(), testing::FreshRecording::kSeconds, 0.1);
        EXPECT_EQ(heard.failure, "");
        EXPECT_NEAR(heard.seconds, testing::FreshRecording::kSeconds, 0.1);
        EXPECT_GT(heard.rms, 0.4) << "the preview did not hear both tracks";
        // measured is set inside the hook, before its levels are returned to the model, so their
        // arrival needs a wait of its own.
        EXPECT_TRUE(QTest::qWaitFor([&] { return model->envelope().has_value(); }, 5000));

        // The library moved on to the compressed tracks; the sheet's go
        // with it.
        EXPECT_EQ(MeetingStore::load(fresh.folder.path(), fresh.meeting.id).micFile, "mic_fresh.m4a");
        EXPECT_FALSE(fresh.wavGone()) << "a track went while the sheet still read it";
        // Destroying the model is what releases the WAV files, so the check that they still exist
        // has to come before this.
        model.reset();
        EXPECT_TRUE(fresh.waitForWavGone());
    }
}

}  // namespace
}  // namespace vd::app::workspace
