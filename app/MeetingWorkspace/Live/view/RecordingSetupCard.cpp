/*
 * Shows the setup of a recording before it starts: a card with title, audio, screen and start
 * controls, and an Audio panel in a popup that hangs from the card's Audio button. Both work on
 * one RecordingSetupModel, passing presses and edits to it or to its draft and drawing themselves
 * again on its change signal. The model decides whether the panel is open: a press toggles its
 * flag, render() opens or hides the popup to match, and the popup's Hide event clears the flag
 * when it closes some other way. The draft can be null, which both render functions allow for.
 * Showing and hiding the card is reported to the model through activated() and closed().
 */
#include "app/MeetingWorkspace/Live/view/RecordingSetupCard.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/DesignSystem/Accessible.hpp"
#include "app/DesignSystem/DadezTheme.hpp"
#include "app/DesignSystem/FieldText.hpp"
#include "app/DesignSystem/Hairline.hpp"
#include "app/DesignSystem/LookBinding.hpp"
#include "app/DesignSystem/Popover.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "app/DesignSystem/StudioProgressBar.hpp"
#include "app/DesignSystem/StudioSurface.hpp"
#include "app/DesignSystem/TokenLabel.hpp"
#include "app/MeetingWorkspace/Live/RecordingSetupModel.hpp"
#include "app/MeetingWorkspace/Live/view/WarningLine.hpp"
#include "app/Meetings/Session/SetupInterfaces.hpp"

namespace vd::app::workspace::live {
namespace {

// Between the Audio button and its panel.
constexpr int kAudioPopupGap = 6;

QLabel* smallLabel(QWidget* parent, const AdaptiveColor& color) {
    auto* label = tokenLabel({}, Studio::font(11), color, parent, true);
    return label;
}

}  // namespace

// ---- The Audio panel ------------------------------------------------------

AudioOptionsPanel::AudioOptionsPanel(RecordingSetupModel& model, QWidget* parent) : QFrame(parent), model_(model) {
    // With margins of 18 on both sides each row has 350 - 36 = 314 px. The width never changes, so
    // wrapped texts alter only the height, which refitAudio() follows.
    setFixedWidth(350);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(14);

    column->addWidget(
        tokenLabel(QStringLiteral("Audio"), Studio::font(15, Studio::Weight::semibold), Studio::ink, this));

    auto* pick = new QHBoxLayout;
    auto* pickLabel = tokenLabel(QStringLiteral("Microphone"), Studio::font(13), Studio::ink, this);
    microphone_ = new QComboBox(this);
    nameList(microphone_, QStringLiteral("Microphone"));
    pickLabel->setBuddy(microphone_);
    pick->addWidget(pickLabel);
    pick->addWidget(microphone_, 1);
    column->addLayout(pick);
    connect(microphone_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Filling the list in render() fires this signal as well; without the flag each redraw
        // would choose a microphone as if the user had. An index of -1 means that the list has no
        // current row.
        if (rendering_ || index < 0) return;
        model_.selectMicrophone(microphone_->itemData(index).toString().toStdString());
    });

    auto* testRow = new QHBoxLayout;
    test_ = new QPushButton(this);
    connect(test_, &QAbstractButton::clicked, this, [this] { model_.toggleMicTest(); });
    testRow->addWidget(test_);
    level_ = new StudioProgressBar(this);
    testRow->addWidget(level_, 1);
    column->addLayout(testRow);

    play_ = new QPushButton(this);
    connect(play_, &QAbstractButton::clicked, this, [this] {
        // One button both starts and stops playback, by what the test is doing at the press.
        // Without a test object the press does nothing.
        if (MicrophoneTest* test = model_.microphone()) test->playing() ? test->stopPlayback() : test->play();
    });
    column->addWidget(play_, 0, Qt::AlignLeft);

    hint_ = smallLabel(this, Studio::muted);
    column->addWidget(hint_);
    error_ = smallLabel(this, DadezTheme::amber);
    column->addWidget(error_);
    // Nothing on this system refuses a program the microphone or the call's
    // sound: what can be missing is the device, which the sound settings
    // add or choose.
    micRow_ = permissionRow(QStringLiteral("No microphone input available"),
                            static_cast<int>(Permissions::Kind::microphone));
    column->addWidget(micRow_);

