/*
 * Draws the rail, the transport pill and the surface beside them from one RootModel. RootView
 * holds the rail and a scroll area, and replaces the area's widget when the model names another
 * surface; the pill is made anew along with a control panel, or with a library that has a slot for
 * it. The rail, the pill and the root view each reread the model in render() on changed(), while
 * clicks go straight back to the model. The two kinds of rail button share helpers for arrow keys
 * and for deciding, from where the focus was before, whether a focus ring shows.
 */
#include "app/library/Root/view/RootView.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QScrollArea>
#include <algorithm>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

#include "app/DesignSystem/Accessible.hpp"
#include "app/DesignSystem/DadezAppearance.hpp"
#include "app/DesignSystem/DadezTheme.hpp"
#include "app/DesignSystem/Spinner.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/Symbols.hpp"

namespace vd::app::library {
namespace {

// The desktop's standard red, the recording colour.
const QColor kRed(0xFF, 0x3B, 0x30);

// Tells the look by comparing the canvas colour this widget resolves with the dark one, so it
// holds only while the two looks have different canvas colours.
bool darkScheme(const QWidget* widget) {
    return Studio::canvas.resolve(widget) == Studio::canvas.resolve(Appearance::dark);
}

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(alpha);
    return color;
}

// Up and Down move between the rail's buttons; Return and Enter click like
// Space does.
bool railKey(QAbstractButton* button, QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter: button->click(); return true;
        case Qt::Key_Up:
        case Qt::Key_Down: {
            QWidget* rail = button->parentWidget();
            if (!rail) return false;
            // Takes in the profile button as well as the items, since all are direct children of
            // the rail. The list comes in child order, hence the sort by position.
            auto buttons = rail->findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly);
            // In the order the rail shows them, top to bottom.
            std::sort(buttons.begin(), buttons.end(),
                      [](QAbstractButton* a, QAbstractButton* b) { return a->y() < b->y(); });
            const auto at = buttons.indexOf(button);
            const auto next = at + (event->key() == Qt::Key_Down ? 1 : -1);
            // At either end the key is used up and the focus stays: with six buttons, Down on
            // index 5 gives 6 and stops. Returning false would pass the key to QAbstractButton,
            // which has its own handling of arrows.
            if (at < 0 || next < 0 || next >= buttons.size()) return true;
            // The Tab reason makes followFocusIn() count the move as the keyboard's, so the ring
            // follows the arrows.
            buttons[next]->setFocus(Qt::TabFocusReason);
            return true;
        }
        default: return false;
    }
}

// The widget that held the focus until the change now being delivered:
// the application hears of a change only after the widgets have.
QPointer<QWidget>& focusBefore() {
    // A QPointer turns null when its widget is destroyed, so the later visibility test never
    // reaches a dead widget.
    static QPointer<QWidget> before;
    return before;
}

void trackFocus() {
    // The static's initializer runs once, so however many rail buttons call this, the application
    // gets a single connection.
    static const bool tracking = [] {
        auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
        if (!app) return false;
        QObject::connect(app, &QApplication::focusChanged, app, [](QWidget*, QWidget* now) { focusBefore() = now; });
        // The signal reports changes only, so the present holder is read here to have a value
        // before the first one.
        focusBefore() = QApplication::focusWidget();
        return true;
    }();
    (void)tracking;
}

// Whether the rail's focus came by the keyboard, so its ring shows: a
// window handing the focus back as it comes forward (or from a popup)
// leaves it as it was, and a click, had it taken the focus, shows none.
// Nor does the focus Qt hands on, as a Tab press would, when the control
// that held it is hidden or goes away under a click (a page the rail left,
// a card that closed): the wrap brings it to the rail's top, and the user
// pressed no key.
void followFocusIn(bool& keyboard, const QFocusEvent* event) {
    const Qt::FocusReason reason = event->reason();
    if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason) return;
    // Tab from a visible field gives before visible, so the ring shows. If that field has just
    // been hidden, the same reason arrives with before not visible, and the ring stays off.
    const QWidget* before = focusBefore();
    const bool handedOn =
        (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) && before && !before->isVisible();
    // Reasons other than the mouse count as the keyboard, including a focus set by code or by a
    // shortcut.
    keyboard = reason != Qt::MouseFocusReason && !handedOn;
}

