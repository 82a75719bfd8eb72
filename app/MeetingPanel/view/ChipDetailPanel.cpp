/*
 * Builds the detail window on first use and refills it on each present(), which then measures the
 * rows, places the window beside the anchor and fades it in if it is not already up. dismiss()
 * fades it out and forgets the term. While a modal dialog is open the window is hidden, and a flag
 * remembers that it has to come back. Rows, link buttons and the close button belong to one
 * filling, so pointers to them do not outlast the next present().
 */
#include "app/MeetingPanel/view/ChipDetailPanel.hpp"

#include <utility>

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWindow>

#include "app/DesignSystem/DadezPanelSurface.hpp"
#include "app/DesignSystem/DadezStyle.hpp"
#include "app/DesignSystem/FloatingPanel.hpp"
#include "app/DesignSystem/PointerButton.hpp"
#include "app/MeetingPanel/view/ModalDialogWatch.hpp"
#include "app/MeetingPanel/view/PanelWidgets.hpp"
#include "app/core/Notifier.hpp"

namespace vd::app::panel {

namespace {

// The window's 400 points less the layout's margins of 14 on either side.
constexpr int kColumnWidth = 372;

// Plain text keeps a term or answer containing tags from being rendered as markup; it appears as
// written and can be selected.
QLabel* wrapping(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setFont(font);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
    label->setMaximumWidth(kColumnWidth);
    return label;
}

QWidget* divider(QWidget* parent) {
    auto* line = new RoundedBox(0, darkColor(DadezStyle::hair), Qt::transparent, parent);
    line->setFixedSize(kColumnWidth, 1);
    return line;
}

QFont systemFont(double size, QFont::Weight weight) {
    QFont f = QGuiApplication::font();
    f.setPointSizeF(size);
    f.setWeight(weight);
    return f;
}

void styleFlat(PointerButton* button, const QFont& font, const QColor& color) {
    button->setFlat(true);
    button->setFont(font);
    // HexArgb carries the colour's alpha into the style sheet; the default name would drop it.
    button->setStyleSheet(
        QString("QPushButton { border: none; background: transparent; color: %1; padding: 0; text-align: left; }")
            .arg(color.name(QColor::HexArgb)));
}

}  // namespace

ChipDetailPanel::ChipDetailPanel(Notifier& notifier) : notifier_(notifier) {}

ChipDetailPanel::~ChipDetailPanel() { delete panel_; }

QRect ChipDetailPanel::frameBeside(const QRect& anchor, const QRect& visible, int height) {
    // Qt's screen coordinates grow downwards: the right and bottom edges of
    // a QRect are one short, so edges are taken as x + width, y + height.
    const int visibleRight = visible.x() + visible.width();
    const int visibleBottom = visible.y() + visible.height();
    // With an anchor at x 1000, 380 wide, on a screen 1440 wide, the right side gives 1390, and
    // 1390 + 400 runs past the edge, so the left side is taken: 1000 - 400 - 10 = 590.
    int x = anchor.x() + anchor.width() + 10;
    if (visibleRight < x + kWidth) x = anchor.x() - kWidth - 10;
    // The outer max lets the left edge win when the area is too narrow for both margins.
    x = std::max(visible.x() + 4, std::min(visibleRight - kWidth - 4, x));
    // The anchor's top is kept until the bottom gets in the way: in an area 900 high from 0, a
    // height of 600 and an anchor at y 500 give min(296, 500) = 296. The bottom limit is applied
    // last, so a window too tall for the area sticks out at the top.
    const int y = std::min(visibleBottom - height - 4, std::max(visible.y() + 4, anchor.y()));
    return {x, y, kWidth, height};
}

QRect ChipDetailPanel::visibleAreaFor(const QRect& anchor) {
    // Screens are matched by their full geometry, so an anchor lying over a task bar or menu bar
    // still finds its screen; the area returned leaves those bars out.
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->geometry().intersects(anchor)) return screen->availableGeometry();
    if (QScreen* primary = QGuiApplication::primaryScreen()) return primary->availableGeometry();
    return {0, 0, 1440, 900};
}

void ChipDetailPanel::build() {
    panel_ = new FloatingPanel(FloatingPanel::Input::clicks);
    // The watch is made only once panel_ is set, which followModalDialogs() relies on when it uses
    // panel_ unchecked.
    new ModalDialogWatch([this](bool open) { followModalDialogs(open); }, panel_);
    auto* surface = new DadezPanelSurface;
    scroll_ = new QScrollArea(surface);
    column_ = new QWidget;
    column_->setFixedWidth(kColumnWidth);
    rows_ = new QVBoxLayout(column_);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(7);
    rows_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    setClearDocument(scroll_, column_);
    scroll_->setWidgetResizable(false);
    auto* layout = new QVBoxLayout(surface);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->addWidget(scroll_);
    panel_->setContent(surface);
    panel_->resize(kWidth, 200);
}

