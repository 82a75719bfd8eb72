#include "app/dictation/view/setup/MicCheckSection.hpp"

#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>

#include "app/DesignSystem/TokenLabel.hpp"
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "app/DesignSystem/Accessible.hpp"
#include "app/DesignSystem/DadezTheme.hpp"
#include "app/DesignSystem/Paint.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "app/DesignSystem/StudioPill.hpp"
#include "app/DesignSystem/Symbols.hpp"
#include "app/dictation/desktop/AudioRecorder.hpp"
#include "app/core/Permissions.hpp"
#include "app/core/Log.hpp"
#include "app/core/SettingsStore.hpp"
#include "app/core/UiDispatch.hpp"

namespace vd::app {
namespace {

// The test's level: a 140 × 6 track with a fill of width × min(3 × level, 1),
// green once the level passes 0.02; the fill eases linearly over 0.1 s.
class LevelBar : public QWidget {
public:
    explicit LevelBar(QWidget* parent) : QWidget(parent) {
        setFixedSize(140, 6);
        animation_.setDuration(100);
        animation_.setEasingCurve(QEasingCurve::Linear);
        QObject::connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            shown_ = v.toFloat();
            update();
        });
    }
    void setLevel(float level) {
        if (level == level_) return;
        level_ = level;
        animation_.stop();
        animation_.setStartValue(shown_);
        animation_.setEndValue(level);
        animation_.start();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF track(0, 0, width(), height());
        paint::fillRounded(p, track, 3, Studio::chip.resolve(this));
        const double w = width() * std::min(3.0 * shown_, 1.0);
        if (w > 0) {
            paint::fillRounded(p, QRectF(0, 0, w, height()), 3,
                               (level_ > 0.02f ? Studio::successDot : Studio::accentFill).resolve(this));
        }
    }

private:
    float level_ = 0;
    float shown_ = 0;
    QVariantAnimation animation_;
};

// How long a test waits for its recorder's start past the test's own time
// before it takes the sound server for not answering: the wait the sound
// probes give it.
constexpr std::chrono::milliseconds kStartAnswerTime = Permissions::soundServerAnswerTime;

}  // namespace

// One press of the test button and its recorder's start, which runs off the
// UI thread and is not touched by the section until it has returned.
struct MicCheckSection::Press {
    std::uint64_t number = 0;
    std::mutex lock;
    bool started = false;    // the recorder's start() has returned
    bool abandoned = false;  // replaced or given up on: its start stops its own stream

    bool hasStarted() {
        std::lock_guard guard(lock);
        return started;
    }
    // Gives up on the press; whether its start had returned by then.
    bool abandon() {
        std::lock_guard guard(lock);
        abandoned = true;
        return started;
    }
};

