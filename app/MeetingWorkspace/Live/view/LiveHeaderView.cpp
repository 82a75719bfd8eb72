/*
 * Builds the whole bar once in the constructor and afterwards only rewrites its state. Each change
 * signal of the model, a new page width and the end of a title edit lead to render(), which reads
 * the model afresh and sets texts, symbols and visibility. Presses and typing go the other way,
 * straight to a model method, and the handlers touch no widget themselves. render() leaves the
 * voices to renderVoices() and the storage line to fitStorage(), which also runs when that label
 * is resized. The back button and the project chip are handed in from outside and deleted when
 * another takes their place.
 */
#include "app/MeetingWorkspace/Live/view/LiveHeaderView.hpp"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

#include "app/DesignSystem/BarTitleField.hpp"
#include "app/DesignSystem/BuddyMark.hpp"
#include "app/DesignSystem/FieldText.hpp"
#include "app/DesignSystem/Spinner.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/StudioAvatar.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "app/DesignSystem/StudioLevelBars.hpp"
#include "app/DesignSystem/StudioPill.hpp"
#include "app/DesignSystem/StudioSurface.hpp"
#include "app/DesignSystem/VXVocabulary.hpp"
#include "app/MeetingWorkspace/Live/LiveHeaderModel.hpp"

namespace vd::app::workspace::live {
namespace {

// A pill that can be pressed: the pill draws, the button takes the click.
class PillButton : public QAbstractButton {
public:
    PillButton(StudioPill* pill, QWidget* parent) : QAbstractButton(parent), pill_(pill) {
        // As a child the pill moves with the button and is deleted with it.
        pill_->setParent(this);
        // The pill covers the whole button, so without this it would be the widget under the mouse
        // and get the press first.
        pill_->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Fixed both ways, so a layout gives the button just the size the pill asks for through
        // sizeHint().
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return pill_->sizeHint(); }

protected:
    // The pill stands in no layout; it gets its geometry only here.
    void resizeEvent(QResizeEvent*) override { pill_->setGeometry(rect()); }
    // QAbstractButton leaves paintEvent() pure virtual, so a body is needed even though the child
    // does the drawing.
    void paintEvent(QPaintEvent*) override {}

private:
    StudioPill* pill_;
};

// The live dot before the running clock.
class LiveDot : public QWidget {
public:
    // 6 px before the dot, 9 for the dot and 5 after it: 20 in all, which leaves room for the glow
    // on both sides.
    explicit LiveDot(QWidget* parent) : QWidget(parent) { setFixedSize(6 + 9 + 5, 20); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Resolved at each paint and not kept, so a repaint always uses the colour that holds now.
        const QColor live = Studio::live.resolve(this);
        QColor glow = live;
        glow.setAlphaF(0.35);
        // Centred by height: (20 - 9) / 2 = 5.5 from the top. The glow reaches 2.5 px further out,
        // from 3.5 to 17.5 across and 3 to 17 down, so the widget does not clip it.
        const QRectF dot(6, (height() - 9) / 2.0, 9, 9);
        painter.setPen(Qt::NoPen);
        painter.setBrush(glow);
        painter.drawEllipse(dot.adjusted(-2.5, -2.5, 2.5, 2.5));
        painter.setBrush(live);
        painter.drawEllipse(dot);
    }
};

// A row without margins filling WIDGET.
QHBoxLayout* flatRow(QWidget* widget, int spacing) {
    // Giving the widget to the constructor installs the row as its layout, so WIDGET must not have
    // one yet.
    auto* row = new QHBoxLayout(widget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    return row;
}

StudioButton* barIcon(const QString& symbol, QWidget* parent) {
    auto* button = new StudioButton(StudioButton::Kind::barIcon, 38, {}, parent);
    button->setSymbol(symbol);
    return button;
}

// The colour goes into the style sheet as it resolves at this call. A label whose colour or font
// depends on state has to be painted again, as render() does with the clock.
void paintLabel(QLabel* label, const AdaptiveColor& color, const QFont& font) {
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(color.resolve(label).name()));
}

}  // namespace

LiveHeaderView::LiveHeaderView(LiveHeaderModel& model, std::function<QString(const std::string&)> color,
                               QWidget* parent)
    : QWidget(parent), model_(model), color_(std::move(color)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget;
    content->setFixedHeight(72);
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(20, 0, 20, 0);
    row->setSpacing(16);
    // Kept so that setBackButton() can put its button in front of everything else.
    bar_ = row;
    outer->addWidget(studioBar(content, 18, this));

    row->addWidget(new BuddyMark(32, true, content));

    auto* titleColumn = new QWidget(content);
    titleColumn->setMinimumWidth(200);
    auto* titleLayout = new QVBoxLayout(titleColumn);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    titleLayout->setSpacing(5);
    title_ = barTitleField(18, titleColumn);
    // Every change is the meeting's title as it is typed: a stop that leaves
    // the field focused must not lose it.
    connect(title_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.rename(text.toStdString()); });
    // Left, the field shows the title the meeting is saved under (a blank
    // one keeps the title before).
    connect(title_, &QLineEdit::editingFinished, this, &LiveHeaderView::render);
    titleLayout->addWidget(title_);
    // The project chip (placed by the page) and the storage line beneath.
    chipRow_ = new QHBoxLayout;
    chipRow_->setContentsMargins(0, 0, 0, 0);
    chipRow_->setSpacing(8);
    storage_ = new QLabel(titleColumn);
    paintLabel(storage_, Studio::barMuted, Studio::font(12.5));
    // Its room is what the chip leaves, whatever the text: the text is
    // chosen to fit that room.
    storage_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The layout can resize the label without the view itself being resized, for instance when a
    // chip is put in, so the label's own events are watched.
    storage_->installEventFilter(this);
    chipRow_->addWidget(storage_, 1);
    titleLayout->addLayout(chipRow_);
    row->addWidget(titleColumn, 1);

