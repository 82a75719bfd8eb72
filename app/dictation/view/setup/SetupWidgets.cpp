/*
 * Supplies the building blocks of the setup pages: fonts, legible text colours, small painted
 * widgets, a selectable model row and helpers around it. A ModelRow is built from a catalogue
 * entry and a Look snapshot, and reports clicks, keys and trash presses through callbacks. Rows
 * find one another by object name under a shared parent, which is how the arrow keys move the
 * selection. Those callbacks may rebuild the page they came from, so clearLayout defers widget
 * deletion to the event loop. The dialog and removal helpers both ask ModelCatalog whether a model
 * is whole or partial before choosing their wording or action.
 */
#include "app/dictation/view/setup/SetupWidgets.hpp"

#include <algorithm>
#include <cmath>

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLayout>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/DesignSystem/Accessible.hpp"
#include "app/DesignSystem/Paint.hpp"
#include "app/DesignSystem/Spinner.hpp"
#include "app/DesignSystem/Symbols.hpp"

namespace vd::app::setupui {

QFont systemFont(double size, QFont::Weight weight) {
    // Sizes are the design's points, one logical pixel each, as in the
    // design system's own fonts.
    QFont font;
    // Rounds to the nearest pixel and keeps at least 1, since Qt rejects a pixel size of zero or
    // less: 12.5 becomes 13, and 0.3 would round to 0 but becomes 1.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    font.setWeight(weight);
    return font;
}

namespace {

// Relative luminance by the sRGB formula, from 0 for black to 1 for white. Each channel is made
// linear before weighting. The alpha byte is ignored, so a translucent colour counts as if opaque.
double luminance(std::uint32_t argb) {
    auto channel = [](std::uint32_t value) {
        const double c = static_cast<double>(value & 0xFFu) / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(argb >> 16) + 0.7152 * channel(argb >> 8) + 0.0722 * channel(argb);
}

// Contrast ratio from 1 (equal luminance) to 21; white on black gives 1.05 / 0.05 = 21. Taking the
// larger luminance first makes the argument order irrelevant.
double contrast(std::uint32_t a, std::uint32_t b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

// Picks white or the dark canvas colour as text for a fill, separately for the dark and light
// appearance, so the two halves of the result can differ. The canvas colour is forced opaque.
// White wins a tie; on a black fill it reaches the full 21 and is chosen.
AdaptiveColor legibleOn(AdaptiveColor fill) {
    constexpr std::uint32_t white = 0xFFFFFFFFu;
    const std::uint32_t ink = DadezTheme::canvas.dark | 0xFF000000u;
    auto pick = [&](std::uint32_t background) {
        return contrast(white, background) >= contrast(ink, background) ? white : ink;
    };
    return {pick(fill.dark), pick(fill.light)};
}

QFont designFont(double size, QFont::Weight weight) {
    // Tested from the heaviest down, so a weight between two steps falls to the lower one: Black
    // maps to bold, while Normal and lighter stay regular.
    Studio::Weight named = Studio::Weight::regular;
    if (weight >= QFont::Bold) {
        named = Studio::Weight::bold;
    } else if (weight >= QFont::DemiBold) {
        named = Studio::Weight::semibold;
    } else if (weight >= QFont::Medium) {
        named = Studio::Weight::medium;
    }
    return Studio::font(size, named);
}

SymbolView::SymbolView(const QString& name, double pointSize, AdaptiveColor color, QWidget* parent)
    : QWidget(parent), name_(name), size_(pointSize), color_(color) {
    // The side depends on the point size alone, so it can be fixed here once; setSymbol then needs
    // a repaint but no new layout.
    setFixedSize(sizeHint());
}

void SymbolView::setSymbol(const QString& name, AdaptiveColor color) {
    name_ = name;
    color_ = color;
    update();
}

QSize SymbolView::sizeHint() const {
    // Leaves about 30% of room around the glyph, rounded to a whole pixel: 11 points give 14.3, so
    // a side of 14.
    const int side = static_cast<int>(size_ * 1.3 + 0.5);
    return {side, side};
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    drawSymbol(p, QRectF(rect()), name_, size_, Studio::Weight::regular, color_.resolve(this));
}

// The row belongs to the parent and owns both children. The symbol is aligned to the top so that
// it stays by the first line when the text wraps. Pass textOut to receive the label; null is
// accepted.
QWidget* symbolText(const QString& symbol, const QString& text, double size, QFont::Weight weight, AdaptiveColor color,
                    QWidget* parent, TextLabel** textOut) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(new SymbolView(symbol, size, color, row), 0, Qt::AlignTop);
    auto* label = new TextLabel(text, systemFont(size, weight), color, row);
    label->setWordWrap(true);
    layout->addWidget(label, 1);
    if (textOut) *textOut = label;
    return row;
}

Badge::Badge(const QString& text, AdaptiveColor color, QWidget* parent)
    : TextLabel(text, systemFont(10, QFont::Medium), color, parent) {
    setContentsMargins(5, 1, 5, 1);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The inner block ends the first painter before the label's own painting starts, because two
// painters must not be active on one widget at once. The tint goes first so that the text lies
// over it.
void Badge::paintEvent(QPaintEvent* event) {
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Half the height as radius gives round ends: a badge 16 pixels high gets a radius of 8.
        paint::fillRounded(p, QRectF(rect()), height() / 2.0, color().withAlpha(0.12).resolve(this));
    }
    TextLabel::paintEvent(event);
}

RoundedBox::RoundedBox(double radius, AdaptiveColor fill, std::optional<AdaptiveColor> stroke, QWidget* parent)
    : QWidget(parent), radius_(radius), fill_(fill), stroke_(stroke) {}

void RoundedBox::setColors(AdaptiveColor fill, std::optional<AdaptiveColor> stroke) {
    fill_ = fill;
    stroke_ = stroke;
    update();
}

void RoundedBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    paint::fillRounded(p, r, radius_, fill_.resolve(this));
    if (stroke_) paint::strokeInside(p, r, radius_, stroke_->resolve(this), 1.0);
}

QWidget* spinner(QWidget* parent) {
    auto* s = new Spinner(parent);
    s->setColor(secondary);
    return s;
}

ModelRow::ModelRow(const ModelCatalog::Entry& entry, const Look& look, std::function<void()> onPress,
                   std::function<void()> onTrash, QWidget* parent)
    : RoundedBox(10, look.selected ? look.accent.withAlpha(0.08) : look.idleFill,
                 look.selected ? look.accent.withAlpha(0.5) : look.idleStroke, parent),
      entry_(entry),
      look_(look),
      onPress_(std::move(onPress)) {
    // A screen reader meets it as a radio button, checked when selected,
    // that its press action selects.
    setAccessibleFace(this, {QAccessible::RadioButton, [this] { press(); }, [this] { return selected(); }});
    // sibling() finds rows by this name, so it must come from rowName().
    setObjectName(rowName(entry.id));
    setAccessibleName(QString::fromStdString(entry.name));
    setFocusPolicy(Qt::StrongFocus);
    paint::markOwnsCursor(this);
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(12);
    layout->setAlignment(Qt::AlignTop);

    auto* radio = new SymbolView(look.selected ? "largecircle.fill.circle" : "circle", 15,
                                 look.selected ? look.accent : secondary, this);
    radio->setContentsMargins(0, 1, 0, 0);
    layout->addWidget(radio, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* top = new QHBoxLayout;
    top->setSpacing(6);
    // Captures the look by reference, so it must not outlive this constructor.
    const auto face = [&look](double size, QFont::Weight weight) {
        return look.designFace ? designFont(size, weight) : systemFont(size, weight);
    };
    // The name takes the row's width: beside a stretch a wrapped name would
    // be laid out at the narrow width of its own size hint, in two lines.
    auto* name = new TextLabel(QString::fromStdString(entry.name), face(13, QFont::Medium), Studio::ink, this);
    // With a badge, the name takes no stretch and the stretch added after the badge absorbs the
    // spare width, keeping the badge next to the name.
    top->addWidget(name, look.downloaded ? 0 : 1);
    if (look.downloaded) {
        downloadedBadge_ = new Badge("Downloaded", green, this);
        // Badge sets a system font itself, so the row's chosen face has to be applied afterwards.
        downloadedBadge_->setFont(face(10, QFont::Medium));
        top->addWidget(downloadedBadge_, 0, Qt::AlignVCenter);
        top->addStretch(1);
    }
    texts->addLayout(top);
    texts->addWidget(new TextLabel(QString::fromStdString(entry.blurb), face(11, QFont::Normal), secondary, this));
    layout->addLayout(texts, 1);

    // A model on disk says so twice, "Downloaded" by its name and "On disk"
    // in place of its size, and then either that it is in use or the way
    // to delete it; part of it on disk shows the bytes there (with the way
    // to remove them); a model not on disk shows its download size.
    const bool inUse = look.offersDeletion && look.downloaded && look.inUse;
    // A complete download takes precedence over a byte count, and partialBytes is dereferenced
    // further down only where this is true.
    const bool partial = !look.downloaded && look.partialBytes.has_value();
    QString state = QString::fromStdString(entry.approxSizeLabel());
    if (look.downloaded) {
        state = QStringLiteral("On disk");
    } else if (partial) {
        state = QString::fromStdString("Partly downloaded (" + ModelCatalog::diskSizeLabel(*look.partialBytes) + ")");
    }
    size_ = new TextLabel(state, face(11, QFont::Normal), secondary, this);
    // One line: the name and blurb beside it give way, as "(26 MB)" broken
    // after its number reads badly.
    size_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    layout->addWidget(size_, 0, Qt::AlignTop);
    auto addTrash = [&](const std::string& accessible, const std::string& tip) {
        auto* trash = new QToolButton(this);
        trash->setAutoRaise(true);
        trash->setIcon(QIcon(symbolPixmap("trash", 11, Studio::Weight::regular, secondary.resolve(this), 2.0)));
        trash->setAccessibleName(QString::fromStdString(accessible));
        trash->setToolTip(QString::fromStdString(tip));
        trash->setCursor(Qt::PointingHandCursor);
        // The callback is copied into the handler because the constructor's parameter is gone by
        // the time of a click.
        QObject::connect(trash, &QToolButton::clicked, this, [onTrash] {
            if (onTrash) onTrash();
        });
        trash_ = trash;
        layout->addWidget(trash, 0, Qt::AlignTop);
    };
    // A downloaded model gets either the badge or the trash button, and neither when deletion is
    // not offered. A partial one gets the button if either flag allows it, but not while busy.
    if (look.offersDeletion && look.downloaded) {
        if (inUse) {
            inUseBadge_ = new Badge("In use", secondary, this);
            inUseBadge_->setFont(face(10, QFont::Medium));
            layout->addWidget(inUseBadge_, 0, Qt::AlignTop);
        } else {
            addTrash("Delete " + entry.name, "Delete this model from disk (" + entry.approxSizeLabel() + ")");
        }
    } else if ((look.offersDeletion || look.removesPartial) && partial && !look.busy) {
        // What a stopped or failed download left: hundreds of megabytes
        // that no load can use until the download is resumed.
        addTrash("Delete the partial download of " + entry.name,
                 "Delete this partial download from disk (" + ModelCatalog::diskSizeLabel(*look.partialBytes) + ")");
    }
}

bool ModelRow::showsDownloadedBadge() const { return downloadedBadge_ != nullptr; }
bool ModelRow::showsInUseBadge() const { return inUseBadge_ != nullptr; }
QString ModelRow::sizeText() const { return size_->text(); }

// Lists the words in the order shown, for example "Downloaded", "On disk", "In use". isHidden() is
// asked rather than isVisible() so that the answer also holds before the window has been shown.
QStringList ModelRow::stateWords() const {
    QStringList words;
    if (downloadedBadge_ && !downloadedBadge_->isHidden()) words << QStringLiteral("Downloaded");
    if (!size_->isHidden()) words << size_->text();
    if (inUseBadge_ && !inUseBadge_->isHidden()) words << QStringLiteral("In use");
    return words;
}

void ModelRow::press() {
    if (onPress_) onPress_();
}

// Acts on release, and only inside the row, so dragging off before letting go cancels the press.
void ModelRow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) press();
}

// Searches direct children of the shared parent, so rows placed in separate containers do not find
// each other. Returns null when that model has no row here.
ModelRow* ModelRow::sibling(const std::string& id) const {
    if (!parentWidget()) return nullptr;
    return parentWidget()->findChild<ModelRow*>(rowName(id), Qt::FindDirectChildrenOnly);
}

// Arrows follow the catalogue's order, not the layout's, and select as they move, like a radio
// group. There is no wrapping: Up on the first entry gives index -1 and does nothing. An entry
// without a row stops the move instead of being skipped.
void ModelRow::keyPressEvent(QKeyEvent* event) {
    const auto& rows = ModelCatalog::all();
    const auto at = std::find_if(rows.begin(), rows.end(), [this](const auto& e) { return e.id == entry_.id; });
    auto step = [&](int by) {
        if (at == rows.end()) return;
        const auto index = (at - rows.begin()) + by;
        if (index < 0 || index >= static_cast<std::ptrdiff_t>(rows.size())) return;
        if (ModelRow* next = sibling(rows[static_cast<std::size_t>(index)].id)) {
            // Focus moves before the press, so a callback that asks where the focus is already
            // finds the new row.
            next->setFocus(Qt::TabFocusReason);
            next->press();
        }
    };
    switch (event->key()) {
        case Qt::Key_Space:
        case Qt::Key_Select: press(); return;
        case Qt::Key_Up:
        case Qt::Key_Left: step(-1); return;
        case Qt::Key_Down:
        case Qt::Key_Right: step(1); return;
        default: RoundedBox::keyPressEvent(event);
    }
}

void ModelRow::paintEvent(QPaintEvent* event) {
    RoundedBox::paintEvent(event);
    if (!hasFocus()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The radius repeats the 10 given to RoundedBox in the constructor; change both together or
    // the focus ring leaves the border.
    paint::strokeInside(p, QRectF(rect()), 10, look_.accent.resolve(this), 2.0);
}

// A focused button inside the scope takes precedence over the fallback, which may be null. If the
// chosen button is disabled or hidden, the result is false and the event is left for the caller; a
// disabled focused button does not hand over to the fallback.
bool pressForReturn(QKeyEvent* event, const QWidget* scope, QAbstractButton* fallback) {
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) return false;
    auto* focused = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
    QAbstractButton* target = focused && scope->isAncestorOf(focused) ? focused : fallback;
    if (!target || !target->isEnabled() || !target->isVisible()) return false;
    target->click();
    event->accept();
    return true;
}

// Builds the question without showing it. The parent must not be null, as its font is read. The
// dialog deletes itself on closing, so the returned pointer and the one in removeOut must not be
// used after that.
QMessageBox* removalDialog(const ModelCatalog::Entry& entry, QWidget* parent, QPushButton** removeOut) {
    const bool partial = !ModelCatalog::isDownloaded(entry.id) && ModelCatalog::isPartlyDownloaded(entry.id);
    auto* dialog = new QMessageBox(parent);
    dialog->setFont(parent->font());
    dialog->setIcon(QMessageBox::Warning);
    QPushButton* remove = nullptr;
    if (partial) {
        // A partial download states the bytes now on disk, whereas a complete one uses the
        // catalogue's approximate size.
        const std::string size = ModelCatalog::diskSizeLabel(ModelCatalog::bytesOnDisk(entry.id));
        dialog->setText(QString::fromStdString("Delete the partial download of " + entry.name + "?"));
        dialog->setInformativeText(
            "Removes the files downloaded so far from this computer. You can download the model again anytime.");
        remove = dialog->addButton(QString::fromStdString("Delete (frees " + size + ")"), QMessageBox::DestructiveRole);
    } else {
        dialog->setText(QString::fromStdString("Delete " + entry.name + "?"));
        dialog->setInformativeText("Removes the downloaded files from this computer. You can re-download it anytime.");
        remove = dialog->addButton(QString::fromStdString("Delete (frees " + entry.approxSizeLabel() + ")"),
                                   QMessageBox::DestructiveRole);
    }
    auto* keep = dialog->addButton("Cancel", QMessageBox::RejectRole);
    // Return and Escape keep the files: deleting takes a deliberate choice.
    dialog->setDefaultButton(keep);
    dialog->setEscapeButton(keep);
    // An auto-default button becomes the default once focused, which would let Return delete the
    // files.
    remove->setAutoDefault(false);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (removeOut) *removeOut = remove;
    return dialog;
}

// For a whole model the catalogue gets the id in use and decides. For a partial one, busy decides
// instead and yields false without touching the disk.
bool removeModelFiles(const std::string& id, const std::string& inUse, bool busy) {
    const bool partial = !ModelCatalog::isDownloaded(id) && ModelCatalog::isPartlyDownloaded(id);
    if (!partial) return ModelCatalog::remove(id, inUse);
    if (busy) return false;
    return ModelCatalog::remove(id, {});
}

QString rowName(const std::string& id) { return QString::fromStdString("row:" + id); }

// Walks up from the focused widget, so focus on a row's trash button counts as being on the row.
// The nearest enclosing row settles the answer; without focus it is false.
bool focusOnModelRow(const QWidget* host) {
    for (const QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget()) {
        if (dynamic_cast<const ModelRow*>(w)) return host->isAncestorOf(w);
    }
    return false;
}

// Empties the layout but keeps it for reuse. takeAt() hands over ownership of each item, hence the
// delete, which does not delete a widget the item merely holds.
void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // The caller may be running inside one of these widgets' handlers.
            w->hide();
            // Detaching at once keeps a discarded row from being found by sibling() while it waits
            // for deletion. Hiding comes first because a widget without a parent counts as a
            // window.
            w->setParent(nullptr);
            w->deleteLater();
        }
        if (QLayout* child = item->layout()) {
            // Widgets in a nested layout are children of the host widget, so deleting that layout
            // alone would leave them on the page. The item is the nested layout itself and is
            // deleted below, once emptied.
            clearLayout(child);
        }
        delete item;
    }
}

}  // namespace vd::app::setupui