// Leaving the window and coming back keeps the ring of a keyboard user.
void followFocusOut(bool& keyboard, const QFocusEvent* event) {
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason) keyboard = false;
}

// Items drawn inside a clickable body let clicks pass to it.
template <typename W>
W* passive(W* widget) {
    // The widget comes back with its own type, so the call can wrap a new expression and still be
    // assigned to a typed member.
    widget->setAttribute(Qt::WA_TransparentForMouseEvents);
    return widget;
}

}  // namespace

// ---- Rail -------------------------------------------------------------------

RailButton::RailButton(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    // Checked shows the page on show; the click opens it, for a screen
    // reader too.
    pressWhenChecked(this);
    // A click opens the page and leaves the keyboard where the user had it;
    // Tab and the arrows reach the rail, and only they show its ring.
    setFocusPolicy(Qt::TabFocus);
    trackFocus();
    // Makes Qt repaint the button as the pointer enters and leaves; paintEvent() reads
    // underMouse() and would otherwise show a stale tile.
    setAttribute(Qt::WA_Hover);
    setFixedSize(sizeHint());
}

QSize RailButton::sizeHint() const { return {44, 44}; }

void RailButton::setItem(const RailItem& item) {
    // An empty accessible name means no item was ever set. Without that test a first item equal to
    // the default one would be skipped and leave the button unnamed.
    if (item == item_ && !accessibleName().isEmpty()) return;
    item_ = item;
    setChecked(item.selected);
    setToolTip(QString::fromStdString(item.title));
    setAccessibleName(QString::fromStdString(railAccessibilityText(item)));
    update();
}

void RailButton::keyPressEvent(QKeyEvent* event) {
    // Keys that railKey() leaves alone, Space among them, keep the base class's behaviour.
    if (!railKey(this, event)) QAbstractButton::keyPressEvent(event);
}

void RailButton::focusInEvent(QFocusEvent* event) {
    followFocusIn(keyboardFocus_, event);
    QAbstractButton::focusInEvent(event);
}

void RailButton::focusOutEvent(QFocusEvent* event) {
    followFocusOut(keyboardFocus_, event);
    QAbstractButton::focusOutEvent(event);
}

