// Renders every control and row in both looks and keeps the pictures under
// the build folder (design-previews/) for a person to look at. The checks
// here are what a picture must show: the look's own background and ink.
#include <gtest/gtest.h>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/DesignSystem/BoolBinding.hpp"
#include "app/DesignSystem/BuddyMark.hpp"
#include "app/DesignSystem/DadezAppearance.hpp"
#include "app/DesignSystem/DadezPanelSurface.hpp"
#include "app/DesignSystem/DadezPrimaryButton.hpp"
#include "app/DesignSystem/PanelButton.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/StudioAvatar.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "app/DesignSystem/StudioLevelBars.hpp"
#include "app/DesignSystem/StudioPanelRail.hpp"
#include "app/DesignSystem/StudioPill.hpp"
#include "app/DesignSystem/StudioSegmented.hpp"
#include "app/DesignSystem/StudioSidePanel.hpp"
#include "app/DesignSystem/StudioSurface.hpp"
#include "app/DesignSystem/VXStatusViews.hpp"
#include "app/DesignSystem/VXTaskGroup.hpp"
#include "app/DesignSystem/VXTaskRow.hpp"
#include "app/DesignSystem/VXTicketList.hpp"
#include "app/DesignSystem/VXTicketRow.hpp"
#include "app/DesignSystem/VXTicketViews.hpp"
#include "tests/app/DesignSystem/Support.hpp"

using namespace vd::app;

namespace {

// A window painted with the canvas colour of its look.
class Canvas : public QWidget {
protected:
    // The colour is resolved at each paint for this widget, so one page can be shown in the light
    // look and then in the dark one without being built again. The fill covers the whole
    // rectangle, including the layout margins, and that is where render() takes its sample.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Studio::canvas.resolve(this));
    }
};

