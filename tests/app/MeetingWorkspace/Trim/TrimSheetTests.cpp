#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>

#include "app/DesignSystem/DadezAppearance.hpp"
#include "app/DesignSystem/DadezTheme.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "app/DesignSystem/TokenSymbol.hpp"
#include "app/MeetingWorkspace/Trim/view/RecordingTrimSheet.hpp"
#include "app/MeetingWorkspace/Trim/view/RecordingTrimTimeline.hpp"
#include "tests/app/MeetingWorkspace/Trim/TrimFakes.hpp"
#include "tests/support/AccessibleTree.hpp"
#include "tests/support/TextContrast.hpp"

// The sheet's pointer handling wants a real display (cursors, drags).
extern "C" const int vd_test_wants_x_display = 1;

namespace vd::app::workspace {
namespace {

using testing::TrimFixture;
using Part = RecordingTrimTimeline::Part;

// The sheet of a 60-s recording stored trimmed to 5 … 40 s, shown and loaded.
class TrimSheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        model = fixture.make(RecordingTrim{5, 40});
        sheet = std::make_unique<RecordingTrimSheet>(*model);
        EXPECT_FALSE(sheet->keepButton()->isEnabled()) << "nothing to keep before the recording is read";
        sheet->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->card()->isVisible(); }, 5000));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
    }
    void TearDown() override { sheet.reset(); }

    RecordingTrimTimeline* track() { return sheet->timeline(); }
    // The point of TIME on the bar, at the handles' height.
    QPoint at(double time) {
        const double x = 12 + track()->barWidth() * time / 60;
        return {static_cast<int>(std::lround(x)), 50};
    }
    void drag(QPoint from, QPoint to) {
        QTest::mousePress(track(), Qt::LeftButton, {}, from);
        QTest::mouseMove(track(), QPoint((from.x() + to.x()) / 2, to.y()));
        QTest::mouseMove(track(), to);
        QTest::mouseRelease(track(), Qt::LeftButton, {}, to);
    }

    TrimFixture fixture;
    std::unique_ptr<RecordingTrimModel> model;
    std::unique_ptr<RecordingTrimSheet> sheet;
};

// Every text of the sheet reads in either look, and after a switch: its
// figures, labels, fields and buttons take the tokens of the sheet's look.
TEST_F(TrimSheetTest, ReadsInBothLooksAndAfterASwitch) {
    for (const char* look : {"dark", "light", "dark"}) {
        DadezAppearance::store(QString::fromLatin1(look));
        DadezAppearance::apply();
        QCoreApplication::processEvents();
        const auto faults = vd::test::contrastFaults(sheet.get());
        EXPECT_TRUE(faults.empty()) << look << ":\n" << vd::test::describeFaults(faults).toStdString();
    }
    DadezAppearance::store(QStringLiteral("system"));
    DadezAppearance::apply();
}

TEST_F(TrimSheetTest, OpensOnTheStoredRange) {
    EXPECT_EQ(sheet->summaryKept()->text(), QStringLiteral("✂ 0:35 kept"));
    EXPECT_EQ(sheet->summaryRemoved()->text(), QStringLiteral("0:25 removed"));
    EXPECT_EQ(sheet->startField()->text(), QStringLiteral("5.0"));
    EXPECT_EQ(sheet->endField()->text(), QStringLiteral("40.0"));
    EXPECT_TRUE(sheet->keepButton()->isEnabled());
    EXPECT_TRUE(sheet->notice()->text().contains(QStringLiteral("stays on this computer")));
    EXPECT_FALSE(sheet->warning()->isVisible());
}

TEST_F(TrimSheetTest, HandlesDragWithinTheirLimitsAndTheTrackSeeks) {
    drag(at(5), at(20));
    EXPECT_NEAR(model->start(), 20, 0.2);
    drag(at(model->start()), at(55));  // past the end handle
    EXPECT_DOUBLE_EQ(model->start(), 39.9);
    drag(at(40), QPoint(track()->width() + 40, 50));  // past the bar's right end
    EXPECT_DOUBLE_EQ(model->end(), 60);
    drag(at(39.9), QPoint(-30, 50));
    EXPECT_DOUBLE_EQ(model->start(), 0);

    // A press on the track seeks at once and moves no handle.
    QTest::mouseClick(track(), Qt::LeftButton, {}, at(30));
    EXPECT_NEAR(model->preview().position(), 30, 0.2);
    EXPECT_DOUBLE_EQ(model->start(), 0);
    EXPECT_DOUBLE_EQ(model->end(), 60);
}