    column->addWidget(new Hairline(Qt::Horizontal, this));

    callAudio_ = new QCheckBox(QStringLiteral("Include meeting audio"), this);
    connect(callAudio_, &QCheckBox::toggled, this, [this](bool on) {
        // setChecked() in render() also emits toggled, so the flag tells the user's press from a
        // redraw.
        if (!rendering_) model_.setIncludeSystemAudio(on);
    });
    column->addWidget(callAudio_);
    caption_ = smallLabel(this, Studio::muted);
    column->addWidget(caption_);
    systemRow_ = permissionRow(QStringLiteral("No sound output to record meeting audio from"),
                               static_cast<int>(Permissions::Kind::systemAudio));
    column->addWidget(systemRow_);
    settingsHelp_ = smallLabel(this, DadezTheme::amber);
    settingsHelp_->setWordWrap(true);
    column->addWidget(settingsHelp_);

    // Connected after the last widget is made, because render() sets them all.
    connect(&model_, &ViewModel::changed, this, &AudioOptionsPanel::render);
    render();
}

// Makes an amber line with a button that asks the model for the permission KIND, a
// Permissions::Kind carried as an int and cast back at the press. The row belongs to the panel;
// the caller places it and render() decides when it shows.
QWidget* AudioOptionsPanel::permissionRow(const QString& title, int kind) {
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = smallLabel(row, DadezTheme::amber);
    label->setText(title);
    layout->addWidget(label);
    layout->addStretch(1);
    auto* allow = new QPushButton(QStringLiteral("Open sound settings"), row);
    // Both rows have a button with the same words, so the title goes in front to tell them apart
    // when read aloud.
    allow->setAccessibleName(title + QStringLiteral(": Open sound settings"));
    connect(allow, &QAbstractButton::clicked, this,
            [this, kind] { model_.requestPermission(static_cast<Permissions::Kind>(kind)); });
    layout->addWidget(allow);
    return row;
}

// Draws the whole panel from the model, the list of microphones included. rendering_ must be true
// for the entire pass and false at its end: a return in between would leave it set, and the list
// and the check box would ignore the user from then on.
void AudioOptionsPanel::render() {
    rendering_ = true;
    const MeetingRecordingSetup* setup = model_.draft();
    const std::string uid = setup ? setup->microphoneUID() : std::string();
    const auto choices = model_.microphoneChoices();
    microphone_->clear();
    for (const auto& choice : choices) microphone_->addItem(choice.title, QString::fromStdString(choice.uid));
    // findData() gives -1 for an id that is not in the list, and the first row is shown then. With
    // an empty list index 0 does not exist and the box stays without a current row.
    microphone_->setCurrentIndex(std::max(0, microphone_->findData(QString::fromStdString(uid))));

    const MicrophoneTest* test = model_.microphone();
    // Without a test object all three are false: the test button is disabled, and the level, the
    // playback button and the error are hidden.
    const bool running = test && test->running();
    const bool clip = test && test->hasRecording();
    const bool playing = test && test->playing();
    test_->setEnabled(test != nullptr);
    // "&&": a single ampersand would mark a mnemonic and vanish.
    test_->setText(running ? QStringLiteral("Stop && play")
                   : clip  ? QStringLiteral("Record again")
                           : QStringLiteral("Record mic test"));
    level_->setVisible(running);
    // Running implies that there is a test, so the pointer needs no check of its own here.
    if (running) level_->setFraction(test->level());
    // A clip from an earlier take is not offered while a new one is being recorded.
    play_->setVisible(clip && !running);
    play_->setText(playing ? QStringLiteral("Stop playback") : QStringLiteral("Play recording"));
    // The single ampersand is right in this text: a label without a buddy shows it as it stands,
    // unlike a button.
    hint_->setText(running   ? QStringLiteral("Speak now. Playback starts after 10 seconds, or press Stop & play.")
                   : playing ? QStringLiteral("Playing your microphone test…")
                             : QStringLiteral("Record up to 10 seconds, then hear it back. The test is deleted "
                                              "when you close Audio."));
    error_->setVisible(test && test->error());
    error_->setText(test && test->error() ? QString::fromStdString(*test->error()) : QString());
    // A grant is missing only once it has been read and the sound server
    // answered: asking for it before that would be asking in the dark.
    const bool readable = model_.grantsKnown() && !model_.soundServerSilent();
    micRow_->setVisible(readable && !model_.microphoneAllowed());

    const bool call = setup && setup->includeSystemAudio();
    callAudio_->setChecked(call);
    caption_->setText(call ? QStringLiteral("Sound from this computer and your microphone.")
                           : QStringLiteral("Only your microphone will be recorded."));
    // A missing sound output matters only when the call is to be recorded, so with the box
    // unticked the row stays hidden even if the system sound is not allowed.
    systemRow_->setVisible(readable && call && !model_.systemAllowed());
    const auto help = model_.settingsHelp();
    settingsHelp_->setVisible(help.has_value());
    settingsHelp_->setText(help.value_or(QString()));
    rendering_ = false;
}