MicCheckSection::MicCheckSection(SettingsStore& settings, Hooks hooks, QWidget* parent)
    : QWidget(parent),
      settings_(settings),
      hooks_(std::move(hooks)),
      selectedUID_(QString::fromStdString(settings.current().preferredMicUID)) {
    auto* column = new QVBoxLayout(this);
    column->setSpacing(16);
    column->setContentsMargins(20, 18, 20, 18);
    column->setAlignment(Qt::AlignTop | Qt::AlignLeft);

    column->addWidget(new TokenLabel(QStringLiteral("Check your microphone"),
                                     Studio::font(15, Studio::Weight::semibold), Studio::ink, this));

    auto* permissionRow = new QHBoxLayout();
    permissionRow->setSpacing(8);
    pill_ = new StudioPill(QStringLiteral("No microphone found"), StudioPill::Tone::warn, this);
    pill_->setDot(true);
    pill_->setSize(12);
    auto* settingsButton =
        new StudioButton(StudioButton::Kind::outline, 30, QStringLiteral("Open microphone settings"), this);
    connect(settingsButton, &StudioButton::clicked, this, &MicCheckSection::openMicPrivacyPane);
    permissionRow->addWidget(pill_);
    permissionRow->addStretch(1);
    permissionRow->addWidget(settingsButton);
    column->addLayout(permissionRow);
    // Where the desktop has no sound settings to open, what to do instead.
    settingsHelp_ = new TokenLabel({}, Studio::font(12.5), Studio::warnInk, this);
    settingsHelp_->setWordWrap(true);
    settingsHelp_->hide();
    column->addWidget(settingsHelp_);

    auto* pickerRow = new QHBoxLayout();
    pickerRow->setSpacing(8);
    pickerRow->addWidget(
        new TokenLabel(QStringLiteral("Microphone"), Studio::font(14, Studio::Weight::medium), Studio::ink, this));
    picker_ = new QComboBox(this);
    nameList(picker_, QStringLiteral("Microphone"));
    picker_->setMaximumWidth(280);
    connect(picker_, &QComboBox::activated, this, &MicCheckSection::onPicked);
    pickerRow->addWidget(picker_);
    pickerRow->addStretch(1);
    column->addLayout(pickerRow);

    auto* testColumn = new QVBoxLayout();
    testColumn->setSpacing(10);
    auto* testRow = new QHBoxLayout();
    testRow->setSpacing(10);
    testButton_ = new StudioButton(StudioButton::Kind::accent, 36, QStringLiteral("Test microphone"), this);
    connect(testButton_, &StudioButton::clicked, this, &MicCheckSection::runTest);
    levelBar_ = new LevelBar(this);
    levelBar_->hide();
    testRow->addWidget(testButton_);
    testRow->addWidget(levelBar_);
    testRow->addStretch(1);
    testColumn->addLayout(testRow);
    auto* verdictRow = new QHBoxLayout();
    verdictRow->setSpacing(6);
    verdictIcon_ = new QLabel(this);
    verdict_ = new TokenLabel({}, Studio::font(12.5), Studio::muted, this);
    verdict_->setWordWrap(true);
    verdictRow->addWidget(verdictIcon_, 0, Qt::AlignTop);
    verdictRow->addWidget(verdict_, 1);
    testColumn->addLayout(verdictRow);
    steps_ = new TokenLabel(recoverySteps(), Studio::font(12.5), Studio::ink2, this);
    steps_->setWordWrap(true);
    steps_->setTextFormat(Qt::PlainText);
    testColumn->addWidget(steps_);
    column->addLayout(testColumn);

    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) loadDevices();
        });
    }
    rebuildPicker();
    setResult(Result::none);
    refreshPermissionPill();
    watchDevices();
}

void MicCheckSection::watchDevices() {
    if (!hooks_.watchDevices) return;
    // Word of a change comes on the sound server's thread; the devices are
    // read again from here.
    watchOffUi(this, hooks_.watchDevices, deviceWatch_, [this] { devicesChanged(); });
}

void MicCheckSection::devicesChanged() {
    loadDevices();
    if (hooks_.refreshPermissions) hooks_.refreshPermissions();
    refreshPermissionPill();
}

MicCheckSection::~MicCheckSection() {
    // A start still out stops its own stream when it returns; a recorder
    // that captures is stopped here. Its reports find the section gone.
    // Closing its stream asks the sound server: the recorder goes off the
    // UI thread.
    ++presses_;
    if (press_ && press_->abandon() && tester_) tester_->stop();
    if (tester_) runOffUi(nullptr, [recorder = std::move(tester_)]() mutable { recorder.reset(); }, [](Outcome<void>) {});
}

std::vector<MicDevice> MicCheckSection::pickerDevices() const {
    std::vector<MicDevice> rows = devices_;
    const std::string uid = selectedUID_.toStdString();
    if (!uid.empty() && std::none_of(rows.begin(), rows.end(), [&](const MicDevice& d) { return d.uid == uid; })) {
        rows.push_back({uid, "Saved microphone (not connected)"});
    }
    return rows;
}

void MicCheckSection::rebuildPicker() {
    const QSignalBlocker blocker(picker_);
    picker_->clear();
    picker_->addItem(QStringLiteral("System default"), QString());
    for (const auto& d : pickerDevices()) {
        picker_->addItem(QString::fromStdString(d.name), QString::fromStdString(d.uid));
    }
    const int index = picker_->findData(selectedUID_);
    picker_->setCurrentIndex(index < 0 ? 0 : index);
}

void MicCheckSection::onPicked(int index) {
    const QString uid = picker_->itemData(index).toString();
    if (uid == selectedUID_) return;
    choose(uid);
}

