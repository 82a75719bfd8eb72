/*
 * Lays out the settings as titled groups of rows and ties each control to the model in both
 * directions. A user's change goes to the model, mostly as an edit of one form field; the model's
 * changed signal then runs render, which writes the form and the model's notices back into the
 * widgets. Controls whose signals also fire on a change made in code are blocked while render sets
 * them, or showing a value would count as editing it. A few switches and buttons call the model
 * directly instead of editing the form. Render expects every row to exist, so the constructor
 * builds them all first.
 */
#include "app/library/ControlPanel/view/SettingsPageView.hpp"

#include "app/recognition/SpeechModelStatus.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QSpinBox>

#include "app/DesignSystem/Accessible.hpp"
#include "app/DesignSystem/AppearancePicker.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/core/KeyWording.hpp"
#include "app/library/ControlPanel/view/EditingRows.hpp"

namespace vd::app::controlpanel {
namespace {

using Form = SettingsPageModel::Form;

// Puts the widgets side by side in the order given, without outer margins, so that several
// controls can stand where a row takes one. The box becomes their parent.
QWidget* hstack(std::initializer_list<QWidget*> widgets, int spacing = 10) {
    auto* box = new QWidget;
    auto* line = new QHBoxLayout(box);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(spacing);
    for (QWidget* w : widgets) line->addWidget(w);
    return box;
}

StudioButton* rowButton(const QString& text) { return new StudioButton(StudioButton::Kind::outline, 30, text); }

// The fixed width keeps the box the same size whatever entries are added later, such as a key
// outside the usual choices.
QComboBox* menu(int width) {
    auto* box = new QComboBox;
    box->setFixedWidth(width);
    box->setFont(Studio::font(13));
    return box;
}

// Both ends of the range can be chosen. QSpinBox pulls a value set from code into the range, which
// matters when render shows a stored number.
QSpinBox* minutesStepper(int low, int high) {
    auto* stepper = new QSpinBox;
    stepper->setRange(low, high);
    stepper->setSingleStep(1);
    stepper->setSuffix(QStringLiteral(" min"));
    stepper->setFont(Studio::mono(12.5));
    return stepper;
}

// Adds ROWS to GROUP, the first without a divider.
StudioGroup* group(const QString& title, std::initializer_list<StudioRow*> rows) {
    auto* g = new StudioGroup(title);
    for (StudioRow* row : rows) g->body()->addWidget(row);
    return g;
}

// Shift+Super+3 and 4 are Dadez's own keys: no Linux desktop binds them, so
// while they are off the desktop's Print key is what takes a screenshot.
const QString kShortcutsOff = QStringLiteral(
    "Shift+Super+3 and Shift+Super+4 do nothing while they are off. Turn them on above, or take screenshots with "
    "the desktop's Print key (listed among the screenshot shortcuts in its keyboard settings) — those get the "
    "preview card too.");

// With markup off the keys' own switch is hidden, and no shot gets the card.
const QString kShortcutsOffWithoutMarkup = QStringLiteral(
    "Shift+Super+3 and Shift+Super+4 do nothing while they are off. Turn on Mark up screenshots above to use them; "
    "the desktop's Print key takes screenshots meanwhile (listed among the screenshot shortcuts in its keyboard "
    "settings).");

// Named because it is used twice: when the row is built, and again whenever render has no sound
// help to show in its place.
const QString kDetectDetail = QStringLiteral(
    "When your mic goes hot next to a meeting app, a quiet offer appears. Off, you can still start one from the tray "
    "menu or Meetings.");

// Used alone while the keys work, and with a further sentence added while they are switched off.
const QString kShortcutsOn = QStringLiteral(
    "Shift+Super+4 drags an area or clicks a window, Shift+Super+3 takes the whole screen — straight to your "
    "clipboard with the preview card.");

}  // namespace

// Ties a new switch to one bool of the form, named by a member pointer. The pair is also recorded
// in switches_, and that list is what render goes through, so a switch made here needs no line of
// its own there.
StudioSwitch* SettingsPageView::boundSwitch(bool Form::*member, const QString& name) {
    auto* s = new StudioSwitch;
    // A screen reader says the row's label, not only "check box".
    s->setAccessibleName(name);
    // toggled fires for setChecked as well as for a click, which is why render blocks the switch's
    // signals. With the model as context object, the connection ends when the model does.
    connect(s, &QAbstractButton::toggled, model_,
            [m = model_, member](bool on) { m->edit([&](Form& f) { f.*member = on; }); });
    switches_.emplace_back(s, member);
    return s;
}

// Polish asks the operating system's on-device language model; where the
// system has none, the row says so and its switch is off and cannot be
// turned on (the stored choice is kept for a system that has one).
StudioRow* SettingsPageView::polishRow() {
    // Asked once, while the page is being built; a later render does not swap one kind of row for
    // the other.
    if (model_->polishAvailable())
        return new StudioRow(QStringLiteral("AI grammar polish"),
                             QStringLiteral("Cleans up punctuation and phrasing. Adds 0.5–2 s."), true,
                             boundSwitch(&Form::aiCleanup, QStringLiteral("AI grammar polish")));
    // Made without boundSwitch, so it is neither connected to the form nor listed in switches_.
    // Render therefore never checks it, and the aiCleanup value stays as stored.
    auto* off = new StudioSwitch;
    off->setChecked(false);
    off->setEnabled(false);
    off->setAccessibleName(QStringLiteral("AI grammar polish"));
    off->setToolTip(QStringLiteral("Not available on this system"));
    polishSwitch_ = off;
    return new StudioRow(QStringLiteral("AI grammar polish"),
                         QStringLiteral("Not available on this system: it needs an on-device language model of the "
                                        "operating system, which this system does not have."),
                         true, off);
}

// Fills a menu with the model's key choices and ties it to one key code of the form. The choices
// keep their order and come first, which render relies on when it adds or drops one further entry
// behind them.
QComboBox* SettingsPageView::keyPicker(std::uint16_t Form::*member) {
    auto* box = menu(200);
    for (const auto& [label, code] : model_->services().keyChoices.choices) {
        // The code is stored as an int because render searches for an int; item texts are only for
        // display.
        box->addItem(QString::fromStdString(label), QVariant::fromValue<int>(code));
    }
    // activated fires only when the user picks an entry, not on setCurrentIndex, so render can set
    // the menu without blocking it.
    connect(box, &QComboBox::activated, model_, [m = model_, box, member](int index) {
        const auto code = static_cast<std::uint16_t>(box->itemData(index).toInt());
        m->edit([&](Form& f) { f.*member = code; });
    });
    keyPickers_.emplace_back(box, member);
    return box;
}

SettingsPageView::SettingsPageView(SettingsPageModel::Services services, QWidget* parent)
    : StudioPage(parent), model_(new SettingsPageModel(std::move(services), this)) {
    // General
    auto* appearance = new AppearancePicker;
    appearance->setFixedWidth(240);
    auto* updates = rowButton(QStringLiteral("Check for updates"));
    connect(updates, &QAbstractButton::clicked, model_, [m = model_] {
        // The callback is optional: where none is set, the click does nothing.
        if (m->services().checkForUpdates) m->services().checkForUpdates();
    });
    auto* login = new StudioSwitch;
    login->setAccessibleName(QStringLiteral("Start Dadez at login"));
    // Goes straight to the model instead of through a form edit, in line with the row's promise
    // that it applies right away.
    connect(login, &QAbstractButton::toggled, model_, &SettingsPageModel::setLaunchAtLogin);
    launchAtLogin_ = login;
    addBlock(group(
        QStringLiteral("General"),
        {new StudioRow(QStringLiteral("Appearance"), std::nullopt, false, appearance),
         new StudioRow(QString::fromStdString(model_->versionLabel()), std::nullopt, true, updates),
         new StudioRow(QStringLiteral("Start Dadez at login"), QStringLiteral("Applies right away."), true, login)}));

    // Dictation
    dictationKey_ = keyPicker(&Form::dictationCode);
    nameList(dictationKey_, QStringLiteral("Dictation key"));
    actionKey_ = keyPicker(&Form::actionCode);
    nameList(actionKey_, QStringLiteral("Action key"));
    auto* models = rowButton(QStringLiteral("Manage models"));
    connect(models, &QAbstractButton::clicked, model_, [m = model_] {
        if (m->services().openModelSetup) m->services().openModelSetup();
    });
    // Where the desktop cannot use a key, the row says so and offers one.
    auto insteadButton = [this](bool dictation) {
        auto* button = rowButton(QString());
        // The replacement is asked for again at the click, so the key that is set is the one the
        // model offers then. If it no longer offers any, nothing is edited. The flag picks the
        // field: true for dictation, false for action.
        connect(button, &QAbstractButton::clicked, model_, [m = model_, dictation] {
            const auto code = m->keyInstead(dictation);
            if (!code) return;
            m->edit([&](Form& f) { (dictation ? f.dictationCode : f.actionCode) = *code; });
        });
        return button;
    };
    // Both buttons start without text; render names the key on them and shows them only while
    // there is a replacement.
    useDictationKey_ = insteadButton(true);
    useActionKey_ = insteadButton(false);
    // The detail is an empty text instead of std::nullopt because render fills it in. This row
    // comes first in its group and so has no divider.
    dictationKeyRow_ =
        new StudioRow(QStringLiteral("Dictation key"), QString(), false, hstack({useDictationKey_, dictationKey_}));
    actionKeyRow_ = new StudioRow(QStringLiteral("Action key"), QString(), true, hstack({useActionKey_, actionKey_}));
    modelRow_ = new StudioRow(QStringLiteral("Speech model"), QString(), true, models);
    // Kept as a member besides its entry in switches_, because render may have to override what
    // the form says.
    handsFree_ = boundSwitch(&Form::handsFree, QStringLiteral("Hands-free"));
    handsFreeRow_ = new StudioRow(QStringLiteral("Hands-free"),
                                  QStringLiteral("Tap the key to start and again to stop, instead of holding it."),
                                  true, handsFree_);
    addShortcut_ = rowButton(QStringLiteral("Add shortcut"));
    connect(addShortcut_, &QAbstractButton::clicked, model_, &SettingsPageModel::addDesktopShortcut);
    removeShortcut_ = rowButton(QStringLiteral("Remove"));
    connect(removeShortcut_, &QAbstractButton::clicked, model_, &SettingsPageModel::removeDesktopShortcut);
    shortcutAdded_ = new StudioPill(QStringLiteral("Added"), StudioPill::Tone::success);
    shortcutAdded_->setIcon(QStringLiteral("checkmark"));
    shortcutAdded_->setSize(12);
    desktopShortcutRow_ = new StudioRow(QStringLiteral("Keyboard shortcut"), QString(), true,
                                        hstack({shortcutAdded_, addShortcut_, removeShortcut_}));
    // Whether the row is offered is settled here once. Render fills it under the same condition
    // but never shows or hides the row itself.
    desktopShortcutRow_->setVisible(model_->offersDesktopShortcut());
    addBlock(group(QStringLiteral("Dictation"),
                   {dictationKeyRow_, actionKeyRow_, desktopShortcutRow_, handsFreeRow_,
                    new StudioRow(QStringLiteral("Sound cues"), std::nullopt, true,
                                  boundSwitch(&Form::soundCues, QStringLiteral("Sound cues"))),
                    polishRow(),
                    new StudioRow(QStringLiteral("Vellumox name boost"),
                                  QStringLiteral("Uses names from your workspace so they come out right. Adds 1–2 s."),
                                  true, boundSwitch(&Form::nameBoost, QStringLiteral("Vellumox name boost"))),
                    modelRow_}));

    // Meetings
    auto* permissions = rowButton(QStringLiteral("Permissions"));
    permissions->setToolTip(
        QStringLiteral("Open the sound settings — without system audio, recordings are mic-only "
                       "and every speaker is labeled as you"));
    connect(permissions, &QAbstractButton::clicked, model_, &SettingsPageModel::openSoundSettings);
    permissions_ = permissions;
    quality_ = menu(150);
    nameList(quality_, QStringLiteral("Screen recording size"));
    // The enum value travels with each entry as an int and is cast back when picked, so the stored
    // size does not depend on the order of the menu.
    for (ScreenQuality q : allScreenQualities) quality_->addItem(screenQualityLabel(q), static_cast<int>(q));
    connect(quality_, &QComboBox::activated, model_, [m = model_, box = quality_](int index) {
        const auto q = static_cast<ScreenQuality>(box->itemData(index).toInt());
        m->edit([&](Form& f) { f.screenQuality = q; });
    });
    retention_ = menu(150);
    nameList(retention_, QStringLiteral("Keep meeting video"));
    // Day counts are held as qlonglong, the type render searches for and the pick handler reads
    // back.
    for (const auto& [label, days] : videoRetentionChoices()) {
        retention_->addItem(QString::fromStdString(label), QVariant::fromValue<qlonglong>(days));
    }
    connect(retention_, &QComboBox::activated, model_, [m = model_, box = retention_](int index) {
        const auto days = box->itemData(index).toLongLong();
        m->edit([&](Form& f) { f.videoRetentionDays = days; });
    });
    reminderMinutes_ = minutesStepper(1, 120);
    reminderMinutes_->setAccessibleName(QStringLiteral("Minutes of silence before the reminder"));
    // valueChanged reports values set from code too, so render has to block both minute fields
    // before it fills them.
    connect(reminderMinutes_, &QSpinBox::valueChanged, model_,
            [m = model_](int v) { m->edit([&](Form& f) { f.silenceReminderMinutes = v; }); });
    autoStopMinutes_ = minutesStepper(2, 240);
    autoStopMinutes_->setAccessibleName(QStringLiteral("Minutes of silence before the recording stops"));
    connect(autoStopMinutes_, &QSpinBox::valueChanged, model_,
            [m = model_](int v) { m->edit([&](Form& f) { f.silenceAutoStopMinutes = v; }); });
    videoRow_ = new StudioRow(QStringLiteral("Keep meeting video"), QString(), true, retention_);
    auto* qualityRow = new StudioRow(QStringLiteral("Screen recording size"),
                                     QStringLiteral("When you record a screen or window. Half size keeps text "
                                                    "readable at a fraction of the disk cost."),
                                     true, quality_);
    // detectRow_ is assigned inside the list itself, and the bound switches register themselves
    // while the list is evaluated. Both have happened by the time render runs.
    addBlock(group(
        QStringLiteral("Meetings"),
        {detectRow_ = new StudioRow(
             QStringLiteral("Offer to record detected meetings"), kDetectDetail, false,
             hstack({permissions,
                     boundSwitch(&Form::meetingDetection, QStringLiteral("Offer to record detected meetings"))})),
         qualityRow, videoRow_,
         new StudioRow(
             QStringLiteral("Remind me if a recording is left running"),
             QStringLiteral("A quiet notification after this much silence. It never stops on its own."), true,
             hstack({reminderMinutes_,
                     boundSwitch(&Form::silenceReminder, QStringLiteral("Remind me if a recording is left running"))})),
         new StudioRow(
             QStringLiteral("Auto-stop after a long silence"),
             QStringLiteral("Ends and saves the recording if it stays silent this long. Off by default."), true,
             hstack({autoStopMinutes_,
                     boundSwitch(&Form::autoStopOnSilence, QStringLiteral("Auto-stop after a long silence"))}))}));

    // Screenshots
    finishSetup_ = rowButton(QStringLiteral("Finish setup…"));
    connect(finishSetup_, &QAbstractButton::clicked, model_, [m = model_] {
        if (m->services().presentShortcutGuide) m->services().presentShortcutGuide();
    });
    active_ = new StudioPill(QStringLiteral("Active"), StudioPill::Tone::success);
    active_->setIcon(QStringLiteral("checkmark"));
    active_->setSize(12);
    shortcutsSwitch_ = new StudioSwitch;
    shortcutsSwitch_->setAccessibleName(QStringLiteral("Use Shift+Super+3 and Shift+Super+4 for Dadez screenshots"));
    // Not made by boundSwitch: the change goes through setScreenshotShortcuts, not through a plain
    // edit. Render still reads the state from the form, so it sets this switch separately.
    connect(shortcutsSwitch_, &QAbstractButton::toggled, model_, &SettingsPageModel::setScreenshotShortcuts);
    auto* keyboard = rowButton(QStringLiteral("Open Keyboard Shortcuts"));
    connect(keyboard, &QAbstractButton::clicked, model_, &SettingsPageModel::openKeyboardShortcuts);
    // Render shows at most one of the button and the pill beside the switch, and neither while the
    // keys are off.
    shortcutsRow_ = new StudioRow(QStringLiteral("Use Shift+Super+3 and Shift+Super+4 for Dadez screenshots"),
                                  QString(), true, hstack({finishSetup_, active_, shortcutsSwitch_}));
    shortcutsOffRow_ = new StudioRow(QStringLiteral("Dadez's screenshot keys are off"), kShortcutsOff, true, keyboard);
    addBlock(group(QStringLiteral("Screenshots"),
                   {new StudioRow(QStringLiteral("Mark up screenshots"),
                                  QStringLiteral("Take a screenshot as usual. A preview appears in the bottom-right "
                                                 "corner — click it to add arrows, boxes and notes. Closing the "
                                                 "editor copies the result, ready to paste."),
                                  false, boundSwitch(&Form::screenshotMarkup, QStringLiteral("Mark up screenshots"))),
                    shortcutsRow_, shortcutsOffRow_}));

    // The parts are unpacked into locals first, since a structured binding cannot assign to
    // members. The row is a block of its own below the groups.
    auto [saveRow, save, status] = makeSaveRow(QStringLiteral("Save changes"));
    save_ = save;
    status_ = status;
    connect(save_, &QAbstractButton::clicked, model_, &SettingsPageModel::save);
    addBlock(saveRow);

    // Connecting first means a change signalled by the load reaches render. The call after it
    // fills the page in any case.
    connect(model_, &ViewModel::changed, this, &SettingsPageView::render);
    model_->load();
    render();
}

// Copies the model's state into the widgets and can run any number of times. Order matters in one
// place: the switches are set from the form first, and the hands-free override further down then
// corrects one of them.
void SettingsPageView::render() {
    const Form& f = model_->form();
    for (auto [s, member] : switches_) {
        // The blocker lasts for one pass of the loop. Without it, setChecked would emit toggled
        // and write the value back as an edit.
        const QSignalBlocker quiet(s);
        s->setChecked(f.*member);
    }
    // Entries below this index are the fixed choices; the one at this index, if there is one, is
    // the key set beyond them.
    const int keyChoices = static_cast<int>(model_->services().keyChoices.choices.size());
    for (auto [box, member] : keyPickers_) {
        // A key set beyond the choices is shown by its name after them.
        const auto unlisted = model_->unlistedKey(member == &Form::dictationCode);
        // With 5 choices, the menu is already right if it holds 6 entries and the one at index 5
        // carries the unlisted code. The menu is then left alone instead of being rebuilt on every
        // change.
        const bool shownAlready = unlisted && box->count() == keyChoices + 1 &&
                                  box->itemData(keyChoices).toInt() == static_cast<int>(*unlisted);
        // Removing from the end leaves the fixed choices untouched. With 5 choices and a leftover
        // sixth entry, going back to a listed key drops the sixth and adds nothing; going to
        // another unlisted key replaces it.
        if (!shownAlready) {
            while (box->count() > keyChoices) box->removeItem(box->count() - 1);
            if (unlisted) {
                box->addItem(QString::fromStdString(hotkeys::label(*unlisted)), QVariant::fromValue<int>(*unlisted));
            }
        }
        // Must follow the step above, so that an unlisted key has an entry to be found. A code
        // that is not found gives -1, which selects nothing.
        box->setCurrentIndex(box->findData(QVariant::fromValue<int>(f.*member)));
    }
    {
        const QSignalBlocker quiet(launchAtLogin_);
        // Comes from the model itself, not from the form, just as the switch reports to the model
        // directly.
        launchAtLogin_->setChecked(model_->launchAtLogin());
    }
    {
        const QSignalBlocker quiet(shortcutsSwitch_);
        shortcutsSwitch_->setChecked(f.screenshotShortcuts);
    }
    quality_->setCurrentIndex(quality_->findData(static_cast<int>(f.screenQuality)));
    // A day count the menu does not offer selects nothing and is kept.
    retention_->setCurrentIndex(retention_->findData(QVariant::fromValue<qlonglong>(f.videoRetentionDays)));
    {
        // The fields can show only what their range allows. A stored auto-stop of 300 appears as
        // 240, the upper end, and because the signal is blocked the form keeps its 300 until the
        // user changes the field.
        const QSignalBlocker a(reminderMinutes_), b(autoStopMinutes_);
        reminderMinutes_->setValue(static_cast<int>(f.silenceReminderMinutes));
        autoStopMinutes_->setValue(static_cast<int>(f.silenceAutoStopMinutes));
    }
    // Each minutes field is there only while its own switch is on; its value is still filled in
    // while hidden.
    reminderMinutes_->setVisible(f.silenceReminder);
    autoStopMinutes_->setVisible(f.autoStopOnSilence);
    const auto& keys = model_->services().keyChoices;
    // Names a key as the menu does where it is among the choices, and falls back to the general
    // key name for one that is not.
    auto keyLabel = [&keys](std::uint16_t code) {
        for (const auto& [label, c] : keys.choices) {
            if (c == code) return QString::fromStdString(label);
        }
        return QString::fromStdString(hotkeys::label(code));
    };
    const QString dictationNotice = QString::fromStdString(model_->keyNotice(true));
    const QString actionNotice = QString::fromStdString(model_->keyNotice(false));
    // An empty notice clears the line, so an earlier notice does not linger after the key is
    // changed.
    dictationKeyRow_->setDetail(dictationNotice);
    const auto dictationInstead = model_->keyInstead(true);
    useDictationKey_->setVisible(dictationInstead.has_value());
    if (dictationInstead) useDictationKey_->setText(QStringLiteral("Use ") + keyLabel(*dictationInstead));
    // A notice about the key takes the place of the usual explanation; the two are never shown
    // together.
    actionKeyRow_->setDetail(actionNotice.isEmpty() ? QString::fromStdString(model_->actionKeyDetail()) : actionNotice);
    const auto actionInstead = model_->keyInstead(false);
    useActionKey_->setVisible(actionInstead.has_value());
    if (actionInstead) useActionKey_->setText(QStringLiteral("Use ") + keyLabel(*actionInstead));
    // Where every press is a tap, hands-free is how dictation runs.
    const bool tapsOnly = !model_->tapsOnly().empty();
    // The switch is shown on and, below, locked, whatever the form holds. With its signals blocked
    // the stored choice is not overwritten. In the other case the value set by the loop above
    // stands and the switch can be used.
    if (tapsOnly) {
        const QSignalBlocker quiet(handsFree_);
        handsFree_->setChecked(true);
        handsFreeRow_->setDetail(QString::fromStdString(model_->tapsOnly()));
    }
    handsFree_->setEnabled(!tapsOnly);
    if (model_->offersDesktopShortcut()) {
        const bool added = model_->desktopShortcutAdded();
        shortcutAdded_->setVisible(added);
        addShortcut_->setVisible(!added);
        removeShortcut_->setVisible(added);
        // A refusal is said in place of the explanation, with the way to add
        // the shortcut by hand (its command selectable, to copy).
        const QString refusal = QString::fromStdString(model_->desktopShortcutRefusal());
        // For a key labelled F9 the explanation ends in "Tap F9 in any app." once the shortcut is
        // added, and in "Add it to dictate with F9." before that. The key is the form's current
        // one, so the text follows a change in the menu.
        desktopShortcutRow_->setDetail(
            !refusal.isEmpty()
                ? refusal
                : QString::fromStdString(keys.shortcutExplanation) +
                      (added ? QStringLiteral(" Tap ") + keyLabel(f.dictationCode) + QStringLiteral(" in any app.")
                             : QStringLiteral(" Add it to dictate with ") + keyLabel(f.dictationCode) +
                                   QStringLiteral(".")));
        // detail() is used here without a null check, so the row needs a detail label by this
        // point.
        desktopShortcutRow_->detail()->setColor(refusal.isEmpty() ? Studio::muted : Studio::warnInk);
        desktopShortcutRow_->detail()->setTextInteractionFlags(refusal.isEmpty() ? Qt::NoTextInteraction
                                                                                 : Qt::TextSelectableByMouse);
    }
    modelRow_->setDetail(QString::fromStdString(model_->modelDetail()));
    // With no speech model to ask, the row counts as ready and keeps the muted colour; otherwise
    // every state but ready is drawn as a warning.
    const bool modelReady = !model_->services().speechModel ||
                            model_->services().speechModel->state().kind == ModelPrepareState::Kind::ready;
    modelRow_->detail()->setColor(modelReady ? Studio::muted : Studio::warnInk);
    videoRow_->setDetail(QString::fromStdString(model_->videoStorageDetail()));

    const bool desktopOn = model_->desktopShortcutsOn();
    shortcutsRow_->setVisible(f.screenshotMarkup);
    // With the keys switched on, desktopOn decides between the two: true shows the setup button,
    // false the Active pill. With the keys off both are hidden.
    finishSetup_->setVisible(f.screenshotShortcuts && desktopOn);
    active_->setVisible(f.screenshotShortcuts && !desktopOn);
    // The off case is tested first, so a shortcut held elsewhere is mentioned only while these
    // keys are meant to work.
    shortcutsRow_->setDetail(
        !f.screenshotShortcuts
            ? kShortcutsOn + QStringLiteral(" Off, screenshots taken with the desktop's Print key still get the card.")
        : desktopOn ? QStringLiteral("One step left: another shortcut still holds Shift+Super+3 or Shift+Super+4 "
                                     "and answers first. Finish setup walks you through freeing them.")
                    : kShortcutsOn);
    // Needs markup or the keys to be off, and desktopOn to be false. With markup off and the keys
    // still on in the form the row shows, since the keys' own row is hidden then.
    shortcutsOffRow_->setVisible(!(f.screenshotMarkup && f.screenshotShortcuts) && !desktopOn);
    // Where the sound settings could not be opened, the row says what to do.
    const QString soundHelp = QString::fromStdString(model_->soundHelp());
    // Set on every render, so the usual text returns once the help is gone. The colour is asked
    // for separately, because help can be shown without being a warning.
    detectRow_->setDetail(soundHelp.isEmpty() ? kDetectDetail : soundHelp);
    detectRow_->detail()->setColor(model_->soundHelpWarns() ? Studio::warnInk : Studio::muted);
    const QString keyboardHelp = QString::fromStdString(model_->keyboardHelp());
    // Help about the keyboard settings comes first. Failing that, markup decides the text: with it
    // off, the switch that "above" would point to is hidden, so the other wording names the markup
    // switch.
    shortcutsOffRow_->setDetail(!keyboardHelp.isEmpty() ? keyboardHelp
                                : f.screenshotMarkup     ? kShortcutsOff
                                                         : kShortcutsOffWithoutMarkup);
    shortcutsOffRow_->detail()->setColor(keyboardHelp.isEmpty() ? Studio::muted : Studio::warnInk);
    status_->setStatus(model_->status());
}

}  // namespace vd::app::controlpanel