// Paints from the back forward: tile, focus ring, symbol, then the dot or badge. Selection is read
// from item_, not from the button's checked state.
void RailButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = darkScheme(this);
    const QRectF tile(0.5, 0.5, 43, 43);
    QColor fill = Qt::transparent;
    if (item_.selected) {
        fill = dark ? QColor(0x1A, 0x1E, 0x2A) : QColor(Qt::white);
        // In the light look a faint copy of the tile, one pixel lower, is laid down first; the
        // white tile then covers all but its lower edge.
        if (!dark) {
            QPainterPath shadow;
            shadow.addRoundedRect(tile.translated(0, 1), 12, 12);
            p.fillPath(shadow, QColor(0, 0, 0, 20));
        }
    } else if (underMouse() || (hasFocus() && keyboardFocus_)) {
        fill = withAlpha(Studio::ink.resolve(this), 0.05);
    }
    QPainterPath path;
    path.addRoundedRect(tile, 12, 12);
    p.fillPath(path, fill);
    if (hasFocus() && keyboardFocus_) {
        p.setPen(QPen(withAlpha(Studio::accent.resolve(this), 0.6), 1.5));
        p.drawPath(path);
    }
    const QColor ink =
        item_.selected ? (dark ? QColor(0xA7, 0xB2, 0xFF) : Studio::accent.resolve(this)) : Studio::muted.resolve(this);
    drawSymbol(p, QRectF(0, 0, 44, 44), QString::fromStdString(item_.symbol), 17, Studio::Weight::medium, ink);
    // The dot wins over the badge: an item that carries both shows the dot alone.
    if (item_.dot) {
        const QColor dot = *item_.dot == RailDot::live ? Studio::live.resolve(this) : Studio::accent.resolve(this);
        // The left edge is 44 - 8 - 7 = 29, so the dot spans 29 to 37 and stays 7 from both the
        // top and the right.
        const QRectF circle(44 - 8 - 7, 7, 8, 8);
        p.setPen(Qt::NoPen);
        p.setBrush(dot);
        p.drawEllipse(circle);
        // A rim in the canvas colour sets the dot off from the symbol. A pen is centred on its
        // path, so the inset of 0.75, half of 1.5, keeps the rim inside the circle and leaves 8 -
        // 3 = 5 of colour.
        p.setPen(QPen(Studio::canvas.resolve(this), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(circle.adjusted(0.75, 0.75, -0.75, -0.75));
    } else if (item_.badge) {
        const QFont font = Studio::font(9.5, Studio::Weight::semibold);
        const QString text = QString::fromStdString(*item_.badge);
        const QFontMetricsF metrics(font);
        // The capsule has 4 of room on each side of the text and is held 3 from the right edge, so
        // longer text grows to the left. An advance of 6 gives a width of 14, from 27 to 41.
        const double w = metrics.horizontalAdvance(text) + 8, h = metrics.height() + 2;
        const QRectF capsule(44 - w - 3, 4, w, h);
        QPainterPath badge;
        badge.addRoundedRect(capsule, h / 2, h / 2);
        p.fillPath(badge, Studio::accentFill.resolve(this));
        p.setPen(Qt::white);
        p.setFont(font);
        p.drawText(capsule, Qt::AlignCenter, text);
    }
}

// The loader is kept because setProfile() may build several avatars over the button's life, each
// of which is given it.
RailProfileButton::RailProfileButton(InitialsAvatar::ImageLoader loader, QWidget* parent)
    : QAbstractButton(parent), loader_(std::move(loader)) {
    setCheckable(true);
    pressWhenChecked(this);
    setFocusPolicy(Qt::TabFocus);
    trackFocus();
    setFixedSize(36, 36);
}

void RailProfileButton::setProfile(const ProfileButton& profile, const std::optional<std::string>& imageURL) {
    // Must be worked out before the fields are overwritten. An unchanged name and picture keep the
    // present avatar, so a mere change of selection does not build it again.
    const bool avatarChanged = profile.avatarName != profile_.avatarName || imageURL != imageURL_;
    profile_ = profile;
    imageURL_ = imageURL;
    setChecked(profile.ringed);
    setToolTip(QString::fromStdString(profile.tooltip));
    setAccessibleName(QString::fromStdString(profile.accessibilityText));
    if (avatarChanged || (profile.avatarName && !avatar_)) {
        // The member is cleared before the old avatar is deleted. With no name it stays null, and
        // paintEvent() draws the symbol instead.
        delete std::exchange(avatar_, nullptr);
        if (profile.avatarName) {
            avatar_ =
                passive(new InitialsAvatar(QString::fromStdString(*profile.avatarName), 32, imageURL, loader_, this));
            avatar_->setGeometry(2, 2, 32, 32);
            // A child added to a parent already on screen stays hidden until it is shown.
            avatar_->show();
        }
    }
    update();
}

void RailProfileButton::keyPressEvent(QKeyEvent* event) {
    if (!railKey(this, event)) QAbstractButton::keyPressEvent(event);
}

void RailProfileButton::focusInEvent(QFocusEvent* event) {
    followFocusIn(keyboardFocus_, event);
    QAbstractButton::focusInEvent(event);
}

void RailProfileButton::focusOutEvent(QFocusEvent* event) {
    followFocusOut(keyboardFocus_, event);
    QAbstractButton::focusOutEvent(event);
}

void RailProfileButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!profile_.avatarName) {
        drawSymbol(p, QRectF(0, 0, 36, 36), QString::fromStdString(profile_.symbol), 24, Studio::Weight::regular,
                   Studio::accent.resolve(this));
    }
    // The page's own ring wins over the fainter one for keyboard focus. The pen of 2 on a path at
    // 1 covers 0 to 2, just outside the avatar that starts at 2; as a child, the avatar would
    // paint over anything beneath it.
    if (profile_.ringed || (hasFocus() && keyboardFocus_)) {
        p.setPen(
            QPen(profile_.ringed ? Studio::accent.resolve(this) : withAlpha(Studio::accent.resolve(this), 0.5), 2));
        p.drawEllipse(QRectF(1, 1, 34, 34));
    }
}