void ChipDetailPanel::rebuild(const Content& content) {
    clearLayout(rows_);
    // These pointers name buttons of the previous filling, whose rows have just been cleared.
    links_.clear();

    auto* header = new QWidget(column_);
    header->setFixedWidth(kColumnWidth);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(6);
    headerRow->addWidget(wrapping(QString::fromStdString(content.term), systemFont(16, QFont::Bold),
                                  darkColor(DadezStyle::ink), header));
    const bool workspace = content.source == "workspace";
    headerRow->addWidget(wrapping(workspace ? "Workspace" : "Web", systemFont(9.5, QFont::DemiBold),
                                  darkColor(workspace ? DadezStyle::primary : DadezStyle::inkDim), header));
    headerRow->addStretch(1);
    close_ = new PointerButton("✕", header);
    styleFlat(close_, Studio::font(11), darkColor(DadezStyle::inkFaint));
    // The button is the connection's context, so the connection ends with the button when the next
    // filling replaces it.
    QObject::connect(close_, &QPushButton::clicked, close_, [this] { dismiss(); });
    headerRow->addWidget(close_);
    rows_->addWidget(header);

    if (!content.context.empty())
        rows_->addWidget(wrapping(QString::fromStdString(content.context), systemFont(11, QFont::Normal),
                                  darkColor(DadezStyle::inkFaint), column_));
    rows_->addWidget(divider(column_));
    rows_->addWidget(
        content.loading
            ? wrapping("Looking…", systemFont(12.5, QFont::Normal), darkColor(DadezStyle::inkDim), column_)
            : wrapping(QString::fromStdString(content.body), systemFont(12.5, QFont::Normal), labelColor(), column_));
    if (content.attribution && !content.attribution->empty())
        rows_->addWidget(wrapping(QString::fromStdString(*content.attribution), systemFont(10, QFont::Normal),
                                  darkColor(DadezStyle::inkFaint), column_));
    if (!content.links.empty()) {
        rows_->addWidget(divider(column_));
        rows_->addWidget(wrapping("SOURCES", systemFont(9.5, QFont::Normal), darkColor(DadezStyle::inkFaint), column_));
        for (std::size_t i = 0; i < std::min<std::size_t>(content.links.size(), 4); ++i) {
            const auto& link = content.links[i];
            auto* button = new PointerButton("↗  " + QString::fromStdString(link.title), column_);
            styleFlat(button, Studio::font(11, Studio::Weight::medium), darkColor(DadezStyle::accentInk));
            button->setToolTip(QString::fromStdString(link.url));
            // Only web pages: a file: or custom-scheme address the service
            // returns must never launch a local program.
            QObject::connect(button, &QPushButton::clicked, button,
                             [this, url = link.url] { notifier_.openWebPage(url); });
            links_.push_back(button);
            rows_->addWidget(button);
        }
    }
    // On a refill the column may already be on screen, and Qt leaves children added to a visible
    // parent hidden until they are shown. Showing them now lets present() count them when it
    // measures the column.
    for (int i = 0; i < rows_->count(); ++i)
        if (auto* w = rows_->itemAt(i)->widget()) w->show();
}

QStringList ChipDetailPanel::shownTexts() const {
    QStringList out;
    if (!column_) return out;
    // Visibility is asked relative to the column, so the texts are reported even while the window
    // itself is hidden.
    for (auto* label : column_->findChildren<QLabel*>())
        if (label->isVisibleTo(column_)) out << label->text();
    return out;
}

void ChipDetailPanel::present(const Content& content, const QRect& anchor) {
    if (!panel_) build();
    showingTerm_ = content.term;
    rebuild(content);
    column_->adjustSize();
    const int fitting = column_->sizeHint().height();
    const QScreen* primary = QGuiApplication::primaryScreen();
    const int limit = primary ? std::min(600, primary->availableGeometry().height() - 80) : 600;
    // The 24 is the layout's top and bottom margins of 12. Rows of 50 give 74, raised to 120; rows
    // of 900 give 924, cut to the limit, and the rest is reached by scrolling. The limit is
    // applied last, so it also beats the minimum of 120.
    const int height = std::min(limit, std::max(fitting + 24, 120));
    panel_->setGeometry(frameBeside(anchor, visibleAreaFor(anchor), height));
    // Already up: the new content and place are enough. A window that is fading out has a target
    // of zero and goes on to be raised and faded in again.
    if (panel_->isVisible() && panel_->targetOpacity() > 0) return;
    if (anchor_ && anchor_->window()->windowHandle()) {
        // winId() makes Qt create the native window; before that windowHandle() is null and no
        // transient parent could be set.
        panel_->winId();
        panel_->windowHandle()->setTransientParent(anchor_->window()->windowHandle());
    }
    panel_->setWindowOpacity(0);
    panel_->orderFront();
    panel_->fadeTo(1, 160);
}

// Only a window that was really up is marked, and the exchange clears the mark as it reads it, so
// a dialog closing brings back just what its opening hid, and only once.
void ChipDetailPanel::followModalDialogs(bool open) {
    if (open && panel_->isVisible() && panel_->targetOpacity() > 0) {
        hiddenForDialog_ = true;
        panel_->hide();
    } else if (!open && std::exchange(hiddenForDialog_, false)) {
        panel_->orderFront();
    }
}

void ChipDetailPanel::dismiss() {
    // The term is forgotten even if no window was ever built. Clearing the flag as well keeps a
    // dialog that closes later from bringing back a dismissed detail.
    showingTerm_.reset();
    hiddenForDialog_ = false;
    if (!panel_) return;
    if (panel_->windowHandle()) panel_->windowHandle()->setTransientParent(nullptr);
    if (panel_->isVisible()) {
        // The fade ends after this call has returned, and the destructor may have deleted the
        // window by then; the guarded pointer turns the late hide into nothing.
        QPointer<FloatingPanel> window(panel_);
        panel_->fadeTo(0, 140, [window] {
            if (window) window->hide();
        });
    }
}

}  // namespace vd::app::panel