    // Voices, rule and meters share one parent, so a single setVisible() in render() takes them
    // all away together with their spacing.
    recordingPart_ = new QWidget(content);
    auto* recordingRow = flatRow(recordingPart_, 16);
    voices_ = new QWidget(recordingPart_);
    auto* voicesRow = flatRow(voices_, 10);
    avatarRow_ = new QWidget(voices_);
    flatRow(avatarRow_, -6);
    voicesRow->addWidget(avatarRow_);
    caption_ = new QLabel(voices_);
    paintLabel(caption_, Studio::barSoft, Studio::font(12.5));
    voicesRow->addWidget(caption_);
    recordingRow->addWidget(voices_);
    auto* rule = new QWidget(recordingPart_);
    rule->setFixedSize(1, 36);
    rule->setAutoFillBackground(true);
    rule->setStyleSheet(QStringLiteral("background: %1;").arg(Studio::barHair.resolve(this).name()));
    recordingRow->addWidget(rule);
    micMeter_ = new StudioLevelBars(0, Studio::meterMic, QStringLiteral("Mic"), recordingPart_);
    callMeter_ = new StudioLevelBars(0, Studio::meterCall, QStringLiteral("Call"), recordingPart_);
    recordingRow->addWidget(micMeter_);
    recordingRow->addWidget(callMeter_);
    row->addWidget(recordingPart_);

