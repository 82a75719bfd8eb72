// Deleting a meeting and removing its video when the files will not all go:
// the page says so, stays where it is and shows what the record still holds.

#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>

#include "app/MeetingWorkspace/Playback/PlaybackController.hpp"
#include "tests/app/MeetingWorkspace/After/AfterFakes.hpp"
#include "tests/app/MeetingWorkspace/Playback/PlaybackFakes.hpp"

namespace vd::app::workspace::after {
namespace {

using testing::AfterFixture;
namespace fs = std::filesystem;

// A non-empty directory in place of FILE: it cannot be removed as a file,
// whoever runs the test.
void blockRemoval(const fs::path& file) {
    fs::remove(file);
    fs::create_directory(file);
    std::ofstream(file / "inside") << "x";
}

TEST(AfterRemoval, ADeletionThatFailsSaysSoAndKeepsThePage) {
    AfterFixture f;
    AfterHeaderModel model(f.services());
    model.setMeeting(f.store(1));
    blockRemoval(f.folder / "m1.mic.wav");

    model.askDelete();
    model.answerDelete(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.errors.empty(); }, 5000));
    const std::string error = f.errors[0].toStdString();
    EXPECT_TRUE(error.starts_with("Couldn't delete the meeting: ")) << error;
    EXPECT_TRUE(error.ends_with("m1.mic.wav (Directory not empty) is still there; the meeting is kept so that it "
                                "can be deleted again."))
        << error;
    // Neither left nor told to drop its pending writes: what it held while
    // the removal ran is written after all; and the player, let go for the
    // removal, is given the meeting again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.calls.size() == 4u; }, 5000));
    EXPECT_EQ(f.calls, (std::vector<std::string>{"stop", "deleting", "deleteFailed", "load"}));
    EXPECT_TRUE(MeetingStore::tryLoad(f.folder, "m1"));
}

// A library whose folder refuses every removal (a read-only folder): the
// meeting stays whole, and the store says which file it could not take.
class RefusingLibrary : public MeetingLibraryActor {
public:
    using MeetingLibraryActor::MeetingLibraryActor;
    void removeMeeting(const std::string& id, std::function<void(Outcome<void>)> done) override {
        QTimer::singleShot(0, [id, done = std::move(done)] {
            Outcome<void> outcome;
            outcome.error = std::make_exception_ptr(std::runtime_error(
                id + ".mic.wav (Permission denied) is still there; the meeting is kept so that it can be deleted "
                     "again"));
            done(outcome);
        });
    }
};

// The page's player as the page wires it to the header: the real
// composition of the folder's files, played by a player that moves only
// when told.
struct PagePlayer {
    PlaybackController controller;
    explicit PagePlayer(const fs::path& folder) : controller(services(folder)) {}
    static PlaybackController::Services services(const fs::path& folder) {
        PlaybackController::Services s;
        s.directory = folder;
        s.makePlayer = [](const PlaybackComposition&) { return std::make_unique<workspace::testing::FakePlayer>(); };
        s.loadEnvelope = nullptr;
        return s;
    }
    void wire(AfterHeaderModel::Services& s) {
        s.stopPlayer = [this] { controller.stop(); };
        s.loadIntoPlayer = [this](const StoredMeeting& meeting) { controller.load(meeting); };
    }
    bool settled() const { return !controller.loading() && (controller.available() || controller.error()); }
};

// After a delete that failed, the page's player shows what is left on the
// disk: the recording that stayed, with its length, or, when none stayed,
// what a page opened on a meeting without its audio says; never the empty
// player the removal left.
TEST(AfterRemoval, APlayerLetGoForAFailedDeleteShowsWhatIsLeft) {
    struct Case {
        const char* name;
        bool refused;  // else a clip cannot go and the track does
        bool playable;
        QString total;
        std::optional<QString> error;
    };
    const Case cases[] = {
        {"everything stayed", true, true, "0:01", std::nullopt},
        {"only a clip stayed", false, false, "0:00",
         QStringLiteral("Couldn't open this recording: \u201Cm1.mic.wav\u201D could not be opened: No such file or "
                        "directory")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AfterFixture f;
        if (c.refused) {
            MeetingLibraryActor::Services library;
            library.directory = [folder = f.folder] { return folder; };
            f.library = std::make_shared<RefusingLibrary>(library);
        }
        PagePlayer page(f.folder);
        auto services = f.services();
        page.wire(services);
        AfterHeaderModel model(services);
        const StoredMeeting meeting = f.store(c.refused ? 0 : 1);
        model.setMeeting(meeting);
        page.controller.load(meeting);
        ASSERT_TRUE(QTest::qWaitFor([&] { return page.settled(); }, 5000));
        ASSERT_TRUE(page.controller.available());
        if (!c.refused) blockRemoval(f.folder / "m1.clip0.mp4");

        model.askDelete();
        model.answerDelete(true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !f.errors.empty(); }, 5000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return page.settled(); }, 5000)) << "the player was left empty";
        EXPECT_EQ(page.controller.available(), c.playable);
        EXPECT_EQ(page.controller.totalLabel(), c.total);
        EXPECT_EQ(page.controller.error().value_or(QString()).toStdString(), c.error.value_or(QString()).toStdString());
        EXPECT_EQ(fs::exists(f.folder / "m1.mic.wav"), c.playable);
        if (c.playable) {
            // It plays, as on a page opened afresh.
            page.controller.toggle();
            EXPECT_TRUE(page.controller.playing());
        }
    }
}

TEST(AfterRemoval, AVideoRemovalThatFailsSaysSoAndShowsWhatIsLeft) {
    AfterFixture f;
    AfterHeaderModel model(f.services());
    model.setMeeting(f.store(2));
    blockRemoval(f.folder / "m1.clip1.mp4");

    model.askRemoveVideo();
    model.answerRemoveVideo(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.errors.empty() && !f.loaded.empty(); }, 5000));
    const std::string error = f.errors[0].toStdString();
    EXPECT_TRUE(error.starts_with("Couldn't remove the video: ")) << error;
    EXPECT_NE(error.find("m1.clip1.mp4"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(f.folder / "m1.clip0.mp4"));
    // The page, the player and the record agree: one clip is left.
    for (const auto& record : {*model.meeting(), f.loaded.back(), MeetingStore::load(f.folder, "m1")}) {
        ASSERT_TRUE(record.screenClips);
        ASSERT_EQ(record.screenClips->size(), 1u);
        EXPECT_EQ(record.screenClips->front().file, "m1.clip1.mp4");
    }
}

}  // namespace
}  // namespace vd::app::workspace::after
