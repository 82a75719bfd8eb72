/*
 * Shows the sources of a catalogue as tiles and hands the chosen one, or nothing, to a completion.
 * The view keeps a tab, a search text and a selected id, and every change to these or to the
 * catalogue goes through render(), which picks the page, rebuilds tiles only when the list differs
 * and sets the primary button. The controller is the dialog around it: the buttons, Escape,
 * closing and cancel() all meet in finish(), which answers once. ChooserWindow at the end adapts
 * the dialog to the interface the recorder knows.
 */
#include "app/Meetings/Capture/view/ScreenSourceChooser.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/DesignSystem/MeetingAudioPermissionHelp.hpp"
#include "app/DesignSystem/DadezPrimaryButton.hpp"
#include "app/DesignSystem/DadezStyle.hpp"
#include "app/DesignSystem/DadezTheme.hpp"
#include "app/DesignSystem/PointerButton.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/StudioSegmented.hpp"
#include "app/DesignSystem/Symbols.hpp"
#include "app/core/Permissions.hpp"
#include "app/core/UiDispatch.hpp"

namespace vd::app {

namespace {

constexpr int tileMinWidth = 205;
constexpr int gridSpacing = 12;
constexpr const char* windowsTab = "windows";
constexpr const char* screensTab = "screens";

QString qs(const std::string& s) { return QString::fromStdString(s); }

// A rounded surface in a theme colour.
class Card : public QWidget {
public:
    Card(AdaptiveColor fill, double radius, QWidget* parent = nullptr)
        : QWidget(parent), fill_(fill), radius_(radius) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(fill_.resolve(this));
        p.drawRoundedRect(QRectF(rect()), radius_, radius_);
    }

private:
    AdaptiveColor fill_;
    double radius_;
};

}  // namespace

// One source: its still, its icon, its name and detail. Pressing it selects
// it. Its still is asked for while the tile exists and dropped with it.
class SourceTile : public QAbstractButton {
public:
    SourceTile(ScreenSourceChoice choice, ScreenSourceCatalog* catalog, QWidget* parent)
        : QAbstractButton(parent), choice_(std::move(choice)), catalog_(catalog) {
        setCursor(Qt::PointingHandCursor);
        setToolTip(qs(choice_.name));
        setAccessibleName(qs(choice_.name + ", " + choice_.detail));
        setMinimumWidth(tileMinWidth);
        // 120 for the still and 46 for the information row; paintEvent() lays both out from the
        // same 120, so the numbers have to change together.
        setFixedHeight(120 + 46);
        // Without focus on click, the search field keeps the keyboard while a tile is picked.
        setFocusPolicy(Qt::NoFocus);
        catalog_->loadPreview(choice_, token_);
    }
    // Touches its own token and not the catalogue, so it does not matter which of the two is
    // destroyed first.
    ~SourceTile() override { token_.cancel(); }

    const ScreenSourceChoice& choice() const { return choice_; }
    // The early return avoids a repaint and a repeated accessibility change, as render() calls
    // this for every tile each time.
    void setSelected(bool selected) {
        if (selected_ == selected) return;
        selected_ = selected;
        setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
        QWidget::update();
    }
    bool isSelected() const { return selected_; }
    // Asks for the still again (a new generation of the catalogue).
    void reload() {
        // The old request is cancelled first, and a new token is needed because a cancelled one
        // would have the new still dropped as well.
        token_.cancel();
        token_ = vd::exec::CancelToken();
        catalog_->loadPreview(choice_, token_);
    }

protected:
    // Paints from back to front: surface, still, information row, outline. The still is looked up
    // in the catalogue by id at each paint and not held by the tile, so a repaint is enough to
    // show one that has arrived.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Half a pixel inward puts the centre of a 1-pixel outline on pixel centres, which keeps
        // it sharp and inside the widget.
        const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath shape;
        shape.addRoundedRect(bounds, 10, 10);
        // The clip cuts the square corners of the still to the tile's rounded shape.
        p.setClipPath(shape);
        p.fillPath(shape, selected_ ? DadezTheme::brand.withAlpha(0.10).resolve(this) : DadezTheme::card.resolve(this));

