// The contrast checker the window walks use: it finds a text that does not
// read wherever it is painted (a label, a custom-painted widget, a field's
// placeholder, a check box) and names the widget; it passes text that
// reads, and leaves out what is not shown or not enabled.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QStyleFactory>
#include <QVBoxLayout>

#include "app/DesignSystem/DadezAppearance.hpp"
#include "app/DesignSystem/DadezPanelSurface.hpp"
#include "app/DesignSystem/DadezPrimaryButton.hpp"
#include "app/DesignSystem/PanelButton.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "app/DesignSystem/StudioPill.hpp"
#include "app/DesignSystem/StudioSurface.hpp"
#include "app/DesignSystem/TokenLabel.hpp"
#include "tests/support/TextContrast.hpp"

using namespace vd::app;

namespace {

// Draws its own text, as the design system's pills and rows do.
class PaintedCaption : public QWidget {
public:
    PaintedCaption(QColor ink, QColor fill, QWidget* parent) : QWidget(parent), ink_(ink), fill_(fill) {
        setObjectName(QStringLiteral("caption"));
        setFixedSize(160, 28);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), fill_);
        p.setPen(ink_);
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("PAUSED"));
    }

private:
    QColor ink_, fill_;
};

// A card of one colour filling WINDOW (a window's own palette is the look's).
QWidget* card(QWidget& window, QColor colour) {
    auto* outer = new QVBoxLayout(&window);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* inside = new QWidget(&window);
    QPalette p = inside->palette();
    p.setColor(QPalette::Window, colour);
    inside->setPalette(p);
    inside->setAutoFillBackground(true);
    outer->addWidget(inside);
    return inside;
}

QLabel* label(const QString& text, const QString& css, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setStyleSheet(css);
    return l;
}

std::vector<vd::test::PaintedText> named(const std::vector<vd::test::PaintedText>& all, const QString& text) {
    std::vector<vd::test::PaintedText> out;
    for (const auto& t : all)
        if (t.text.contains(text)) out.push_back(t);
    return out;
}

class TextContrastCheck : public ::testing::Test {
protected:
    void SetUp() override { QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion"))); }
};

}  // namespace

TEST_F(TextContrastCheck, FindsEveryKindOfTextThatDoesNotReadAndNamesItsWidget) {
    QWidget window;
    QWidget* inside = card(window, QColor(0x151924));
    auto* layout = new QVBoxLayout(inside);
    layout->addWidget(label(QStringLiteral("Reads well"), QStringLiteral("color: #EEF1F6;"), &window));
    auto* dim = label(QStringLiteral("Microphone"), QStringLiteral("color: #000000;"), &window);
    dim->setObjectName(QStringLiteral("microphoneLabel"));
    layout->addWidget(dim);
    layout->addWidget(new PaintedCaption(QColor(0x2A2312), QColor(0x2A2312).lighter(105), &window));
    auto* search = new QLineEdit(&window);
    search->setPlaceholderText(QStringLiteral("Search boards, tickets, to-dos"));
    search->setFrame(false);
    QPalette p = search->palette();
    p.setColor(QPalette::Base, QColor(0x151924));
    p.setColor(QPalette::Text, QColor(0xEEF1F6));
    p.setColor(QPalette::PlaceholderText, QColor(0x1C2130));
    search->setPalette(p);
    layout->addWidget(search);
    auto* box = new QCheckBox(QStringLiteral("Include meeting audio"), &window);
    box->setStyleSheet(QStringLiteral("QCheckBox { color: #000000; }"));
    layout->addWidget(box);
    window.resize(360, 260);
    window.show();

    const auto faults = vd::test::contrastFaults(&window);
    const QString report = vd::test::describeFaults(faults);
    EXPECT_TRUE(named(faults, QStringLiteral("Reads well")).empty()) << report.toStdString();
    for (const QString text : {"Microphone", "PAUSED", "Search boards", "Include meeting audio"}) {
        const auto found = named(faults, text);
        ASSERT_EQ(found.size(), 1u) << text.toStdString() << "\n" << report.toStdString();
        EXPECT_LT(found[0].ratio, 1.5) << text.toStdString();
    }
    EXPECT_TRUE(named(faults, QStringLiteral("Microphone"))[0].widget.contains(QStringLiteral("microphoneLabel")));
    EXPECT_TRUE(named(faults, QStringLiteral("PAUSED"))[0].widget.contains(QStringLiteral("#caption")));
    EXPECT_TRUE(named(faults, QStringLiteral("Include"))[0].widget.contains(QStringLiteral("QCheckBox")));
    EXPECT_EQ(named(faults, QStringLiteral("Microphone"))[0].foreground, 0x000000u);
    EXPECT_EQ(named(faults, QStringLiteral("Microphone"))[0].background, 0x151924u);
}

