/*
 * Checks the design system's controls by building them directly and asking for their sizes,
 * colours and states, or by drawing them into images and reading pixels. Clicks, hover and presses
 * are sent as events, and callbacks or signals count what comes back. Several tests draw the same
 * button enabled and then disabled and compare the two images, so the size and the ground must
 * stay the same between the two draws.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QTest>

#include <cmath>
#include <functional>

#include "tests/support/Contrast.hpp"
#include "tests/support/FadedImage.hpp"
#include "tests/support/TabStops.hpp"
#include "app/DesignSystem/DadezAppearance.hpp"
#include "app/DesignSystem/DadezPanelSurface.hpp"
#include "app/DesignSystem/DadezStyle.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/VXColors.hpp"
#include "app/DesignSystem/DadezPrimaryButton.hpp"
#include "app/DesignSystem/PanelButton.hpp"
#include "app/DesignSystem/StudioAvatar.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "app/DesignSystem/StudioPanelRail.hpp"
#include "app/DesignSystem/StudioPill.hpp"
#include "app/DesignSystem/StudioSegmented.hpp"
#include "app/DesignSystem/StudioSidePanel.hpp"
#include "app/DesignSystem/VXTicketList.hpp"
#include "app/DesignSystem/VXTicketRow.hpp"
#include "app/DesignSystem/VXTicketViews.hpp"

using namespace vd::app;

// The record button is a full capsule: its radius of 22 is half its height of 44. A bar icon
// without a label is a square of the given height, and a quiet button has no fill at rest.
TEST(StudioButton, GeometryByKind) {
    StudioButton record(StudioButton::Kind::record, 44, QStringLiteral("Record"));
    EXPECT_EQ(record.cornerRadius(), 22);
    EXPECT_EQ(record.horizontalPadding(), 22);
    EXPECT_EQ(record.labelFont().weight(), QFont::DemiBold);
    StudioButton icon(StudioButton::Kind::barIcon, 40);
    EXPECT_EQ(icon.sizeHint(), QSize(40, 40));
    StudioButton quiet(StudioButton::Kind::quiet, 30, QStringLiteral("More"));
    EXPECT_EQ(quiet.backgroundColor().alpha(), 0);
    EXPECT_EQ(quiet.sizeHint().height(), 30);
}

TEST(StudioButton, DisabledDrawsFadedAndTakesNoClicks) {
    QWidget host;
    auto* button = new StudioButton(StudioButton::Kind::accent, 36, QStringLiteral("Go"), &host);
    // No layout manages the host, so the button has to be given its size by hand before it is
    // drawn.
    button->resize(button->sizeHint());
    host.resize(200, 60);
    host.show();
    auto draw = [button] {
        QImage img(button->size(), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        button->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);  // no window background
        return img;
    };
    const QImage on = draw();
    button->setEnabled(false);
    int clicks = 0;
    // The counter is connected after the button is disabled, so it sees just the click that must
    // be ignored.
    QObject::connect(button, &QAbstractButton::clicked, [&] { ++clicks; });
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 0);
    const QImage off = draw();
    // Four pixels in from the left at half height lies on the fill and clear of the label. Its
    // alpha should drop from 255 to 114, which is 0.45 * 255 cut to an integer, give or take 2.
    const QPoint mid(4, button->height() / 2);
    EXPECT_EQ(qAlpha(on.pixel(mid)), 255);
    EXPECT_NEAR(qAlpha(off.pixel(mid)), int(0.45 * 255), 2);
    EXPECT_NE(button->cursor().shape(), Qt::PointingHandCursor);
}

// A disabled filled button fades as one piece: every pixel, label included,
// is the enabled pixel at 45 % over what lies behind, in both looks. Fading
// the fill and the label one after the other would let the blue show through
// the label and read as a live button on a dark page.
TEST(FilledButtons, DisabledFadesLabelAndFillTogetherInBothLooks) {
    // make builds the button as a child of the widget it is given, so the host deletes it at the
    // end of each round.
    struct Case {
        const char* name;
        std::function<QAbstractButton*(QWidget*)> make;
    };
    const Case cases[] = {
        {"primary", [](QWidget* in) { return new DadezPrimaryButton(QStringLiteral("Save and review"), in); }},
        {"accent",
         [](QWidget* in) {
             return new StudioButton(StudioButton::Kind::accent, 34, QStringLiteral("Save and review"), in);
         }},
    };
    for (const Appearance look : {Appearance::light, Appearance::dark}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (look == Appearance::dark ? " dark" : " light"));
            QWidget host;
            // The look is set on the host and not on the button, so the button has to take it from
            // its window.
            DadezAppearance::setAppearance(&host, look);
            QAbstractButton* button = c.make(&host);
            button->resize(button->sizeHint());
            // The page differs by look, white 0xFFFFFF in light and 0x11141C in dark, so the faded
            // result differs as well although the enabled fill doesn't.
            const QColor page = Studio::surface.resolve(&host);
            auto draw = [&] { return vd::test::renderedOver(*button, page); };
            const QImage on = draw();
            const QSize size = button->sizeHint();
            button->setEnabled(false);
            const QImage off = draw();
            // Disabling must not alter the wanted size, or a layout would move its neighbours
            // whenever the button changes state.
            EXPECT_EQ(button->sizeHint(), size);
            EXPECT_EQ(QColor(on.pixel(4, on.height() / 2)), QColor(0x35, 0x47, 0xE0));  // the fill, in either look

            int labelPixels = 0;
            for (int y = 0; y < on.height(); ++y)
                for (int x = 0; x < on.width(); ++x) {
                    const QRgb a = on.pixel(x, y);
                    // All three channels must be above 240, which keeps the fill out of the count:
                    // its red is only 53.
                    if (qRed(a) > 240 && qGreen(a) > 240 && qBlue(a) > 240) ++labelPixels;
                }
            EXPECT_GT(labelPixels, 10);  // the white label was drawn
            // Each disabled pixel should be 0.45 of the enabled one plus 0.55 of the page. On the
            // dark page the red of a white label pixel becomes 0.45 * 255 + 0.55 * 17, about 124.
            // The allowance of 3 absorbs rounding to whole channel values.
            EXPECT_LE(vd::test::worstFadeMiss(on, off, 0.45, page), 3);
        }
    }
}

TEST(StudioPill, HeightFollowsSizeAndTonesPickTheirTokens) {
    StudioPill pill(QStringLiteral("Saved"), StudioPill::Tone::neutral);
    pill.setSize(11);
    EXPECT_EQ(pill.sizeHint().height(), 22);  // 21.5 rounded up
    // These lines compare the tokens themselves and not resolved colours, so they hold for both
    // looks at once and need no widget.
    EXPECT_EQ(StudioPill::fillColor(StudioPill::Tone::neutral), Studio::chip);
    EXPECT_EQ(StudioPill::textColor(StudioPill::Tone::neutral), Studio::ink2);
    EXPECT_EQ(StudioPill::dotColor(StudioPill::Tone::accent), Studio::accent);
    EXPECT_EQ(StudioPill::textColor(StudioPill::Tone::accent), Studio::accentInk);
}

TEST(StudioSegmented, TappingWritesTheTabEvenWhenAlreadySelected) {
    // The numbers 1 and 2 are the values the tabs stand for, whereas isSelected() and
    // segmentRect() take positions from 0. Position 1 therefore carries the value 2, and that
    // value is what the signal reports.
    StudioSegmented seg(
        {{1, QStringLiteral("Notes"), std::nullopt}, {2, QStringLiteral("Transcript"), QStringLiteral("3")}});
    seg.resize(300, 44);
    // An unknown value is neither rejected nor replaced by the first tab; it simply leaves no
    // segment marked.
    seg.setSelection(42);  // matches no item: nothing selected
    EXPECT_FALSE(seg.isSelected(0));
    EXPECT_FALSE(seg.isSelected(1));
    QList<QVariant> written;
    QObject::connect(&seg, &StudioSegmented::selectionWritten, [&](const QVariant& v) { written << v; });
    const QPoint second = seg.segmentRect(1).center().toPoint();
    QTest::mouseClick(&seg, Qt::LeftButton, {}, second);
    QTest::mouseClick(&seg, Qt::LeftButton, {}, second);
    // The second click lands on the tab that is already selected and still has to be reported, so
    // the list holds the value twice.
    EXPECT_EQ(written, (QList<QVariant>{2, 2}));
    // The handler above only records, so the control has moved its own selection. StudioPanelRail
    // differs here: it leaves that to its owner.
    EXPECT_TRUE(seg.isSelected(1));
}

// Chosen with the mouse, a segment keeps no keyboard ring; Tab reaches it.
TEST(StudioSegmented, AClickLeavesNoFocusRingTabReachesIt) {
    // The helper builds the control through the given function and returns text saying what went
    // wrong, so an empty string is a pass. The click point has to hit a segment: at the minimum
    // width of 240, x = 180 is in the right half.
    const std::string wrong = vd::test::focusByTabNotByClick(
        [](QWidget* parent) {
            auto* seg = new StudioSegmented(
                {{1, QStringLiteral("Notes"), std::nullopt}, {2, QStringLiteral("Transcript"), std::nullopt}}, false, parent);
            seg->setMinimumWidth(240);
            return seg;
        },
        QPoint(180, 12));
    EXPECT_EQ(wrong, "");
}

// The size of the letters depends on how many there are: two at diameter 28 give 10.92 points and
// three give 8.4. The flag followed by A counts as two, although it takes five UTF-16 units, so
// counting units would wrongly choose the smaller size.
TEST(StudioAvatar, InitialsSizeAndRing) {
    EXPECT_DOUBLE_EQ(StudioAvatar::initialsPointSize(QStringLiteral("AB"), 28), 28 * 0.39);
    EXPECT_DOUBLE_EQ(StudioAvatar::initialsPointSize(QStringLiteral("ABC"), 28), 28 * 0.30);
    // Characters as the user sees them: a flag is one.
    EXPECT_DOUBLE_EQ(StudioAvatar::initialsPointSize(QStringLiteral("\U0001F1EB\U0001F1F7A"), 28), 28 * 0.39);
    StudioAvatar avatar(QStringLiteral("AB"), fixedColor(0x7EB4F9), 28);
    avatar.setRing(Studio::accent);
    // The ring lies outside the picture and adds 4 to each dimension, so 28 becomes 32. A layout
    // must leave room for the larger size.
    EXPECT_EQ(avatar.sizeHint(), QSize(32, 32));
}

// One button is taken through its whole life: its resting colours, disabled and enabled again,
// hover, press, release, and a pointer that leaves in the middle of a press.
TEST(PanelButton, FormsLooksAndStates) {
    int fired = 0;
    // With an empty title the button takes the small square form of 26 by 26, even when no symbol
    // is named.
    PanelButton glyph(PanelButton::Kind::primary, QString(), QString(), [&] { ++fired; });
    EXPECT_TRUE(glyph.glyphOnly());
    EXPECT_EQ(glyph.sizeHint(), QSize(26, 26));
    // The expected colours are resolved for the dark look by name, as the button has to use that
    // look without being told.
    EXPECT_EQ(glyph.restBackground(), DadezStyle::primary.withAlpha(0.12).resolve(Appearance::dark));
    EXPECT_EQ(glyph.borderColor(), DadezStyle::primary.withAlpha(0.4).resolve(Appearance::dark));

    PanelButton titled(PanelButton::Kind::primary, QStringLiteral("File"), QString(), [] {});
    EXPECT_EQ(titled.sizeHint().height(), 30);
    const int text = int(std::ceil(
        QFontMetricsF(Studio::font(11.5, Studio::Weight::semibold)).horizontalAdvance(QStringLiteral("File"))));
    // The width is the label rounded up to a whole pixel plus 26 for both sides together. Rounding
    // down could cut the last letter.
    EXPECT_EQ(titled.sizeHint().width(), text + 26);
    // Unlike the glyph form above, the titled primary form shows no border.
    EXPECT_EQ(titled.borderColor().alpha(), 0);

    glyph.setEnabled(false);
    EXPECT_EQ(glyph.drawOpacity(), 0.4);
    glyph.setEnabled(true);
    EXPECT_EQ(glyph.drawOpacity(), 1.0);

    // Hover lightens, pressing darkens, leaving clears both.
    glyph.resize(26, 26);
    glyph.show();
    // Taken before any pointer event, so both later comparisons are made against the resting
    // colour.
    const QColor rest = glyph.shownBackground();
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    // sendEvent delivers the event before it returns, so the state can be read on the next line,
    // and the result doesn't depend on where the real pointer is.
    QApplication::sendEvent(&glyph, &enter);
    EXPECT_TRUE(glyph.hovering());
    EXPECT_GT(glyph.shownBackground().lightness(), rest.lightness());
    QTest::mousePress(&glyph, Qt::LeftButton);
    EXPECT_TRUE(glyph.pressed());
    // The pointer is still over the button, so pressing has to win over the hover colour and go
    // darker than rest, not merely darker than hover.
    EXPECT_LT(glyph.shownBackground().lightness(), rest.lightness());
    QTest::mouseRelease(&glyph, Qt::LeftButton);
    EXPECT_EQ(fired, 1);
    QTest::mousePress(&glyph, Qt::LeftButton);
    QEvent leave(QEvent::Leave);
    // The pointer leaves while the mouse button is still down. Both flags must clear without
    // waiting for a release, or the button would stay drawn as pressed.
    QApplication::sendEvent(&glyph, &leave);
    EXPECT_FALSE(glyph.hovering());
    EXPECT_FALSE(glyph.pressed());

    PanelButton withSymbol(PanelButton::Kind::icon, QString(), QStringLiteral("xmark"), [] {});
    EXPECT_EQ(withSymbol.symbolPointSize(), 11);
    withSymbol.setSymbol(QStringLiteral("no.such.symbol"));
    // An unknown symbol name is ignored and the previous one is kept, so a wrong name doesn't
    // leave the button blank.
    EXPECT_EQ(withSymbol.symbol(), QStringLiteral("xmark"));
    withSymbol.setSymbol(QStringLiteral("checkmark"));
    // The point size belongs to the symbol and not just to the kind: on the same icon button xmark
    // is drawn at 11 and checkmark at 12.
    EXPECT_EQ(withSymbol.symbolPointSize(), 12);
}

// Disabled, a panel button is drawn at 40 % as one piece: every pixel, its
// title and glyph included, is the enabled pixel faded over what lies
// behind it, for every kind and form, in both looks. Fading the fill and
// then the title would let the fill show through the title.
TEST(PanelButton, DisabledFadesAsOnePieceInEveryKindAndForm) {
    // A title, a symbol, or both. With four kinds and two looks the three forms make 24 cases, and
    // the trace text names the one that failed.
    struct Form {
        const char* name;
        QString title;
        QString symbol;
    };
    const Form forms[] = {{"titled", QStringLiteral("File"), QString()},
                          {"titled with a symbol", QStringLiteral("Copy"), QStringLiteral("checkmark")},
                          {"glyph", QString(), QStringLiteral("xmark")}};
    const std::pair<const char*, PanelButton::Kind> kinds[] = {{"primary", PanelButton::Kind::primary},
                                                               {"quiet", PanelButton::Kind::quiet},
                                                               {"icon", PanelButton::Kind::icon},
                                                               {"destructive", PanelButton::Kind::destructive}};
    for (const Appearance look : {Appearance::dark, Appearance::light}) {
        for (const auto& [kindName, kind] : kinds) {
            for (const Form& form : forms) {
                SCOPED_TRACE(std::string(kindName) + ", " + form.name + (look == Appearance::dark ? ", dark" : ", light"));
                QWidget host;
                DadezAppearance::setAppearance(&host, look);
                auto* button = new PanelButton(kind, form.title, form.symbol, [] {}, &host);
                button->resize(button->sizeHint());
                // This one ground is used for both looks, since panel buttons stand on a dark
                // field whichever look is chosen.
                const QColor ground(0x1C, 0x1C, 0x1E);
                auto draw = [&] { return vd::test::renderedOver(*button, ground); };
                const QImage on = draw();
                button->setEnabled(false);
                const QImage off = draw();
                int drawn = 0;  // pixels the button changed from its ground
                for (int y = 0; y < on.height(); ++y)
                    for (int x = 0; x < on.width(); ++x) drawn += QColor(on.pixel(x, y)) != ground;
                // Without this check a button that drew nothing would pass the fade test below,
                // because bare ground faded over the same ground is unchanged.
                EXPECT_GT(drawn, 20);
                // The opacity is read after the button has been disabled, so it is the reduced
                // 0.4; read earlier it would be 1.0 and the comparison would demand no fade.
                EXPECT_LE(vd::test::worstFadeMiss(on, off, button->drawOpacity(), ground), 3);
            }
        }
    }
}

// Quiet and icon buttons sit on the panel's fixed dark field: their text
// reads there in both looks ("Not now" was the light look's dark ink).
TEST(PanelButton, QuietAndIconTextReadsOnTheDarkFieldInBothLooks) {
    for (const Appearance look : {Appearance::dark, Appearance::light}) {
        QWidget window;
        DadezAppearance::setAppearance(&window, look);
        for (const auto kind : {PanelButton::Kind::quiet, PanelButton::Kind::icon}) {
            auto* button = new PanelButton(
                kind, QStringLiteral("Not now"), QString(), [] {}, &window);
            const QColor field = button->restBackground();
            QColor text = button->foreground();
            // The text's alpha over the field, as it is drawn.
            const double a = text.alphaF();
            // Contrast has to be measured on the colour that is seen, so translucent text is first
            // mixed with its field. A channel of 1.0 at alpha 0.6 over 0.1, for example, becomes
            // 0.6 + 0.04 = 0.64.
            const QColor drawn =
                QColor::fromRgbF(text.redF() * a + field.redF() * (1 - a), text.greenF() * a + field.greenF() * (1 - a),
                                 text.blueF() * a + field.blueF() * (1 - a));
            // The mask removes the alpha byte that rgb() includes, leaving 0xRRGGBB for the
            // contrast helper.
            EXPECT_GE(vd::test::contrastRatio(drawn.rgb() & 0xFFFFFFu, field.rgb() & 0xFFFFFFu), 4.5)
                << (look == Appearance::dark ? "dark " : "light ") << int(kind);
        }
    }
}

TEST(PanelSurfaces, RadiusAndPrimaryButton) {
    DadezPanelSurface surface;
    EXPECT_EQ(surface.cornerRadius(), 14);
    // Zero is a real override that gives square corners. Treating it as "not set" would bring back
    // the default of 14.
    surface.setCornerRadiusOverride(0.0);
    EXPECT_EQ(surface.cornerRadius(), 0);
    DadezPrimaryButton primary(QStringLiteral("Continue"));
    EXPECT_EQ(primary.fillColor(), QColor(0x35, 0x47, 0xE0));
    primary.setDown(true);
    // Pressing keeps the hue and lowers the fill's alpha to 0.8, so the surface behind shows
    // through while the button is down.
    EXPECT_NEAR(primary.fillColor().alphaF(), 0.8, 0.01);
}

TEST(StudioPanelRail, BadgesLabelsAndSelection) {
    using Item = StudioPanelRail::Item;
    // The last two numbers are 3 unread and a count of 10. Unread takes precedence in the badge,
    // and the count appears only once unread is 0, as the quiet copy below shows. The spoken label
    // mentions unread items but not the plain count.
    const Item transcript{QStringLiteral("t"), QStringLiteral("Transcript"), QStringLiteral("doc.text"), 3, 10};
    EXPECT_EQ(StudioPanelRail::badge(transcript), 3);
    EXPECT_EQ(StudioPanelRail::accessibilityLabel(transcript), QStringLiteral("Transcript, 3 unread"));
    Item quiet = transcript;
    quiet.unread = 0;
    EXPECT_EQ(StudioPanelRail::badge(quiet), 10);
    EXPECT_EQ(StudioPanelRail::accessibilityLabel(quiet), QStringLiteral("Transcript"));
    EXPECT_EQ(StudioPanelRail::badgeText(99), QStringLiteral("99"));
    // Numbers up to 99 are shown as they are; from 100 on the text stays at "99+", which keeps the
    // badge narrow.
    EXPECT_EQ(StudioPanelRail::badgeText(100), QStringLiteral("99+"));

    QList<QVariant> picked;
    StudioPanelRail rail({transcript, {QStringLiteral("c"), QStringLiteral("Chat"), QStringLiteral("mic"), 0, 0}},
                         QStringLiteral("t"), [&](const QVariant& tab) { picked << tab; });
    EXPECT_FALSE(rail.showsBadge(0));                           // selected: never a badge
    EXPECT_FALSE(rail.showsBadge(1));                           // nothing to count
    static_cast<QAbstractButton*>(rail.tabButton(0))->click();  // the selected tab still reports
    // The callback receives the tab's own value and not its position.
    EXPECT_EQ(picked, QList<QVariant>{QStringLiteral("t")});
    // The rail only reports a click, so its owner has to call setSelection() for the mark to move.
    EXPECT_EQ(rail.selection(), QVariant(QStringLiteral("t")));  // the rail never changes it
    // An invalid QVariant clears the selection. The transcript tab is then no longer the open one,
    // so its badge of 3 comes back.
    rail.setSelection(QVariant());
    EXPECT_TRUE(rail.showsBadge(0));
    EXPECT_FALSE(rail.isSelected(0));
}

// A null close action means that the panel can't be closed, so no button is made and callers must
// check closeButton() for null before using it.
TEST(StudioSidePanel, CloseButtonOnlyWithACloseAction) {
    StudioSidePanel open(QStringLiteral("Chat"), nullptr, new QWidget);
    EXPECT_EQ(open.closeButton(), nullptr);
    int closed = 0;
    StudioSidePanel closable(
        QStringLiteral("Chat"), [&] { ++closed; }, new QWidget);
    ASSERT_NE(closable.closeButton(), nullptr);
    EXPECT_EQ(closable.closeButton()->toolTip(), QStringLiteral("Close panel"));
    closable.closeButton()->click();
    EXPECT_EQ(closed, 1);
}

// The two rows differ only in their SLA text: plain is built before d receives it. The difference
// in title width can therefore be put down to the slot.
TEST(VXTicketRow, SlaSlotIsFixedAndItsAbsenceWidensTheTitle) {
    VXTicketRow::Data d;
    d.code = QStringLiteral("T-9");
    d.title = QStringLiteral("Customer cannot export meeting audio");
    d.status = VXTicketStatus::pending;
    VXTicketRow plain(d);
    d.sla = QStringLiteral("2h left, escalation soon");
    d.slaTone = VXSlaTone::breaching;
    VXTicketRow withSla(d);
    // Both rows get the same width of 600 and are shown, so that their layouts have run before any
    // column is measured.
    for (VXTicketRow* row : {&plain, &withSla}) {
        row->resize(600, row->sizeHint().height());
        row->show();
    }
    ASSERT_NE(withSla.sla(), nullptr);
    // The width stays at 96 whatever the text, so the columns of rows that have an SLA line up
    // under each other.
    EXPECT_EQ(withSla.sla()->width(), 96);
    // The row without an SLA gives its title the slot and also the gap of 14 beside it, 110 in
    // all. An empty slot left in place would make the difference 0.
    EXPECT_EQ(plain.titleColumnWidth() - withSla.titleColumnWidth(), 96 + 14);
    EXPECT_EQ(slaTextColor(VXSlaTone::breaching), VXColors::dangerText);
    EXPECT_EQ(slaTextColor(VXSlaTone::due), VXColors::mutedForeground);
    EXPECT_EQ(ticketStatusFill(VXTicketStatus::closed), VXColors::surface3);
    // An open ticket is filled with the info colour scaled to 0.15, a light tint, whereas a closed
    // one takes a neutral surface token as it is.
    EXPECT_EQ(ticketStatusFill(VXTicketStatus::open), VXColors::info.times(0.15));
}