        // The still.
        const QRectF preview(0, 0, width(), 120);
        p.fillRect(preview, DadezTheme::sidebar.resolve(this));
        const QColor secondary = DadezStyle::inkDim.resolve(this);
        const auto& previews = catalog_->previews();
        if (auto it = previews.find(choice_.id); it != previews.end()) {
            // Fits the whole still without distortion and centres it. In a tile 205 wide, a 384 x
            // 216 still becomes 205 x 115 and leaves 2.5 pixels above and below.
            const QSize fitted = it->second.size().scaled(preview.size().toSize(), Qt::KeepAspectRatio);
            const QRectF at(preview.center().x() - fitted.width() / 2.0, preview.center().y() - fitted.height() / 2.0,
                            fitted.width(), fitted.height());
            p.drawImage(at, it->second);
        } else if (catalog_->unavailablePreviews().count(choice_.id)) {
            drawSymbol(p, QRectF(preview.center().x() - 11, preview.center().y() - 22, 22, 22), QStringLiteral("photo"),
                       20, Studio::Weight::regular, secondary);
            p.setPen(secondary);
            p.setFont(Studio::font(11));
            p.drawText(QRectF(0, preview.center().y() + 6, width(), 16), Qt::AlignHCenter | Qt::AlignTop,
                       QStringLiteral("Preview unavailable"));
        } else {
            // A small spinner: an open arc.
            p.setPen(QPen(secondary, 2, Qt::SolidLine, Qt::RoundCap));
            // Qt counts arc angles in sixteenths of a degree: this starts at the top and covers
            // three quarters of a turn. It is drawn still; nothing here animates it.
            p.drawArc(QRectF(preview.center().x() - 8, preview.center().y() - 8, 16, 16), 90 * 16, 270 * 16);
        }