TEST_F(TrimSheetTest, CursorsShowWhatThePointerWouldTake) {
    const struct {
        QPoint point;
        Part part;
        Qt::CursorShape cursor;
    } cases[] = {{at(5), Part::startHandle, Qt::SizeHorCursor},
                 {at(40) + QPoint(10, 0), Part::endHandle, Qt::SizeHorCursor},
                 {at(20), Part::track, Qt::PointingHandCursor},
                 {QPoint(3, 50), Part::none, Qt::ArrowCursor}};
    for (const auto& c : cases) {
        EXPECT_EQ(track()->partAt(c.point), c.part) << c.point.x();
        // The move is handed to the track itself: moved through the display
        // server, the pointer is shared with every other test program on
        // it, which may move it first.
        QMouseEvent move(QEvent::MouseMove, QPointF(c.point), QPointF(track()->mapToGlobal(c.point)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(track(), &move);
        EXPECT_EQ(track()->cursor().shape(), c.cursor) << c.point.x();
    }
    EXPECT_EQ(sheet->keepButton()->cursor().shape(), Qt::PointingHandCursor);  // shown while over it
}

TEST_F(TrimSheetTest, FieldsAndMarkersGoThroughTheLimits) {
    sheet->startField()->setFocus();
    sheet->startField()->selectAll();
    QTest::keyClicks(sheet->startField(), "-4");
    QTest::keyClick(sheet->startField(), Qt::Key_Return);
    EXPECT_DOUBLE_EQ(model->start(), 0);
    EXPECT_EQ(sheet->startField()->text(), QStringLiteral("0.0"));
    sheet->endField()->setFocus();
    sheet->endField()->selectAll();
    QTest::keyClicks(sheet->endField(), "75");
    QTest::keyClick(sheet->endField(), Qt::Key_Return);
    EXPECT_DOUBLE_EQ(model->end(), 60);

    model->preview().seek(12.34);
    QTest::mouseClick(sheet->startHereButton(), Qt::LeftButton);
    EXPECT_DOUBLE_EQ(model->start(), 12.34);
    EXPECT_EQ(sheet->startField()->text(), QStringLiteral("12.3"));
    QTest::mouseClick(sheet->backButton(), Qt::LeftButton);
    EXPECT_DOUBLE_EQ(model->preview().position(), 12.34);
}

TEST_F(TrimSheetTest, KeepAndRestoreWriteTheRange) {
    drag(at(5), at(10));
    QTest::mouseClick(sheet->keepButton(), Qt::LeftButton);
    ASSERT_EQ(fixture.saved.size(), 1u);
    ASSERT_TRUE(fixture.saved[0]);
    EXPECT_NEAR(fixture.saved[0]->start, 10, 0.2);
    EXPECT_DOUBLE_EQ(fixture.saved[0]->end, 40);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(model->preview().player(), nullptr) << "the preview stops with the sheet";

    sheet.reset();
    model = fixture.make(RecordingTrim{5, 40});
    sheet = std::make_unique<RecordingTrimSheet>(*model);
    sheet->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->card()->isVisible(); }, 5000));
    QTest::mouseClick(sheet->restoreButton(), Qt::LeftButton);
    QTest::mouseClick(sheet->keepButton(), Qt::LeftButton);
    ASSERT_EQ(fixture.saved.size(), 2u);
    EXPECT_EQ(fixture.saved[1], std::nullopt);
}

// The sheet's buttons are the page's own, drawn in the look's tokens (a
// native push button kept a light box in dark); play and keep are its two
// filled ones.
TEST_F(TrimSheetTest, ButtonsAreThePagesOwn) {
    const auto buttons = sheet->findChildren<QAbstractButton*>();
    ASSERT_FALSE(buttons.isEmpty());
    for (QAbstractButton* b : buttons)
        EXPECT_NE(qobject_cast<StudioButton*>(b), nullptr) << b->text().toStdString() << " is a native button";
    for (QAbstractButton* b : {sheet->playButton(), sheet->keepButton()}) {
        auto* studio = qobject_cast<StudioButton*>(b);
        ASSERT_NE(studio, nullptr);
        EXPECT_EQ(studio->kind(), StudioButton::Kind::accent) << b->text().toStdString();
    }
    // Return keeps the selection, as the default button; in a field it only
    // commits the value.
    sheet->startField()->setFocus();
    sheet->startField()->selectAll();
    QTest::keyClicks(sheet->startField(), "7");
    QTest::keyClick(sheet->startField(), Qt::Key_Return);
    EXPECT_DOUBLE_EQ(model->start(), 7);
    EXPECT_TRUE(fixture.saved.empty()) << "Return in a field kept the selection";
    sheet->cancelButton()->setFocus();
    sheet->setFocus();
    QTest::keyClick(sheet.get(), Qt::Key_Return);
    ASSERT_EQ(fixture.saved.size(), 1u);
    ASSERT_TRUE(fixture.saved[0]);
    EXPECT_DOUBLE_EQ(fixture.saved[0]->start, 7);
}

// "Restore original" is offered whenever the recording has a length: on a
// trimmed selection, on the whole recording after a restore, and on an
// untrimmed meeting.
TEST_F(TrimSheetTest, RestoreIsOfferedWheneverTheRecordingHasALength) {
    EXPECT_TRUE(sheet->restoreButton()->isEnabled());
    QTest::mouseClick(sheet->restoreButton(), Qt::LeftButton);
    EXPECT_TRUE(sheet->restoreButton()->isEnabled());

    sheet.reset();
    model = fixture.make();
    sheet = std::make_unique<RecordingTrimSheet>(*model);
    sheet->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->card()->isVisible(); }, 5000));
    EXPECT_TRUE(sheet->restoreButton()->isEnabled());
    EXPECT_TRUE(sheet->keepButton()->isEnabled());
}

