/*
 * Pins the format of log records, their order and their file, and how Log behaves under a test
 * runner. The LogWriter tests supply the path through a function, enqueue records, and flush
 * before they read the file back. The Log tests use the static functions with a temporary home and
 * a capture of the system log copy.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "app/core/Log.hpp"
#include "tests/app/core/CoreTestSupport.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/TempHome.hpp"

namespace fs = std::filesystem;
using vd::app::Log;
using vd::app::LogWriter;

TEST(LogWriterTest, WritesStampTwoSpacesMessageLineFeedVerbatim) {
    vd::test::TempDir dir;
    // Nothing here creates the settings folder; the writer has to.
    const fs::path file = dir / "settings/dadez.log";
    {
        LogWriter writer([&] { return file; });
        // Percent signs would be altered if the message were ever used as a format string.
        writer.enqueue("first %d %s 100%");
        writer.enqueue("");
        // A line feed inside a message is kept, and the second line gets no stamp of its own.
        writer.enqueue("two\nlines");
        writer.flush();
    }
    const std::string text = vd::test::readFile(file);
    const std::regex expected(
        "\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d  first %d %s 100%\n"
        "\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d  \n"
        "\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d  two\nlines\n");
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits; only the owner may read and write the log.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(LogWriterTest, RecreatesADeletedFolderAndKeepsRecordsWholeAndInOrder) {
    vd::test::TempDir dir;
    const fs::path file = dir / "settings/dadez.log";
    LogWriter writer([&] { return file; });
    writer.enqueue("before");
    // Puts the file on disk before its folder is removed, so the writer must notice the loss and
    // not go on writing to a deleted file.
    writer.flush();
    fs::remove_all(dir / "settings");

    std::thread t1([&] {
        // The fifty repeated letters make a torn or mixed record fail the pattern below.
        for (int i = 0; i < 200; ++i) writer.enqueue("a" + std::to_string(i) + std::string(50, 'a'));
    });
    std::thread t2([&] {
        for (int i = 0; i < 200; ++i) writer.enqueue("b" + std::to_string(i) + std::string(50, 'b'));
    });
    t1.join();
    t2.join();
    writer.flush();

    std::istringstream lines(vd::test::readFile(file));
    std::string line;
    // One counter per thread, since only the order within a thread is promised: a0, b0, a1 passes,
    // while a1 before a0 fails.
    int nextA = 0, nextB = 0, count = 0;
    const std::regex record("\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d  ([ab])(\\d+)([ab]{50})");
    while (std::getline(lines, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, record)) << line;
        int& next = m[1] == "a" ? nextA : nextB;
        EXPECT_EQ(std::stoi(m[2]), next++);
        ++count;
    }
    // Two threads of 200 records each; "before" went with the deleted folder.
    EXPECT_EQ(count, 400);
}

TEST(LogTest, SystemLogCopyIsPrefixedAndNoFileIsWrittenUnderTheTestRunner) {
    vd::test::TempHome home;
    vd::test::LogCapture capture;
    Log::line("value 100% %d");
    Log::line("");
    // Flushed first, so a file written late could not escape the check at the end.
    Log::flush();
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "VellumoxDadez: value 100% %d");
    EXPECT_EQ(lines[1], "VellumoxDadez: ");
    EXPECT_TRUE(Log::isTesting());
    EXPECT_FALSE(fs::exists(home.path() / ".config/vellumox-dadez"));
}

TEST(LogTest, XCTestConfigurationFilePathMarksATestRunnerEvenWhenEmpty) {
    {
        // A null value stands for an unset variable, unlike the empty one below: being present is
        // what counts, not the content.
        vd::test::ScopedEnv unset("XCTestConfigurationFilePath", nullptr);
        EXPECT_FALSE(Log::environmentMarksTestRunner());
    }
    vd::test::ScopedEnv empty("XCTestConfigurationFilePath", "");
    EXPECT_TRUE(Log::environmentMarksTestRunner());
}