        // The information row.
        const double rowTop = 120 + 10;
        const QRectF iconRect(10, rowTop + 2, 22, 22);
        if (!choice_.icon.isNull()) {
            p.drawImage(iconRect, choice_.icon.scaled(22, 22, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        } else {
            drawSymbol(p, iconRect, QStringLiteral("display"), 18, Studio::Weight::regular,
                       DadezTheme::brand.resolve(this));
        }
        const double textLeft = iconRect.right() + 8;
        // A selected tile gives up 26 pixels for the 18-pixel check mark and a gap of 8. At a
        // width of 205 the text has 155 pixels normally and 129 when selected, so a name may be
        // shortened on selection.
        const double textRight = width() - 10 - (selected_ ? 26 : 0);
        p.setPen(DadezStyle::ink.resolve(this));
        p.setFont(Studio::font(12, Studio::Weight::semibold));
        p.drawText(
            QRectF(textLeft, rowTop - 1, textRight - textLeft, 16), Qt::AlignLeft | Qt::AlignVCenter,
            p.fontMetrics().elidedText(qs(choice_.name), Qt::ElideRight, static_cast<int>(textRight - textLeft)));
        p.setPen(secondary);
        p.setFont(Studio::font(10.5));
        p.drawText(
            QRectF(textLeft, rowTop + 16, textRight - textLeft, 14), Qt::AlignLeft | Qt::AlignVCenter,
            p.fontMetrics().elidedText(qs(choice_.detail), Qt::ElideRight, static_cast<int>(textRight - textLeft)));
        if (selected_) {
            drawSymbol(p, QRectF(width() - 10 - 18, rowTop + 4, 18, 18), QStringLiteral("checkmark.circle.fill"), 18,
                       Studio::Weight::regular, DadezTheme::brand.resolve(this));
        }

        // The outline is drawn without the clip, whose edge would otherwise run along the middle
        // of the line and cut off its outer half.
        p.setClipping(false);
        p.setBrush(Qt::NoBrush);
        if (selected_) {
            p.setPen(QPen(DadezTheme::brand.resolve(this), 2));
            // One pixel further in for the thicker line, with the radius reduced by the same
            // amount so that the curve stays parallel to the tile's edge.
            p.drawRoundedRect(bounds.adjusted(1, 1, -1, -1), 9, 9);
        } else {
            p.setPen(QPen(DadezTheme::hairline.resolve(this), 1));
            p.drawRoundedRect(bounds, 10, 10);
        }
    }

private:
    ScreenSourceChoice choice_;
    ScreenSourceCatalog* catalog_;
    vd::exec::CancelToken token_;
    bool selected_ = false;
};

// ---------------------------------------------------------------- the view

ScreenSourceChooserView::ScreenSourceChooserView(ScreenSourceCatalog* catalog, ScreenSourceKind initialKind,
                                                 bool switching,
                                                 std::function<void(std::optional<ScreenSourceChoice>)> completion,
                                                 QWidget* parent)
    : QWidget(parent),
      catalog_(catalog),
      initialKind_(initialKind),
      switching_(switching),
      completion_(std::move(completion)) {
    setFixedSize(740, 590);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    heading_ = new QLabel(QString::fromLatin1(ScreenSourceChooserController::title), this);
    heading_->setFont(Studio::font(15, Studio::Weight::semibold));
    column->addWidget(heading_);

    explanation_ = new QLabel(switching ? QStringLiteral("The current source stays selected until you switch. Audio "
                                                         "continues uninterrupted.")
                                        : QStringLiteral("Choose a preview below. Recording starts only when you press "
                                                         "Start recording."),
                              this);
    explanation_->setFont(Studio::font(12));
    explanation_->setWordWrap(true);
    column->addWidget(explanation_);

    segments_ = new StudioSegmented({{QString::fromLatin1(windowsTab), QStringLiteral("Windows"), std::nullopt},
                                     {QString::fromLatin1(screensTab), QStringLiteral("Whole screen"), std::nullopt}},
                                    false, this);
    segments_->setAccessibleName(QStringLiteral("Source"));
    // A starting value only: the first showEvent() sets the tab from initialKind_.
    segments_->setSelection(QString::fromLatin1(windowsTab));
    connect(segments_, &StudioSegmented::selectionWritten, this,
            [this](const QVariant& tab) { setShowsWindows(tab.toString() == QLatin1String(windowsTab)); });
    column->addWidget(segments_);

    auto* searchRow = new QHBoxLayout();
    searchRow->setSpacing(8);
    search_ = new QLineEdit(this);
    search_->setPlaceholderText(QStringLiteral("Search windows or apps"));
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) { setQuery(text); });
    searchRow->addWidget(search_, 1);
    auto* refresh = new PointerButton(this);
    refresh->setIcon(QIcon(symbolPixmap(QStringLiteral("arrow.clockwise"), 16, Studio::Weight::regular,
                                        DadezStyle::ink.resolve(this), devicePixelRatioF())));
    refresh->setToolTip(QStringLiteral("Refresh available windows"));
    refresh->setAccessibleName(QStringLiteral("Refresh available windows"));
    connect(refresh, &QAbstractButton::clicked, catalog_, &ScreenSourceCatalog::refresh);
    refresh_ = refresh;
    searchRow->addWidget(refresh_);
    column->addLayout(searchRow);

    card_ = new Card(DadezTheme::card, 10, this);
    auto* cardLayout = new QVBoxLayout(card_);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    pages_ = new QStackedWidget(card_);
    cardLayout->addWidget(pages_);

    auto* permission = new QWidget(pages_);
    auto* permissionLayout = new QVBoxLayout(permission);
    permissionLayout->setSpacing(12);
    permissionLayout->addStretch();
    permissionText_ = new QLabel(QStringLiteral("Allow screen recording to see available windows."), permission);
    permissionText_->setAlignment(Qt::AlignCenter);
    permissionLayout->addWidget(permissionText_);
    auto* allow = new DadezPrimaryButton(QStringLiteral("Allow access"), permission);
    connect(allow, &QAbstractButton::clicked, this, &ScreenSourceChooserView::requestAccess);
    allow_ = allow;
    permissionLayout->addWidget(allow_, 0, Qt::AlignHCenter);
    permissionLayout->addStretch();
    // This page has to be added first, because render() reaches it as index 0 and the others by
    // pointer.
    pages_->addWidget(permission);

    loadingText_ = new QLabel(QStringLiteral("Loading windows…"), pages_);
    loadingText_->setAlignment(Qt::AlignCenter);
    pages_->addWidget(loadingText_);

    message_ = new QLabel(pages_);
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    pages_->addWidget(message_);

    scroll_ = new QScrollArea(pages_);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The bar is always there so that the width left for tiles does not change with their number;
    // rebuildTiles() subtracts a fixed amount for it.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    // Made without a parent because setWidget() below hands it to the scroll area, which then owns
    // it.
    grid_ = new QWidget();
    gridLayout_ = new QGridLayout(grid_);
    gridLayout_->setContentsMargins(12, 12, 12, 12);
    gridLayout_->setSpacing(gridSpacing);
    gridLayout_->setAlignment(Qt::AlignTop);
    scroll_->setWidget(grid_);
    // The card shows through (setting the widget turned its filling on).
    grid_->setAutoFillBackground(false);
    pages_->addWidget(scroll_);
    column->addWidget(card_, 1);

    auto* bottom = new QHBoxLayout();
    auto* cancel = new PointerButton(QStringLiteral("Cancel"), this);
    // Reports no choice and closes nothing itself: hiding the dialog is up to whoever supplied the
    // completion.
    connect(cancel, &QAbstractButton::clicked, this, [this] {
        if (completion_) completion_(std::nullopt);
    });
    cancel_ = cancel;
    bottom->addWidget(cancel_);
    bottom->addStretch();
    auto* primary = new DadezPrimaryButton(
        switching ? QStringLiteral("Switch source") : QStringLiteral("Use selected source"), this);
    connect(primary, &QAbstractButton::clicked, this, [this] { choose(); });
    primary_ = primary;
    bottom->addWidget(primary_);
    column->addLayout(bottom);

    // The default key acts as the primary button while it is enabled; the
    // cancel key is the dialog's own.
    for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] {
            if (primary_->isEnabled()) choose();
        });
    }

    // The single link from the catalogue to the view: a new listing, an error or a still that
    // arrived all lead to render(), which reads the catalogue's current state.
    connect(catalog_, &ScreenSourceCatalog::changed, this, [this] { render(); });
    // Access granted in the desktop's settings shows once the user is back.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        // Limited to the state without permission, so returning to the application does not
        // otherwise reload the list under the user.
        if (state == Qt::ApplicationActive && catalog_->needsPermission()) catalog_->refresh();
    });
    // Has to stay last, since render() uses the pages, the refresh button and the primary button
    // created above.
    render();
}