NavRail::NavRail(RootModel& model, InitialsAvatar::ImageLoader loader, QWidget* parent)
    : QWidget(parent), model_(model) {
    setFixedWidth(64);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 2);
    layout->setSpacing(6);
    const auto rail = model_.rail();
    // The buttons are made once, from the rail as it is now. render() later matches items to
    // buttons by index while the clicks keep the id captured here, so the model's rail must keep
    // its order.
    for (std::size_t i = 0; i < rail.size(); ++i) {
        auto* button = new RailButton(this);
        const RailItemId id = rail[i].id;
        connect(button, &QAbstractButton::clicked, this, [this, id] { model_.click(id); });
        // The stretch goes in ahead of settings, which pushes it and the profile below it to the
        // foot of the rail.
        if (id == RailItemId::settings) layout->addStretch(1);
        layout->addWidget(button, 0, Qt::AlignHCenter);
        items_.push_back(button);
    }
    // Made after the items, so that a window coming back with nothing
    // focused starts at the rail's top and not at its foot, where a Space
    // would open the profile unseen.
    profile_ = new RailProfileButton(std::move(loader), this);
    layout->addSpacing(4);
    layout->addWidget(profile_, 0, Qt::AlignHCenter);
    // Tab goes down the rail as it is drawn, the profile last.
    for (std::size_t i = 1; i < items_.size(); ++i) setTabOrder(items_[i - 1], items_[i]);
    // Joins the last item to the profile, completing the chain; setTabOrder() links one pair at a
    // time.
    if (!items_.empty()) setTabOrder(items_.back(), profile_);
    connect(profile_, &QAbstractButton::clicked, this, [this] { model_.clickProfile(); });
    connect(&model_, &ViewModel::changed, this, &NavRail::render);
    render();
}

void NavRail::render() {
    const auto rail = model_.rail();
    // Bounded by both lengths, so a rail that differs in size from the buttons cannot read past
    // either.
    for (std::size_t i = 0; i < rail.size() && i < items_.size(); ++i) items_[i]->setItem(rail[i]);
    profile_->setProfile(model_.profile(), model_.accountImageURL());
}

// ---- Transport pill -----------------------------------------------------------

ElapsedClock::ElapsedClock(QWidget* parent)
    : TokenLabel({}, Studio::mono(11, Studio::Weight::semibold), Studio::liveInk, parent), timer_(new QTimer(this)) {
    timer_->setInterval(1000);
    connect(timer_, &QTimer::timeout, this, &ElapsedClock::tick);
}

// Ticks at once so that the new source shows without a second's wait. Starting a running timer
// restarts its interval, so the next tick comes a full second after this call.
void ElapsedClock::setSource(std::function<double()> seconds) {
    seconds_ = std::move(seconds);
    tick();
    timer_->start();
}

void ElapsedClock::tick() {
    setText(QString::fromStdString(formatElapsed(seconds_ ? seconds_() : 0)));
}

PillLevelBar::PillLevelBar(QWidget* parent) : QWidget(parent) { setFixedSize(int(kLevelBarWidth), 3); }

// Compares the width to be drawn, not the levels: two pairs that give the same width cause no
// repaint.
void PillLevelBar::setLevels(std::pair<float, float> levels) {
    const double fill = levelFillWidth(levels.first, levels.second);
    if (fill == fill_) return;
    fill_ = fill;
    update();
}

void PillLevelBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // The whole track is drawn first, in white at 31 of 255, about 12 percent; the fill then
    // covers it from the left.
    p.setBrush(QColor(255, 255, 255, 31));
    p.drawRoundedRect(QRectF(0, 0, kLevelBarWidth, 3), 1.5, 1.5);
    p.setBrush(DadezTheme::brand.resolve(this));
    p.drawRoundedRect(QRectF(0, 0, fill_, 3), 1.5, 1.5);
}

PillIconButton::PillIconButton(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(18, 18);
    setFocusPolicy(Qt::StrongFocus);
}

