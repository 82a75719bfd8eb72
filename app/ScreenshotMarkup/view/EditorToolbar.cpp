/*
 * Paints the toolbar's widgets by hand and keeps the status area from pushing the rest of the
 * toolbar about. The tool, colour and weight buttons do not flip themselves on a click: their
 * checks are set from outside, and painting only reads isChecked(). StatusSlot has no QLayout, so
 * a changed size of the clipboard status or the pill reaches it as a layout request; it hands the
 * pill its width through fitTo() and places it by the size that results. FlashPill runs its own
 * fades, and leaving_ tells a pill on its way out from one that stays.
 */
#include "app/ScreenshotMarkup/view/EditorToolbar.hpp"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>

#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/Symbols.hpp"
#include "app/ScreenshotMarkup/core/MarkupRenderer.hpp"

namespace vd::app::shots {

namespace {

constexpr double kDisabledOpacity = 0.35;
constexpr int kFadeMs = 150;
constexpr double kPillTextSize = 12;
// Fewer characters than this before the ellipsis read as nothing: the
// check alone says it better.
constexpr int kShortestCut = 4;

// What every button of the toolbar shares: named for assistive tools, the
// help as tooltip, the pointing hand, never the keyboard focus (the keys
// belong to the canvas), and its own fixed size.
void setUpButton(QAbstractButton* b, const QString& name, const QString& help) {
    b->setToolTip(help);
    b->setAccessibleName(name);
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::NoFocus);
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void fillRounded(QPainter& p, const QRectF& r, double radius, const QColor& color) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    p.fillPath(path, color);
}

}  // namespace

// ---- bars

EditorBar::EditorBar(Edge hairline, QWidget* parent) : QWidget(parent), edge_(hairline) {}

void EditorBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Studio::surface.resolve(this));
    // The line lies inside the widget, over the surface: on row 0, or on the last row, which for a
    // bar 56 high is 55.
    const int y = edge_ == Edge::top ? 0 : height() - 1;
    p.fillRect(QRect(0, y, width(), 1), Studio::hairline.resolve(this));
}

// ---- glyph

ToolbarGlyph::ToolbarGlyph(const QString& symbol, const QString& accessibleName, const QString& help, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol) {
    setUpButton(this, accessibleName, help);
    setAttribute(Qt::WA_Hover);
}

void ToolbarGlyph::enterEvent(QEnterEvent* e) {
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(e);
}

void ToolbarGlyph::leaveEvent(QEvent* e) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(e);
}

void ToolbarGlyph::changeEvent(QEvent* e) {
    // paintEvent() picks its opacity and hover background by isEnabled(), so a change of it asks
    // for a repaint.
    if (e->type() == QEvent::EnabledChange) update();
    QAbstractButton::changeEvent(e);
}

void ToolbarGlyph::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Set before anything is drawn, so a checked background fades along with the symbol.
    if (!isEnabled()) p.setOpacity(kDisabledOpacity);
    const QRectF cell(0, 0, 29, 30);
    // A check wins over hovering. hovering_ stays set when the button is disabled under the
    // pointer, so isEnabled() is asked again below.
    const bool selected = isChecked();
    if (selected) {
        fillRounded(p, cell, 8, Studio::accentSoft.resolve(this));
    } else if (hovering_ && isEnabled()) {
        fillRounded(p, cell, 8, Studio::chip.resolve(this));
    }
    const QColor ink = (selected ? Studio::accentInk : Studio::ink2).resolve(this);
    // The highlighter is drawn a little smaller, as a line drawing in a
    // 16-point frame, the way the other tools' outlines read at 13.5.
    const bool highlighter = symbol_ == QLatin1String("highlighter");
    drawSymbol(p, cell, symbol_, highlighter ? 16 : 15, Studio::Weight::semibold, ink);
}

// ---- swatch

