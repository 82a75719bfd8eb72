#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/MeetingWorkspace/WebNotes/view/WebNotesEditor.hpp"
#include "tests/app/MeetingWorkspace/WebNotes/view/EditorTestSupport.hpp"
#include "tests/support/ChildProcess.hpp"

namespace vd::app::webnotes {
namespace {

constexpr const char* kChildVariable = "VD_WEBNOTES_QUIT_CHILD";

// Run by the test below in a process of its own: a program with web notes
// open that ends with their windows still standing (the program quits with
// its main window alive, and a page warmed for the next editor), as the
// shipped program does when the session sends SIGTERM.
TEST(WebNotesQuit, ChildQuitsWithAnEditorOpen) {
    if (!std::getenv(kChildVariable)) GTEST_SKIP() << "run by WebNotesQuit.ThePagesGoBeforeTheirProfile";
    auto* controller = new WebNotesController;
    auto* editor = new WebNotesEditor(*controller, "<p>left open</p>", std::nullopt, test::pageServices());
    editor->resize(400, 300);
    editor->show();
    ASSERT_TRUE(test::waitReady(*controller)) << controller->error().value_or("");
    WebNotesEditor::warmUp(QStringLiteral(VD_NOTES_PAGE_DIR));
    ASSERT_TRUE(WebNotesEditor::warm());
}

// The web engine warns "Release of profile requested but WebEnginePage
// still not deleted. Expect troubles !" when a page outlives its profile at
// exit; every page, warm or shown, goes first.
TEST(WebNotesQuit, ThePagesGoBeforeTheirProfile) {
    if (std::getenv(kChildVariable)) GTEST_SKIP();
    if (test::pageMissing()) GTEST_SKIP() << "the notes page was left out of this build";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string log = dir.filePath(QStringLiteral("child.log")).toStdString();
    auto environment = vd::test::environmentWithout({kChildVariable});
    environment.push_back(std::string(kChildVariable) + "=1");
    const pid_t child = vd::test::spawnChild(
        {"/proc/self/exe", "--gtest_filter=WebNotesQuit.ChildQuitsWithAnEditorOpen"}, environment, "", log);
    ASSERT_GT(child, 0);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    pid_t done = 0;
    while ((done = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (done == 0) vd::test::stopChild(child);
    std::stringstream out;
    out << std::ifstream(log).rdbuf();
    ASSERT_EQ(done, child) << "the child did not finish:\n" << out.str();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out.str();
    EXPECT_NE(out.str().find("[  PASSED  ] 1 test"), std::string::npos) << out.str();
    EXPECT_EQ(out.str().find("Release of profile requested"), std::string::npos) << out.str();
}

}  // namespace
}  // namespace vd::app::webnotes
