/*
 * Shows a library's screenshots as a page of clickable tiles and keeps the page in step with the
 * list. ScreenshotLibraryView observes the items; a change reaches showItems, which reuses tiles
 * by ID, creates or drops others and hands the result to AdaptiveTileGrid for placing. A tile
 * doesn't know the library: it reports clicks, keys and pointer moves through its Actions, and the
 * view answers by calling setHovered and setCopied on it. The view holds one hovered ID and one
 * copied ID, so that lighting a tile or giving it the badge takes that mark from the tile before
 * it.
 */
#include "app/ScreenshotMarkup/view/ScreenshotLibraryView.hpp"

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/DesignSystem/Accessible.hpp"
#include "app/DesignSystem/Paint.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "app/DesignSystem/StudioSurface.hpp"
#include "app/DesignSystem/Symbols.hpp"
#include "app/DesignSystem/TokenLabel.hpp"
#include "app/DesignSystem/TokenSymbol.hpp"

namespace vd::app::shots {

QString libraryDetailText(const ScreenshotItem& item) {
    // Markups win over the size. The size is cut, not rounded, to whole points: 1512.8 × 982 reads
    // "1512 × 982".
    if (item.markupCount > 0) {
        return QStringLiteral("%1 markup%2").arg(item.markupCount).arg(item.markupCount == 1 ? "" : "s");
    }
    return QStringLiteral("%1 × %2")
        .arg(static_cast<long long>(std::trunc(item.pointSize.width)))
        .arg(static_cast<long long>(std::trunc(item.pointSize.height)));
}

QString libraryAgeText(Clock::time_point takenAt, Clock::time_point now) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - takenAt).count();
    // A takenAt later than now gives a negative count, which also ends here.
    if (seconds < 60) return QStringLiteral("Just now");
    struct Unit {
        long long seconds;
        const char* name;
    };
    // Largest unit first, since the loop stops at the first one that fits at least once. Counts
    // are cut down: 5400 seconds are "1 hour ago", 10 days "1 week ago", and 364 days "12 months
    // ago", as a month counts as 30 days and a year as 365.
    static constexpr Unit units[] = {{365LL * 86400, "year"}, {30LL * 86400, "month"}, {7LL * 86400, "week"},
                                     {86400, "day"},          {3600, "hour"},          {60, "minute"}};
    for (const Unit& unit : units) {
        const long long n = seconds / unit.seconds;
        if (n >= 1) return QStringLiteral("%1 %2%3 ago").arg(n).arg(unit.name).arg(n == 1 ? "" : "s");
    }
    return QStringLiteral("Just now");
}

// The grid of tiles: as many columns as fit at kMinColumn or more, each as
// wide as an equal share of the width up to kMaxColumn, from the leading
// edge; laid out again by Qt whenever its width changes.
class AdaptiveTileGrid : public QLayout {
public:
    static constexpr int kMinColumn = 260;
    static constexpr int kMaxColumn = 420;
    static constexpr int kGap = 14;
    static constexpr int kTileHeight = ScreenshotTile::kPictureHeight + ScreenshotTile::kCaptionHeight;

    explicit AdaptiveTileGrid(QWidget* parent) : QLayout(parent) { setContentsMargins(0, 0, 0, 0); }
    ~AdaptiveTileGrid() override {
        // Deletes the layout items alone; a QWidgetItem doesn't own its widget, so the tiles live
        // on with their parent.
        for (QLayoutItem* item : items_) delete item;
    }

    // n columns need n * 260 + (n - 1) * 14 px, so adding one gap to the width makes this a plain
    // division by 274. A width of 533 gives 547 / 274 = 1 column, 534 gives 548 / 274 = 2. At
    // least 1 even for a width of 0, because callers divide by the result.
    static int columnsFor(int width) { return std::max(1, (width + kGap) / (kMinColumn + kGap)); }
    static int columnWidthFor(int width) {
        const int columns = columnsFor(width);
        // At 1000 px there are 3 columns of (1000 - 28) / 3 = 324 px. The upper bound matters with
        // a single column, from 421 to 533 px wide; two columns reach 396 px at most before a
        // third one fits. The lower bound keeps a negative width out.
        return std::clamp((width - (columns - 1) * kGap) / columns, 0, kMaxColumn);
    }
    // Reads the rectangle of the last setGeometry, so it tells the layout as it stands, not one
    // still pending.
    int columns() const { return columnsFor(geometry().width()); }