    controls_ = new QWidget(content);
    auto* transport = flatRow(controls_, 8);
    // Made without a parent, since PillButton adopts it.
    auto* micOnlyPill = new StudioPill(QStringLiteral("Mic only"), StudioPill::Tone::barWarn);
    micOnlyPill->setIcon(QStringLiteral("mic.fill"));
    micOnlyPill->setSize(12);
    micOnly_ = new PillButton(micOnlyPill, controls_);
    // The words are on the pill and the button itself has no text, so a screen reader needs the
    // name given here.
    micOnly_->setAccessibleName(QStringLiteral("Mic only"));
    micOnly_->setToolTip(
        QStringLiteral("Only your mic is captured. Click to set up call audio and also record "
                       "the other side of the call."));
    connect(micOnly_, &QAbstractButton::clicked, this, [this] { model_.openScreenPermission(); });
    transport->addWidget(micOnly_);
    muted_ = new StudioPill(QStringLiteral("Your mic is muted"), StudioPill::Tone::barWarn, controls_);
    muted_->setIcon(QStringLiteral("exclamationmark.triangle"));
    muted_->setSize(12);
    transport->addWidget(muted_);
    // Its tool tip and accessible name change with the mute state, so render() sets them. The same
    // holds for the screen and pause buttons.
    mute_ = barIcon(QStringLiteral("mic"), controls_);
    connect(mute_, &QAbstractButton::clicked, this, [this] { model_.toggleMute(); });
    transport->addWidget(mute_);
    source_ = new StudioButton(StudioButton::Kind::onBar, 38, QStringLiteral("Change source"), controls_);
    source_->setToolTip(QStringLiteral("Keep recording this source until you select another window or screen"));
    connect(source_, &QAbstractButton::clicked, this, [this] { model_.chooseSource(); });
    transport->addWidget(source_);
    screen_ = barIcon(QStringLiteral("rectangle.dashed.badge.record"), controls_);
    connect(screen_, &QAbstractButton::clicked, this, [this] { model_.toggleScreenCapture(); });
    transport->addWidget(screen_);
    floating_ = barIcon(QStringLiteral("rectangle.on.rectangle"), controls_);
    floating_->setAccessibleName(QStringLiteral("Show floating panel"));
    floating_->setToolTip(
        QStringLiteral("Switch to the floating controls — minimizes this window while you work in other apps"));
    connect(floating_, &QAbstractButton::clicked, this, [this] { model_.showFloatingPanel(); });
    transport->addWidget(floating_);
    dot_ = new LiveDot(controls_);
    transport->addWidget(dot_);
    clock_ = new QLabel(controls_);
    transport->addWidget(clock_);
    pause_ = barIcon(QStringLiteral("pause.fill"), controls_);
    connect(pause_, &QAbstractButton::clicked, this, [this] { model_.pauseOrResume(); });
    transport->addWidget(pause_);
    stop_ = new StudioButton(StudioButton::Kind::stop, 38, QStringLiteral("Stop & save"), controls_);
    stop_->setAccessibleName(QStringLiteral("Stop & save"));
    connect(stop_, &QAbstractButton::clicked, this, [this] { model_.stopAndSave(); });
    transport->addWidget(stop_);
    row->addWidget(controls_);

    progressRow_ = new QWidget(content);
    auto* progressLayout = flatRow(progressRow_, 8);
    spinner_ = new Spinner(progressRow_, 16);
    spinner_->setColor(Studio::barSoft);
    progressLayout->addWidget(spinner_);
    progress_ = new QLabel(progressRow_);
    paintLabel(progress_, Studio::barSoft, Studio::font(13));
    progressLayout->addWidget(progress_);
    row->addWidget(progressRow_);

    // Connected last: render() touches nearly every widget made above, and most of those pointers
    // have no initial value.
    connect(&model_, &ViewModel::changed, this, &LiveHeaderView::render);
    render();
}

// Deletes the button held before, then puts BACK first in the bar; null only removes. The QPointer
// is null if the old button has already been destroyed elsewhere, and deleting null does nothing.
// BACK must not be the button already held, because that one is deleted first.
void LiveHeaderView::setBackButton(QWidget* back) {
    delete back_.data();
    back_ = back;
    if (back) {
        bar_->insertWidget(0, back);
        // Shown at once; the layout by itself would show a new child only on a later turn of the
        // event loop.
        back->show();
    }
}