ColorSwatch::ColorSwatch(MarkupColor color, QWidget* parent) : QAbstractButton(parent), color_(color) {
    QString name = QString::fromUtf8(rawValue(color).data(), static_cast<qsizetype>(rawValue(color).size()));
    name[0] = name[0].toUpper();
    setUpButton(this, name, name);
    setCheckable(true);
}

// Only the disc of radius 12 takes clicks, not the corners of the 24 × 24 widget. Squared
// distances save the root: (2, 2) gives 100 + 100 = 200, above 144, and misses; (12, 1) gives 121
// and hits.
bool ColorSwatch::hitButton(const QPoint& pos) const {
    const QPointF d = QPointF(pos) - QPointF(12, 12);
    return d.x() * d.x() + d.y() * d.y() <= 12 * 12;
}

void ColorSwatch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF dot(3, 3, 18, 18);
    p.setPen(Qt::NoPen);
    p.setBrush(colorOf(color_));
    p.drawEllipse(dot);
    // White and black get a rim that stands out from the toolbar in both
    // looks: the hairline's was all but lost around black on the dark
    // toolbar and around white on the light one.
    if (color_ == MarkupColor::white || color_ == MarkupColor::black) {
        p.setPen(QPen(Studio::muted.resolve(this), 1));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(dot.adjusted(0.5, 0.5, -0.5, -0.5));
    }
    if (isChecked()) {
        p.setPen(QPen(Studio::accent.resolve(this), 2));
        p.setBrush(Qt::NoBrush);
        // The 2-point pen runs along a radius of 11 and so covers 10 to 12: it ends at the
        // widget's edge and leaves a 1-point gap around the dot, whose radius is 9.
        p.drawEllipse(QRectF(1, 1, 22, 22));
    }
}

// ---- weight

WeightGlyph::WeightGlyph(MarkupWeight weight, QWidget* parent) : QAbstractButton(parent), weight_(weight) {
    static const char* const names[] = {"Thin", "Regular", "Bold"};
    // The weight's value is the index here and in paintEvent(), so the enumerators must run 0, 1,
    // 2 from thin to bold.
    const QString name = QString::fromLatin1(names[static_cast<int>(weight)]);
    setUpButton(this, name, name);
    setCheckable(true);
}

void WeightGlyph::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool selected = isChecked();
    if (selected) fillRounded(p, QRectF(0, 0, 28, 30), 8, Studio::accentSoft.resolve(this));
    static const double heights[] = {2.5, 4, 7};
    const double h = heights[static_cast<int>(weight_)];
    // Centred on the cell's middle, y = 15, with half the height as radius: the boldest, 7 high,
    // runs from 11.5 to 18.5.
    fillRounded(p, QRectF(6, 15 - h / 2, 16, h), h / 2, (selected ? Studio::accentInk : Studio::ink2).resolve(this));
}

// ---- clipboard status

namespace {

constexpr double kStatusIcon = 13;
constexpr int kStatusGap = 5;

QFont statusFont() { return Studio::font(12, Studio::Weight::medium); }

}  // namespace

ClipboardStatus::ClipboardStatus(QWidget* parent) : QWidget(parent) {
    // Set on the widget, so sizeHint() measures with the same font that paintEvent() draws with.
    setFont(statusFont());
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setState(State::current);
}

void ClipboardStatus::setState(State state) {
    state_ = state;
    switch (state) {
        case State::current:
            setToolTip(QStringLiteral("Every edit is copied as you make it — paste it anywhere"));
            break;
        case State::behind:
            setToolTip(
                QStringLiteral("Auto-copy paused so it wouldn't overwrite what you copied — Done copies this"));
            break;
        case State::copying:
            setToolTip(
                QStringLiteral("It's on your clipboard in a moment — then every edit is copied as you make it"));
            break;
    }
    // text() reads state_, which is why that is set first. Its width differs from state to state,
    // so the slot needs a new layout besides the repaint.
    setAccessibleName(text());
    updateGeometry();
    update();
}

