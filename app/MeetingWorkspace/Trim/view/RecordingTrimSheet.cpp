/*
 * Builds the trim dialog and keeps it in step with its model. User actions call the model or its
 * preview and change no widget directly, apart from commit(), which rewrites its own field; the
 * model's changed() signal then runs render(), which sets texts, visibility and enabled states
 * afresh. The recording is loaded the first time the sheet is shown. The sheet closes itself when
 * the model reports a stored range, and done() and the destructor both close the model. The model
 * is held by reference, so it must outlive the sheet.
 */
#include "app/MeetingWorkspace/Trim/view/RecordingTrimSheet.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

#include "app/DesignSystem/DadezTheme.hpp"
#include "app/DesignSystem/Hairline.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/TokenBox.hpp"
#include "app/DesignSystem/TokenLabel.hpp"
#include "app/DesignSystem/TokenSymbol.hpp"
#include "app/MeetingWorkspace/Playback/PlaybackViewInterfaces.hpp"
#include "app/MeetingWorkspace/Trim/RecordingTrimModel.hpp"
#include "app/MeetingWorkspace/Trim/view/RecordingTrimTimeline.hpp"

namespace vd::app::workspace {

namespace {

// Texts in the tokens of the sheet's look, taken as they paint (a style
// sheet would keep the look of the moment it was set, and take the sheet's
// fields and buttons out of its palette).
QLabel* label(const QString& text, double size, QWidget* parent, bool secondary = false, bool bold = false) {
    return tokenLabel(text, Studio::font(size, bold ? Studio::Weight::semibold : Studio::Weight::regular),
                      secondary ? Studio::muted : Studio::ink, parent);
}

// The page's own buttons, which draw themselves in the tokens of the look
// they are in (a native button kept the desktop's light box in dark).
StudioButton* button(StudioButton::Kind kind, const QString& text, QWidget* parent) {
    return new StudioButton(kind, 30, text, parent);
}

}  // namespace

RecordingTrimSheet::RecordingTrimSheet(RecordingTrimModel& model, QWidget* parent)
    : QDialog(parent ? parent->window() : nullptr, Qt::Dialog), model_(model) {
    setWindowTitle(QStringLiteral("Trim recording"));
    setModal(true);
    setFixedWidth(700);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);

    // The scissors on a tile of the brand colour, beside the title and its line.
    auto* header = new QHBoxLayout;
    header->setSpacing(14);
    auto* tile = new TokenBox(DadezTheme::brand.withAlpha(0.10), 14, std::nullopt, this);
    auto* tileContent = new QHBoxLayout(tile);
    tileContent->setContentsMargins(14, 14, 14, 14);
    tileContent->addWidget(new TokenSymbol(QStringLiteral("scissors"), 22, DadezTheme::brand, tile));
    header->addWidget(tile, 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    auto* title = label(QStringLiteral("Trim recording"), 26, this);
    // label() offers regular and semibold, so the bold title font is set afterwards.
    title->setFont(Studio::font(26, Studio::Weight::bold));
    titles->addWidget(title);
    titles->addWidget(label(QStringLiteral("Keep the conversation. Cut the extra."), 13, this, true));
    header->addLayout(titles, 1);
    column->addLayout(header);
    column->addWidget(label(QStringLiteral("Drag either handle to set what you keep. Click or drag inside the timeline "
                                           "to preview that point."),
                            13, this, true));

    video_ = new VideoSurface(this);
    video_->setFixedHeight(170);
    video_->setCornerRadius(12);
    video_->setAccessibleName(QStringLiteral("Video preview — shares the selected audio range"));
    column->addWidget(video_);

    // Everything that needs a known duration sits in this card, so render() can hide it as one
    // piece until the recording is read.
    card_ = new TokenBox(Studio::surface, 16, Studio::hairline, this);
    card_->setObjectName(QStringLiteral("trimCard"));
    auto* inner = new QVBoxLayout(card_);
    inner->setContentsMargins(20, 20, 20, 20);
    inner->setSpacing(14);

    auto* summary = new QHBoxLayout;
    // Labels made with no text here are filled by render().
    kept_ = label({}, 12, card_, false, true);
    removed_ = label({}, 12, card_, true);
    summary->addWidget(kept_);
    summary->addStretch(1);
    summary->addWidget(removed_);
    inner->addLayout(summary);

    // The three callbacks are for moving the start, moving the end and seeking, in that order.
    // They go to the model, and the timeline gets the clamped result back through render().
    timeline_ =
        new RecordingTrimTimeline({[this](double v) { model_.setStart(v); }, [this](double v) { model_.setEnd(v); },
                                   [this](double v) { model_.preview().seek(v); }},
                                  card_);
    inner->addWidget(timeline_);

    auto* scale = new QHBoxLayout;
    scale->addWidget(label(QStringLiteral("0:00"), 10, card_, true));
    scale->addStretch(1);
    scaleEnd_ = label({}, 10, card_, true);
    scale->addWidget(scaleEnd_);
    inner->addLayout(scale);

    auto* fields = new QHBoxLayout;
    fields->setSpacing(24);
    auto field = [this, fields](const QString& name, bool start) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        row->addWidget(label(name, 12, card_, false, true));
        auto* edit = new QLineEdit(card_);
        edit->setPlaceholderText(QStringLiteral("Seconds"));
        edit->setFixedWidth(80);
        edit->setAccessibleName(name + QStringLiteral(" in seconds"));
        // editingFinished comes on Return and also when the field loses focus, so tabbing away
        // commits the value too.
        connect(edit, &QLineEdit::editingFinished, this, [this, edit, start] { commit(edit, start); });
        row->addWidget(edit);
        row->addWidget(label(QStringLiteral("sec"), 11, card_, true));
        fields->addLayout(row);
        return edit;
    };
    startField_ = field(QStringLiteral("Start"), true);
    fields->addStretch(1);
    endField_ = field(QStringLiteral("End"), false);
    inner->addLayout(fields);