// Works as setBackButton() does, with the same rule that CHIP must not be the one already held.
void LiveHeaderView::setProjectChip(QWidget* chip) {
    delete chip_.data();
    chip_ = chip;
    if (chip) {
        // Placed before the storage label without stretch. The label has stretch 1 and takes what
        // is left, and its new width brings fitStorage() through the event filter.
        chipRow_->insertWidget(0, chip, 0, Qt::AlignVCenter);
        chip->show();
    }
}

// WIDTH is the page's width, not the bar's. It starts at 0, so the narrow layout holds until the
// first call; 1199 is still narrow and 1200 is wide. An unchanged width costs no render.
void LiveHeaderView::setPageWidth(int width) {
    if (width == pageWidth_) return;
    pageWidth_ = width;
    render();
}

// Keeps avatars_ and avatarFor_ in step with the shown keys, index for index; the loop at the end
// relies on that. A change of who is talking only moves the ring, while a different key, colour or
// order makes the whole row again.
void LiveHeaderView::renderVoices(bool wide) {
    const auto keys = model_.shownVoices();
    const auto talking = model_.talkingKey();
    // The avatars are made again only when a shown key or its colour changes.
    std::vector<std::pair<std::string, QString>> wanted;
    // Without a colour function the colour is a null string, so the comparison then rests on the
    // keys alone.
    for (const auto& key : keys) wanted.emplace_back(key, color_ ? color_(key) : QString());
    if (wanted != avatarFor_) {
        // Destroying an avatar also takes it out of the row's layout, so the new ones start from
        // an empty row.
        for (StudioAvatar* avatar : avatars_) delete avatar;
        avatars_.clear();
        for (const auto& [key, hex] : wanted) {
            auto* avatar = new StudioAvatar({}, colorFromHex(hex), 28, avatarRow_);
            avatar->setBorder(Studio::bar);
            avatarRow_->layout()->addWidget(avatar);
            avatars_.push_back(avatar);
        }
        // From here on WANTED is moved from; the colours below are read from avatarFor_.
        avatarFor_ = std::move(wanted);
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // Set on every pass, since the initials can change while key and colour stay the same.
        avatars_[i]->setInitials(QString::fromStdString(model_.speakerInitials(keys[i])));
        // An empty optional takes the ring away, so the voice that talked before loses it in the
        // same pass.
        avatars_[i]->setRing(talking == keys[i] ? std::optional<AdaptiveColor>(colorFromHex(avatarFor_[i].second))
                                                : std::nullopt);
    }
    // A narrow page drops the caption, but the cluster's accessible name is set either way.
    caption_->setVisible(wide);
    caption_->setText(model_.voicesCaption());
    voices_->setAccessibleName(model_.voicesAccessibleName());
}

bool LiveHeaderView::eventFilter(QObject* watched, QEvent* event) {
    // The event arrives after the new geometry is in place, so fitStorage() reads the new width.
    // It is passed on and not consumed.
    if (watched == storage_ && event->type() == QEvent::Resize) fitStorage();
    return QWidget::eventFilter(watched, event);
}

// Tries the full line, then the compact one, then the compact one shortened with an ellipsis. With
// 200 px of room, a full line of 260 and a compact one of 180, the compact one is shown; were it
// 220, it would be elided. Without a compact line the full one is elided.
void LiveHeaderView::fitStorage() {
    const QString full = model_.storageLine().value_or(QString());
    const int room = storage_->width();
    const auto fits = [&](const QString& text) {
        // A label that has no width yet counts as having room, so nothing is elided to nothing;
        // the resize that gives it a width fits the line again.
        return room <= 0 || storage_->fontMetrics().horizontalAdvance(text) <= room;
    };
    QString shown = fits(full) ? full : model_.compactStorageLine().value_or(full);
    if (!fits(shown)) shown = storage_->fontMetrics().elidedText(shown, Qt::ElideRight, room);
    if (storage_->text() != shown) storage_->setText(shown);
    // The tool tip carries the full line only when the label shows something else.
    storage_->setToolTip(shown == full ? QString() : full);
}

