#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QTest>

#include <atomic>
#include <memory>
#include <stdexcept>

#include "app/Meetings/Pusher/PusherInterfaces.hpp"
#include "app/MeetingWorkspace/Page/PageInterfaces.hpp"
#include "app/core/SettingsStore.hpp"
#include "tests/app/MeetingWorkspace/Page/view/PageOnFiles.hpp"
#include "tests/app/core/CoreTestSupport.hpp"
#include "tests/support/QtWait.hpp"

namespace vd::app::workspace {
namespace {

// A service that answers every filing with an error.
struct RefusingFiling : MeetingFiling {
    StoredMeeting push(const StoredMeeting&, const std::optional<RecordingDestination>&) override {
        // Counted before the throw, so a refused push still shows up in the total.
        ++pushes;
        throw std::runtime_error("Vellumox returned HTTP 500.");
    }
    StoredMeeting pushNotes(const StoredMeeting& meeting) override { return meeting; }
    void sendApprovedTasks(const StoredMeeting&) override {}
    StoredMeeting pushSpeakerNames(const StoredMeeting& meeting) override { return meeting; }
    // Calls done before returning and leaves pushes alone, so a save taking this path would never
    // satisfy the test's wait for a push.
    void pushInBackground(QObject*, StoredMeeting, std::optional<RecordingDestination>,
                          std::function<void(Outcome<StoredMeeting>)> done) override {
        done({std::nullopt, std::make_exception_ptr(std::runtime_error("Vellumox returned HTTP 500."))});
    }
    std::atomic<int> pushes{0};
};

class SaveToServiceTest : public ::testing::Test, protected testing::PageOnFiles {
protected:
    void SetUp() override {
        keychain.update([](Settings& s) { s.vellumoxAccessToken = "token"; });
        settingsStore = std::make_unique<SettingsStore>(keychain.file);
    }
    // The page belongs to the base class, which is destroyed after this class's members; closing
    // it here keeps it from outliving settingsStore, which it holds by raw pointer.
    void TearDown() override { closePage(); }

    void open(const StoredMeeting& meeting) {
        MeetingPageServices services;
        services.navigation = &navigation;
        services.navigationModel = &navigation;
        services.session = &session;
        services.files = files;
        services.filesQueue = queue.queue();
        services.jots = relay;
        services.settings = settingsStore.get();
        services.filing = [filing = filing] { return std::static_pointer_cast<MeetingFiling>(filing); };
        page.reset(makeMeetingPage(std::move(services)));
        page->resize(1400, 900);
        page->show();
        // Stored before the route is set, so that a lookup by id set off by the route finds the
        // record.
        files->records[meeting.id] = meeting;
        navigation.setWorkspaceRoute(
            WorkspaceRoute{WorkspaceRoute::Kind::stored, std::make_shared<StoredMeeting>(meeting)});
    }
    // Several buttons may share this object name, so the first visible one is taken, or null if
    // none is showing.
    QAbstractButton* saveButton() const {
        for (auto* button : page->findChildren<QAbstractButton*>(QStringLiteral("service")))
            if (button->isVisible()) return button;
        return nullptr;
    }

    vd::test::FakeKeychainFile keychain;
    std::unique_ptr<SettingsStore> settingsStore;
    std::shared_ptr<RefusingFiling> filing = std::make_shared<RefusingFiling>();
};

// A save the service refused ends: the header's button no longer says it
// is saving, and can be pressed again.
TEST_F(SaveToServiceTest, ARefusedSaveNoLongerReadsSaving) {
    StoredMeeting meeting;
    meeting.id = "A";
    meeting.title = "Standup";
    meeting.startedAt = std::chrono::system_clock::now() - std::chrono::hours(1);
    meeting.targetProjectId = "p1";
    // The credentials are read off the UI thread.
    VD_WAIT_TRUE(settingsStore->current().signedIn(), 10000);
    open(meeting);
    const auto ready = [&] {
        queue.run();
        QAbstractButton* button = saveButton();
        return button && button->isEnabled();
    };
    VD_WAIT_TRUE(ready(), 10000);
    EXPECT_NE(saveButton()->text(), QStringLiteral("Saving\u2026"));

    QTest::mouseClick(saveButton(), Qt::LeftButton);
    const auto settled = [&] {
        queue.run();
        // The count matters because the button may still be enabled right after the click, which
        // alone would end the wait too early.
        return filing->pushes > 0 && saveButton() && saveButton()->isEnabled();
    };
    VD_WAIT_TRUE(settled(), 10000);
    EXPECT_EQ(filing->pushes, 1);
    EXPECT_NE(saveButton()->text(), QStringLiteral("Saving\u2026"));
}

}  // namespace
}  // namespace vd::app::workspace