    inner->addWidget(new Hairline(Qt::Horizontal, card_));  // in the look's hairline, not a light bevel

    auto* transport = new QHBoxLayout;
    transport->setSpacing(12);
    // The local pointer keeps the StudioButton type for setSymbol(), while play_ has a more
    // general one. render() casts it back, which holds because the button is made here.
    auto* play = new StudioButton(StudioButton::Kind::accent, 30, {}, card_);
    play->setSymbol(QStringLiteral("play.fill"));
    play->setMinimumWidth(110);
    play_ = play;
    connect(play_, &QAbstractButton::clicked, this, [this] { model_.preview().toggle(); });
    back_ = button(StudioButton::Kind::outline, QStringLiteral("−5 s"), card_);
    back_->setToolTip(QStringLiteral("Back five seconds"));
    back_->setAccessibleName(QStringLiteral("Back five seconds"));
    connect(back_, &QAbstractButton::clicked, this, [this] { model_.back(); });
    forward_ = button(StudioButton::Kind::outline, QStringLiteral("+5 s"), card_);
    forward_->setToolTip(QStringLiteral("Forward five seconds"));
    forward_->setAccessibleName(QStringLiteral("Forward five seconds"));
    connect(forward_, &QAbstractButton::clicked, this, [this] { model_.forward(); });
    transport->addWidget(play_);
    transport->addWidget(back_);
    transport->addWidget(forward_);
    transport->addStretch(1);
    position_ = label({}, 17, card_, false, true);
    total_ = label({}, 17, card_, true);
    transport->addWidget(position_);
    transport->addWidget(total_);
    inner->addLayout(transport);

    auto* markers = new QHBoxLayout;
    // Both buttons take the preview's playhead as the new edge, still subject to the minimum
    // length: with the end at 40 and the playhead at 40, "Start here" gives 39.9.
    startHere_ = button(StudioButton::Kind::quiet, QStringLiteral("Start here"), card_);
    connect(startHere_, &QAbstractButton::clicked, this, [this] { model_.startHere(); });
    endHere_ = button(StudioButton::Kind::quiet, QStringLiteral("End here"), card_);
    connect(endHere_, &QAbstractButton::clicked, this, [this] { model_.endHere(); });
    markers->addWidget(startHere_);
    markers->addWidget(endHere_);
    markers->addStretch(1);
    markers->addWidget(label(QStringLiteral("Preview plays only the kept range."), 11, card_, true));
    inner->addLayout(markers);
    column->addWidget(card_);