void PillIconButton::setLook(const QString& symbol, const QString& accessibleName, QColor background) {
    symbol_ = symbol;
    background_ = background;
    setAccessibleName(accessibleName);
    setToolTip(accessibleName);
    update();
}

void PillIconButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(background_);
    p.drawEllipse(QRectF(0, 0, 18, 18));
    drawSymbol(p, QRectF(0, 0, 18, 18), symbol_, 8, Studio::Weight::bold, Qt::white);
}

namespace {
// The pill's body: a flat button around its items, all of it clickable.
class PillBody : public QAbstractButton {
public:
    explicit PillBody(QWidget* parent) : QAbstractButton(parent) { setFocusPolicy(Qt::StrongFocus); }
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }
    // The minimum equals the preferred size, so the row cannot squeeze the body below what its
    // items ask for.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // QAbstractButton leaves painting pure virtual, so an override is needed; it is empty because
    // the items paint themselves.
    void paintEvent(QPaintEvent*) override {}
};
}  // namespace

TransportPill::TransportPill(RootModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 5, 10, 5);
    row->setSpacing(8);
    body_ = new PillBody(this);
    auto* items = new QHBoxLayout(body_);
    items->setContentsMargins(0, 0, 0, 0);
    items->setSpacing(6);
    // The items for all kinds are made here once, and render() only shows, hides and fills them.
    // Each is passive, so a press on the spinner or the title still reaches the body behind it.
    spinner_ = passive(new Spinner(body_, 12));
    dot_ = passive(new QWidget(body_));
    dot_->setFixedSize(6, 6);
    symbol_ = passive(new QLabel(body_));
    label_ = passive(new TokenLabel({}, Studio::font(11), Studio::muted, body_));
    clock_ = passive(new ElapsedClock(body_));
    clock_->setFont(Studio::mono(11, Studio::Weight::semibold));
    level_ = passive(new PillLevelBar(body_));
    for (QWidget* w : std::initializer_list<QWidget*>{spinner_, dot_, symbol_, label_, clock_, level_})
        items->addWidget(w, 0, Qt::AlignVCenter);
    primary_ = new PillIconButton(this);
    stop_ = new PillIconButton(this);
    row->addWidget(body_);
    row->addWidget(primary_);
    row->addWidget(stop_);
    connect(body_, &QAbstractButton::clicked, &model_, &RootModel::openFromPill);
    // One button serves three kinds: the action is chosen at the click from kind_, which render()
    // keeps in step with the symbol shown.
    connect(primary_, &QAbstractButton::clicked, this, [this] {
        if (kind_ == TransportPillKind::recording) model_.pauseRecording();
        else if (kind_ == TransportPillKind::paused) model_.resumeRecording();
        else if (kind_ == TransportPillKind::playing) model_.pausePlayback();
    });
    connect(stop_, &QAbstractButton::clicked, &model_, &RootModel::stopRecording);
    connect(&model_, &ViewModel::changed, this, &TransportPill::render);
    // Levels have their own signal and go straight to the bar, without the relayout a full
    // render() would bring.
    connect(&model_, &RootModel::levelsChanged, this, [this] { level_->setLevels(model_.levels()); });
    render();
}

