// A stored meeting's page put together, its transcript file on disk: the
// agenda tab's voices.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <fstream>
#include <string>
#include <vector>

#include "app/Meetings/Library/LiveSegment.hpp"
#include "app/Meetings/Library/MeetingStore.hpp"
#include "app/MeetingWorkspace/Info/view/AgendaTabView.hpp"
#include "app/MeetingWorkspace/Page/view/MeetingWorkspaceView.hpp"
#include "app/MeetingWorkspace/Transcript/view/SpeakerNameViews.hpp"
#include "app/MeetingWorkspace/Transcript/view/VoicesSection.hpp"
#include "tests/app/MeetingWorkspace/Page/view/PageOnFiles.hpp"
#include "tests/app/MeetingWorkspace/Playback/PlaybackFakes.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::app::workspace {
namespace {

using RailTab = MeetingWorkspaceModel::RailTab;

class StoredPageTest : public ::testing::Test, protected testing::PageOnFiles {
protected:
    void TearDown() override { closePage(); }

    // Opens MEETING, whose transcript is SEGMENTS, on a page of SIZE.
    void open(const StoredMeeting& meeting, const std::vector<LiveSegment>& segments, QSize size = {1400, 900}) {
        std::ofstream(MeetingStore::directory() / MeetingStore::segmentsFileName(meeting.id), std::ios::binary)
            << encodeSegments(segments);
        MeetingPageServices services = pageServices();
        services.player = playback.controller.get();
        openStored(std::move(services), meeting, size);
    }
    static StoredMeeting budget(const std::string& id) {
        StoredMeeting meeting;
        meeting.id = id;
        meeting.title = "Budget";
        meeting.micFile = id + ".mic.wav";
        meeting.startedAt = std::chrono::system_clock::now() - std::chrono::hours(1);
        return meeting;
    }

    vd::test::TempHome home;
    testing::FakePlayback playback;
};

// A voice named at length keeps the agenda tab inside its panel: the name
// is cut short, its line count and Rename button stay in view, and the tab
// does not scroll sideways (which would cut off every row of the tab).
TEST_F(StoredPageTest, ALongSpeakerNameStaysInsideTheAgendaTab) {
    StoredMeeting meeting = budget("A");
    meeting.speakerKeys = {"mic", "s1"};
    meeting.speakerNames = StoredMeeting::Names{{"s1", "Alexandra Richardson-Smythe"}};
    open(meeting, {{1, 0, 4000, "hello all", "mic", true}, {2, 5000, 9000, "the budget", "s1", true}});
    auto* view = page->findChild<MeetingWorkspaceView*>();
    ASSERT_NE(view, nullptr);
    QTest::mouseClick(view->railButton(RailTab::agenda), Qt::LeftButton);
    auto* voices = page->findChild<transcript::VoicesSection*>();
    ASSERT_NE(voices, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return queue.run(), voices->isVisible() && voices->controls().size() == 2; },
                                10000));
    QCoreApplication::processEvents();
    auto* tab = page->findChild<info::AgendaTabView*>();
    ASSERT_NE(tab, nullptr);
    auto* scroll = tab->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    QWidget* viewport = scroll->viewport();
    EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0) << "the tab scrolls sideways";
    EXPECT_LE(scroll->widget()->width(), viewport->width());
    const QRect inView = viewport->rect();
    const auto at = [&](QWidget* w) { return QRect(w->mapTo(viewport, QPoint(0, 0)), w->size()); };
    transcript::SpeakerNameControl* named = voices->controls()[1];
    EXPECT_EQ(named->text(), QStringLiteral("Alexandra Richardson-Smythe"));
    for (QAbstractButton* rename : voices->renameButtons()) {
        EXPECT_TRUE(inView.contains(at(rename))) << at(rename).left() << "–" << at(rename).right() << " in a view "
                                                 << inView.width() << " wide";
        EXPECT_FALSE(at(named).intersects(at(rename)));
    }
}

}  // namespace
}  // namespace vd::app::workspace
