/*
 * Tests the file helpers on real files in a temporary folder: atomic replacing, atomic creating,
 * and plain and bounded reading. Results are checked from outside the helpers, by reading the file
 * back, looking at its mode and counting the folder's entries to find leftover temporaries.
 * Failures are provoked with missing folders, a folder in the way, a writer killed part way, and
 * pipes or devices in place of files.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/paths/Files.hpp"
#include "tests/support/Fifo.hpp"
#include "tests/support/KilledWriter.hpp"
#include "tests/support/TempHome.hpp"

namespace fs = std::filesystem;

namespace {
// Reads without the helpers under test. A file that cannot be opened gives "", the same as an
// empty one.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
// The permission bits alone, following links; 0 if the file cannot be examined.
unsigned modeOf(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}
}  // namespace

TEST(Files, AtomicWriteReplacesContentWithTheGivenModeAndLeavesNoTemporary) {
    vd::test::TempDir dir;
    const fs::path file = dir / "config.json";
    std::ofstream(file) << "old content that is longer";
    ::chmod(file.c_str(), 0644);

    // The umask belongs to the whole process, so the old one is put back straight after the call.
    const mode_t old = ::umask(0);  // a permissive umask must not widen the file
    vd::paths::writeFileAtomically(file, "new");
    ::umask(old);
    EXPECT_EQ(slurp(file), "new");
    // The replaced file had 0644, so this also shows that its mode is not carried over; 0600 is
    // what a call without a mode gives.
    EXPECT_EQ(modeOf(file), 0600u);

    using P = fs::perms;
    // The length is given because the text holds a NUL, which would otherwise end the string after
    // "a". The four permissions add up to 0644.
    vd::paths::writeFileAtomically(dir / "shared.txt", std::string("a\0b", 3),
                                   P::owner_read | P::owner_write | P::group_read | P::others_read);
    EXPECT_EQ(slurp(dir / "shared.txt"), std::string("a\0b", 3));
    EXPECT_EQ(modeOf(dir / "shared.txt"), 0644u);

    // Just config.json and shared.txt; a temporary left behind would make it three.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(Files, AtomicWriteFailureKeepsTheOldFileAndCleansUp) {
    vd::test::TempDir dir;
    // The parent folder is not created on demand, and the count of one at the end confirms that
    // too.
    EXPECT_THROW(vd::paths::writeFileAtomically(dir / "missing/file", "x"), fs::filesystem_error);

    // A folder in the way of the rename: the write fails, nothing is left behind.
    fs::create_directories(dir / "target");
    std::ofstream(dir / "target/inside") << "keep";
    EXPECT_THROW(vd::paths::writeFileAtomically(dir / "target", "x"), fs::filesystem_error);
    EXPECT_EQ(slurp(dir / "target/inside"), "keep");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(Files, AWriterKilledPartWayLeavesTheOldFileOrNoFileWhole) {
    vd::test::TempDir dir;
    // 65536 bytes, sixteen times the 4096 given to killedMidWrite, so a write stopped there is far
    // from complete.
    const std::string big(64 * 1024, 'n');
    const fs::path replaced = dir / "history.json";
    std::ofstream(replaced) << "the old history";
    // The old text must survive whole, because the new content may only take the name once it is
    // complete. Entries are not counted in this test: a killed process gets no chance to remove
    // its temporary.
    ASSERT_TRUE(vd::test::killedMidWrite(4096, [&] { vd::paths::writeFileAtomically(replaced, big); }));
    const std::string left = slurp(replaced);
    EXPECT_TRUE(left == "the old history") << left.size() << " bytes left in place of the old history";

    const fs::path created = dir / "Shot.png";
    ASSERT_TRUE(vd::test::killedMidWrite(4096, [&] { vd::paths::createFileAtomically(created, big); }));
    // With no earlier file to fall back on, the name must not exist at all, not even with part of
    // the content.
    EXPECT_FALSE(fs::exists(created));
}

TEST(Files, CreatingAtomicallyTakesOnlyAFreeName) {
    vd::test::TempDir dir;
    using P = fs::perms;
    // This umask would cut 0644 down to 0600 on an ordinary create.
    const mode_t old = ::umask(0077);  // the mode asked for, whatever the umask
    EXPECT_TRUE(vd::paths::createFileAtomically(dir / "Shot.png", std::string("p\0ng", 4),
                                                P::owner_read | P::owner_write | P::group_read | P::others_read));
    ::umask(old);
    EXPECT_EQ(slurp(dir / "Shot.png"), std::string("p\0ng", 4));
    EXPECT_EQ(modeOf(dir / "Shot.png"), 0644u);

    // Taken meanwhile, by a file or by a link to one: left as it is.
    std::ofstream(dir / "theirs.png") << "theirs";
    // The link's target does not exist, so fs::exists() on the link would call the name free. It
    // must still count as taken, and writing through it would create "nowhere", which is checked
    // below.
    fs::create_symlink(dir / "nowhere", dir / "link.png");
    EXPECT_FALSE(vd::paths::createFileAtomically(dir / "theirs.png", "mine"));
    EXPECT_FALSE(vd::paths::createFileAtomically(dir / "link.png", "mine"));
    EXPECT_EQ(slurp(dir / "theirs.png"), "theirs");
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    // A taken name is an ordinary false; a folder that is missing is an error and throws.
    EXPECT_THROW(vd::paths::createFileAtomically(dir / "missing/Shot.png", "mine"), fs::filesystem_error);
    // No temporary is left by any of them.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}

TEST(Files, ReadFileReturnsEveryByteAndNamesWhatFailed) {
    vd::test::TempDir dir;
    // A NUL and a byte that is not text, so stopping early or converting would show.
    const std::string bytes("x\0y\xFF", 4);
    vd::paths::writeFileAtomically(dir / "data.bin", bytes);
    EXPECT_EQ(vd::paths::readFile(dir / "data.bin"), bytes);
    EXPECT_EQ(vd::paths::readFileIfReadable(dir / "data.bin"), bytes);

    try {
        vd::paths::readFile(dir / "missing");
        // FAIL() returns from the test instead of throwing, so the catch below cannot swallow it.
        FAIL() << "a missing file was read";
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
        EXPECT_NE(std::string(e.what()).find("cannot open file"), std::string::npos);
    }
    // A folder opens but cannot be read.
    try {
        vd::paths::readFile(dir.path());
        FAIL() << "a folder was read";
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.code(), std::errc::is_a_directory);
    }
    // The same missing file that makes readFile throw gives an empty optional here.
    EXPECT_FALSE(vd::paths::readFileIfReadable(dir / "missing"));
}

TEST(Files, BoundedReadTakesOnlyRegularFilesUpToTheirLimitWithoutWaiting) {
    vd::test::TempDir dir;
    vd::paths::writeFileAtomically(dir / "small.json", "[1,2,3]");
    // The limit is inclusive: the text is 7 bytes long, so 7 passes, while 6 is refused in the
    // table below.
    EXPECT_EQ(vd::paths::readRegularFile(dir / "small.json", 7), "[1,2,3]");
    fs::create_symlink(dir / "small.json", dir / "link.json");
    EXPECT_EQ(vd::paths::readRegularFile(dir / "link.json", 7), "[1,2,3]");

    ASSERT_TRUE(vd::test::makeFifo(dir / "pipe.json"));
    // /dev/zero never ends, so a read to the end of it would not return. It is reached through a
    // link, and links to regular files are accepted, so what counts is the type of the target.
    fs::create_symlink("/dev/zero", dir / "zero.json");
    struct Case {
        const char* name;
        std::uintmax_t limit;
        std::errc code;
    };
    for (const Case& c :
         {Case{"small.json", 6, std::errc::file_too_large}, Case{"pipe.json", 100, std::errc::invalid_argument},
          Case{"zero.json", 100, std::errc::invalid_argument},
          Case{"missing", 100, std::errc::no_such_file_or_directory}}) {
        const fs::path file = dir / c.name;
        // Filled inside the callback and still empty if nothing was thrown, which the second
        // ASSERT reports.
        std::optional<std::error_code> code;
        // A reader that opened the FIFO would wait here for a writer.
        const auto outcome = vd::test::errorWithin(dir / "pipe.json", std::chrono::seconds(5), [&] {
            try {
                vd::paths::readRegularFile(file, c.limit);
            } catch (const fs::filesystem_error& e) {
                code = e.code();
                // Passed on after noting the code, so that errorWithin sees the failure too.
                throw;
            }
        });
        // Checked before the outcome is dereferenced for the next message; an empty one means the
        // read did not finish in the five seconds.
        ASSERT_TRUE(outcome) << c.name << " blocked";
        ASSERT_TRUE(code) << c.name << ": " << *outcome;
        EXPECT_EQ(*code, c.code) << c.name;
    }
}