// ---- The card --------------------------------------------------------------

RecordingSetupCard::RecordingSetupCard(RecordingSetupModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(10);
    outer->addWidget(studioCard(content, 18, this));

    controls_ = new QWidget(content);
    auto* row = new QHBoxLayout(controls_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    // Kept so that setProjectControl() can insert into the row later.
    controlRow_ = row;
    back_ = new StudioButton(StudioButton::Kind::quiet, 40, {}, controls_);
    back_->setSymbol(QStringLiteral("chevron.left"));
    back_->setAccessibleName(QStringLiteral("Back"));
    back_->setToolTip(QStringLiteral("Don't record now"));
    connect(back_, &QAbstractButton::clicked, this, [this] { model_.back(); });
    row->addWidget(back_);
    title_ = new QLineEdit(controls_);
    showStartWhenLeft(title_);
    title_->setPlaceholderText(QStringLiteral("Meeting title"));
    title_->setAccessibleName(QStringLiteral("Meeting title"));
    title_->setMinimumWidth(200);
    title_->setFont(Studio::font(16, Studio::Weight::semibold));
    // textEdited comes only from typing, not from setText(), so filling the field in render() does
    // not write back to the draft and no flag is needed as in the panel. Without a draft the text
    // goes nowhere.
    connect(title_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (MeetingRecordingSetup* setup = model_.draft()) setup->setTitle(text.toStdString());
    });
    row->addWidget(title_, 1);

    audio_ = new StudioButton(StudioButton::Kind::outline, 40, {}, controls_);
    connect(audio_, &QAbstractButton::clicked, this, [this] { model_.toggleAudio(); });
    row->addWidget(audio_);
    screen_ = new StudioButton(StudioButton::Kind::dashed, 40, {}, controls_);
    connect(screen_, &QAbstractButton::clicked, this, [this] { model_.chooseScreen(); });
    row->addWidget(screen_);
    start_ = new StudioButton(StudioButton::Kind::record, 44, {}, controls_);
    start_->setAccessibleName(QStringLiteral("Start recording"));
    connect(start_, &QAbstractButton::clicked, this, [this] { model_.start(); });
    row->addWidget(start_);
    column->addWidget(controls_);

    auto* status = new QHBoxLayout;
    status->setSpacing(10);
    auto* warning = new WarningLine(content);
    // The member is set from a WarningLine here and nowhere else in this code; render() casts it
    // back to that type.
    warning_ = warning;
    connect(warning_, &QAbstractButton::clicked, this, [this] { model_.pressWarning(); });
    status->addWidget(warning_);
    sourceRow_ = new QWidget(content);
    auto* sourceLayout = new QHBoxLayout(sourceRow_);
    sourceLayout->setContentsMargins(0, 0, 0, 0);
    sourceLayout->setSpacing(8);
    source_ = new QLabel(sourceRow_);
    sourceLayout->addWidget(source_);
    auto* remove = new QPushButton(QStringLiteral("Remove"), sourceRow_);
    remove->setFlat(true);
    remove->setAccessibleName(QStringLiteral("Remove the screen or window"));
    tokenStyleSheet(remove, [](Appearance look) {
        return QStringLiteral("QPushButton { border: none; color: %1; padding: 0; }")
            .arg(Studio::accent.resolve(look).name());
    });
    remove_ = remove;
    connect(remove_, &QAbstractButton::clicked, this, [this] { model_.removeScreen(); });
    sourceLayout->addWidget(remove_);
    auto* dot = new QLabel(QStringLiteral("·"), sourceRow_);
    dot->setAccessibleName(QString());
    // The dot lives inside the source row, so it shows only between two texts: without a source
    // the row hides it, and without a summary render() does.
    summaryDot_ = dot;
    sourceLayout->addWidget(dot);
    status->addWidget(sourceRow_);
    summary_ = new QLabel(content);
    status->addWidget(summary_);
    status->addStretch(1);
    for (QLabel* label : {source_, summary_, dot}) {
        label->setFont(Studio::font(12.5));
        tintText(label, Studio::muted);
    }
    column->addLayout(status);

    // The Audio panel hangs from its button; closing it any way at all
    // reaches the model, which ends the microphone test.
    popup_ = new Popover(audio_);
    popup_->setObjectName(QStringLiteral("audioPopup"));
    auto* popupLayout = new QVBoxLayout(popup_);
    popupLayout->setContentsMargins(0, 0, 0, 0);
    panel_ = new AudioOptionsPanel(model_, popup_);
    popupLayout->addWidget(panel_);
    // The filter hears the popup's Hide event, whatever caused it.
    popup_->installEventFilter(this);

    // Connected once popup and panel exist, since render() asks the popup whether it is visible.
    connect(&model_, &ViewModel::changed, this, &RecordingSetupCard::render);
    render();
}