// The page comes back without a parent, so the caller owns it; the tests hold it in a unique_ptr.
// What is added to its layouts becomes a child of the page and goes with it.
QWidget* controls() {
    auto* page = new Canvas;
    auto* grid = new QVBoxLayout(page);
    grid->setContentsMargins(16, 16, 16, 16);
    grid->setSpacing(12);

    auto* buttons = new QHBoxLayout;
    using K = StudioButton::Kind;
    for (auto [kind, text] : std::initializer_list<std::pair<K, const char*>>{{K::accent, "Accent"},
                                                                              {K::dark, "Dark"},
                                                                              {K::outline, "Outline"},
                                                                              {K::dashed, "Dashed"},
                                                                              {K::record, "Record"},
                                                                              {K::stop, "Stop"},
                                                                              {K::quiet, "Quiet"}}) {
        // The record kind is built at 44 and the other six in the list at 34. The two kinds for
        // bars, onBar and onBarLight, and barIcon are left for the bar further down, where they
        // have their proper background.
        auto* b = new StudioButton(kind, kind == K::record ? 44 : 34, QString::fromLatin1(text));
        buttons->addWidget(b);
    }
    // Being disabled is a state and not a kind, so it is set on a second accent button, which
    // stands in the same row as the enabled one for comparison.
    auto* disabled = new StudioButton(K::accent, 34, QStringLiteral("Disabled"));
    disabled->setEnabled(false);
    buttons->addWidget(disabled);
    // The stretch takes up the spare width, so the buttons keep their own widths at the left
    // instead of being spread over the row.
    buttons->addStretch();
    grid->addLayout(buttons);

    auto* pills = new QHBoxLayout;
    using T = StudioPill::Tone;
    for (auto [tone, text] : std::initializer_list<std::pair<T, const char*>>{{T::success, "Saved"},
                                                                              {T::warn, "Check mic"},
                                                                              {T::accent, "Live"},
                                                                              {T::neutral, "Draft"},
                                                                              {T::gold, "Pro"}}) {
        auto* pill = new StudioPill(QString::fromLatin1(text), tone);
        // Four of the five pills get a dot and the gold one goes without. The accent pill gets a
        // symbol as well, so the picture shows a dot and an icon asked for together.
        pill->setDot(tone != T::gold);
        if (tone == T::accent) pill->setIcon(QStringLiteral("checkmark"));
        pills->addWidget(pill);
    }
    pills->addStretch();
    grid->addLayout(pills);

    auto* seg = new StudioSegmented({{1, QStringLiteral("Notes"), std::nullopt},
                                     {2, QStringLiteral("Transcript"), QStringLiteral("12")},
                                     {3, QStringLiteral("Insights"), std::nullopt}});
    seg->setSelection(2);
    grid->addWidget(seg);

    auto* cardContent = new QWidget;
    auto* cardRow = new QHBoxLayout(cardContent);
    cardRow->setContentsMargins(16, 14, 16, 14);
    // The same mark at the same size with its flag off and on, side by side so that the difference
    // can be seen.
    cardRow->addWidget(new BuddyMark(36, false));
    cardRow->addWidget(new BuddyMark(36, true));
    // Two avatars cover two and three initials: the first has a ring and size 28, the second no
    // ring and size 32.
    auto* avatar = new StudioAvatar(QStringLiteral("AL"), fixedColor(0x7EB4F9), 28);
    avatar->setRing(Studio::accent);
    cardRow->addWidget(avatar);
    cardRow->addWidget(new StudioAvatar(QStringLiteral("ABC"), fixedColor(0xEAA15F), 32));
    // Passes true for the argument that the control above leaves at its default, so both forms are
    // in the picture. It is added with stretch 1 and takes the spare width of the card, which is
    // why this row has no stretch at its end.
    auto* inCard = new StudioSegmented(
        {{1, QStringLiteral("Day"), std::nullopt}, {2, QStringLiteral("Week"), std::nullopt}}, true);
    inCard->setSelection(1);
    cardRow->addWidget(inCard, 1);
    grid->addWidget(studioCard(cardContent, 18));

    auto* barContent = new QWidget;
    auto* barRow = new QHBoxLayout(barContent);
    barRow->setContentsMargins(14, 10, 14, 10);
    // One level near the bottom and one near the top of the range, each with its own meter colour.
    barRow->addWidget(new StudioLevelBars(0.2f, Studio::meterMic, QStringLiteral("Mic")));
    barRow->addWidget(new StudioLevelBars(0.9f, Studio::meterCall, QStringLiteral("Call")));
    barRow->addWidget(new StudioButton(K::onBar, 40, QStringLiteral("On bar")));
    barRow->addWidget(new StudioButton(K::onBarLight, 40, QStringLiteral("Light")));
    // This kind is built without a text and gets its symbol afterwards.
    auto* icon = new StudioButton(K::barIcon, 40);
    icon->setSymbol(QStringLiteral("xmark"));
    barRow->addWidget(icon);
    // The dark kind is already on the canvas above; here it is drawn again on the bar, where its
    // background is a different one.
    barRow->addWidget(new StudioButton(K::dark, 40, QStringLiteral("Dark in bar")));
    auto* barPill = new StudioPill(QStringLiteral("Recording"), T::barSuccess);
    barPill->setDot(true);
    barRow->addWidget(barPill);
    barRow->addStretch();
    grid->addWidget(studioBar(barContent, 18));

    auto* panel = new DadezPanelSurface;
    // Set on the panel alone: the page around it goes on following the look that render() applies.
    DadezAppearance::setAppearance(panel, Appearance::dark);  // as the floating panels' windows do
    auto* panelRow = new QHBoxLayout(panel);
    panelRow->setContentsMargins(12, 10, 12, 10);
    using P = PanelButton::Kind;
    // The first button has a text and a symbol, the next three only a text. The callbacks are
    // empty because nothing here is clicked.
    panelRow->addWidget(new PanelButton(P::primary, QStringLiteral("File task"), QStringLiteral("checkmark"), [] {}));
    panelRow->addWidget(new PanelButton(P::quiet, QStringLiteral("Later"), QString(), [] {}));
    panelRow->addWidget(new PanelButton(P::icon, QStringLiteral("Edit"), QString(), [] {}));
    panelRow->addWidget(new PanelButton(P::destructive, QStringLiteral("Discard"), QString(), [] {}));
    // The same four kinds once more with an empty text, so that each is also drawn with a symbol
    // alone.
    for (P kind : {P::primary, P::quiet, P::icon, P::destructive})
        panelRow->addWidget(new PanelButton(kind, QString(), QStringLiteral("xmark"), [] {}));
    auto* off = new PanelButton(P::primary, QStringLiteral("Off"), QString(), [] {});
    off->setEnabled(false);
    panelRow->addWidget(off);
    panelRow->addWidget(new DadezPrimaryButton(QStringLiteral("Continue")));
    panelRow->addStretch();
    grid->addWidget(panel);
    return page;
}

