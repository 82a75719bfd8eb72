// Deleting a meeting and removing its video when the files will not all go:
// the page says so, stays where it is and shows what the record still holds.

#include <gtest/gtest.h>

#include <QTest>

#include <filesystem>
#include <fstream>

#include "tests/app/MeetingWorkspace/After/AfterFakes.hpp"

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
    // the removal ran is written after all.
    EXPECT_EQ(f.calls, (std::vector<std::string>{"stop", "deleting", "deleteFailed"}));
    EXPECT_TRUE(MeetingStore::tryLoad(f.folder, "m1"));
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