void MicCheckSection::choose(const QString& uid) {
    selectedUID_ = uid;
    const std::string id = uid.toStdString();
    std::string name;
    for (const auto& d : devices_) {
        if (d.uid == id) {
            name = d.name;
            break;
        }
    }
    settings_.update([&](Settings& s) {
        s.preferredMicUID = id;
        s.preferredMicName = name;
    });
    Log::line("mic: picked \"" + (name.empty() ? std::string("System default") : name) + "\" [" + id + "]");
    if (hooks_.reloadSettings) hooks_.reloadSettings();
    rebuildPicker();
}

void MicCheckSection::loadDevices() {
    // Listed on the probes' bounded line: a server that stopped answering
    // holds no worker per look. It has not said the devices are gone, so
    // the list stays; a listing without a server shows none.
    using Listing = std::optional<std::vector<MicDevice>>;
    runOffUi(
        this,
        []() -> Listing {
            auto listed = std::make_shared<std::vector<MicDevice>>();
            const bool answered = Permissions::askSoundServer(
                [listed](vd::audio::PulseClient& client) { *listed = MicDevices::inputsOf(client); });
            if (answered) return *listed;
            if (Permissions::soundServerSilent()) return std::nullopt;
            return std::vector<MicDevice>{};
        },
        [this](Outcome<Listing> listed) {
            if (listed.value && !*listed.value) return emit devicesLoaded();
            applyDevices(listed.value ? std::move(**listed.value) : std::vector<MicDevice>{});
        });
}

void MicCheckSection::applyDevices(std::vector<MicDevice> devices) {
    devices_ = std::move(devices);
    rebuildPicker();
    emit devicesLoaded();
}

void MicCheckSection::runTest() {
    setResult(Result::testing);
    level_ = 0;
    static_cast<LevelBar*>(levelBar_)->setLevel(0);
    evaluationDue_ = false;
    loadDevices();
    // The last press's recorder is used again once its start has returned;
    // one whose start is still out (the server stopped answering) is left to
    // it, and this press takes a new one.
    if (press_ && press_->abandon()) {
        if (tester_) tester_->stop();
    } else if (press_) {
        tester_.reset();
    }
    if (!tester_) tester_ = std::make_shared<AudioRecorder>();
    press_ = std::make_shared<Press>();
    press_->number = ++presses_;
    const std::uint64_t number = press_->number;

    tester_->preferredDeviceUID = selectedUID_.toStdString();
    tester_->preferredDeviceName = settings_.current().preferredMicName;
    const QPointer<MicCheckSection> guard(this);
    tester_->onLevel = [guard, number](float v) {
        postToUi([guard, number, v] {
            if (!guard || guard->presses_ != number) return;
            guard->level_ = std::max(guard->level_, v);
            static_cast<LevelBar*>(guard->levelBar_)->setLevel(guard->level_);
        });
    };
    tester_->onEngineError = [guard, number](const std::string& message) {
        postToUi([guard, number, text = QString::fromStdString(message)] {
            if (!guard || guard->presses_ != number || guard->result_ != Result::testing) return;
            guard->failureMessage_ = text;
            guard->setResult(Result::failed);
        });
    };
    // Starting asks the sound server, which may have stopped answering
    // since the last look: never on the UI thread.
    runOffUi(
        nullptr,
        [press = press_, recorder = tester_] {
            recorder->start();
            bool stopNow = false;
            {
                std::lock_guard hold(press->lock);
                press->started = true;
                stopNow = press->abandoned;
            }
            if (stopNow) recorder->stop();
        },
        [guard, number](Outcome<void>) {
            if (guard) guard->started(number);
        });
    QTimer::singleShot(testDuration_, this, [this, number] {
        if (number != presses_) return;
        if (press_->hasStarted()) return evaluate();
        evaluationDue_ = true;
        QTimer::singleShot(kStartAnswerTime, this, [this, number] { giveUpOnStart(number); });
    });
}

void MicCheckSection::started(std::uint64_t press) {
    if (press == presses_ && evaluationDue_) evaluate();
}

