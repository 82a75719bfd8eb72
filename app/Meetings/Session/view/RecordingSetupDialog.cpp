/*
 * Binds the dialog's controls to the session's pending setup in both directions. An edit is
 * written to the setup at once; render() copies the setup and the session's snapshot back into the
 * controls whenever either reports a change, with the controls' signals blocked so that the copy
 * is not taken for an edit. Starting only asks the session to confirm: the dialog closes when
 * render() finds the setup gone.
 */
#include "app/Meetings/Session/view/RecordingSetupDialog.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/DesignSystem/DadezPrimaryButton.hpp"
#include "app/DesignSystem/DadezTheme.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "app/Meetings/Session/MeetingRecordingSetup.hpp"

namespace vd::app {
namespace {

// The combo box stores the enum value as item data, so the rows can be reordered freely. A quality
// without a row here would leave the box with no selection.
const std::pair<ScreenRecordingQuality, const char*> kQualities[] = {
    {ScreenRecordingQuality::automatic, "Automatic"},
    {ScreenRecordingQuality::full, "Full size"},
    {ScreenRecordingQuality::half, "Half size"},
    {ScreenRecordingQuality::quarter, "Quarter size"},
};

// The one open dialog.
QPointer<RecordingSetupDialog>& openDialog() {
    // The pointer turns null when the dialog deletes itself on closing, which tells present() to
    // build a new one.
    static QPointer<RecordingSetupDialog> dialog;
    return dialog;
}

}  // namespace

// SESSION is kept by reference and has to outlive the dialog. INPUTS is called once, here, so the
// microphone list does not follow devices plugged in while the dialog is open.
RecordingSetupDialog::RecordingSetupDialog(RecordingSession& session, std::function<std::vector<MicDevice>()> inputs,
                                           QWidget* parent)
    : QDialog(parent), session_(session) {
    setWindowTitle("Record a Meeting");
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    layout->addLayout(form);

    title_ = new QLineEdit(this);
    title_->setPlaceholderText("Meeting title (optional)");
    form->addRow("Title", title_);

    microphone_ = new QComboBox(this);
    // The default entry carries a null string as its data, which reaches the setup as an empty
    // UID.
    microphone_->addItem("System default", QString());
    for (const auto& device : inputs()) {
        microphone_->addItem(QString::fromStdString(device.name), QString::fromStdString(device.uid));
    }
    form->addRow("Microphone", microphone_);

    callAudio_ = new QCheckBox("Record the call audio", this);
    form->addRow(QString(), callAudio_);

    auto* screenRow = new QHBoxLayout();
    screen_ = new QCheckBox("Record the screen", this);
    chooseScreen_ = new StudioButton(StudioButton::Kind::outline, 28, "Choose…", this);
    screenRow->addWidget(screen_);
    screenRow->addWidget(chooseScreen_);
    screenRow->addStretch();
    form->addRow(QString(), screenRow);
    source_ = new QLabel(this);
    form->addRow(QString(), source_);

    quality_ = new QComboBox(this);
    for (const auto& [quality, label] : kQualities) quality_->addItem(label, static_cast<int>(quality));
    form->addRow("Screen size", quality_);

    error_ = new QLabel(this);
    error_->setWordWrap(true);
    error_->setStyleSheet(QStringLiteral("color: %1;").arg(DadezTheme::amber.resolve().name()));
    layout->addWidget(error_);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    cancel_ = new StudioButton(StudioButton::Kind::outline, 32, "Cancel", this);
    start_ = new DadezPrimaryButton("Start Recording", this);
    buttons->addWidget(cancel_);
    buttons->addWidget(start_);
    layout->addLayout(buttons);

    // The user's edits go into the pending setup as they happen.
    auto setup = [this] { return session_.setup(); };
    // The setup is looked up again at each edit, since it can be replaced or gone by then.
    // textEdited reports typing only, not setText().
    connect(title_, &QLineEdit::textEdited, this, [setup](const QString& text) {
        if (auto* s = setup()) s->setTitle(text.toStdString());
    });
    connect(microphone_, &QComboBox::currentIndexChanged, this, [this, setup](int index) {
        if (auto* s = setup()) s->setMicrophoneUID(microphone_->itemData(index).toString().toStdString());
    });
    connect(callAudio_, &QCheckBox::toggled, this, [setup](bool on) {
        if (auto* s = setup()) s->setIncludeSystemAudio(on);
    });
    connect(screen_, &QCheckBox::toggled, this, [this, setup](bool on) {
        auto* s = setup();
        if (!s) return;
        s->setIncludeScreen(on);
        // Recording the screen needs a source: ask for one at once.
        if (on && !session_.snapshot().screenSource) session_.chooseScreenSource(ScreenSourceKind::any);
    });
    connect(chooseScreen_, &QAbstractButton::clicked, this,
            [this] { session_.chooseScreenSource(ScreenSourceKind::any); });
    connect(quality_, &QComboBox::currentIndexChanged, this, [this, setup](int index) {
        if (auto* s = setup()) s->setQuality(static_cast<ScreenRecordingQuality>(quality_->itemData(index).toInt()));
    });
    // The dialog stays open here, so an error the setup reports can be shown in place.
    connect(start_, &QAbstractButton::clicked, this, [this] { session_.confirmSetup(); });
    connect(cancel_, &QAbstractButton::clicked, this, [this] { reject(); });

    // Has to come last: the observer is called at once with the current value, and render()
    // touches all the controls created above.
    watch_ = session_.observe([this](const RecordingSnapshot&) { render(); });
}

// SESSION is used only when a new dialog is built; one already open keeps its own.
RecordingSetupDialog* RecordingSetupDialog::present(RecordingSession& session) {
    auto& dialog = openDialog();
    if (!dialog) {
        dialog = new RecordingSetupDialog(session);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
    }
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    return dialog;
}

// Escape and the window's close button also end in reject(), so leaving that way withdraws the
// pending setup just as Cancel does.
void RecordingSetupDialog::reject() {
    session_.cancelSetup();
    QDialog::reject();
}

void RecordingSetupDialog::render() {
    MeetingRecordingSetup* setup = session_.setup();
    // Closes through accept(), because reject() would cancel a setup that is no longer there. The
    // visibility check covers the first render, which runs from the constructor before the dialog
    // is shown.
    if (!setup) {
        // Started or cancelled elsewhere: nothing is left to set up.
        if (isVisible()) QDialog::accept();
        return;
    }
    // Connects once per setup; without the check each render would add another connection and
    // changes would render many times over. bound_ turns null when its setup is destroyed, so a
    // new setup at the same address is still connected.
    if (bound_ != setup) {
        bound_ = setup;
        connect(setup, &MeetingRecordingSetup::changed, this, [this] { render(); });
    }
    const RecordingSnapshot snapshot = session_.snapshot();
    // Blocked until the function returns: setting a box below would otherwise write to the setup
    // again and could start another render from within this one.
    const QSignalBlocker b1(title_), b2(microphone_), b3(callAudio_), b4(screen_), b5(quality_);
    // setText() moves the cursor to the end, so equal text is left alone; otherwise typing in the
    // middle of the title would lose its place.
    if (title_->text().toStdString() != setup->title()) title_->setText(QString::fromStdString(setup->title()));
    int mic = microphone_->findData(QString::fromStdString(setup->microphoneUID()));
    // A microphone that is not listed, such as one now unplugged, gets an entry showing its UID.
    // With three entries (0 to 2) it becomes index 3, and later renders find it there instead of
    // adding it again.
    if (mic < 0) {
        microphone_->addItem(QString::fromStdString(setup->microphoneUID()),
                             QString::fromStdString(setup->microphoneUID()));
        mic = microphone_->count() - 1;
    }
    microphone_->setCurrentIndex(mic);
    callAudio_->setChecked(setup->includeSystemAudio());
    screen_->setChecked(setup->includeScreen());
    quality_->setCurrentIndex(quality_->findData(static_cast<int>(setup->quality())));
    quality_->setEnabled(setup->includeScreen());
    source_->setText(snapshot.screenSource ? QString::fromStdString(snapshot.screenSource->name)
                                           : QStringLiteral("No screen or window chosen"));
    error_->setText(QString::fromStdString(setup->error().value_or("")));
    error_->setVisible(setup->error().has_value());
    // A running source choice blocks starting and choosing again but still allows Cancel; only a
    // start under way disables Cancel too.
    const bool busy = setup->starting() || snapshot.screenBusy;
    start_->setEnabled(!busy);
    start_->setText(setup->starting() ? "Starting…" : "Start Recording");
    chooseScreen_->setEnabled(!busy);
    cancel_->setEnabled(!setup->starting());
}

}  // namespace vd::app