QString ClipboardStatus::text() const {
    switch (state_) {
        case State::behind: return QStringLiteral("You copied something else — Done copies this");
        case State::copying: return QStringLiteral("Copying to your clipboard…");
        case State::current: break;
    }
    return QStringLiteral("On your clipboard");
}

QString ClipboardStatus::symbol() const {
    return state_ == State::current ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("clipboard");
}

QSize ClipboardStatus::sizeHint() const {
    const int textWidth = QFontMetrics(font()).horizontalAdvance(text());
    return {static_cast<int>(kStatusIcon) + kStatusGap + textWidth + 2, 24};
}

QSize ClipboardStatus::minimumSizeHint() const { return {static_cast<int>(kStatusIcon) + 2, 24}; }

// There is no cut text in between: one point short of the full hint and only the symbol is drawn.
bool ClipboardStatus::showsText() const { return width() >= sizeHint().width(); }

void ClipboardStatus::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = (state_ == State::behind ? Studio::warnInk : Studio::muted).resolve(this);
    const bool withText = showsText();
    // Text and symbol together, or the symbol alone, sit at the slot's right
    // end, beside the history glyphs.
    const double contentWidth = withText ? sizeHint().width() : minimumSizeHint().width();
    // The hint holds one spare point at each end. With a text 100 wide in a slot of 200,
    // contentWidth is 120 and left is 81: the symbol runs from 81 to 94, the text from 99 to 199.
    const double left = width() - contentWidth + 1;
    drawSymbol(p, QRectF(left, (height() - kStatusIcon) / 2, kStatusIcon, kStatusIcon), symbol(), kStatusIcon,
               Studio::Weight::medium, ink);
    if (!withText) return;
    p.setPen(ink);
    p.drawText(QRectF(left + kStatusIcon + kStatusGap, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

// ---- flash pill

FlashPill::FlashPill(QWidget* parent) : QAbstractButton(parent) {
    pill_ = new StudioPill(QString(), StudioPill::Tone::success, this);
    pill_->setIcon(QStringLiteral("checkmark"));
    pill_->setDot(false);
    pill_->setSize(kPillTextSize);
    // Clicks pass through the drawn pill to this button, which emits clicked().
    pill_->setAttribute(Qt::WA_TransparentForMouseEvents);
    effect_ = new QGraphicsOpacityEffect(this);
    effect_->setOpacity(1.0);
    setGraphicsEffect(effect_);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    hide();
}

// Asks for the width of the whole text even while a cut one is shown; otherwise a pill once cut
// would ask for no more than that and never grow back.
QSize FlashPill::sizeHint() const { return ideal_.isValid() ? ideal_ : pill_->sizeHint(); }

void FlashPill::fitTo(int room) {
    // StatusSlot calls this at each layout, mostly with an unchanged width. A new text does not
    // come this way: showText() calls fit() itself, with the room last given.
    if (room == room_) return;
    room_ = room;
    fit();
}

void FlashPill::fit() {
    pill_->setText(text_);
    ideal_ = pill_->sizeHint();
    if (ideal_.width() > room_) {
        const QFontMetrics metrics(Studio::font(kPillTextSize, Studio::Weight::semibold));
        // What the pill needs besides its text. With an ideal width of 200, a text of 160 and a
        // room of 120, chrome is 40 and the first try has 80 for the text, then 78, 76 and so on
        // until the pill itself fits.
        const int chrome = ideal_.width() - metrics.horizontalAdvance(text_);
        QString cut;
        for (int textRoom = room_ - chrome; textRoom > 0; textRoom -= 2) {
            cut = metrics.elidedText(text_, Qt::ElideRight, textRoom);
            // The size counts the ellipsis too: three letters and the ellipsis make 4 and stay,
            // two make 3 and are dropped.
            if (cut.size() < kShortestCut) {
                cut.clear();
                break;
            }
            pill_->setText(cut);
            if (pill_->sizeHint().width() <= room_) break;
        }
        // Needed where the loop set no text: with no room beyond the chrome, or after a cut too
        // short, the check stands alone.
        pill_->setText(cut);
    }
    const QSize shown = pill_->sizeHint();
    pill_->resize(shown);
    resize(shown);
}

double FlashPill::opacity() const { return isVisible() ? effect_->opacity() : 0.0; }

void FlashPill::showText(const QString& text) {
    // A pill already fading out counts as appearing, so it turns back from the opacity it has
    // reached. On a pill that stays, only the text changes.
    const bool appearing = isHidden() || leaving_;
    leaving_ = false;
    text_ = text;
    fit();
    setAccessibleName(text);
    updateGeometry();
    if (!appearing) return;
    const double from = isHidden() ? 0.0 : effect_->opacity();
    // Set before show(), since the effect may still hold full opacity and the pill would flash up
    // before it fades in.
    effect_->setOpacity(from);
    show();
    fadeTo(1.0)->start(QAbstractAnimation::DeleteWhenStopped);
}

QVariantAnimation* FlashPill::fadeTo(double opacity) {
    // Finished fades delete themselves (DeleteWhenStopped); fade_ is a QPointer, so it reads null
    // then and not a dead object.
    if (fade_) fade_->stop();
    auto* fade = new QVariantAnimation(this);
    fade->setDuration(kFadeMs);
    fade->setEasingCurve(QEasingCurve::OutCubic);
    fade->setStartValue(effect_->opacity());
    fade->setEndValue(opacity);
    connect(fade, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { effect_->setOpacity(v.toDouble()); });
    fade_ = fade;
    return fade;
}

void FlashPill::fadeOut(std::function<void()> done) {
    if (isHidden() || leaving_) {
        // A hidden pill has nothing to fade, so DONE runs at once. During a fade-out the new DONE
        // is dropped and the first one runs.
        if (isHidden() && done) done();
        return;
    }
    leaving_ = true;
    QVariantAnimation* fade = fadeTo(0.0);
    connect(fade, &QVariantAnimation::finished, this, [this, done = std::move(done)] {
        // A new flash that came while this one faded keeps the pill.
        if (!leaving_) return;
        leaving_ = false;
        hide();
        if (done) done();
    });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

// ---- status slot

StatusSlot::StatusSlot(ClipboardStatus* status, FlashPill* pill, QWidget* parent)
    : QWidget(parent), status_(status), pill_(pill) {
    status_->setParent(this);
    // Reparented after the status, so the pill is stacked above it.
    pill_->setParent(this);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize StatusSlot::sizeHint() const {
    // A hidden pill asks for no width, but its height always counts below, so the slot does not
    // grow taller when a flash comes.
    const int pill = pill_->isHidden() ? 0 : pill_->sizeHint().width();
    return {std::max(pill, status_->sizeHint().width()),
            std::max(pill_->sizeHint().height(), status_->sizeHint().height())};
}

QSize StatusSlot::minimumSizeHint() const {
    // The pill is left out, as it can shrink to its check: a long message cannot force the toolbar
    // wider.
    return {status_->minimumSizeHint().width(), sizeHint().height()};
}

bool StatusSlot::event(QEvent* e) {
    // A new flash text or clipboard state asks for a new layout.
    if (e->type() == QEvent::LayoutRequest) {
        layOut();
        updateGeometry();
    } else if (e->type() == QEvent::Resize) {
        layOut();
    }
    return QWidget::event(e);
}

void StatusSlot::layOut() {
    const int h = status_->sizeHint().height();
    status_->setGeometry(0, (height() - h) / 2, width(), h);
    pill_->fitTo(width());
    // Read after fitTo(), which may have resized the pill. A pill 120 wide in a slot of 300 lands
    // at x = 180.
    const QSize pill = pill_->size();
    pill_->move(width() - pill.width(), (height() - pill.height()) / 2);
}

}  // namespace vd::app::shots
