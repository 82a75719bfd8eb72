// File names and folders of saved and dragged screenshots.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "app/ScreenshotMarkup/core/ScreenshotFiles.hpp"
#include "platform/paths/Files.hpp"
#include "tests/support/KilledWriter.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::app::shots {
namespace {

namespace fs = std::filesystem;

TEST(ScreenshotFiles, FreeNamesNumberFromTwo) {
    const fs::path dir = vd::test::makeTempFolder("save");
    const std::string name = "Screenshot 2026-01-02 at 09.05.03";
    std::vector<fs::path> made;
    for (int i = 0; i < 3; ++i) {
        // The name is asked for before the file is made, so each round sees the files of the
        // rounds before: i = 0 gives the plain name, i = 1 gives " 2" and i = 2 gives " 3". No
        // file is numbered 1.
        EXPECT_EQ(ScreenshotFiles::unusedURL(name, dir),
                  dir / (i == 0 ? name + ".png" : name + " " + std::to_string(i + 1) + ".png"));
        made.push_back(*ScreenshotFiles::createUnused(name, dir, "png" + std::to_string(i)));
    }
    EXPECT_EQ(made[2], dir / (name + " 3.png"));
    // A name that appeared meanwhile is never overwritten.
    std::ofstream(dir / (name + " 4.png")) << "theirs";
    // With the plain name and 2 to 4 taken, the save moves on to 5.
    EXPECT_EQ(*ScreenshotFiles::createUnused(name, dir, "mine"), dir / (name + " 5.png"));
    EXPECT_EQ(paths::readFile(dir / (name + " 4.png")), "theirs");
}

TEST(ScreenshotFiles, ASaveKilledPartWayLeavesNoBrokenPictureUnderTheName) {
    const fs::path dir = vd::test::makeTempFolder("killed");
    // At 262144 bytes the picture is 32 times the 8192 passed to killedMidWrite, so the writer
    // ends well before the picture is whole.
    const std::string png(256 * 1024, 'p');
    ASSERT_TRUE(vd::test::killedMidWrite(8192, [&] { (void)ScreenshotFiles::createUnused("Shot", dir, png); }));
    EXPECT_FALSE(fs::exists(dir / "Shot.png"));
    // The name is still free for the next save, which gets all of it.
    EXPECT_EQ(*ScreenshotFiles::createUnused("Shot", dir, png), dir / "Shot.png");
    // Comparing the bytes matters here: a file cut short would also exist under the name.
    EXPECT_EQ(paths::readFile(dir / "Shot.png"), png);
}

TEST(ScreenshotFiles, SaveFolderFallsBack) {
    vd::test::TempHome home;
    vd::test::ScopedEnv pictures("XDG_PICTURES_DIR", (home.path() / "Pictures").c_str());
    vd::test::ScopedEnv desktop("XDG_DESKTOP_DIR", (home.path() / "Desk").c_str());
    // Both variables are set, but neither folder exists yet, so the answer is Desktop in the home
    // and not the Desk that XDG_DESKTOP_DIR names.
    EXPECT_EQ(ScreenshotFiles::saveDirectory(), home.path() / "Desktop");
    fs::create_directories(home.path() / "Desk");
    EXPECT_EQ(ScreenshotFiles::saveDirectory(), home.path() / "Desk");
    // Folders are made from the least preferred to the most: Desk still exists here, yet
    // Screenshots inside the pictures folder wins over it.
    fs::create_directories(home.path() / "Pictures/Screenshots");
    EXPECT_EQ(ScreenshotFiles::saveDirectory(), home.path() / "Pictures/Screenshots");
}

TEST(ScreenshotFiles, DragFolderIsPrivateAndEmptiedAtStart) {
    vd::test::TempHome home;
    const fs::path runtime = home.path() / "run";
    fs::create_directories(runtime);
    vd::test::ScopedEnv variable("XDG_RUNTIME_DIR", runtime.c_str());
    // Only the runtime folder exists so far; the call makes the private folder inside it as well
    // as the file.
    const auto file = ScreenshotFiles::temporaryPNG("bytes", "Shot");
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, runtime / "vellumox-dadez-screenshots/Shot.png");
    struct stat st {};
    ::stat(file->parent_path().c_str(), &st);
    // The mask keeps the permission bits and drops the file type; 0700 lets only the owner list or
    // enter the folder.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_TRUE(ScreenshotFiles::prepareDragDirectory(true));
    EXPECT_FALSE(fs::exists(*file));

    // A link planted in its place is refused.
    fs::remove_all(runtime / "vellumox-dadez-screenshots");
    // The link leads to a real folder, so following it would work and leave Shot.png in the home.
    // That is why the refusal is checked twice, by the empty result and by the missing file.
    fs::create_directory_symlink(home.path(), runtime / "vellumox-dadez-screenshots");
    EXPECT_FALSE(ScreenshotFiles::temporaryPNG("bytes", "Shot"));
    EXPECT_FALSE(fs::exists(home.path() / "Shot.png"));
}

}  // namespace
}  // namespace vd::app::shots