    notice_ = label(QStringLiteral("Your original recording stays on this computer. Audio and video use the same cut. "
                                   "Only complete transcript passages inside the cut are saved to Vellumox; review "
                                   "your notes and follow-ups before saving."),
                    12, this, true);
    notice_->setWordWrap(true);
    column->addWidget(notice_);

    // Starts empty; render() shows it while the model or its preview has a message and hides it
    // otherwise.
    warning_ = tokenLabel(QString(), Studio::font(12), DadezTheme::amber, this, true);
    column->addWidget(warning_);

    auto* footer = new QHBoxLayout;
    restore_ = button(StudioButton::Kind::quiet, QStringLiteral("Restore original"), this);
    connect(restore_, &QAbstractButton::clicked, this, [this] { model_.restoreOriginal(); });
    cancel_ = button(StudioButton::Kind::outline, QStringLiteral("Cancel"), this);
    // Cancel goes through reject() to done(), which closes the model. The selection is dropped and
    // the stored trim stays as it was.
    connect(cancel_, &QAbstractButton::clicked, this, &QDialog::reject);
    keep_ = button(StudioButton::Kind::accent, QStringLiteral("Keep selection"), this);
    // A click does not close the sheet. It stays open while saving, and if saving fails it shows
    // the error so the user can try again; finished(), connected below, accepts the dialog.
    connect(keep_, &QAbstractButton::clicked, this, [this] { model_.keep(); });
    footer->addWidget(restore_);
    footer->addStretch(1);
    footer->addWidget(cancel_);
    footer->addWidget(keep_);
    column->addLayout(footer);

    connect(&model_, &ViewModel::changed, this, &RecordingTrimSheet::render);
    connect(&model_, &RecordingTrimModel::finished, this, &QDialog::accept);
    // The model has not been loaded by this sheet yet, so this first pass sets the state to wait
    // in, normally without the card and with the keep button disabled.
    render();
}

RecordingTrimSheet::~RecordingTrimSheet() {
    disconnect(&model_, nullptr, this, nullptr);  // closing the preview below must not redraw a sheet going away
    // Covers a sheet destroyed without passing through done(). After done() it is a harmless
    // repeat: the player is already gone and the generation just moves on once more.
    model_.close();
}

void RecordingTrimSheet::present() {
    // Placed before it is shown, so it does not appear somewhere else first. open() returns at
    // once, and the outcome arrives through the dialog's signals.
    placeOverWindow();
    open();
}

void RecordingTrimSheet::placeOverWindow() {
    QWidget* window = parentWidget() ? parentWidget()->window() : nullptr;
    // Without a parent there is nothing to centre on, and the position is left to the window
    // system.
    if (!window) return;
    // The size must be settled before centring, and the layout can give the right one only after
    // the styles are applied.
    ensurePolished();
    adjustSize();
    // Centring uses the frame with its title bar, while the limit on the top edge uses geometry(),
    // which leaves the frame out.
    const QRect over = window->frameGeometry();
    QRect sheet(QPoint(), size());
    sheet.moveCenter(over.center());
    // Never over the window's title bar: its frame top at the client's top
    // at the highest.
    sheet.moveTop(std::max(sheet.top(), window->geometry().top()));
    if (QScreen* screen = window->screen()) {
        const QRect room = screen->availableGeometry();
        // std::clamp needs its lower limit not above the upper one, and the inner max ensures that
        // for a sheet larger than the screen. With a room from 0 to 599 and a width of 700, the
        // upper limit would be -101; it becomes 0 and the sheet lines up with the left edge. This
        // runs last, so staying on the screen outranks centring.
        sheet.moveLeft(std::clamp(sheet.left(), room.left(), std::max(room.left(), room.right() - sheet.width())));
        sheet.moveTop(std::clamp(sheet.top(), room.top(), std::max(room.top(), room.bottom() - sheet.height())));
    }
    move(sheet.topLeft());
}

void RecordingTrimSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A dialog can be shown more than once. std::exchange returns the old flag while setting it,
    // so load() runs on the first show alone.
    if (!std::exchange(loaded_, true)) model_.load();
}

void RecordingTrimSheet::done(int result) {
    // However the sheet goes, its preview stops and a load under way is dropped.
    model_.close();
    // Accepting and rejecting both arrive here. The model is closed first, so the player has
    // stopped by the time the base class hides the sheet and reports the result.
    QDialog::done(result);
}