void TransportPill::render() {
    using P = TransportPillKind;
    const auto kind = model_.pillKind();
    const auto title = model_.playingTitle();
    // Stored before the early return, so paintEvent() and the primary button see the kind this
    // render was made for.
    kind_ = kind;
    // Nothing at all, not even the capsule, while nothing records and the
    // player has no meeting.
    if (!kind || (*kind == P::playing && !title)) {
        // Past this return a playing pill has a title, which the label and the accessible name
        // below dereference without another test.
        hide();
        return;
    }
    // Warming and finalizing show a spinner and no buttons, recording and paused add the dot, the
    // level bar and stop, and playing has the waveform symbol. The clock takes the label's place
    // while recording.
    const bool busy = *kind == P::warming || *kind == P::finalizing;
    const bool live = *kind == P::recording || *kind == P::paused;
    spinner_->setVisible(busy);
    dot_->setVisible(live);
    // The radius of 3 is half the dot's fixed size of 6, which makes the square a circle.
    dot_->setStyleSheet(QStringLiteral("background:%1;border-radius:3px;")
                            .arg((*kind == P::paused ? DadezTheme::amber.resolve(this) : kRed).name()));
    level_->setVisible(live);
    level_->setLevels(model_.levels());
    symbol_->setVisible(*kind == P::playing);
    clock_->setVisible(*kind == P::recording);
    label_->setVisible(*kind != P::recording);
    // Lifts the cap of 160 that a playing title leaves behind, so that it does not carry over to
    // the other texts.
    label_->setMaximumWidth(QWIDGETSIZE_MAX);
    if (busy) {
        label_->setText(*kind == P::warming ? QStringLiteral("Starting…") : QStringLiteral("Finishing up…"));
        label_->setFont(Studio::font(11, Studio::Weight::medium));
        label_->setColor(Studio::muted);
    } else if (*kind == P::paused) {
        label_->setText(QStringLiteral("PAUSED"));
        label_->setFont(Studio::mono(10.5, Studio::Weight::semibold));
        label_->setColor(DadezTheme::amber);
    } else if (*kind == P::playing) {
        symbol_->setPixmap(symbolPixmap("waveform", 10, Studio::Weight::semibold, DadezTheme::brand.resolve(this),
                                        devicePixelRatioF()));
        const QFont font = Studio::font(11, Studio::Weight::medium);
        label_->setFont(font);
        // Measured in the font the label was just given; another font's widths would cut the title
        // too early or too late.
        label_->setText(QFontMetrics(font).elidedText(QString::fromStdString(*title), Qt::ElideRight, 160));
        label_->setMaximumWidth(160);
        label_->setColor(Studio::ink);
    }
    // The clock is the recording's red as text reads it on the window's
    // ground (the standard red is too light on the light one).
    if (*kind == P::recording) clock_->setSource([model = &model_] { return model->recordedSeconds(); });
    // The body paints no text of its own, so a screen reader depends on this name to tell what a
    // click opens.
    body_->setAccessibleName(*kind == P::playing ? QStringLiteral("Open ") + QString::fromStdString(*title)
                                                 : QStringLiteral("Open the live recording"));
    primary_->setVisible(!busy);
    stop_->setVisible(live);
    if (*kind == P::recording) {
        primary_->setLook("pause.fill", "Pause recording", QColor(255, 255, 255, 31));
    } else if (*kind == P::paused) {
        primary_->setLook("play.fill", "Resume recording", DadezTheme::fill.resolve(this));
    } else if (*kind == P::playing) {
        primary_->setLook("pause.fill", "Pause playback", DadezTheme::fill.resolve(this));
    }
    stop_->setLook("stop.fill", "Stop recording", kRed);
    // The body's size hint comes from its layout, whose visible items have just changed; this has
    // the row ask for it again.
    body_->updateGeometry();
    // Undoes the hide() of an earlier render, and clears the hidden state that RootView reads to
    // give the pill its row.
    show();
    update();
}

void TransportPill::paintEvent(QPaintEvent*) {
    if (!kind_) return;
    // Recording, warming and finalizing all fall to the red; only paused and playing have tints of
    // their own.
    const QColor tint = *kind_ == TransportPillKind::paused    ? DadezTheme::amber.resolve(this)
                        : *kind_ == TransportPillKind::playing ? DadezTheme::brand.resolve(this)
                                                               : kRed;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset of half a pixel keeps the 1-wide outline within the widget. The radius is half the
    // inset height, which rounds the ends fully: a height of 28 gives a frame of 27 and a radius
    // of 13.5.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = frame.height() / 2;
    p.setPen(QPen(withAlpha(tint, 0.4), 1));
    p.setBrush(withAlpha(tint, 0.1));
    p.drawRoundedRect(frame, radius, radius);
}

// ---- Root -------------------------------------------------------------------