// The first query starts when the view is shown, not when it is built. Later shows return early
// and leave the tab, the selection and the listing as they were.
void ScreenSourceChooserView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (shownOnce_) return;
    shownOnce_ = true;
    // Any kind other than display opens on the windows tab.
    showWindows_ = initialKind_ != ScreenSourceKind::display;
    segments_->setSelection(QString::fromLatin1(showWindows_ ? windowsTab : screensTab));
    catalog_->refresh();
}

void ScreenSourceChooserView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), DadezTheme::canvas.resolve(this));
}

void ScreenSourceChooserView::requestAccess() {
    // The disabled button doubles as the mark of a request under way, so a second call during it
    // does nothing.
    if (!allow_->isEnabled()) return;
    // Asking reads the sound server and may start the sound settings: off
    // the UI thread, the button disabled until the answer is in.
    allow_->setEnabled(false);
    auto ask = accessRequest_ ? accessRequest_ : std::function<void()>([] {
        MeetingAudioPermissionHelp::request(Permissions::Kind::systemAudio);
    });
    // The outcome is not looked at: whether the request worked or failed, the button comes back
    // and the refresh asks for the access state anew.
    runOffUi(this, std::move(ask), [this](Outcome<void>) {
        allow_->setEnabled(true);
        catalog_->refresh();
    });
}

// Keeps the catalogue's order. The search text may match either the name or the detail, ignoring
// case: "mail" finds a window named "Inbox" whose detail is "Mail". An empty text lets everything
// of the current tab through.
std::vector<ScreenSourceChoice> ScreenSourceChooserView::visibleChoices() const {
    std::vector<ScreenSourceChoice> out;
    for (const auto& c : catalog_->choices()) {
        if (c.isWindow() != showWindows_) continue;
        if (!query_.isEmpty() && !qs(c.name).contains(query_, Qt::CaseInsensitive) &&
            !qs(c.detail).contains(query_, Qt::CaseInsensitive)) {
            continue;
        }
        out.push_back(c);
    }
    return out;
}