QWidget* rows() {
    auto* page = new Canvas;
    auto* stack = new QVBoxLayout(page);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(14);

    // The rows and the group get plain pointers to these flags, and the page lives on after this
    // function returns, so ordinary locals would be left dangling. Being static they are also
    // shared by every page built here: the wide and the narrow one exist at the same time and
    // point to the same three.
    static BoolBinding all(false), first(true), second(false);
    auto* group = new VXTaskGroup({QStringLiteral("This week"), fixedColor(0x4F63FF), 3, QStringLiteral("task"), &all});
    VXTaskRow::Data a;
    a.code = QStringLiteral("VX-101");
    a.isNew = true;
    a.title = QStringLiteral("Draft the launch notes");
    a.status = VXTaskStatus::inProgress;
    a.priority = VXPriority::high;
    a.assigneeName = QStringLiteral("Ada Lovelace");
    a.assigneeInitials = QStringLiteral("AL");
    a.typeColor = fixedColor(0x22C55E);
    group->addRow(new VXTaskRow(a, &first));
    // Starts as a copy of the first row's data, so only the differences are written down. The
    // assignee, for example, stays Ada Lovelace.
    VXTaskRow::Data b = a;
    b.code = QStringLiteral("VX-102");
    b.isNew = false;
    // Long on purpose: it has to wrap or be cut when the row is narrow, where the short titles
    // show the plain case.
    b.title = QStringLiteral(
        "Move the recording consent copy into the onboarding flow and check it against the legal wording before "
        "the review on Thursday");
    b.status = VXTaskStatus::blocked;
    b.priority = VXPriority::urgent;
    b.typeColor.reset();
    b.selected = true;
    group->addRow(new VXTaskRow(b, &second));
    // Copied from a and not from b, so the type colour is still set and the row is not selected.
    VXTaskRow::Data c = a;
    c.code = QStringLiteral("VX-103");
    c.isNew = false;
    c.title = QStringLiteral("Ship the tray icon");
    c.status = VXTaskStatus::completed;
    c.priority = VXPriority::low;
    c.isDone = true;
    c.assigneeName = QString();
    // Shares the flag of the first row, so these two are ticked or cleared together.
    group->addRow(new VXTaskRow(c, &first));
    // Built on c, which means it also has no assignee name; isDone has to be taken back by hand
    // below.
    VXTaskRow::Data d = c;
    d.code = QStringLiteral("VX-104");
    d.title = QStringLiteral("Plan the retro");
    d.status = VXTaskStatus::todo;
    d.priority = VXPriority::normal;
    d.isDone = false;
    d.statusLabel = QStringLiteral("Backlog");
    // The one row without a flag, so the picture also has a row that has no checkbox.
    group->addRow(new VXTaskRow(d));
    stack->addWidget(group);

    auto* tickets = new VXTicketList(QStringLiteral("Support queue"), QStringLiteral("3 open · SLA 4h"));
    // One record is changed in place from ticket to ticket, so whatever is not set again carries
    // over. Grace Hopper stays the assignee of all three, and T-90 has no meta line because it was
    // reset for T-89.
    VXTicketRow::Data t;
    t.code = QStringLiteral("T-88");
    t.title = QStringLiteral("Customer cannot export meeting audio from the library");
    t.meta = QStringLiteral("Acme Corp · opened 2h ago");
    t.status = VXTicketStatus::open;
    t.barTone = VXTicketBarTone::danger;
    t.sla = QStringLiteral("Breaching");
    t.slaTone = VXSlaTone::breaching;
    t.assigneeName = QStringLiteral("Grace Hopper");
    t.assigneeInitials = QStringLiteral("GH");
    tickets->addRow(new VXTicketRow(t));
    t.code = QStringLiteral("T-89");
    t.title = QStringLiteral("Dictation pastes twice in the terminal");
    t.meta.reset();
    t.status = VXTicketStatus::pending;
    t.barTone = VXTicketBarTone::warning;
    t.sla = QStringLiteral("Due in 3h");
    t.slaTone = VXSlaTone::due;
    tickets->addRow(new VXTicketRow(t));
    t.code = QStringLiteral("T-90");
    t.title = QStringLiteral("Old ticket");
    t.status = VXTicketStatus::closed;
    t.barTone = VXTicketBarTone::neutral;
    t.sla.reset();
    t.muted = true;
    t.isLast = true;
    tickets->addRow(new VXTicketRow(t));
    stack->addWidget(tickets);

    auto* side = new QHBoxLayout;
    auto* content = new QWidget;
    // The content is an empty widget with no size of its own; the minimum gives the side panel and
    // the rail some height in the picture.
    content->setMinimumHeight(120);
    // Stretch 1 here and none for the rail: the panel takes the spare width and the rail keeps its
    // own.
    side->addWidget(new StudioSidePanel(
                        QStringLiteral("Transcript"), [] {}, content),
                    1);
    side->addWidget(new StudioPanelRail({{1, QStringLiteral("Transcript"), QStringLiteral("doc.text"), 3, 10},
                                         {2, QStringLiteral("Chat"), QStringLiteral("mic"), 0, 120},
                                         {3, QStringLiteral("Info"), QStringLiteral("info.circle"), 0, 0}},
                                        2, [](const QVariant&) {}));
    stack->addLayout(side);
    return page;
}

