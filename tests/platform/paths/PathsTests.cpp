/*
 * Checks folder lookup and folder creation against a throwaway home. Each test makes its TempHome
 * first, then lays ScopedEnv overrides or files over it before calling the path functions. The
 * lookup tests compare the returned paths, while the creation tests read the mode bits back from
 * the file system with stat.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "platform/paths/Paths.hpp"
#include "tests/support/TempHome.hpp"

namespace fs = std::filesystem;
using vd::test::ScopedEnv;
using vd::test::TempHome;

TEST(Paths, FoldersFollowTheTemporaryHome) {
    TempHome home;
    EXPECT_EQ(vd::paths::homeDirectory(), home.path());
    EXPECT_EQ(vd::paths::settingsDirectory(), home.path() / ".config/vellumox-dadez");
    EXPECT_EQ(vd::paths::applicationSupportDirectory(), home.path() / ".local/share");
    EXPECT_EQ(vd::paths::cachesDirectory(), home.path() / ".cache");
    EXPECT_EQ(vd::paths::documentsDirectory(), home.path() / "Documents");
}

TEST(Paths, XdgVariablesMustBeAbsolute) {
    TempHome home;
    // A relative value counts as unset: "relative/cache" gives the home's .cache, not a folder
    // under the working directory.
    ScopedEnv relative("XDG_CACHE_HOME", "relative/cache");
    ScopedEnv unset("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(vd::paths::cachesDirectory(), home.path() / ".cache");
    EXPECT_EQ(vd::paths::applicationSupportDirectory(), home.path() / ".local/share");
}

TEST(Paths, DocumentsFromUserDirsFile) {
    TempHome home;
    ScopedEnv unset("XDG_DOCUMENTS_DIR", nullptr);
    fs::create_directories(home.path() / ".config");
    // The parser has to skip the comment line and expand $HOME inside the quotes, so "$HOME/Docs"
    // becomes Docs in the temporary home.
    std::ofstream(home.path() / ".config/user-dirs.dirs") << "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n";
    EXPECT_EQ(vd::paths::documentsDirectory(), home.path() / "Docs");
}

TEST(Paths, PicturesAndDesktopReadTheirOwnEntries) {
    TempHome home;
    ScopedEnv noPictures("XDG_PICTURES_DIR", nullptr);
    ScopedEnv noDesktop("XDG_DESKTOP_DIR", nullptr);
    // Asked before the file exists, this gives the fallback. The same call gives Bilder further
    // down, so the answer must not be kept from the first lookup.
    EXPECT_EQ(vd::paths::picturesDirectory(), home.path() / "Pictures");
    fs::create_directories(home.path() / ".config");
    std::ofstream(home.path() / ".config/user-dirs.dirs")
        << "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\nXDG_DESKTOP_DIR=\"/srv/desk\"\n";
    EXPECT_EQ(vd::paths::picturesDirectory(), home.path() / "Bilder");
    EXPECT_EQ(vd::paths::desktopDirectory(), fs::path("/srv/desk"));
}

TEST(Paths, SettingsFolderIsCreatedPrivate) {
    TempHome home;
    const fs::path dir = vd::paths::ensureSettingsDirectory();
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // st_mode also carries the file type, so the mask leaves just the permission bits to compare.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A folder left with wider rights is tightened.
    ::chmod(dir.c_str(), 0755);
    vd::paths::ensureSettingsDirectory();
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Paths, CreateDirectoriesGivesEveryNewFolderTheMode) {
    TempHome home;
    std::error_code ec;
    const fs::path deep = home.path() / "a/b/c";
    ASSERT_TRUE(vd::paths::createDirectories(deep, fs::perms::owner_all, ec)) << ec.message();
    // The parents a and a/b are checked too, since the mode has to reach each folder made on the
    // way.
    for (const fs::path& p : {home.path() / "a", home.path() / "a/b", deep}) {
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
    }
    // A file in the way is an error, not a success.
    // A file in the way is an error, not a success, and the error says why:
    // a file on the way to the folder, or where the folder would be.
    std::ofstream(home.path() / "file") << "x";
    for (const fs::path& p : {home.path() / "file/sub", home.path() / "file"}) {
        ec.clear();
        EXPECT_FALSE(vd::paths::createDirectories(p, fs::perms::owner_all, ec)) << p;
        EXPECT_EQ(ec, std::errc::not_a_directory) << p << ": " << ec.message();
    }
}