// Only the id is remembered, and it is resolved against what is visible now. A source hidden by
// the search or gone after a refresh counts as not selected, yet it is selected again if it
// reappears, because selectedID_ is not cleared.
std::optional<ScreenSourceChoice> ScreenSourceChooserView::selected() const {
    if (!selectedID_) return std::nullopt;
    for (auto& c : visibleChoices()) {
        if (c.id == *selectedID_) return c;
    }
    return std::nullopt;
}

void ScreenSourceChooserView::setShowsWindows(bool windows) {
    if (windows != showWindows_) {
        showWindows_ = windows;
        // A selection from the other tab would be invisible here, so changing tabs drops it;
        // asking for the current tab again keeps it.
        selectedID_.reset();
    }
    // Also brings the control into line when the tab was changed from code and not by a click on
    // it.
    segments_->setSelection(QString::fromLatin1(showWindows_ ? windowsTab : screensTab));
    render();
}

void ScreenSourceChooserView::setQuery(const QString& query) {
    query_ = query;
    // setText() emits textChanged, which calls this method again; the comparison ends that second
    // call, as the texts are then equal.
    if (search_->text() != query) search_->setText(query);
    render();
}

void ScreenSourceChooserView::select(const std::string& id) {
    selectedID_ = id;
    render();
}

// Looks the selection up again when pressed, so a source that has vanished in the meantime gives
// no answer and the chooser stays open.
void ScreenSourceChooserView::choose() {
    const auto choice = selected();
    if (choice && completion_) completion_(choice);
}

// Gives the text of the page on show, and an empty string while the tiles are visible. Any page
// not tested for here is the permission page.
QString ScreenSourceChooserView::contentMessage() const {
    if (pages_->currentWidget() == scroll_) return {};
    if (pages_->currentWidget() == loadingText_) return loadingText_->text();
    if (pages_->currentWidget() == message_) return message_->text();
    return permissionText_->text();
}

std::vector<QAbstractButton*> ScreenSourceChooserView::tiles() const {
    std::vector<QAbstractButton*> out;
    for (int i = 0; i < gridLayout_->count(); ++i) {
        // The cast is what lets render() treat every returned button as a SourceTile with a plain
        // static_cast.
        if (auto* tile = dynamic_cast<SourceTile*>(gridLayout_->itemAt(i)->widget())) out.push_back(tile);
    }
    return out;
}