    // The tiles in this order, the layout's own; tiles no longer listed are
    // left to their owner.
    void setTiles(const std::vector<ScreenshotTile*>& tiles) {
        std::vector<QLayoutItem*> next;
        next.reserve(tiles.size());
        for (ScreenshotTile* tile : tiles) {
            // An item already held for this tile moves over to the new list, and leaving items_
            // marks it as still wanted. What remains in items_ after the loop belongs to tiles no
            // longer listed.
            auto found =
                std::find_if(items_.begin(), items_.end(), [tile](QLayoutItem* i) { return i->widget() == tile; });
            if (found != items_.end()) {
                next.push_back(*found);
                items_.erase(found);
            } else {
                // Makes the tile a child of the widget this layout sits on, which also gives a
                // tile created without a parent its owner.
                addChildWidget(tile);
                next.push_back(new QWidgetItem(tile));
            }
        }
        for (QLayoutItem* gone : items_) delete gone;
        items_ = std::move(next);
        // Drops Qt's cached sizes, as the number of rows may have changed with the tiles.
        invalidate();
    }

    void addItem(QLayoutItem* item) override { items_.push_back(item); }
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override {
        return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
    }
    // The item leaves the layout and the caller owns it from then on. Returning null past the end
    // is how Qt's own loops over a layout know when to stop.
    QLayoutItem* takeAt(int index) override {
        if (index < 0 || index >= count()) return nullptr;
        QLayoutItem* item = items_[static_cast<std::size_t>(index)];
        items_.erase(items_.begin() + index);
        return item;
    }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        // Division rounded up: 7 tiles in 3 columns are (7 + 2) / 3 = 3 rows, so 3 * 222 + 2 * 14
        // = 694 px. With no tiles there are 0 rows, and the check below keeps the gap term from
        // going negative.
        const int rows = (count() + columnsFor(width) - 1) / columnsFor(width);
        return rows == 0 ? 0 : rows * kTileHeight + (rows - 1) * kGap;
    }
    QSize sizeHint() const override { return {kMinColumn, heightForWidth(kMinColumn)}; }
    // One row: the height at a width is heightForWidth's. Held to the
    // height of one column, the page scrolled (and showed its bar) over
    // empty room whenever the tiles fitted in fewer rows.
    QSize minimumSize() const override { return {kMinColumn, count() == 0 ? 0 : kTileHeight}; }

    void setGeometry(const QRect& rect) override {
        // The base class stores the rectangle that geometry(), and through it columns(), reads
        // later.
        QLayout::setGeometry(rect);
        const int columns = columnsFor(rect.width());
        const int width = columnWidthFor(rect.width());
        for (int i = 0; i < count(); ++i) {
            // Fills row by row. With 3 columns of 324 px, tile 4 lands in column 1 of row 1, which
            // is 338 px right of and 236 px below the corner.
            const int column = i % columns, row = i / columns;
            items_[static_cast<std::size_t>(i)]->setGeometry(QRect(
                rect.left() + column * (width + kGap), rect.top() + row * (kTileHeight + kGap), width, kTileHeight));
        }
    }

private:
    std::vector<QLayoutItem*> items_;
};

namespace {

// The name a screen reader speaks, such as "Screenshot, 5 minutes ago, 3 markups". Both parts go
// in through one arg call, so their text isn't searched for placeholders.
QString tileName(const ScreenshotItem& item) {
    return QStringLiteral("Screenshot, %1, %2")
        .arg(libraryAgeText(item.takenAt, Clock::now()), libraryDetailText(item));
}

}  // namespace