void MicCheckSection::giveUpOnStart(std::uint64_t press) {
    if (press != presses_ || !evaluationDue_) return;
    // Its start has returned and its word is on the way: that evaluates.
    if (press_->abandon()) return;
    evaluationDue_ = false;
    Log::line("mic check: the microphone did not open within the test; the sound server isn't answering");
    if (result_ == Result::testing) {
        failureMessage_ = QString::fromLatin1(MicDevices::serverNotAnswering);
        setResult(Result::failed);
    }
    emit testFinished();
}

void MicCheckSection::evaluate() {
    evaluationDue_ = false;
    tester_->stop();
    if (result_ != Result::testing) {
        emit testFinished();
        return;
    }
    const auto device = tester_->activeDeviceName();
    testedDevice_ = device ? std::optional<QString>(QString::fromStdString(*device)) : std::nullopt;
    const float peak = tester_->sessionPeak();
    heardPeak_ = peak;
    setResult(peak > silenceThreshold ? Result::heard : Result::silent);
    if (hooks_.refreshPermissions) hooks_.refreshPermissions();
    refreshPermissionPill();
    emit testFinished();
}

void MicCheckSection::openMicPrivacyPane() {
    auto open = hooks_.openSettings ? hooks_.openSettings
                                    : std::function<bool()>([] {
                                          return Permissions::openSettings(Permissions::Kind::microphone);
                                      });
    runOffUi(this, std::move(open), [this](Outcome<bool> opened) {
        const bool shown = opened.value.value_or(false);
        settingsHelp_->setText(shown ? QString() : Permissions::noSettingsHelp(Permissions::Kind::microphone));
        settingsHelp_->setVisible(!shown);
    });
}

QString MicCheckSection::settingsHelp() const { return settingsHelp_->isHidden() ? QString() : settingsHelp_->text(); }

QString MicCheckSection::recoverySteps() {
    return QStringLiteral(
        "1.  Try a different microphone in the picker above, then test again.\n"
        "2.  Click \"Open microphone settings\", check the input is not muted and its level is up, then test again.\n"
        "3.  Still silent? Another program may hold the microphone: close it, or quit and reopen this app.");
}

namespace {
// A reason shown in parentheses inside a sentence: its own closing stop would
// stand beside the sentence's ("(… try again.).").
QString inParentheses(QString reason) {
    if (reason.endsWith(QLatin1Char('.'))) reason.chop(1);
    return reason;
}

// What a test that heard the user says: dictation is ready only once the
// speech model is; before that the microphone works and the text says what
// dictation still waits for.
QString heardText(const std::optional<QString>& device, const ModelPrepareState& model) {
    const QString heard = device ? QStringLiteral("Heard you loud and clear through %1").arg(*device)
                                 : QStringLiteral("Heard you loud and clear");
    using K = ModelPrepareState::Kind;
    switch (model.kind) {
        case K::ready: return heard + QStringLiteral(" \u2014 dictation is ready.");
        case K::notChosen:
            return heard + QStringLiteral(
                               " \u2014 the microphone works. Choose a model to start dictating: Settings \u2192 "
                               "Speech model \u2192 Manage models.");
        case K::downloading:
            return heard + QStringLiteral(
                               " \u2014 the microphone works. Dictation starts once the speech model has "
                               "downloaded (%1%).")
                               .arg(std::llround(model.progress * 100.0));
        case K::preparing:
            return heard +
                   QStringLiteral(" \u2014 the microphone works. Dictation starts once the speech model is prepared.");
        case K::failed:
            return heard + QStringLiteral(
                               " \u2014 the microphone works, but the speech model isn't ready, so dictation can't "
                               "run yet (%1). Try again under Settings \u2192 Speech model \u2192 Manage models.")
                               .arg(inParentheses(QString::fromStdString(model.message)));
    }
    return heard;
}

// A sound server that does not answer is said once, as the dictation and
// the meeting card say it: no microphone step would help.
bool serverNotAnswering(MicCheckSection::Result result, const QString& failure) {
    return result == MicCheckSection::Result::failed && failure == QLatin1String(MicDevices::serverNotAnswering);
}

QString headline(MicCheckSection::Result result, const std::optional<QString>& device, const QString& failure,
                 const ModelPrepareState& model) {
    using R = MicCheckSection::Result;
    if (serverNotAnswering(result, failure)) return failure;
    switch (result) {
        case R::heard: return heardText(device, model);
        case R::failed: return QStringLiteral("The microphone couldn't start (%1).").arg(inParentheses(failure));
        case R::silent:
            return QStringLiteral(
                "The test heard nothing \u2014 your computer isn't delivering mic audio to Vellumox Dadez.");
        case R::none:
        case R::testing: break;
    }
    return QStringLiteral("Speak during the test \u2014 you should see the bar move and get a green check.");
}
}  // namespace