void ScreenSourceChooserView::rebuildTiles(const std::vector<ScreenSourceChoice>& choices) {
    // takeAt() removes the layout item without deleting it or its widget, so both are deleted
    // here. Deleting a tile cancels its request for a still.
    while (QLayoutItem* item = gridLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const int usable = width() - 48 - 24 - 16;  // margins, grid margins, scroll bar
    // n columns need n - 1 gaps, so one gap is added before dividing. At a width of 740, usable is
    // 652 and (652 + 12) / 217 gives 3 columns. The lower bound of 1 protects the division and
    // remainder below.
    const int columns = std::max(1, (usable + gridSpacing) / (tileMinWidth + gridSpacing));
    int index = 0;
    for (const auto& choice : choices) {
        auto* tile = new SourceTile(choice, catalog_, grid_);
        connect(tile, &QAbstractButton::clicked, this, [this, id = choice.id] { select(id); });
        // Fills row by row: with 3 columns, index 4 lands in row 1, column 1, counting from 0.
        gridLayout_->addWidget(tile, index / columns, index % columns);
        ++index;
    }
    tileIds_.clear();
    for (const auto& c : choices) tileIds_.push_back(c.id);
    // New tiles have just asked for their stills, so the generation is noted to stop render() from
    // making them ask again.
    tileGeneration_ = catalog_->generation();
}

void ScreenSourceChooserView::render() {
    refresh_->setEnabled(!catalog_->loading());
    const auto visible = visibleChoices();
    // The order decides which state wins: missing permission hides everything else, loading hides
    // an earlier error and old tiles, and an error hides the list. Only with none of these does it
    // matter whether anything is visible.
    if (catalog_->needsPermission()) {
        pages_->setCurrentIndex(0);
    } else if (catalog_->loading()) {
        pages_->setCurrentWidget(loadingText_);
    } else if (catalog_->error()) {
        message_->setText(qs(*catalog_->error()));
        // The same label serves errors and empty lists, so both branches set its colour; otherwise
        // the colour of the previous message would remain.
        QPalette palette = message_->palette();
        palette.setColor(QPalette::WindowText, DadezTheme::amber.resolve(this));
        message_->setPalette(palette);
        pages_->setCurrentWidget(message_);
    } else if (!visible.empty()) {
        pages_->setCurrentWidget(scroll_);
    } else {
        message_->setText(query_.isEmpty()
                              ? QStringLiteral("No windows available. Open or restore a window, then refresh.")
                              : QStringLiteral("No matching sources."));
        QPalette palette = message_->palette();
        palette.setColor(QPalette::WindowText, DadezStyle::inkDim.resolve(this));
        message_->setPalette(palette);
        pages_->setCurrentWidget(message_);
    }

    std::vector<std::string> ids;
    for (const auto& c : visible) ids.push_back(c.id);
    const bool showTiles = pages_->currentWidget() == scroll_;
    if (!showTiles) {
        // Tiles are removed when the grid is not on show, which cancels their stills. It also
        // empties tileIds_, so the next listing builds new ones even if its ids are the same.
        if (!tileIds_.empty()) rebuildTiles({});
    } else if (ids != tileIds_) {
        rebuildTiles(visible);
    } else if (tileGeneration_ != catalog_->generation()) {
        // A new generation: every tile asks for its still again.
        tileGeneration_ = catalog_->generation();
        for (auto* tile : tiles()) static_cast<SourceTile*>(tile)->reload();
    }
    const auto chosen = selected();
    for (auto* button : tiles()) {
        auto* tile = static_cast<SourceTile*>(button);
        tile->setSelected(chosen && tile->choice().id == chosen->id);
        // Repainted even when the selection did not change, because a still may have arrived since
        // the last paint.
        tile->QWidget::update();
    }
    // During a refresh the old choices may still be listed, so a selection alone is not enough to
    // enable the button.
    primary_->setEnabled(chosen.has_value() && !catalog_->loading());
}

// ---------------------------------------------------------------- the controller

ScreenSourceChooserController::ScreenSourceChooserController(
    ScreenSourceKind kind, bool switching, std::function<void(std::optional<ScreenSourceChoice>)> completion,
    ScreenSourceCatalog::Services services, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint),
      completion_(std::move(completion)) {
    setWindowTitle(QString::fromLatin1(title));
    // The dialog is the parent, so the catalogue lives as long as the view that holds a plain
    // pointer to it.
    catalog_ = new ScreenSourceCatalog(std::move(services), this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new ScreenSourceChooserView(
        catalog_, kind, switching, [this](std::optional<ScreenSourceChoice> result) { finish(std::move(result)); },
        this);
    layout->addWidget(view_);
    setFixedSize(740, 590);
}

void ScreenSourceChooserController::present() {
    // An empty completion means the chooser has already answered; such a dialog is not shown
    // again.
    if (!completion_) return;
    if (isSheet() && isVisible()) {
        // The host window comes forward first and the dialog after it, so that the dialog ends on
        // top with the keyboard.
        parentWidget()->window()->raise();
        parentWidget()->window()->activateWindow();
        raise();
        activateWindow();
        return;
    }
    if (isVisible()) {
        raise();
        activateWindow();
        return;
    }
    // The first ordinary, visible window without a sheet of its own hosts
    // the chooser as a sheet.
    QWidget* host = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w == this || !w->isVisible()) continue;
        const Qt::WindowType type = w->windowType();
        if (type != Qt::Window) continue;  // panels, dialogs, tool windows and pop-ups cannot host it
        bool hasSheet = false;
        for (QWidget* other : QApplication::topLevelWidgets()) {
            // A window counts as occupied when another visible top-level window has it as parent
            // and is modal to it.
            if (other != this && other->isVisible() && other->parentWidget() == w &&
                other->windowModality() == Qt::WindowModal) {
                hasSheet = true;
            }
        }
        if (hasSheet) continue;
        host = w;
        break;
    }
    if (host) {
        // setParent() with a parent alone would clear the window flags and embed the dialog in the
        // host, so the flags are passed along. It also hides the widget, which is why show()
        // follows.
        setParent(host, windowFlags());
        // Set before show(), because Qt applies a change of modality only when the window is next
        // shown.
        setWindowModality(Qt::WindowModal);
        // Centres over the host: one of 1000 x 800 at (100, 100) has its centre at (599, 499),
        // which puts the 740 x 590 dialog at (229, 204).
        move(host->geometry().center() - QPoint(width() / 2, height() / 2));
    } else {
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (screen) move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    }
    show();
    raise();
    activateWindow();
}