ScreenshotTile::ScreenshotTile(const ScreenshotItem& item, Actions actions, QWidget* parent)
    : QWidget(parent), item_(item), actions_(std::move(actions)) {
    setFixedHeight(kPictureHeight + kCaptionHeight);
    setCursor(Qt::PointingHandCursor);
    paint::markOwnsCursor(this);
    setToolTip(QStringLiteral("Copy to clipboard"));
    // The keyboard reaches a tile by Tab (a click copies, it takes no focus):
    // Return or Space copies, and its buttons show while it is on the tile.
    setFocusPolicy(Qt::TabFocus);
    // Gives assistive technology a button whose press does the same as a click on the tile.
    setAccessibleFace(this, {QAccessible::Button, [this] {
                                 if (actions_.copy) actions_.copy();
                             }});
    setAccessibleDescription(QStringLiteral("Copy to clipboard"));

    auto* bar = new QHBoxLayout(this);
    // The picture is painted, not a widget, so the top margin keeps the caption row out of its 170
    // px and leaves it the 52 px below.
    bar->setContentsMargins(12, kPictureHeight, 12, 0);
    bar->setSpacing(8);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    age_ = new TokenLabel(QString(), Studio::font(13, Studio::Weight::medium), Studio::ink, this);
    detail_ = new TokenLabel(QString(), Studio::font(12), Studio::muted, this);
    age_->setElided(true);
    detail_->setElided(true);
    texts->addWidget(age_);
    texts->addWidget(detail_);
    bar->addLayout(texts, 1);
    bar->addSpacing(4);
    markUp_ = new StudioButton(StudioButton::Kind::outline, 28, QStringLiteral("Mark up"), this);
    markUp_->setSymbol(QStringLiteral("pencil.tip.crop.circle"));
    connect(markUp_, &QAbstractButton::clicked, this, [this] {
        if (actions_.edit) actions_.edit();
    });
    delete_ = new StudioButton(StudioButton::Kind::outline, 28, QString(), this);
    delete_->setSymbol(QStringLiteral("trash"));
    delete_->setToolTip(QStringLiteral("Delete this screenshot"));
    delete_->setAccessibleName(QStringLiteral("Delete this screenshot"));
    connect(delete_, &QAbstractButton::clicked, this, [this] {
        if (actions_.remove) actions_.remove();
    });
    // Both buttons exist before either gets the filter, because eventFilter calls placeButtons,
    // which touches the two of them.
    for (StudioButton* b : {markUp_, delete_}) {
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        b->installEventFilter(this);
        bar->addWidget(b);
    }
    // Has to follow the creation of the labels, which setItem fills in; placeButtons likewise
    // needs the buttons.
    setItem(item);
    placeButtons();
}

// Takes over a changed entry of the shot. The age is worked out at the moment of this call and
// kept as text; hover and badge stay as they were.
void ScreenshotTile::setItem(const ScreenshotItem& item) {
    item_ = item;
    age_->setText(libraryAgeText(item.takenAt, Clock::now()));
    detail_->setText(libraryDetailText(item));
    setAccessibleName(tileName(item));
    update();
}

void ScreenshotTile::setHovered(bool hovered) {
    if (hovered_ == hovered) return;
    hovered_ = hovered;
    placeButtons();
    update();
}

void ScreenshotTile::setCopied(bool copied) {
    if (copied_ == copied) return;
    copied_ = copied;
    update();
}

bool ScreenshotTile::showsButtons() const {
    const QWidget* focus = QApplication::focusWidget();
    // Focus on a child counts too, or tabbing from the tile to "Mark up" would hide the very
    // button being reached. No widget may have the focus at all, hence the null check.
    return hovered_ || (focus && (focus == this || isAncestorOf(focus)));
}

void ScreenshotTile::placeButtons() {
    const bool shown = showsButtons();
    markUp_->setVisible(shown);
    delete_->setVisible(shown);
}

// Reports the pointer without lighting the tile; the owner decides and calls setHovered. Moving on
// to one of the tile's buttons sends no leave event here, since Qt treats the child as still
// inside its parent.
void ScreenshotTile::enterEvent(QEnterEvent*) {
    if (actions_.hovered) actions_.hovered(true);
}

void ScreenshotTile::leaveEvent(QEvent*) {
    if (actions_.hovered) actions_.hovered(false);
}

void ScreenshotTile::mouseReleaseEvent(QMouseEvent* e) {
    // The release must fall inside the tile, so a press that is dragged off it before letting go
    // copies nothing.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && actions_.copy) actions_.copy();
}