RootView::RootView(RootModel& model, Surfaces surfaces, InitialsAvatar::ImageLoader avatarImage, QWidget* parent)
    : QWidget(parent), model_(model), surfaces_(std::move(surfaces)) {
    // The design system's faces before anything is measured in them.
    Studio::registration();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 6, 12, 12);
    row->setSpacing(12);
    rail_ = new NavRail(model_, std::move(avatarImage), this);
    row->addWidget(rail_);
    room_ = new QScrollArea(this);
    room_->setObjectName(QStringLiteral("surfaceRoom"));
    room_->setFrameShape(QFrame::NoFrame);
    // The surface stretches to fill the room, and the bars appear when its minimum size no longer
    // fits.
    room_->setWidgetResizable(true);
    room_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    room_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Only the surface's own controls take the focus, and the canvas shows
    // through.
    room_->setFocusPolicy(Qt::NoFocus);
    room_->setAutoFillBackground(false);
    room_->viewport()->setAutoFillBackground(false);
    row->addWidget(room_, 1);
    connect(&model_, &ViewModel::changed, this, &RootView::render);
    render();
}

void RootView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Studio::canvas.resolve(this));
}

void RootView::render() {
    const RootSurface surface = model_.surface();
    // Many changes leave the surface as it is and stop here, which is what lets the page on show
    // keep its state.
    if (surface == shown_) return;
    // Leaving a surface discards its state; coming back makes it anew.
    shown_ = surface;
    // Both may point into the surface about to be deleted, so they are cleared first, and surface_
    // itself is nulled before its widget goes.
    pill_ = nullptr;
    surfaceWidget_ = nullptr;
    delete std::exchange(surface_, nullptr);
    const auto make = [](const std::function<QWidget*()>& factory) -> QWidget* {
        return factory ? factory() : nullptr;
    };
    switch (surface) {
        case RootSurface::controlPanel: {
            surface_ = new QWidget(this);
            auto* column = new QVBoxLayout(surface_);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(0);
            auto* pillRow = new QHBoxLayout;
            pillRow->setContentsMargins(0, 0, 0, 0);
            pillRow->addStretch(1);
            pill_ = new TransportPill(model_, surface_);
            pillRow->addWidget(pill_);
            auto* pillHolder = new QWidget(surface_);
            pillHolder->setLayout(pillRow);
            // The gap below the pill belongs to the holder, so it disappears together with the
            // pill.
            pillRow->setContentsMargins(0, 0, 0, 8);
            column->addWidget(pillHolder);
            // Without a pill the row takes no space.
            const auto follow = [pillHolder, pill = pill_] { pillHolder->setVisible(!pill->isHidden()); };
            // The pill connected its own render() in its constructor, and Qt calls slots in the
            // order they were connected, so its state is already new when this runs. With the
            // holder as context, the connection ends when the surface is deleted.
            connect(&model_, &ViewModel::changed, pillHolder, follow);
            // isHidden() is asked because isVisible() would still be false here, the surface not
            // having been shown, and the row would collapse even with a pill.
            follow();
            surfaceWidget_ = make(surfaces_.controlPanel);
            // With no control panel the stretch takes the free space, so the pill's row stays at
            // the top.
            if (surfaceWidget_) column->addWidget(surfaceWidget_, 1);
            else column->addStretch(1);
            break;
        }
        case RootSurface::meetingPage: surface_ = surfaceWidget_ = make(surfaces_.meetingPage); break;
        case RootSurface::library: {
            surface_ = surfaceWidget_ = make(surfaces_.library);
            // A recording stays in reach from the library: its hero carries
            // the pill.
            if (surface_) {
                // A library page opts in by naming a child "transportSlot"; without one, pill_
                // stays null and no pill is made.
                if (auto* slot = surface_->findChild<QWidget*>(QStringLiteral("transportSlot"))) {
                    pill_ = new TransportPill(model_, slot);
                    // The hero is a bar, dark in both looks: the pill's
                    // texts take the dark look's colours there.
                    DadezAppearance::setAppearance(pill_, Appearance::dark);
                    if (slot->layout()) slot->layout()->addWidget(pill_);
                }
            }
            break;
        }
    }
    // A missing factory leaves this null, and the room stays empty.
    if (surface_) {
        // setWidget() takes ownership and turns on the widget's background filling, so switching
        // that off has to come after it.
        room_->setWidget(surface_);
        // The scroll area paints what it holds; the canvas is the window's.
        surface_->setAutoFillBackground(false);
        // Needed when the room is already on screen: a scroll area does not show a widget added
        // later by itself.
        surface_->show();
    }
}

}  // namespace vd::app::library
