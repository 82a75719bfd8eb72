// The test programs' own discipline: every temporary file of a test process
// lies in a folder of its own, which goes however the process ends.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "tests/support/TempHome.hpp"

namespace {

namespace fs = std::filesystem;

// The folders of test processes below this one's. Tests that ran earlier in
// this process may have left some (a child killed outright cannot clean up),
// so the test compares against those it found.
std::set<std::string> childFolders() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("vd-test-")) names.insert(name);
    }
    return names;
}

// Leaves a file in the process's temporary folder and a home, then ends.
void leaveFilesAndEnd(int how) {
    std::ofstream(fs::temp_directory_path() / "left-behind") << "x";
    static vd::test::TempHome home;
    if (how == 0) std::exit(3);
    if (how == 1) std::abort();
    std::raise(SIGTERM);
}

TEST(TestTemporaryFolder, GoesWhenAProcessExitsAbortsOrIsStopped) {
    ASSERT_TRUE(fs::temp_directory_path().filename().string().starts_with("vd-test-"));
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::set<std::string> before = childFolders();
    EXPECT_EXIT(leaveFilesAndEnd(0), ::testing::ExitedWithCode(3), "");
    EXPECT_EXIT(leaveFilesAndEnd(1), ::testing::KilledBySignal(SIGABRT), "");
    EXPECT_EXIT(leaveFilesAndEnd(2), ::testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(childFolders(), before);
}

}  // namespace