void ScreenshotTile::keyPressEvent(QKeyEvent* e) {
    switch (e->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            if (actions_.copy) actions_.copy();
            return;
        // The base class ignores the key, which lets it travel on to the parent widgets.
        default: QWidget::keyPressEvent(e);
    }
}

// Watches the two buttons, whose focus events don't reach the tile's own focusInEvent and
// focusOutEvent. The event itself is passed on untouched.
bool ScreenshotTile::eventFilter(QObject* watched, QEvent* event) {
    // The focus has moved on by now: a Tab between the tile's own buttons
    // keeps them.
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) placeButtons();
    return QWidget::eventFilter(watched, event);
}

void ScreenshotTile::focusInEvent(QFocusEvent* e) {
    QWidget::focusInEvent(e);
    placeButtons();
    update();
}

void ScreenshotTile::focusOutEvent(QFocusEvent* e) {
    QWidget::focusOutEvent(e);
    placeButtons();
    update();
}

void ScreenshotTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    QPainterPath card;
    card.addRoundedRect(bounds, 14, 14);
    p.fillPath(card, Studio::surface.resolve(this));
    const QRectF picture(0, 0, width(), kPictureHeight);
    p.save();
    // Rounds the top corners of the picture area, which is filled as a plain rectangle. The save
    // and restore around it keep the clip away from the badge and the outlines drawn later.
    p.setClipPath(card);
    p.fillRect(picture, Studio::soft.resolve(this));
    if (!item_.preview.isNull()) {
        // Fits the picture into the area less 8 px a side, keeping its shape; a small one is
        // enlarged. On a 324 px tile the room is 308 × 154, so a 1512 × 982 shot becomes about 237
        // × 154 and is centred at x 43, y 8.
        const QSizeF fitted =
            QSizeF(item_.preview.size()).scaled(picture.adjusted(8, 8, -8, -8).size(), Qt::KeepAspectRatio);
        const QRectF target(picture.center().x() - fitted.width() / 2, picture.center().y() - fitted.height() / 2,
                            fitted.width(), fitted.height());
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, item_.preview);
    }
    p.restore();
    if (copied_) {
        const QString text = QStringLiteral("Copied");
        const QFont font = Studio::font(13, Studio::Weight::semibold);
        const double glyph = 13, gap = 6;
        const double textWidth = paint::textWidth(font, text);
        // Padding, check mark, gap, text, padding: the text's width plus 47 px. The left offsets
        // used below repeat these same terms and must change with them.
        const double w = 14 + glyph + gap + textWidth + 14;
        const QRectF badge(picture.center().x() - w / 2, picture.center().y() - 16, w, 32);
        paint::fillRounded(p, badge, 16, Studio::accentFill.resolve(this));
        drawSymbol(p, QRectF(badge.left() + 14, badge.top(), glyph, badge.height()), QStringLiteral("checkmark"), glyph,
                   Studio::Weight::semibold, Qt::white);
        paint::drawLine(p, QRectF(badge.left() + 14 + glyph + gap, badge.top(), textWidth + 1, badge.height()), text,
                        font, Qt::white);
    }
    paint::strokeInside(p, bounds, 14, Studio::surfaceEdge.resolve(this), 1.0);
    // Drawn last, over the plain edge. Unlike showsButtons, this asks for focus on the tile
    // itself, so the outline goes when the focus moves on to one of its buttons.
    if (hovered_ || hasFocus()) paint::strokeInside(p, bounds, 14, Studio::accent.resolve(this), 1.5);
}