// Takes everything from the model and keeps nothing between calls, so it can run again at any time
// once the constructor has made the widgets.
void LiveHeaderView::render() {
    using Transport = LiveHeaderModel::Transport;
    const RecordingSnapshot& snapshot = model_.snapshot();
    const bool wide = pageWidth_ >= kWidePage;
    const bool recording = model_.sessionRecording();

    // What the session will save the meeting under, on every page that
    // shows it; the user's typing is left alone until they leave the field.
    const QString title = QString::fromStdString(model_.title());
    // Return also ends an edit while the field keeps the focus; the typed text then stays until
    // the focus leaves.
    if (!title_->hasFocus() && title_->text() != title) showFromStart(title_, title);

    storage_->setVisible(model_.storageLine().has_value());
    // The label's width does not depend on its text, so a new storage line causes no resize and
    // has to be fitted here.
    fitStorage();

    recordingPart_->setVisible(recording);
    if (recording) renderVoices(wide);
    micMeter_->setLevel(model_.levels().first);
    callMeter_->setLevel(model_.levels().second);

    const Transport transport = model_.transport();
    // Controls and progress row exclude each other; a transport that is none of the three values
    // named here hides both.
    controls_->setVisible(transport == Transport::controls);
    progressRow_->setVisible(transport == Transport::finishing || transport == Transport::starting);
    progress_->setText(model_.progressText());

    micOnly_->setVisible(snapshot.micOnly);
    muted_->setVisible(snapshot.micMuted);
    const bool muted = snapshot.micMuted;
    mute_->setSymbol(muted ? QStringLiteral("mic.slash") : QStringLiteral("mic"));
    mute_->setToolTip(muted ? QStringLiteral("Unmute your microphone") : QStringLiteral("Mute your microphone"));
    mute_->setAccessibleName(muted ? QStringLiteral("Unmute microphone") : QStringLiteral("Mute microphone"));

    const bool screen = snapshot.screenRecording;
    source_->setVisible(screen);
    source_->setText(wide ? QStringLiteral("Change source") : QStringLiteral("Source"));
    // While screenBusy is set, neither this button nor the screen button takes a press.
    source_->setEnabled(!snapshot.screenBusy);
    screen_->setSymbol(screen ? QStringLiteral("rectangle.inset.filled.badge.record")
                              : QStringLiteral("rectangle.dashed.badge.record"));
    screen_->setToolTip(screen ? QStringLiteral("Stop capturing the screen (the meeting keeps recording)")
                               : QStringLiteral("Pick a screen or window to record alongside this meeting — saved "
                                                "locally with the recording"));
    screen_->setAccessibleName(screen ? QStringLiteral("Stop screen recording") : QStringLiteral("Record screen"));
    screen_->setEnabled(!snapshot.screenBusy);

    const bool paused = model_.paused();
    dot_->setVisible(!paused);
    clock_->setText(model_.clockText());
    clock_->setAccessibleName(paused ? QStringLiteral("Paused") : QStringLiteral("Recording time"));
    // Painted on every pass because ink and size both change: 16 in the warning ink when paused,
    // 22 when running.
    paintLabel(clock_, paused ? Studio::barWarnInk : Studio::barInk,
               Studio::mono(paused ? 16 : 22, Studio::Weight::medium));
    // With the dot hidden the clock gets 4 px on each side in its place.
    clock_->setContentsMargins(paused ? 4 : 0, 0, paused ? 4 : 0, 0);
    pause_->setSymbol(paused ? QStringLiteral("play.fill") : QStringLiteral("pause.fill"));
    const QString pauseText = paused ? QStringLiteral("Resume recording") : QStringLiteral("Pause recording");
    pause_->setToolTip(pauseText);
    pause_->setAccessibleName(pauseText);
}

}  // namespace vd::app::workspace::live