// Text that is not there for the user is not held against the window: a
// disabled control, a label scrolled out of its view, a hidden one.
TEST_F(TextContrastCheck, LeavesOutWhatIsNotShownOrNotEnabled) {
    QWidget window;
    QWidget* inside = card(window, QColor(0xFFFFFF));
    auto* layout = new QVBoxLayout(inside);
    auto* disabled = label(QStringLiteral("Disabled"), QStringLiteral("color: #F4F4F4;"), &window);
    disabled->setEnabled(false);
    layout->addWidget(disabled);
    auto* hidden = label(QStringLiteral("Hidden"), QStringLiteral("color: #FEFEFE;"), &window);
    layout->addWidget(hidden);
    hidden->hide();
    auto* area = new QScrollArea(&window);
    area->setFixedHeight(40);
    auto* inner = new QWidget;
    auto* innerLayout = new QVBoxLayout(inner);
    innerLayout->addWidget(label(QStringLiteral("Seen"), QStringLiteral("color: #10131A;"), inner));
    innerLayout->addSpacing(400);
    innerLayout->addWidget(label(QStringLiteral("Far below"), QStringLiteral("color: #FDFDFD;"), inner));
    area->setWidget(inner);
    layout->addWidget(area);
    window.resize(300, 200);
    window.show();

    const auto texts = vd::test::paintedTexts(&window);
    EXPECT_EQ(named(texts, QStringLiteral("Seen")).size(), 1u);
    EXPECT_TRUE(vd::test::contrastFaults(&window).empty())
        << vd::test::describeFaults(vd::test::contrastFaults(&window)).toStdString();
}

// A token label is measured in the look its window is drawn in: the same
// widget reads in one look and not in the other when its token is wrong
// for it.
TEST_F(TextContrastCheck, MeasuresEachLookAsItIsDrawn) {
    for (const Appearance look : {Appearance::light, Appearance::dark}) {
        SCOPED_TRACE(look == Appearance::dark ? "dark" : "light");
        QWidget window;
        DadezAppearance::setAppearance(&window, look);
        window.setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(tokenLabel(QStringLiteral("Ink text"), Studio::font(13), Studio::ink, &window));
        // Light text in both looks: fine on the dark canvas, lost on the light one.
        layout->addWidget(tokenLabel(QStringLiteral("Bar text"), Studio::font(13), Studio::barInk, &window));
        window.resize(240, 100);
        window.show();
        const auto faults = vd::test::contrastFaults(&window);
        EXPECT_TRUE(named(faults, QStringLiteral("Ink text")).empty());
        EXPECT_EQ(named(faults, QStringLiteral("Bar text")).size(), look == Appearance::light ? 1u : 0u)
            << vd::test::describeFaults(faults).toStdString();
    }
}

// The design system's own controls read in both looks, each on the ground it
// is made for: the main windows' buttons and pills on a card, the bar kinds
// on the bar, the panel buttons on the floating panels' dark field.
TEST_F(TextContrastCheck, EveryControlOfTheDesignSystemReadsInBothLooks) {
    using K = StudioButton::Kind;
    using T = StudioPill::Tone;
    for (const Appearance look : {Appearance::dark, Appearance::light}) {
        SCOPED_TRACE(look == Appearance::dark ? "dark" : "light");
        QWidget window;
        DadezAppearance::setAppearance(&window, look);
        auto* column = new QVBoxLayout(&window);
        auto* cardContent = new QWidget;
        auto* card = new QVBoxLayout(cardContent);
        for (const K kind : {K::accent, K::dark, K::outline, K::dashed, K::record, K::stop, K::quiet})
            card->addWidget(new StudioButton(kind, 30, QStringLiteral("Button %1").arg(int(kind)), cardContent));
        for (const T tone : {T::success, T::warn, T::accent, T::neutral, T::gold})
            card->addWidget(new StudioPill(QStringLiteral("Pill %1").arg(int(tone)), tone, cardContent));
        card->addWidget(new DadezPrimaryButton(QStringLiteral("Continue"), cardContent));
        column->addWidget(studioCard(cardContent, 18, &window));
        auto* barContent = new QWidget;
        auto* bar = new QHBoxLayout(barContent);
        for (const K kind : {K::onBar, K::onBarLight, K::barIcon})
            bar->addWidget(new StudioButton(kind, 30, QStringLiteral("On bar %1").arg(int(kind)), barContent));
        for (const T tone : {T::barSuccess, T::barWarn})
            bar->addWidget(new StudioPill(QStringLiteral("Bar pill %1").arg(int(tone)), tone, barContent));
        column->addWidget(studioBar(barContent, 18, &window));
        auto* panel = new DadezPanelSurface(&window);
        auto* panelRow = new QHBoxLayout(panel);
        for (const auto kind : {PanelButton::Kind::primary, PanelButton::Kind::quiet, PanelButton::Kind::icon,
                                PanelButton::Kind::destructive})
            panelRow->addWidget(new PanelButton(
                kind, QStringLiteral("Panel %1").arg(int(kind)), QString(), [] {}, panel));
        column->addWidget(panel);
        window.resize(520, 700);
        window.show();
        const auto texts = vd::test::paintedTexts(&window);
        EXPECT_GE(texts.size(), 22u);
        const auto faults = vd::test::contrastFaults(&window);
        EXPECT_TRUE(faults.empty()) << vd::test::describeFaults(faults).toStdString();
    }
}
