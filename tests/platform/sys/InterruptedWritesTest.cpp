// The temporaries of writes cut short: a real one, left by a writer the
// system killed part-way through its save, goes; a live writer's, and
// every name that is not such a temporary, stays.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "platform/paths/Files.hpp"
#include "platform/sys/InterruptedWrites.hpp"
#include "tests/support/TempHome.hpp"

namespace {

namespace fs = std::filesystem;
using vd::sys::TemporaryNames;

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

void write(const fs::path& file, const std::string& bytes) { vd::paths::writeFileAtomically(file, bytes); }

// Saves a megabyte over FILE in a child the system stops at its fourth
// kilobyte (the file size limit), as a kill in the middle of a save would:
// the child's number, now no process's.
pid_t saveCutShort(const fs::path& file) {
    const pid_t child = ::fork();
    if (child == 0) {
        const rlimit none{0, 0}, small{4096, 4096};
        ::setrlimit(RLIMIT_CORE, &none);
        ::setrlimit(RLIMIT_FSIZE, &small);
        ::signal(SIGXFSZ, SIG_DFL);
        vd::paths::writeFileAtomically(file, std::string(1 << 20, 'n'));
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the save was not cut short";
    return child;
}

TEST(InterruptedWritesTest, ASaveCutShortIsSweptAndOnlyThat) {
    vd::test::TempDir dir;
    write(dir / "Screenshot 1.png", "whole picture");
    const pid_t gone = saveCutShort(dir / "Screenshot 1.png");
    std::string leftover;
    for (const auto& name : namesIn(dir.path())) {
        if (name.starts_with(".Screenshot 1.png.tmp-" + std::to_string(gone) + "-")) leftover = name;
    }
    ASSERT_FALSE(leftover.empty()) << "no temporary left by the cut save";

    // A writer that runs: this process, and another that began before its
    // temporary was written.
    const pid_t writer = ::fork();
    if (writer == 0) {
        ::pause();
        ::_exit(0);
    }
    const std::string dead = std::to_string(gone), self = std::to_string(::getpid()),
                      live = std::to_string(writer);
    const std::set<std::string> kept{
        ".Notes.png.tmp-" + self + "-11-0",  // ours, under way
        ".Photo.png.tmp-" + live + "-12-3",  // another live writer's
        "Screenshot 1.png",
        ".hidden",
        ".Draft.png.tmp-" + dead + "-reserve",  // not the form atomic writes make
        "Draft.png.tmp-" + dead + "-1-2",        // not hidden
        ".Draft.png.tmp--1-2",                   // no writer named
        ".Link.png.tmp-" + dead + "-1-2",        // a link, not a file
        ".Folder.png.tmp-" + dead + "-1-2",      // a folder
    };
    for (const auto& name : kept) {
        if (name.starts_with(".Link")) {
            fs::create_symlink(dir / "Screenshot 1.png", dir / name);
        } else if (name.starts_with(".Folder")) {
            fs::create_directory(dir / name);
        } else if (name != "Screenshot 1.png") {
            std::FILE* f = std::fopen((dir / name).c_str(), "w");
            std::fclose(f);
        }
    }
    // A live writer's temporary a day old is abandoned all the same; this
    // process's own stays whatever its age (a recording's reserve is held
    // as long as the recording runs).
    const std::string stale = ".Old.png.tmp-" + live + "-13-4";
    write(dir / stale, "x");
    for (const auto& name : {stale, ".Notes.png.tmp-" + self + "-11-0"})
        fs::last_write_time(dir / name, fs::file_time_type::clock::now() - std::chrono::hours(25));

    EXPECT_EQ(vd::sys::sweepInterruptedWrites(dir.path(), TemporaryNames::atomicWrites), 2);
    EXPECT_EQ(namesIn(dir.path()), kept);
    EXPECT_EQ(vd::paths::readFile(dir / "Screenshot 1.png"), "whole picture");

    // In a folder only the program writes to, any temporary of a gone
    // writer is its own.
    EXPECT_EQ(vd::sys::sweepInterruptedWrites(dir.path(), TemporaryNames::anyOfOurs), 1);
    EXPECT_FALSE(fs::exists(dir / (".Draft.png.tmp-" + dead + "-reserve")));
    EXPECT_TRUE(fs::exists(dir / (".Photo.png.tmp-" + live + "-12-3")));
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
}

// The folders a write in pieces holds them in: a gone writer's goes with
// what it holds; a live writer's, this process's, a link and a file of the
// same form stay. A day-old one goes unless something in it is newer.
TEST(InterruptedWritesTest, AGoneWritersFolderIsSweptWithWhatItHolds) {
    vd::test::TempDir dir;
    const pid_t gone = saveCutShort(dir / "clip.mov");
    const pid_t writer = ::fork();
    if (writer == 0) {
        ::pause();
        ::_exit(0);
    }
    const std::string dead = std::to_string(gone), live = std::to_string(writer),
                      self = std::to_string(::getpid());
    const auto folderWith = [&](const std::string& name) {
        fs::create_directory(dir / name);
        write(dir / name / "clip.mov", "part of a copy");
    };
    folderWith(".compacting.tmp-" + dead + "-aB3xYz");
    folderWith(".compacting.tmp-" + live + "-cD4wVu");
    folderWith(".compacting.tmp-" + self + "-eF5tSr");
    folderWith(".compacting.tmp-" + live + "-old");
    folderWith(".compacting.tmp-" + live + "-busy");
    for (const auto& name : {".compacting.tmp-" + live + "-old", ".compacting.tmp-" + live + "-busy"})
        fs::last_write_time(dir / name, fs::file_time_type::clock::now() - std::chrono::hours(25));
    fs::last_write_time(dir / (".compacting.tmp-" + live + "-old") / "clip.mov",
                        fs::file_time_type::clock::now() - std::chrono::hours(25));
    fs::create_directory(dir / "elsewhere");
    write(dir / "elsewhere" / "keep.mov", "not ours to take");
    fs::create_directory_symlink(dir / "elsewhere", dir / (".link.tmp-" + dead + "-1"));
    write(dir / (".file.tmp-" + dead + "-1-2"), "a file's temporary");
    const std::set<std::string> before = namesIn(dir.path());

    EXPECT_EQ(vd::sys::sweepInterruptedFolders(dir.path()), 2);
    std::set<std::string> left = before;
    left.erase(".compacting.tmp-" + dead + "-aB3xYz");
    left.erase(".compacting.tmp-" + live + "-old");
    EXPECT_EQ(namesIn(dir.path()), left);
    EXPECT_EQ(vd::paths::readFile(dir / "elsewhere" / "keep.mov"), "not ours to take");
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
}

}  // namespace