void ScreenSourceChooserController::cancel() { finish(std::nullopt); }

// QDialog calls this for Escape. The base version would hide the dialog without telling the
// completion.
void ScreenSourceChooserController::reject() { finish(std::nullopt); }

void ScreenSourceChooserController::closeEvent(QCloseEvent* event) {
    finish(std::nullopt);
    event->accept();
}

// The one way out, reached from the buttons, Escape, the window's close button and cancel().
// Whichever comes first gives the answer, and the later ones return at the first line.
void ScreenSourceChooserController::finish(std::optional<ScreenSourceChoice> result) {
    if (!completion_) return;
    // Taken out of the member before anything else happens, so a call that comes back here during
    // hide() or the completion finds it empty. The explicit null is needed because a moved-from
    // std::function has no guaranteed state.
    auto completion = std::move(completion_);
    completion_ = nullptr;
    catalog_->cancel();
    // Hidden first: a window hidden while modal leaves the list of modal
    // windows and unblocks its host; one made non-modal while still shown
    // would stay in that list, and the host would ignore every click and key.
    hide();
    if (isSheet()) setWindowModality(Qt::NonModal);
    // Comes last because the receiver may open other windows or let go of the chooser; the dialog
    // is hidden and the catalogue stopped by then, and no member is used afterwards.
    completion(std::move(result));
}

// ---------------------------------------------------------------- for the recorder

namespace {

// Owns a dialog created without a parent and translates its answer: of the choice, only id, name
// and target go on to the recorder, so the icon and the detail stay behind.
class ChooserWindow : public SourceChooser {
public:
    ChooserWindow(ScreenSourceKind kind, bool switching,
                  std::function<void(std::optional<ChosenScreenSource>)> completion) {
        controller_ = new ScreenSourceChooserController(
            kind, switching, [completion = std::move(completion)](std::optional<ScreenSourceChoice> choice) {
                if (!choice) return completion(std::nullopt);
                completion(ChosenScreenSource{choice->id, choice->name, choice->target});
            });
    }
    ~ChooserWindow() override {
        // Deletion is deferred because this destructor may run inside the completion, while the
        // dialog's finish() is still on the stack.
        if (controller_) controller_->deleteLater();
    }
    void present() override {
        if (controller_) controller_->present();
    }
    void cancel() override {
        if (controller_) controller_->cancel();
    }

private:
    // present() may make the dialog a child of a host window, which deletes it when the host is
    // destroyed. QPointer then reads as null and the methods above do nothing.
    QPointer<ScreenSourceChooserController> controller_;
};

}  // namespace

SourceChooserFactory makeSourceChooserFactory() {
    return
        [](ScreenSourceKind kind, bool switching, std::function<void(std::optional<ChosenScreenSource>)> completion) {
            return std::make_unique<ChooserWindow>(kind, switching, std::move(completion));
        };
}

std::unique_ptr<ScreenRecorder> makeScreenRecorder() {
    ScreenRecorder::Dependencies deps;
    deps.chooser = makeSourceChooserFactory();
    // Wraps the UI queue as a plain function, so the recorder can send work to the UI thread
    // without depending on the toolkit.
    deps.toMain = [](std::function<void()> task) { postToUi(std::move(task)); };
    return std::make_unique<ScreenRecorder>(std::move(deps));
}

}  // namespace vd::app