ScreenshotLibraryView::ScreenshotLibraryView(ScreenshotLibrary& library, QWidget* parent)
    : QWidget(parent), library_(library) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    // The content follows the viewport's width, which is what makes the grid choose its columns
    // anew; with no sideways scrolling, the rest goes into height.
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(scroll_);
    auto* content = new QWidget(scroll_);
    content->setAutoFillBackground(false);
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 16);
    stack->setSpacing(14);

    auto* emptyBody = new QWidget;
    auto* emptyColumn = new QVBoxLayout(emptyBody);
    emptyColumn->setContentsMargins(0, 56, 0, 56);
    emptyColumn->setSpacing(12);
    emptyColumn->addWidget(new TokenSymbol(QStringLiteral("photo.on.rectangle"), 34, Studio::faint), 0,
                           Qt::AlignHCenter);
    emptyColumn->addWidget(
        new TokenLabel(QStringLiteral("No screenshots yet"), Studio::font(17, Studio::Weight::semibold), Studio::ink),
        0, Qt::AlignHCenter);
    // The desktop's Print key works from the start; Dadez's own
    // Shift+Super+4 only once the user turns it on in Settings.
    auto* body = tokenLabel(QStringLiteral("Take one with the desktop's Print key and it lands here — your last ten, "
                                           "ready to copy again or mark up."),
                            Studio::font(13.5), Studio::muted, nullptr, true);
    body->setAlignment(Qt::AlignHCenter);
    // As wide as the room allows up to 380 px, centred by the stretches
    // beside it: given an alignment instead, the column would hold it at its
    // narrow preferred width and the height of one line.
    body->setMaximumWidth(380);
    body->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* bodyRow = new QHBoxLayout;
    bodyRow->addStretch(1);
    bodyRow->addWidget(body, 1000);
    bodyRow->addStretch(1);
    emptyColumn->addLayout(bodyRow);
    empty_ = studioCard(emptyBody, 18);
    stack->addWidget(empty_);

    listed_ = new QWidget;
    auto* listedColumn = new QVBoxLayout(listed_);
    listedColumn->setContentsMargins(0, 0, 0, 0);
    listedColumn->setSpacing(14);
    auto* header = new QHBoxLayout;
    header->addWidget(new TokenLabel(QStringLiteral("Click one to copy it again"), Studio::font(13.5), Studio::muted));
    header->addStretch(1);
    deleteAll_ = new StudioButton(StudioButton::Kind::quiet, 28, QStringLiteral("Delete all"));
    deleteAll_->setToolTip(QStringLiteral("Remove these screenshots from Dadez. Your clipboard isn't touched."));
    connect(deleteAll_, &QAbstractButton::clicked, this, [this] { library_.removeAll(); });
    header->addWidget(deleteAll_);
    listedColumn->addLayout(header);
    auto* gridHolder = new QWidget;
    grid_ = new AdaptiveTileGrid(gridHolder);
    listedColumn->addWidget(gridHolder);
    stack->addWidget(listed_);
    // Takes the spare height, so a short list stays at the top rather than being spread over the
    // page.
    stack->addStretch(1);
    scroll_->setWidget(content);
    scroll_->viewport()->setAutoFillBackground(false);

    // Comes last because showItems uses empty_, listed_ and grid_, which have to exist by the
    // first call.
    watch_ = library_.items().observe([this](const std::vector<ScreenshotItem>& items) { showItems(items); });
}

// Asks for the card's own hidden flag rather than isVisible, which would be false whenever the
// page around it isn't on screen.
bool ScreenshotLibraryView::showsEmptyState() const { return !empty_->isHidden(); }

int ScreenshotLibraryView::columnCount() const { return grid_->columns(); }

// Null when the shot has no tile; callers must check, as an ID can outlast its tile.
ScreenshotTile* ScreenshotLibraryView::tileOf(const Uuid& id) const {
    auto found = std::find_if(tiles_.begin(), tiles_.end(), [&](ScreenshotTile* t) { return t->id() == id; });
    return found == tiles_.end() ? nullptr : *found;
}