// Deletes the control held before and puts CONTROL in its place; null only removes. CONTROL must
// not be the one already held, because that one is deleted first.
void RecordingSetupCard::setProjectControl(QWidget* control) {
    delete project_.data();
    project_ = control;
    // After the title, as the card's control row orders them.
    if (control) {
        // The place is looked up from the title, not counted: with back at 0 and the title at 1
        // the control goes to 2, before the Audio button.
        controlRow_->insertWidget(controlRow_->indexOf(title_) + 1, control);
        control->show();  // with the card, not a turn of the event loop later
    }
}

// Called on every resize of the page's head, so only a real change leads to a render.
void RecordingSetupCard::setCompact(bool compact) {
    if (compact == compact_) return;
    compact_ = compact;
    render();
}

bool RecordingSetupCard::eventFilter(QObject* watched, QEvent* event) {
    // When render() itself hides the popup the flag is already false, and this merely sets it to
    // false again.
    if (watched == popup_ && event->type() == QEvent::Hide) model_.setShowAudio(false);
    return QWidget::eventFilter(watched, event);
}

void RecordingSetupCard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Tells the model at each showing, not just the first, that the card is in front of the user.
    model_.activated();
}

void RecordingSetupCard::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The popup is a window of its own and does not go away with the card, so the flag is cleared
    // explicitly. This comes before closed(), so the panel is given up before the model hears that
    // the card has gone.
    model_.setShowAudio(false);
    model_.closed();
}