// The header carries the scissors on a tile of the brand colour, to the
// left of the title and level with it, drawn in the brand colour of either
// look.
TEST_F(TrimSheetTest, TheHeaderShowsTheScissorsBesideTheTitle) {
    QLabel* title = nullptr;
    for (QLabel* l : sheet->findChildren<QLabel*>())
        if (l->text() == QStringLiteral("Trim recording")) title = l;
    ASSERT_NE(title, nullptr);
    TokenSymbol* scissors = nullptr;
    for (TokenSymbol* s : sheet->findChildren<TokenSymbol*>())
        if (s->name() == QStringLiteral("scissors")) scissors = s;
    ASSERT_NE(scissors, nullptr) << "no scissors in the sheet";
    const QRect symbol(scissors->mapTo(sheet.get(), QPoint()), scissors->size());
    const QRect heading(title->mapTo(sheet.get(), QPoint()), title->size());
    EXPECT_TRUE(scissors->isVisible());
    EXPECT_LE(symbol.right(), heading.left());
    EXPECT_TRUE(symbol.top() < heading.bottom() && heading.top() < symbol.bottom());
    for (const char* look : {"light", "dark"}) {
        DadezAppearance::store(QString::fromLatin1(look));
        DadezAppearance::apply();
        QCoreApplication::processEvents();
        const QColor brand = DadezTheme::brand.resolve(sheet.get());
        const QImage drawn = scissors->grab().toImage();
        int inBrand = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x) {
                const QColor c = drawn.pixelColor(x, y);
                if (std::abs(c.red() - brand.red()) + std::abs(c.green() - brand.green()) +
                        std::abs(c.blue() - brand.blue()) < 40)
                    ++inBrand;
            }
        EXPECT_GT(inBrand, 10) << look;
    }
    DadezAppearance::store(QStringLiteral("system"));
    DadezAppearance::apply();
}

// A screen reader meets the track's two handles as sliders named for their
// end of the kept range, read as their time, and steps them a second at a
// time within the same limits as a drag.
TEST_F(TrimSheetTest, AScreenReaderStepsEachHandle) {
    const QString increase = QAccessibleActionInterface::increaseAction();
    const QString decrease = QAccessibleActionInterface::decreaseAction();
    QAccessibleInterface* start = vd::test::findControl(sheet.get(), QStringLiteral("Start of kept audio"));
    QAccessibleInterface* end = vd::test::findControl(sheet.get(), QStringLiteral("End of kept audio"));
    ASSERT_NE(start, nullptr);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(start->role(), QAccessible::Slider);
    EXPECT_EQ(start->text(QAccessible::Value), QStringLiteral("00:00:05"));
    EXPECT_EQ(end->text(QAccessible::Value), QStringLiteral("00:00:40"));

    ASSERT_TRUE(vd::test::performOffered(start, increase));
    EXPECT_DOUBLE_EQ(model->start(), 6);
    EXPECT_EQ(start->text(QAccessible::Value), QStringLiteral("00:00:06"));
    ASSERT_TRUE(vd::test::performOffered(end, decrease));
    EXPECT_DOUBLE_EQ(model->end(), 39);
    EXPECT_EQ(sheet->endField()->text(), QStringLiteral("39.0"));

    // At the other handle a step stops 0.1 s short of it; past the
    // recording's ends it stops there.
    model->setStart(38.95);
    ASSERT_TRUE(vd::test::performOffered(start, increase));
    EXPECT_DOUBLE_EQ(model->start(), 39 - 0.1);
    model->setStart(0.5);
    ASSERT_TRUE(vd::test::performOffered(start, decrease));
    EXPECT_DOUBLE_EQ(model->start(), 0);
    model->setEnd(59.5);
    ASSERT_TRUE(vd::test::performOffered(end, increase));
    EXPECT_DOUBLE_EQ(model->end(), 60);

    // The track itself, which takes the keyboard focus, reads and steps the
    // handle its arrow keys step.
    QAccessibleInterface* group = vd::test::findControl(sheet.get(), QStringLiteral("Kept audio"));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->text(QAccessible::Value), start->text(QAccessible::Value));
    const auto unreachable = vd::test::unreachableControls(sheet.get());
    EXPECT_TRUE(unreachable.empty()) << vd::test::describeControls(unreachable).toStdString();
    const auto dead = vd::test::stepsThatDoNothing(sheet.get());
    EXPECT_TRUE(dead.empty()) << vd::test::describeControls(dead).toStdString();
}

TEST_F(TrimSheetTest, AFailedSaveStaysOpenWithTheMessage) {
    fixture.saveError = "The record couldn't be written.";
    QTest::mouseClick(sheet->keepButton(), Qt::LeftButton);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(sheet->warning()->isVisible());
    EXPECT_TRUE(sheet->warning()->text().endsWith(QStringLiteral("The record couldn't be written.")));
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_TRUE(fixture.saved.empty());
}

}  // namespace
}  // namespace vd::app::workspace