void ScreenshotLibraryView::showItems(const std::vector<ScreenshotItem>& items) {
    empty_->setVisible(items.empty());
    listed_->setVisible(!items.empty());
    // A shot keeps its tile (with its hover and badge) while it is listed;
    // the tiles of shots gone go with them.
    std::vector<ScreenshotTile*> next;
    next.reserve(items.size());
    for (const ScreenshotItem& item : items) {
        ScreenshotTile* tile = tileOf(item.id);
        if (tile) {
            tile->setItem(item);
        } else {
            // The callbacks hold a copy of the ID, not the item or its position: they outlive this
            // call, and the tile may move.
            const Uuid id = item.id;
            tile = new ScreenshotTile(
                item, {[this, id] { copy(id); },
                       [this, id] {
                           if (library_.onEdit) library_.onEdit(id);
                       },
                       [this, id] { library_.remove(id); }, [this, id](bool entered) { setHovered(id, entered); }});
            // copied_ can name a shot that had no tile when showCopied ran, so a new tile asks
            // whether the badge is its own.
            tile->setCopied(copied_ == id);
        }
        next.push_back(tile);
    }
    for (ScreenshotTile* tile : tiles_) {
        if (std::find(next.begin(), next.end(), tile) != next.end()) continue;
        // Forgets marks that point to a shot no longer listed.
        if (hovered_ == tile->id()) hovered_.reset();
        if (copied_ == tile->id()) copied_.reset();
        // Hidden at once, since the grid no longer places it and it would stay over the others
        // until it is deleted. The deletion waits for the event loop, because this may run inside
        // a click on that tile's own delete button.
        tile->hide();
        tile->deleteLater();
    }
    tiles_ = std::move(next);
    grid_->setTiles(tiles_);
    // Qt hides a widget that is given a visible parent, and layouts skip hidden widgets, so the
    // tiles must be shown before the grid is activated below. While the page is hidden this isn't
    // needed: they appear along with it.
    for (ScreenshotTile* tile : tiles_)
        if (isVisible()) tile->show();
    // The tiles have moved (a delete slides the next shot into its place),
    // and the pointer may rest on one that has not heard of it: light it now
    // that it is in place, and again once the page around it has settled.
    grid_->activate();
    hoverUnderPointer();
    QMetaObject::invokeMethod(this, &ScreenshotLibraryView::hoverUnderPointer, Qt::QueuedConnection);
}

void ScreenshotLibraryView::hoverUnderPointer() {
    // Leaves the hover as it is while a mouse button is held down.
    if (!isVisible() || QApplication::mouseButtons() != Qt::NoButton) return;
    // Qt tells a widget that the pointer came only when the pointer moves.
    QWidget* at = QApplication::widgetAt(QCursor::pos());
    ScreenshotTile* under = nullptr;
    for (ScreenshotTile* tile : tiles_)
        if (at && (at == tile || tile->isAncestorOf(at))) under = tile;
    if (under) {
        setHovered(under->id(), true);
    } else if (hovered_) {
        setHovered(*hovered_, false);
    }
}

// Enter and leave may come in either order. If B is entered before A is left, hovered_ is already
// B, so A's leave doesn't reset it and just turns A off.
void ScreenshotLibraryView::setHovered(const Uuid& id, bool entered) {
    if (entered) {
        if (hovered_ && *hovered_ != id)
            if (ScreenshotTile* before = tileOf(*hovered_)) before->setHovered(false);
        hovered_ = id;
    } else if (hovered_ == id) {
        hovered_.reset();
    }
    if (ScreenshotTile* tile = tileOf(id)) tile->setHovered(entered && hovered_ == id);
}

void ScreenshotLibraryView::copy(const Uuid& id) {
    if (!library_.onCopy) return;
    // The answer may arrive after the view is gone; the guarded pointer is null then and the badge
    // is skipped.
    QPointer<ScreenshotLibraryView> view(this);
    library_.onCopy(id, [view, id](bool copied) {
        if (view && copied) view->showCopied(id);
    });
}

void ScreenshotLibraryView::showCopied(const Uuid& id) {
    if (copied_ && *copied_ != id)
        if (ScreenshotTile* before = tileOf(*copied_)) before->setCopied(false);
    copied_ = id;
    if (ScreenshotTile* tile = tileOf(id)) tile->setCopied(true);
    QPointer<ScreenshotLibraryView> self(this);
    QTimer::singleShot(1300, this, [self, id] {
        // By now the badge may belong to another shot. With A copied at 0 ms and B at 500 ms, A's
        // timer finds B at 1300 ms and does nothing; B's own clears it at 1800 ms.
        if (!self || self->copied_ != id) return;
        self->copied_.reset();
        if (ScreenshotTile* tile = self->tileOf(id)) tile->setCopied(false);
    });
}

}  // namespace vd::app::shots