ModelPrepareState MicCheckSection::speechModelState() const {
    return hooks_.speechModel ? hooks_.speechModel() : ModelPrepareState{ModelPrepareState::Kind::ready, 0, {}};
}

void MicCheckSection::refreshVerdict() {
    if (result_ == Result::heard) verdict_->setText(verdictText());
}

QString MicCheckSection::verdictText() const {
    const QString head = headline(result_, testedDevice_, failureMessage_, speechModelState());
    if ((result_ == Result::failed || result_ == Result::silent) && !serverSilentFailure())
        return head + "\n" + recoverySteps();
    return head;
}

bool MicCheckSection::serverSilentFailure() const { return serverNotAnswering(result_, failureMessage_); }

void MicCheckSection::setResult(Result result) {
    result_ = result;
    const bool testing = result == Result::testing;
    testButton_->setText(testing ? QStringLiteral("Listening\u2026") : QStringLiteral("Test microphone"));
    testButton_->setEnabled(!testing);
    levelBar_->setVisible(testing);
    verdict_->setText(headline(result_, testedDevice_, failureMessage_, speechModelState()));

    const bool trouble = result == Result::failed || result == Result::silent;
    steps_->setVisible(trouble && !serverSilentFailure());
    AdaptiveColor color = Studio::muted;
    QFont font = Studio::font(12.5);
    QString symbol;
    if (result == Result::heard) {
        color = Studio::successInk;
        font = Studio::font(13.5, Studio::Weight::medium);
        symbol = QStringLiteral("checkmark.circle.fill");
    } else if (trouble) {
        color = Studio::warnInk;
        font = Studio::font(13.5, Studio::Weight::medium);
        symbol = QStringLiteral("exclamationmark.triangle.fill");
    }
    verdict_->setFont(font);
    verdict_->setColor(color);
    verdictIcon_->setVisible(!symbol.isEmpty());
    if (!symbol.isEmpty()) {
        verdictIcon_->setPixmap(
            symbolPixmap(symbol, 13.5, Studio::Weight::medium, color.resolve(this), devicePixelRatioF()));
    }
}

void MicCheckSection::refreshPermissionPill() {
    if (hooks_.microphoneAllowed) return showPermission(hooks_.microphoneAllowed());
    // Asking the sound server may wait on it.
    runOffUi(
        this, [] { return Permissions::isGranted(Permissions::Kind::microphone); },
        [this](Outcome<bool> allowed) { showPermission(allowed.value.value_or(false)); });
}

void MicCheckSection::showPermission(bool allowed) {
    // The sound server refuses no program: what can be missing is a
    // microphone it can record from.
    // A sound server that does not answer has not said there is none.
    pill_->setText(allowed                          ? QStringLiteral("Microphone allowed")
                   : Permissions::soundServerSilent() ? QStringLiteral("Sound server not answering")
                                                      : QStringLiteral("No microphone found"));
    // The pill's tone is fixed at creation; swap the pill when it changes.
    if ((pill_->tone() == StudioPill::Tone::success) != allowed) {
        auto* replacement =
            new StudioPill(pill_->text(), allowed ? StudioPill::Tone::success : StudioPill::Tone::warn, this);
        replacement->setDot(true);
        replacement->setSize(12);
        if (auto* row = qobject_cast<QBoxLayout*>(layout()->itemAt(1)->layout())) {
            row->replaceWidget(pill_, replacement);
        }
        pill_->deleteLater();
        pill_ = replacement;
    }
}

void MicCheckSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    loadDevices();
    if (hooks_.refreshPermissions) hooks_.refreshPermissions();
    refreshPermissionPill();
}

}  // namespace vd::app