void RecordingTrimSheet::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // The seconds fields are written with the locale's decimal sign, so they need rewriting when
    // it changes.
    if (event->type() == QEvent::LocaleChange) render();
}

void RecordingTrimSheet::keyPressEvent(QKeyEvent* event) {
    // Return keeps the selection, as a default button would; in a field it
    // only commits the value typed.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The keypad's Enter carries KeypadModifier, which is masked out so that it counts as a plain
    // Return. With Shift, Ctrl or another modifier the key goes to the base class.
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
        !qobject_cast<QLineEdit*>(focusWidget())) {
        if (keep_->isEnabled()) keep_->click();
        // The key is used up even when the button is disabled, so the base class cannot press some
        // other button with it.
        return;
    }
    QDialog::keyPressEvent(event);
}

void RecordingTrimSheet::commit(QLineEdit* field, bool start) {
    bool ok = false;
    // Parsing follows the sheet's locale, like the text render() writes: in German "12,5" reads as
    // 12.5. For text that is no number ok stays false and the model is left alone.
    const double value = locale().toDouble(field->text().trimmed(), &ok);
    if (ok) {
        // The setter emits changed(), but render() skips a field that has the focus, so the text
        // is set again below. With the end at 40, typing 50 as the start shows 39.9.
        if (start) model_.setStart(value);
        else model_.setEnd(value);
    }
    // What was committed shows clamped; text that is no number shows the value again.
    field->setText(locale().toString(start ? model_.start() : model_.end(), 'f', 1));
}

// Runs on each change of the model, including the preview's ticks while it plays, so it sets
// values on existing widgets and creates none.
void RecordingTrimSheet::render() {
    auto& preview = model_.preview();
    const double duration = model_.duration();
    const bool shown = duration > 0;
    // In the test below, placedFull_ is set only once the card is shown and the sheet visible. A
    // render before that leaves the one recentring unused.
    card_->setVisible(shown);
    // The sheet grows as the recording is read: once, it stands centred
    // again at its full size (before anyone could have moved it).
    if (shown && isVisible() && !std::exchange(placedFull_, true)) placeOverWindow();
    CompositionPlayer* player = preview.player();
    video_->setVisible(model_.hasVideo() && player);
    // close() destroys the player and then signals a change, so this line clears the surface's
    // source. A player that is no VideoFrameSource also gives null here.
    video_->setSource(model_.hasVideo() ? dynamic_cast<VideoFrameSource*>(player) : nullptr);

    kept_->setText(QStringLiteral("✂ ") + model_.keptText());
    removed_->setText(model_.removedText());
    scaleEnd_->setText(RecordingTrimModel::stamp(duration));
    // The timeline gets a pointer into the model's own envelope, not a copy. The model signals a
    // change after storing a new one, so the pointer is passed afresh.
    timeline_->setState({model_.start(), model_.end(), duration, preview.position(),
                         model_.envelope() ? &*model_.envelope() : nullptr});
    const QLocale here = locale();
    // A field being typed in is left alone; otherwise the next tick would overwrite the unfinished
    // text.
    if (!startField_->hasFocus()) startField_->setText(here.toString(model_.start(), 'f', 1));
    if (!endField_->hasFocus()) endField_->setText(here.toString(model_.end(), 'f', 1));

    play_->setText(preview.playing() ? QStringLiteral("Pause") : QStringLiteral("Play selection"));
    static_cast<StudioButton*>(play_)->setSymbol(preview.playing() ? QStringLiteral("pause.fill")
                                                                   : QStringLiteral("play.fill"));
    // After a failed load there is nothing to play, so the button stays disabled while the warning
    // row gives the reason.
    play_->setEnabled(preview.loaded());
    position_->setText(RecordingTrimModel::stamp(preview.position()));
    total_->setText(QStringLiteral("/ ") + RecordingTrimModel::stamp(duration));

    const auto message = model_.message();
    warning_->setVisible(message.has_value());
    warning_->setText(message ? QStringLiteral("⚠ ") + *message : QString());
    restore_->setEnabled(model_.canRestore());
    // The same conditions keep() checks itself: a loaded preview, an acceptable range and no save
    // under way. Disabling the button also stops Return from saving, since keyPressEvent() asks
    // the button.
    keep_->setEnabled(model_.valid() && !model_.saving());
}

}  // namespace vd::app::workspace