// Draws the card from the model and the draft, then brings the popup in line with the model's
// flag. It is also the slot for the change signal, so it runs after each change the model reports,
// including those the card's own buttons caused.
void RecordingSetupCard::render() {
    const MeetingRecordingSetup* setup = model_.draft();
    const RecordingSnapshot& snapshot = model_.snapshot();
    const bool starting = model_.starting();
    // Disabling the parent blocks title, buttons and project control in one step while the
    // recording starts.
    controls_->setEnabled(!starting);
    // A field with the focus is left alone, so a redraw during typing does not disturb the text or
    // the cursor.
    if (setup && !title_->hasFocus()) showFromStart(title_, QString::fromStdString(setup->title()));

    const bool call = setup && setup->includeSystemAudio();
    audio_->setSymbol(call ? QStringLiteral("mic") : QStringLiteral("mic.fill"));
    // The compact card shows only the symbol; accessible name and tool tip still say what the
    // button stands for.
    audio_->setText(compact_ ? QString()
                    : call   ? QStringLiteral("Mic + call audio")
                             : QStringLiteral("Microphone only"));
    audio_->setAccessibleName(call ? QStringLiteral("Audio: mic and call audio")
                                   : QStringLiteral("Audio: microphone only"));
    audio_->setToolTip(model_.micName() +
                       QStringLiteral(". Click to change the microphone, test it, or turn meeting audio on or off."));

    const auto& source = snapshot.screenSource;
    screen_->setKind(source ? StudioButton::Kind::outline : StudioButton::Kind::dashed);
    screen_->setSymbol(source ? QStringLiteral("checkmark.rectangle") : QStringLiteral("macwindow"));
    // Busy wins over everything else. On a compact card only the empty choice loses its text: once
    // a source is picked its label shows at any width.
    screen_->setText(snapshot.screenBusy   ? QStringLiteral("Choosing…")
                     : compact_ && !source ? QString()
                                           : model_.sourceLabel());
    const QString sourceName = source ? QString::fromStdString(source->name) : QString();
    screen_->setAccessibleName(source ? QStringLiteral("Recording window: ") + sourceName
                                      : QStringLiteral("Record a window"));
    screen_->setToolTip(source ? QStringLiteral("Selected: ") + sourceName + QStringLiteral(". Click to change.")
                               : QStringLiteral("Choose a screen or window to record with the meeting (optional)"));

    start_->setText(starting ? QStringLiteral("Starting…") : QStringLiteral("Start recording"));
    // Counts only while the row is enabled: during the start the disabled parent keeps the button
    // off whatever ready() says.
    start_->setEnabled(model_.ready());
    start_->setToolTip(model_.startHelp());

    const auto warning = model_.warning();
    warning_->setVisible(warning.has_value());
    if (warning) {
        // Text and kind are set only when there is a warning; otherwise the hidden line keeps its
        // last message.
        static_cast<WarningLine*>(warning_)->setMessage(warning->text, warning->opensAudio);
    }
    sourceRow_->setVisible(source.has_value());
    // Without a source this is just the word after an empty name, but the row around it is hidden
    // then.
    source_->setText(sourceName + QStringLiteral(" ready"));
    const auto summary = model_.audioSummary();
    summary_->setVisible(summary.has_value());
    summaryDot_->setVisible(summary.has_value());
    summary_->setText(summary.value_or(QString()));

    // Compares the wanted state with the visible one. Wanted and open: refit. Wanted but closed:
    // open it, provided the card is visible, as the popup needs its button on screen for an
    // anchor. Not wanted but open: hide it. Not wanted and closed: nothing to do.
    if (model_.showAudio() && popup_->isVisible()) {
        // A row of the open panel came or went: once the layouts have heard
        // of it, the panel takes the height its rows need, neither
        // squeezing them nor keeping room for rows that went.
        QMetaObject::invokeMethod(this, &RecordingSetupCard::refitAudio, Qt::QueuedConnection);
    } else if (model_.showAudio() && isVisible()) {
        popup_->open(Popover::Align::centre, kAudioPopupGap);
    } else if (!model_.showAudio() && popup_->isVisible()) {
        popup_->hide();
    }
}

void RecordingSetupCard::refitAudio() {
    // The call was queued, so the popup may have closed in the meantime.
    if (!popup_->isVisible()) return;
    // The inner layout goes first: the popup's size is worked out from the panel's, so the other
    // order would measure the old rows.
    if (QLayout* inner = panel_->layout()) inner->activate();
    if (QLayout* own = popup_->layout()) own->activate();
    // Takes the larger value for width and height separately: a hint of 350 x 400 with a minimum
    // of 360 x 380 gives 360 x 400. The height may then be replaced by the one that belongs to
    // this width.
    QSize wanted = popup_->sizeHint().expandedTo(popup_->minimumSizeHint());
    // Wrapped lines are as tall as the panel's width makes them.
    if (QLayout* own = popup_->layout(); own && own->hasHeightForWidth())
        wanted.setHeight(own->totalHeightForWidth(wanted.width()));
    // The window's own size may not have caught up with an earlier change:
    // the placement is made afresh rather than from it.
    const QRect anchor(audio_->mapToGlobal(QPoint(0, 0)), audio_->size());
    // Uses the same alignment and gap as open() in render(), so the panel keeps its place under
    // the button and does not jump when a row comes or goes.
    const QRect at =
        Popover::placement(wanted, anchor, Popover::boundsFor(audio_, wanted), Popover::Align::centre, kAudioPopupGap);
    // Several changes in a row queue several calls; those that find the popup already right leave
    // it alone.
    if (at != popup_->geometry()) popup_->setGeometry(at);
}

}  // namespace vd::app::workspace::live