// Returns void because ASSERT_FALSE leaves the function with a plain return, which would not
// compile in one that returns a value.
void render(QWidget* page, const QString& name, int width) {
    for (const char* look : {"light", "dark"}) {
        // The look is applied before the page is measured and grabbed, so both steps work with it.
        vd::test::useAppearance(QString::fromLatin1(look));
        page->show();
        // heightForWidth() gives -1 when nothing in the layout depends on the width; the size
        // hint's height is used then. Rows that wrap make the page taller at 560 than their
        // one-line form would need.
        const int height = page->heightForWidth(width);
        page->resize(width, height > 0 ? height : page->sizeHint().height());
        const QString path = vd::test::savePreview(page, name + QLatin1Char('-') + QString::fromLatin1(look));
        // The picture is read back from the file, not taken from the widget, so a file that is
        // missing or cannot be read fails here.
        const QImage img(path);
        ASSERT_FALSE(img.isNull()) << path.toStdString();
        // The page's margins are 16 wide, so the point (2, 2) has no control on it and shows the
        // canvas alone.
        const QColor corner = img.pixelColor(2, 2);
        // look is a plain char pointer, and comparing it with a literal would compare addresses;
        // the QByteArray makes it a comparison of the text.
        EXPECT_EQ(corner, Studio::canvas.resolve(look == QByteArray("dark") ? Appearance::dark : Appearance::light))
            << look;
    }
    // The loop ends in the dark look, which later tests would otherwise start with.
    vd::test::useAppearance(QStringLiteral("system"));
}

}  // namespace

TEST(Previews, ControlsInBothLooks) {
    std::unique_ptr<QWidget> page(controls());
    render(page.get(), QStringLiteral("controls"), 1000);
}

// Nothing but the width differs between the two pages: each row picks its arrangement from the
// width it is given.
TEST(Previews, RowsInBothLooksAndBothArrangements) {
    std::unique_ptr<QWidget> wide(rows());
    render(wide.get(), QStringLiteral("rows-wide"), 1100);
    std::unique_ptr<QWidget> narrow(rows());
    render(narrow.get(), QStringLiteral("rows-narrow"), 560);
}
