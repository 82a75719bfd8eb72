/*
 * Builds the pages of the setup wizard from the state of the wizard and its models, and moves the
 * user through them in one fixed-size widget. No page updates itself: a button, a model's signal
 * or a settings change alters the fields, and render() then clears the page and builds it again
 * for the current step. The primary button runs advance(), which saves or starts what its step
 * needs before goToNextStep() and go() change the step. Choices start from the stored settings at
 * the first show, and a callback that may outlive the view holds a guarded pointer to it. A window
 * class at the end fits the view's height to the screen.
 */
#include "app/dictation/view/setup/SetupWizard.hpp"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QSystemTrayIcon>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <utility>
#include <cmath>

#include "app/DesignSystem/Accessible.hpp"
#include "app/DesignSystem/DadezAppearance.hpp"
#include "app/DesignSystem/DadezPrimaryButton.hpp"
#include "app/DesignSystem/DadezTheme.hpp"
#include "app/DesignSystem/Hairline.hpp"
#include "app/DesignSystem/PointerButton.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "app/DesignSystem/Symbols.hpp"
#include "app/dictation/desktop/DesktopKeys.hpp"
#include "app/recognition/ModelCatalog.hpp"
#include "app/dictation/view/setup/PermissionChecklist.hpp"
#include "app/dictation/view/setup/SetupWidgets.hpp"
#include "app/core/AccountModel.hpp"
#include "app/core/DictationStatusModel.hpp"
#include "app/core/PermissionsModel.hpp"
#include "app/recognition/SpeechModelStatus.hpp"
#include "app/core/SignInFlow.hpp"
#include "app/core/SettingsStore.hpp"

namespace vd::app {
namespace {

using namespace setupui;
using Step = SetupWizardView::Step;

constexpr const char* kAckError = "Vellumox couldn't save the acknowledgement. Try again in a moment.";
// Fn sends no key event an X11 session can watch.
constexpr std::uint16_t kFnKeyCode = 63;
// Room left for the window's title bar when fitting the page to a screen.
constexpr int kTitleBarAllowance = 40;
// Below this the footer and a few lines of the page no longer fit.
constexpr int kShortestPage = 360;

// The row of capsules, one per step, filled up to the current one.
class ProgressCapsules : public QWidget {
public:
    // Keeps a reference to the view and reads the step at paint time, so after a step change an
    // update() is enough. The view is also the parent, so it outlives this widget, and the
    // reference can be taken while the view is still being constructed because nothing is read
    // from it until the first paint.
    explicit ProgressCapsules(const SetupWizardView& view, QWidget* parent) : QWidget(parent), view_(view) {
        setFixedHeight(5);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const int n = SetupWizardView::stepCount;
        const double gap = 7;
        // The gaps lie between the capsules, one fewer than there are steps. In the 620-wide view
        // with 20 at each side, eight steps leave (580 - 7 * 7) / 8 = 66.375 for each, kept as a
        // fraction so that the last capsule ends exactly at the right edge.
        const double w = (width() - gap * (n - 1)) / n;
        const int current = static_cast<int>(view_.step());
        const QColor done = SetupWizardView::stepColor(view_.step()).resolve(this);
        const QColor later = secondary.withAlpha(0.22).resolve(this);
        for (int i = 0; i < n; ++i) {
            p.setPen(Qt::NoPen);
            // The capsules up to and including the current one share the current step's colour, so
            // the whole filled run changes colour from step to step rather than keeping one colour
            // per capsule.
            p.setBrush(i > current ? later : done);
            p.drawRoundedRect(QRectF(i * (w + gap), 0, w, 5), 2.5, 2.5);
        }
    }

private:
    const SetupWizardView& view_;
};

// The brand badge: a brand circle with the logo (tinted white) or a microphone.
class HeroOrb : public QWidget {
public:
    explicit HeroOrb(QImage logo, QWidget* parent) : QWidget(parent), logo_(std::move(logo)) {
        setObjectName("heroOrb");
        setFixedSize(68, 68);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(SetupWizardView::indigo().resolve(this));
        p.drawEllipse(rect());
        if (!logo_.isNull()) {
            // The conversion gives a separate image with an alpha channel, so logo_ keeps its own
            // colours for the next paint. SourceIn then replaces the colour of each pixel and
            // keeps its opacity: the logo's shape comes from its transparency alone. Tinting at
            // paint time lets the colour follow the look the badge is drawn in.
            QImage white = logo_.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            QPainter tint(&white);
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tint.fillRect(white.rect(), legibleOn(SetupWizardView::indigo()).resolve(this));
            // Painting on the copy has to be finished before the other painter reads it as an
            // image.
            tint.end();
            // Fits the logo into 32 by 32 without distorting it and centres it in the 68-point
            // circle. A 200 by 100 logo becomes 32 by 16 and is drawn at x = (68 - 32) / 2 = 18
            // and y = (68 - 16) / 2 = 26.
            const QSize fitted = white.size().scaled(32, 32, Qt::KeepAspectRatio);
            const QRect target((width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted.width(),
                               fitted.height());
            p.drawImage(target, white);
        } else {
            drawSymbol(p, QRectF(rect()).adjusted(17, 17, -17, -17), "mic.fill", 26, Studio::Weight::regular,
                       legibleOn(SetupWizardView::indigo()).resolve(this));
        }
    }

private:
    QImage logo_;
};

}  // namespace

const AdaptiveColor& SetupWizardView::indigo() { return DadezTheme::brand; }
AdaptiveColor SetupWizardView::blue() { return fixedColor(0x3D66FF); }
AdaptiveColor SetupWizardView::violet() { return fixedColor(0x7847FF); }
AdaptiveColor SetupWizardView::periwinkle() { return fixedColor(0x9987FF); }

AdaptiveColor SetupWizardView::stepColor(Step step) {
    // Indexed by the step's number, so the entries must stay in the order of the Step values. A
    // new step needs an entry here and in the spacing table of buildPage(): a list that is too
    // short still compiles and gives the remaining steps a default value.
    static const AdaptiveColor colors[stepCount] = {indigo(),     blue(), violet(), indigo(),
                                                    periwinkle(), blue(), indigo(), violet()};
    return colors[static_cast<int>(step)];
}

// Builds the parts that stay for the life of the view (counter, capsules, scroll area, footer) and
// connects the models. The page made by the render() at the end still rests on the initial values
// of the fields. The stored model, key and sign-in are read by loadOnce() when the view is first
// shown, and the page is then built again.
SetupWizardView::SetupWizardView(SetupModels models, SettingsStore& settings, WizardActions actions,
                                 DeviceSignIn::Services signIn, QWidget* parent)
    : QWidget(parent),
      models_(models),
      settings_(settings),
      actions_(std::move(actions)),
      keys_(models.keys ? models.keys : std::make_shared<const DesktopKeys>(DesktopKeys::current())),
      signInServices_(signIn) {
    // Where the caller names no settings for the sign-in, it works on the file of this wizard's
    // own store, so both deal with the same settings.
    if (!signInServices_.settings) signInServices_.settings = settings_.file();
    // The width is final, and pages wrap to it. The height is only a starting value: the window
    // lowers it with setFixedHeight() on a small screen, and the scroll area takes up the
    // difference.
    setFixedSize(620, designedHeight);

    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->setSpacing(0);

    auto* top = new QVBoxLayout;
    top->setContentsMargins(20, 1, 20, 12);
    top->setSpacing(4);
    counter_ = new TextLabel({}, Studio::mono(10, Studio::Weight::medium), secondary, this);
    top->addWidget(counter_, 0, Qt::AlignRight);
    progressBar_ = new ProgressCapsules(*this, this);
    top->addWidget(progressBar_);
    frame->addLayout(top);

    frame->addWidget(new Hairline(Qt::Horizontal, this));
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Not a Tab stop of its own (the page's controls are, and the area
    // scrolls to each); named for a screen reader that lists it.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setObjectName("page");
    scroll->setAccessibleName("Setup page");
    // With the bar shown on short pages too, the width left for the text is the same on every
    // page, and lines do not wrap anew when a page grows past the view.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Pages wrap to the window's width; only long pages scroll, vertically.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The canvas painted by this view shows through the scrolling page.
    scroll->viewport()->setAutoFillBackground(false);
    pageHost_ = new QWidget(scroll);
    pageHost_->setAutoFillBackground(false);
    auto* hostLayout = new QVBoxLayout(pageHost_);
    hostLayout->setContentsMargins(28, 28, 28, 28);
    // The page has a layout of its own inside the host's, so that render() can empty it without
    // touching the margins or the stretch below it. That stretch keeps a short page at the top
    // instead of spreading its lines over the full height.
    pageLayout_ = new QVBoxLayout;
    hostLayout->addLayout(pageLayout_);
    hostLayout->addStretch(1);
    scroll->setWidget(pageHost_);
    frame->addWidget(scroll, 1);
    frame->addWidget(new Hairline(Qt::Horizontal, this));

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(24, 16, 24, 16);
    // Made before Back although it stands to the right of it, because Back takes its height from
    // this button's size hint. The caption is empty here and is set by each render().
    auto* primary = new DadezPrimaryButton({}, this);
    primary->setMinimumWidth(130);
    // Back is drawn like the pages' other secondary buttons, as tall as the
    // primary one beside it.
    auto* back = new StudioButton(StudioButton::Kind::outline, primary->sizeHint().height(), "Back", this);
    back->setMinimumWidth(90);
    backButton_ = back;
    // The local variable back hides the method of the same name in this scope, so the call has to
    // go through this->.
    connect(backButton_, &QAbstractButton::clicked, this, [this] { this->back(); });
    footer->addWidget(backButton_);
    footer->addStretch(1);
    connect(primary, &QAbstractButton::clicked, this, [this] { advance(); });
    primaryButton_ = primary;
    footer->addWidget(primary);
    frame->addLayout(footer);

    // The flag tells modelChanged() whether the speech model reported. Only such a report can end
    // the wait for a download or rebuild the model and final pages; the other two models matter to
    // the permissions and test pages.
    connect(&models_.permissions, &PermissionsModel::changed, this, [this] { modelChanged(false); });
    connect(&models_.speechModel, &SpeechModelStatus::changed, this, [this] { modelChanged(true); });
    connect(&models_.dictation, &DictationStatusModel::changed, this, [this] { modelChanged(false); });
    // The account is loaded after the wizard opens: the service's refusal
    // of the stored sign-in, or the end of it, shows on the sign-in pages.
    if (models_.account) {
        connect(models_.account, &ViewModel::changed, this, [this] {
            if (step_ == Step::connect || step_ == Step::consent) render();
        });
    }
    render();
}

// Can run more than once, as a window may be hidden and shown again; loadOnce() does its work the
// first time only, so choices made since are kept. The primary button takes the keyboard unless a
// control of the wizard has it already. With no focused widget at all, isAncestorOf() gets null
// and answers false, so the button takes it then too.
void SetupWizardView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    loadOnce();
    if (!primaryButton_->hasFocus() && !isAncestorOf(QApplication::focusWidget())) primaryButton_->setFocus();
}

void SetupWizardView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), DadezTheme::canvas.resolve(this));
}

// A key that pressForReturn() does not take goes to the base class, which leaves it unaccepted,
// and it travels on to the window around this view.
void SetupWizardView::keyPressEvent(QKeyEvent* event) {
    if (!pressForReturn(event, this, primaryButton_)) QWidget::keyPressEvent(event);
}

// Turns a screen's usable area into a height for the view. An area 600 high gives 560, provided
// the designed height is not smaller; one of 380 would give 340 and is raised to 360. The clamp
// needs designedHeight to be at least kShortestPage.
int SetupWizardView::pageHeightFor(const QRect& available) {
    return std::clamp(available.height() - kTitleBarAllowance, kShortestPage, designedHeight);
}

std::vector<std::pair<std::string, std::uint16_t>> SetupWizardView::offeredKeys() const {
    std::vector<std::pair<std::string, std::uint16_t>> keys;
    for (const auto& choice : keys_->choices()) {
        // Leaves out a key that could be picked but never seen by an X11 session. It can still
        // appear in the list through the step below when it is the key already set.
        if (choice.second != kFnKeyCode) keys.push_back(choice);
    }
    // A key set beyond them (Fn, or F9 from config.json) is named after
    // them, as Settings does, rather than the picker showing another key.
    if (const auto extra = hotkeys::beyondChoices(keys, dictationCode_, settings_.current().dictationKeyCode)) {
        // Appended at the end, so the regular choices keep their order. Both the key picked in the
        // wizard and the stored one are considered, as the two can differ until the hotkeys step
        // is left.
        keys.emplace_back(keys_->label(*extra), *extra);
    }
    return keys;
}

// Every model's change signal ends here. It may move the wizard on, rebuild the page or do
// nothing. The permissions and test pages follow each report, the model and final pages only those
// of the speech model, and the remaining steps are not rebuilt from here: the sign-in and consent
// pages have their own triggers in the constructor, loadOnce() and the sign-in flow.
void SetupWizardView::modelChanged(bool speechModel) {
    // The model step waits for the download it started: once the files are
    // there (the model being prepared or ready) the wizard goes on by
    // itself; a failure stays on the step with its reason. A download that
    // ends while the user is on another step is over all the same: back on
    // the model step the files are there, not still downloading.
    if (speechModel && awaitingDownload_) {
        const auto kind = models_.speechModel.stateOf(selectedModel_).kind;
        if (kind == ModelPrepareState::Kind::preparing || kind == ModelPrepareState::Kind::ready) {
            // Cleared before moving on, because the button's caption and enabled state depend on
            // it, and because a later report must not advance the wizard a second time. After
            // goToNextStep() the page is already new, hence the return.
            awaitingDownload_ = false;
            if (step_ == Step::model) {
                goToNextStep();
                return;
            }
        }
    }
    // A download reports far more often than what the pages show of it
    // changes: building the page again for each report would replace its
    // rows before they are first shown, and leave it blank while the
    // download runs.
    if (speechModel && (step_ == Step::model || step_ == Step::done) && modelFace() == shownModelFace_) return;
    // Pages that follow the models.
    if (step_ == Step::dadezTest || step_ == Step::permissions ||
        ((step_ == Step::model || step_ == Step::done) && speechModel)) {
        render();
    }
}

QString SetupWizardView::primaryLabel() const {
    switch (step_) {
        case Step::welcome: return "Get Started";
        case Step::model:
            if (awaitingDownload_) {
                const auto kind = models_.speechModel.stateOf(selectedModel_).kind;
                if (kind == ModelPrepareState::Kind::failed) return "Try Again";
                return "Downloading…";
            }
            // Asks the disk each time, so the caption follows the selected row: a model that is
            // complete can be passed at once, while another has to be fetched first.
            return ModelCatalog::isDownloaded(selectedModel_) ? "Continue" : "Download & Continue";
        case Step::connect: return connected() ? "Continue" : "Skip";
        // consentAcked_ has three states, and an empty optional does not compare equal to false.
        // The acknowledgement is therefore offered only once the answer is known to be no; while
        // it is still awaited the button says Continue. advance() makes the same test, so caption
        // and action agree.
        case Step::consent: return connected() && consentAcked_ == false ? "I Understand & Continue" : "Continue";
        case Step::done: return "Start Using Dadez";
        default: return "Continue";
    }
}

// Disabled while an acknowledgement is under way, and on the model step while its download is
// awaited. A failure enables it again, since advance() on that step then asks for the model once
// more; primaryLabel() says Try Again in the same case.
bool SetupWizardView::primaryEnabled() const {
    if (consentBusy_) return false;
    // While its download runs the model step's button only says so.
    if (step_ == Step::model && awaitingDownload_)
        return models_.speechModel.stateOf(selectedModel_).kind == ModelPrepareState::Kind::failed;
    return true;
}

// connected_ is what the settings or the sign-in flow reported; the account model, which may be
// null, has its say as well. When the first says yes and the combination says no, sessionRefused()
// is true and the sign-in page offers the button again.
bool SetupWizardView::connected() const { return AccountModel::signedInWith(connected_, models_.account); }

bool SetupWizardView::sessionRefused() const { return connected_ && !connected(); }

QString SetupWizardView::connectStatus() const {
    // The words of a running or finished sign-in come first. The notice about the expired session
    // is shown only when the flow has nothing to say and none is in progress, so it does not cover
    // a fresh error or hint.
    const QString status = signIn_ ? signIn_->status() : QString();
    // The sign-in button is on this page: the words send the user to it,
    // not to Settings, which has none.
    if (status.isEmpty() && !connecting() && sessionRefused())
        return QStringLiteral("Your Vellumox session expired. Sign in again.");
    return status;
}

bool SetupWizardView::backShown() const { return step_ != Step::welcome && step_ != Step::done; }

QString SetupWizardView::stepCounter() const {
    return QStringLiteral("Step %1 of %2").arg(static_cast<int>(step_) + 1).arg(stepCount);
}

// The sign-in is tested first, so an answer left over from an earlier sign-in is not shown to a
// user who is signed out. After that the empty optional means the question is still open, and the
// value decides between the last two faces.
SetupWizardView::ConsentFace SetupWizardView::consentFace() const {
    if (!connected()) return ConsentFace::notSignedIn;
    if (!consentAcked_) return ConsentFace::checking;
    return *consentAcked_ ? ConsentFace::acknowledged : ConsentFace::needed;
}

QString SetupWizardView::prepLabel() const {
    const auto entry = ModelCatalog::entry(selectedModel_);
    const QString name = QString::fromStdString(entry ? entry->name : selectedModel_);
    const auto& speech = models_.speechModel;
    // The selected model may be a candidate that is being prepared beside the current one, and
    // then its own state counts; otherwise the current state is used. A progress of 0.426 reads
    // 43%. Any kind other than downloading gives the Preparing text, so callers use this line only
    // where something is in progress. An id that is not in the catalogue is shown as it stands.
    const ModelPrepareState state = speech.candidate() == selectedModel_ ? speech.candidateState() : speech.state();
    if (state.kind == ModelPrepareState::Kind::downloading) {
        return "Downloading " + name + "… " + QString::number(std::llround(state.progress * 100.0)) + "%";
    }
    return "Preparing " + name + "…";
}

// Returns the newest dictation if it came after the baseline that goToNextStep() took on the way
// to the test step. With a baseline of 3 entries a fourth counts as heard; with a history that
// stays at its limit, the changed id of the front entry does. Coming back to the test with Back
// leaves the baseline as it was, so words already heard are still shown.
std::optional<QString> SetupWizardView::heardText() const {
    const auto& history = models_.dictation.history();
    if (history.empty()) return std::nullopt;
    // A full history no longer grows, so a new newest entry counts too.
    const bool added = static_cast<int>(history.size()) > testBaseline_ || history.front().id != baselineNewestId_;
    if (!added) return std::nullopt;
    return QString::fromStdString(history.front().text);
}

QStringList SetupWizardView::pageTexts() const {
    QStringList out;
    for (auto* label : pageHost_->findChildren<QLabel*>()) {
        // A label that is itself still hidden counts as long as its direct parent is not: labels
        // just added to a visible page are shown a little later by the layout, and their text
        // belongs to the page already.
        if (label->isVisibleTo(pageHost_) || !label->parentWidget()->isHidden()) {
            if (!label->text().isEmpty()) out << label->text();
        }
    }
    return out;
}

void SetupWizardView::loadOnce() {
    if (loaded_) return;
    const Settings& settings = settings_.current();
    // A stored id the catalogue does not know would match no row, so the selection falls back to a
    // catalogue id. This changes the wizard's own copy only; nothing is written to the settings
    // here.
    selectedModel_ = ModelCatalog::entry(settings.model) ? settings.model : ModelCatalog::parakeetId;
    dictationCode_ = settings.dictationKeyCode;
    connected_ = settings.signedIn();
    loaded_ = true;
    // The credentials may arrive after the wizard opened (the keyring is
    // read off the UI thread): the sign-in follows them.
    settingsWatch_ = settings_.observe([this](const Settings& s) {
        // Runs on settings changes of every kind, so it returns early unless the sign-in itself
        // differs; otherwise each saved setting would rebuild the page. While a sign-in started
        // here is in progress its own finished signal sets connected_, and the tokens it stores
        // must not do so earlier.
        const bool signedIn = s.signedIn();
        if (connecting() || signedIn == connected_) return;
        connected_ = signedIn;
        if (step_ == Step::connect || step_ == Step::consent) render();
    });
    render();
}

// The one place that changes the step, used by Back, by the next step and by the jump to the model
// page. The step is set first, since everything render() draws depends on it. The focus is moved
// last: render() sets the button's enabled state, and a disabled button cannot take the keyboard.
void SetupWizardView::go(Step step) {
    step_ = step;
    // The test step's dictation lands here, not in another app: the words
    // show on the page, from the history.
    if (step_ == Step::dadezTest) {
        // Exists exactly as long as the test step is current, so dictation goes to its usual place
        // again as soon as the user leaves. The window handle is looked up when it is asked for,
        // because the native window may be created after this object.
        if (!testTarget_) {
            testTarget_ =
                std::make_unique<TextInjector::OwnTarget>(this, [this] { return window()->windowHandle(); });
        }
    } else {
        testTarget_.reset();
    }
    render();
    // A new page starts with the keyboard on its primary button.
    primaryButton_->setFocus(Qt::OtherFocusReason);
}

// The check also keeps the subtraction in range, as Back is not offered on the first step. A
// download that is awaited goes on, and awaitingDownload_ stays set, so returning to the model
// step still shows its progress.
void SetupWizardView::back() {
    if (!backShown()) return;
    go(static_cast<Step>(static_cast<int>(step_) - 1));
}

void SetupWizardView::goToNextStep() {
    if (step_ == Step::done) return;
    const Step next = static_cast<Step>(static_cast<int>(step_) + 1);
    // The status is requested before go(), so the first drawing of the consent page already shows
    // that the account is being checked, or the answer if it came at once. The baseline below is
    // likewise taken before the test page is drawn, or that page would compare the history with
    // old values.
    if (next == Step::consent) loadConsentStatus();
    if (next == Step::dadezTest) {
        testBaseline_ = static_cast<int>(models_.dictation.history().size());
        baselineNewestId_ =
            models_.dictation.history().empty() ? std::string() : models_.dictation.history().front().id;
    }
    go(next);
}

void SetupWizardView::advance() {
    if (consentBusy_) return;
    switch (step_) {
        case Step::model:
            // Runs for a model that is on disk too, since it still has to be made the chosen one.
            // It is also the path of Try Again after a failed download: the step is unchanged, so
            // the same button asks for the same model once more.
            if (actions_.chooseModel) actions_.chooseModel(selectedModel_);
            // A model on disk is prepared while the user goes on; one to be
            // downloaded keeps the step until its files are there, so a
            // failed download is said here, not as if it had worked.
            if (ModelCatalog::isDownloaded(selectedModel_)) {
                awaitingDownload_ = false;
                goToNextStep();
                return;
            }
            awaitingDownload_ = true;
            render();
            // Signals sent while chooseModel() ran arrived before awaitingDownload_ was set and
            // could not move the wizard on. Looking at the state once more catches a model that is
            // already being prepared or ready. If nothing has changed since the render() above,
            // modelChanged() finds the same face and returns.
            modelChanged(true);
            return;
        case Step::hotkeys: {
            const std::uint16_t code = dictationCode_;
            // Up to here the picked key lives in the wizard alone, so leaving this step with Back
            // does not store it. It is saved before the reload, which then finds the new value.
            settings_.update([code](Settings& s) { s.dictationKeyCode = code; });
            if (actions_.reload) actions_.reload();
            goToNextStep();
            return;
        }
        case Step::consent:
            if (connected() && consentAcked_ == false) {
                acknowledge();
            } else {
                goToNextStep();
            }
            return;
        case Step::done:
            if (actions_.finish) actions_.finish();
            return;
        default: goToNextStep(); return;
    }
}

// Sends the acknowledgement and stays on the page until the answer arrives. The first render()
// disables the button and removes an old error line. A caller that supplies no action gets the
// same error as a failed request, so the user is never sent on as if the consent had been
// recorded.
void SetupWizardView::acknowledge() {
    consentBusy_ = true;
    consentError_.clear();
    render();
    if (!actions_.acknowledgeConsent) {
        consentBusy_ = false;
        consentError_ = kAckError;
        render();
        return;
    }
    // The answer may come after the wizard has been destroyed; the QPointer is null by then and
    // the callback does nothing.
    QPointer<SetupWizardView> self(this);
    actions_.acknowledgeConsent([self](bool ok) {
        if (!self) return;
        self->consentBusy_ = false;
        if (ok) {
            self->consentAcked_ = true;
            self->goToNextStep();
        } else {
            self->consentError_ = kAckError;
            self->render();
        }
    });
}

// Fetches whether the signed-in account has acknowledged already. The old answer is dropped first,
// which makes the page show that it is checking. Without a sign-in nothing is asked, as
// consentFace() does not look at the answer then.
void SetupWizardView::loadConsentStatus() {
    if (!connected()) return;
    consentAcked_.reset();
    if (!actions_.consentStatus) {
        consentAcked_ = false;
        return;
    }
    QPointer<SetupWizardView> self(this);
    actions_.consentStatus([self](std::optional<bool> acknowledged) {
        if (!self) return;
        // No value means the status could not be told. It counts as not acknowledged, so in doubt
        // the user is asked again rather than passed through.
        self->consentAcked_ = acknowledged.value_or(false);
        self->render();
    });
}

void SetupWizardView::selectModel(const std::string& id) {
    // Picking another model ends the wizard's wait for the earlier one, so that one's completion
    // no longer moves the page on. Nothing is stopped here: the new model is requested only when
    // the primary button is pressed. Selecting the same row again keeps the wait.
    if (id != selectedModel_) awaitingDownload_ = false;
    selectedModel_ = id;
    render();
}

void SetupWizardView::setDictationCode(std::uint16_t code) {
    dictationCode_ = code;
    render();
}

void SetupWizardView::continueWithoutModel() {
    awaitingDownload_ = false;
    goToNextStep();
}

bool SetupWizardView::preparing(const std::string& id) const {
    const auto kind = models_.speechModel.stateOf(id).kind;
    return kind == ModelPrepareState::Kind::downloading || kind == ModelPrepareState::Kind::preparing;
}

void SetupWizardView::askToRemovePartial(const ModelCatalog::Entry& entry) {
    // The id is remembered until the dialog ends, because open() returns at once and the answer
    // comes through the finished signal. Anything but the remove button, such as Escape or closing
    // the box, counts as cancel.
    pendingRemoval_ = entry.id;
    QPushButton* remove = nullptr;
    removalDialog_ = setupui::removalDialog(entry, this, &remove);
    // The handler holds its own copy of the dialog pointer, as the member is set to null when the
    // removal is confirmed or cancelled.
    connect(removalDialog_, &QMessageBox::finished, this, [this, remove, box = removalDialog_] {
        if (box->clickedButton() == remove) {
            confirmRemoval();
        } else {
            cancelRemoval();
        }
    });
    removalDialog_->open();
}

void SetupWizardView::confirmRemoval() {
    // Copied first, since cancelRemoval() clears the pending id along with the dialog. Whether the
    // model is in use or being prepared is asked now and not when the dialog opened, because a
    // download may have started in between. The page is then built from what is on disk, whatever
    // the outcome.
    const auto id = pendingRemoval_;
    cancelRemoval();
    if (!id) return;
    removeModelFiles(*id, models_.speechModel.modelName(), preparing(*id));
    render();
}

void SetupWizardView::cancelRemoval() {
    if (removalDialog_) {
        // The member is emptied and the connection cut before the dialog is closed: close() can
        // send finished again, whose handler would otherwise lead straight back here. With no
        // dialog open only the pending id is cleared.
        auto* box = std::exchange(removalDialog_, nullptr);
        box->disconnect(this);
        box->close();
    }
    pendingRemoval_.reset();
}

// Only asks for the model again and draws nothing; the page follows when the speech model reports
// its new state.
void SetupWizardView::retryModel() {
    if (actions_.chooseModel) actions_.chooseModel(selectedModel_);
}

void SetupWizardView::connectVellumox() {
    // The flow is created at the first press and reused afterwards, so its signals are connected
    // once and a second attempt does not report twice. A sign-in that ends without success leaves
    // connected_ as it was, and the page is drawn again to show the flow's status.
    if (!signIn_) {
        // A sign-in under way when the window closes completes all the same:
        // the application takes up the tokens it stores.
        signIn_ = new SignInFlow(signInServices_, models_.account, actions_.reload, this);
        connect(signIn_, &SignInFlow::changed, this, [this] {
            if (step_ == Step::connect) render();
        });
        connect(signIn_, &SignInFlow::finished, this, [this](bool signedIn) {
            if (signedIn) connected_ = true;
            render();
        });
    }
    signIn_->start();
}

// ---- drawing -------------------------------------------------------------

QString SetupWizardView::modelFace() const {
    // Joins everything the model and final pages show of the speech model into one string, which
    // modelChanged() compares with that of the last drawing. Progress enters only as the rounded
    // percentage: 0.421 and 0.424 both read 42% and cause no rebuild, while 0.426 reads 43% and
    // does. A page that shows something new of the model needs it added here, or it will go stale.
    const auto& speech = models_.speechModel;
    const ModelPrepareState state = speech.stateOf(selectedModel_);
    return QString::number(static_cast<int>(state.kind)) + u'|' + QString::fromStdString(state.message) + u'|' +
           prepLabel() + u'|' + primaryLabel() + u'|' + QString::fromStdString(speech.modelName()) + u'|' +
           QString::fromStdString(speech.candidate());
}

// Brings the frame and the page in line with the current state. The order matters: the focus is
// noted while the old controls still exist, then the page is cleared and built, and only then is
// the focus given to a control of the new page. The recorded face is refreshed on each call,
// whatever caused it.
void SetupWizardView::render() {
    shownModelFace_ = modelFace();
    counter_->setText(stepCounter());
    progressBar_->update();
    backButton_->setVisible(backShown());
    primaryButton_->setText(literalAmpersands(primaryLabel()));
    const bool primaryEnabledNow = primaryEnabled();
    primaryButton_->setEnabled(primaryEnabledNow);
    // Disabling the primary button (a download under way) handed the
    // keyboard to Back; when it comes back (Try Again after a failure) the
    // keyboard comes back with it, so Return retries rather than goes back.
    const bool primaryWasEnabled = std::exchange(primaryWasEnabled_, primaryEnabledNow);
    const bool primaryReturned = primaryEnabledNow && !primaryWasEnabled;
    if (auto* b = qobject_cast<QPushButton*>(backButton_)) b->setDefault(false);
    // The page is rebuilt; a keyboard user on the model list stays on the
    // selected row.
    const bool onRow = focusOnModelRow(pageHost_);
    // The control that has the keyboard goes with the old page: its
    // successor takes it (the same control, or the primary button when it
    // is disabled now), never the next in line, which was Back.
    QWidget* focused = QApplication::focusWidget();
    const bool focusInPage = focused && pageHost_->isAncestorOf(focused);
    const QString focusedName = focusInPage ? focused->objectName() : QString();
    clearLayout(pageLayout_);
    buildPage(pageLayout_);
    // Every line wraps: a long one must not widen the page past its view
    // (it scrolls only down). Badges keep their one line.
    for (auto* label : pageHost_->findChildren<QLabel*>()) {
        // A fixed horizontal policy is how a label opts out of wrapping here.
        if (label->sizePolicy().horizontalPolicy() != QSizePolicy::Fixed) label->setWordWrap(true);
    }
    if (onRow) {
        // The row is looked up by the model selected now, not by the one that had the focus. After
        // an arrow key has selected the next model, the keyboard therefore moves to that row, and
        // the next arrow key starts from there.
        if (auto* row = pageHost_->findChild<ModelRow*>(rowName(selectedModel_))) {
            row->show();  // new children of a shown page appear only later
            row->setFocus(Qt::OtherFocusReason);
        }
    } else if (focusInPage) {
        // The successor is found by object name, which is why the controls of the pages carry one.
        // The key picker, for instance, is found again after a choice. A button that is no longer
        // on the new page, or one without a name, hands the keyboard to the primary button
        // instead.
        QWidget* again = focusedName.isEmpty() ? nullptr : pageHost_->findChild<QWidget*>(focusedName);
        if (again && again->isEnabled() && again->focusPolicy() != Qt::NoFocus) {
            again->show();
            again->setFocus(Qt::OtherFocusReason);
        } else if (primaryButton_->isEnabled()) {
            primaryButton_->setFocus(Qt::OtherFocusReason);
        }
    }
    // Before the first show the focus is left to showEvent().
    if (primaryReturned && isVisible()) primaryButton_->setFocus(Qt::OtherFocusReason);
}

void SetupWizardView::buildPage(QVBoxLayout* page) {
    // One gap per step, in the order of the Step values: 20 on the welcome page, 16 between the
    // parts of the model page and 18 elsewhere. It is set on each build because the same layout
    // serves every page.
    static const int spacing[stepCount] = {20, 18, 16, 18, 18, 18, 18, 18};
    page->setSpacing(spacing[static_cast<int>(step_)]);
    switch (step_) {
        case Step::welcome: buildWelcome(page); break;
        case Step::permissions: buildPermissions(page); break;
        case Step::model: buildModel(page); break;
        case Step::hotkeys: buildHotkeys(page); break;
        case Step::dadezTest: buildDadezTest(page); break;
        case Step::connect: buildConnect(page); break;
        case Step::consent: buildConsent(page); break;
        case Step::done: buildDone(page); break;
    }
}

void SetupWizardView::heading(QVBoxLayout* page, const QString& title, const QString& subtitle) {
    auto* box = new QVBoxLayout;
    box->setSpacing(6);
    auto* titleLabel = new TextLabel(title, systemFont(30, QFont::Bold), Studio::ink, pageHost_);
    titleLabel->setWordWrap(true);
    box->addWidget(titleLabel);
    auto* sub = new TextLabel(subtitle, systemFont(13), secondary, pageHost_);
    sub->setWordWrap(true);
    box->addWidget(sub);
    page->addLayout(box);
}

void SetupWizardView::bullet(QVBoxLayout* into, const QString& symbol, const QString& title, const QString& text,
                             AdaptiveColor color) {
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    row->setAlignment(Qt::AlignTop);
    auto* tile = new RoundedBox(8, color, std::nullopt, pageHost_);
    tile->setFixedSize(28, 28);
    auto* tileLayout = new QVBoxLayout(tile);
    tileLayout->setContentsMargins(0, 0, 0, 0);
    // The symbol's colour is derived from the tile's, so a bullet can take any step colour and its
    // symbol stays readable in both looks.
    tileLayout->addWidget(new SymbolView(symbol, 13, legibleOn(color), tile), 0, Qt::AlignCenter);
    row->addWidget(tile, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addWidget(new TextLabel(title, systemFont(13, QFont::Medium), Studio::ink, pageHost_));
    auto* line = new TextLabel(text, systemFont(12), secondary, pageHost_);
    line->setWordWrap(true);
    texts->addWidget(line);
    // The text column takes all the width the tile leaves, which gives its second line room before
    // it wraps.
    row->addLayout(texts, 1);
    into->addLayout(row);
}

void SetupWizardView::buildWelcome(QVBoxLayout* page) {
    page->addWidget(new HeroOrb(DadezTheme::logo(), pageHost_));
    heading(page, "Welcome to Vellumox Dadez",
            "Your desktop's Vellumox companion: dictate anywhere, and record meetings straight into your workspace. "
            "Transcription runs on-device — your audio never leaves this computer until you file a recording.");
    auto* bullets = new QVBoxLayout;
    bullets->setSpacing(12);
    bullet(bullets, "mic.fill", "Dictate anywhere", "Hold a key, speak, release — into any text field.", indigo());
    bullet(bullets, "waveform.badge.mic", "Record meetings",
           "Live transcript with speakers, filed as a real agenda in Vellumox.", violet());
    bullet(bullets, "lock.fill", "Private by design", "On-device transcription, no cloud in the loop.", blue());
    page->addLayout(bullets);
    page->addWidget(new TextLabel("This quick setup takes about a minute.", systemFont(12), secondary, pageHost_));
}

void SetupWizardView::buildPermissions(QVBoxLayout* page) {
    heading(page, "Make Dadez work for you",
            "Enable what you need. Each button asks the desktop for one permission, after you know why. You can "
            "finish these later in Settings.");
    page->addWidget(new PermissionChecklist(
        models_.permissions, true, models_.inputBackend ? *models_.inputBackend : ChecklistInputBackend::ofSession(),
        pageHost_));
}

void SetupWizardView::buildModel(QVBoxLayout* page) {
    heading(page, "Choose a speech model",
            "Bigger models are more accurate but slower and larger to download. Parakeet is the recommended pick: "
            "the fastest and most accurate. You can change this later.");
    auto* rows = new QVBoxLayout;
    rows->setSpacing(8);
    for (const auto& entry : ModelCatalog::all()) {
        // Each row's state is read anew from disk and from the speech model at every build, so a
        // finished download or a removal shows up without any bookkeeping in the wizard.
        ModelRow::Look look;
        look.selected = entry.id == selectedModel_;
        look.downloaded = ModelCatalog::isDownloaded(entry.id);
        // A download stopped by a newer choice or a failure leaves its bytes
        // for a later choice to resume; the row says so and offers to
        // remove them.
        if (!look.downloaded && ModelCatalog::isPartlyDownloaded(entry.id))
            look.partialBytes = ModelCatalog::bytesOnDisk(entry.id);
        // While the model is being fetched or prepared its partial files are in use, and the row
        // does not offer to remove them.
        look.busy = preparing(entry.id);
        look.removesPartial = true;
        look.accent = DadezTheme::brand;
        look.idleFill = DadezTheme::card;
        look.idleStroke = fixedColor(0x000000).withAlpha(0.06);
        const std::string id = entry.id;
        // The callbacks hold copies of the id and the entry, since they run long after this loop
        // has ended.
        rows->addWidget(new ModelRow(
            entry, look, [this, id] { selectModel(id); }, [this, entry] { askToRemovePartial(entry); }, pageHost_));
    }
    page->addLayout(rows);
    if (awaitingDownload_) buildDownloadState(page);
}

void SetupWizardView::buildDownloadState(QVBoxLayout* page) {
    // Shown below the rows only while the wizard waits for a download. A failure gets its reason
    // and a way on without a model; any other state gets the spinner and the progress line, which
    // also covers the moment before the download has reported anything.
    const ModelPrepareState state = models_.speechModel.stateOf(selectedModel_);
    auto* box = new RoundedBox(10, DadezTheme::card, std::nullopt, pageHost_);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(14, 14, 14, 14);
    v->setSpacing(8);
    if (state.kind == ModelPrepareState::Kind::failed) {
        // The reason the preparation gave, as it gave it.
        const QString why = state.message.empty() ? QStringLiteral("The download failed.")
                                                  : "The download failed: " + QString::fromStdString(state.message);
        TextLabel* text = nullptr;
        v->addWidget(symbolText("exclamationmark.triangle.fill", why, 12, QFont::Normal, orange, box, &text));
        text->setObjectName("downloadFailed");
        v->addWidget(new TextLabel("Try again, choose another model, or continue without one for now.",
                                   systemFont(12), secondary, box));
        // Nothing on a page holds the user: with no model to be had now the
        // setup goes on, and the later pages say the model is not ready.
        auto* onward = new StudioButton(StudioButton::Kind::outline, 30, "Continue Without a Model", box);
        onward->setObjectName("continueWithoutModel");
        connect(onward, &QAbstractButton::clicked, this, [this] { continueWithoutModel(); });
        v->addWidget(onward, 0, Qt::AlignLeft);
    } else {
        auto* h = new QHBoxLayout;
        h->setSpacing(8);
        h->addWidget(spinner(box));
        auto* progress = new TextLabel(prepLabel(), systemFont(12), secondary, box);
        progress->setObjectName("downloadProgress");
        h->addWidget(progress, 1);
        v->addLayout(h);
    }
    page->addWidget(box);
}

KeyWords SetupWizardView::keyWords() const { return keys_->words(dictationCode_, settings_.current().handsFreeMode); }

void SetupWizardView::buildHotkeys(QVBoxLayout* page) {
    // The wording depends on both the key and the hands-free setting: a key that is tapped to
    // start and stop must not be described as one to hold.
    heading(page, "Pick your key",
            keyWords().taps ? "Tap the dictation key to type by voice anywhere — tap it again to insert."
                            : "Hold the dictation key to type by voice anywhere — release to insert.");
    auto* row = new QHBoxLayout;
    auto* label = new TextLabel("Dictation key", systemFont(13), Studio::ink, pageHost_);
    label->setFixedWidth(110);
    row->addWidget(label);
    auto* picker = new QComboBox(pageHost_);
    picker->setObjectName("keyPicker");
    nameList(picker, QStringLiteral("Dictation key"));
    for (const auto& [name, code] : offeredKeys()) {
        picker->addItem(QString::fromStdString(name), static_cast<int>(code));
        if (code == dictationCode_) picker->setCurrentIndex(picker->count() - 1);
    }
    // The signal activated is sent for a choice by the user, not for the setCurrentIndex() call
    // above. Rebuilding the page, which selects the current key in a new picker, therefore does
    // not trigger another rebuild.
    connect(picker, &QComboBox::activated, this, [this, picker](int index) {
        setDictationCode(static_cast<std::uint16_t>(picker->itemData(index).toInt()));
    });
    row->addWidget(picker);
    row->addStretch(1);
    page->addLayout(row);
    // A key this desktop cannot use is said so here, with one it can.
    const std::string notice = keys_->notice(dictationCode_);
    if (!notice.empty()) {
        auto* text = new TextLabel(QString::fromStdString(notice), systemFont(12), orange, pageHost_);
        text->setObjectName("keyNotice");
        text->setWordWrap(true);
        page->addWidget(text);
        if (const auto offer = keys_->instead(dictationCode_, settings_.current().actionKeyCode)) {
            auto* use = new StudioButton(StudioButton::Kind::outline, 30,
                                         QString::fromStdString("Use " + keys_->label(*offer)), pageHost_);
            use->setObjectName("useKey");
            // The code is copied into the handler, because the optional it comes from is gone once
            // this block ends.
            connect(use, &QAbstractButton::clicked, this, [this, code = *offer] { setDictationCode(code); });
            page->addWidget(use, 0, Qt::AlignLeft);
        }
    }
    // Only where keys reach the program as desktop shortcuts, and only for a key that can be one;
    // for an unusable key the notice above is the whole message.
    if (keys_->usesDesktopShortcuts() && keys_->usable(dictationCode_)) {
        const bool added = keys_->shortcutAdded();
        auto* text = new TextLabel(
            QString::fromStdString(added ? "Dadez's keyboard shortcut is in GNOME's settings: tap " +
                                               keys_->label(dictationCode_) + " in any app."
                                         : "GNOME lets no app watch a held key. Dadez can add a shortcut to GNOME's "
                                           "keyboard settings that starts and stops dictation with " +
                                               keys_->label(dictationCode_) + "."),
            systemFont(12), secondary, pageHost_);
        text->setObjectName("shortcutText");
        text->setWordWrap(true);
        page->addWidget(text);
        if (!added) {
            auto* add = new StudioButton(StudioButton::Kind::outline, 30, "Add shortcut", pageHost_);
            add->setObjectName("addShortcut");
            connect(add, &QAbstractButton::clicked, this, [this] {
                const std::uint16_t code = dictationCode_;
                // The key is saved before the shortcut is added, so the stored key and the
                // desktop's shortcut name the same one even if the user never presses Continue.
                // The result is kept in a field because render() replaces this button: on success
                // the page switches to the other text, and on a refusal it shows the manual way
                // below the new button.
                settings_.update([code](Settings& s) { s.dictationKeyCode = code; });
                shortcutRefused_ = !keys_->addShortcuts(code, settings_.current().actionKeyCode);
                if (actions_.reload) actions_.reload();
                render();
            });
            page->addWidget(add, 0, Qt::AlignLeft);
            // A refusal is said, with the way to do it by hand.
            if (shortcutRefused_) {
                auto* refused =
                    new TextLabel(QString::fromStdString(keys_->refusedText()), systemFont(12), orange, pageHost_);
                refused->setObjectName("shortcutRefused");
                refused->setWordWrap(true);
                refused->setTextInteractionFlags(Qt::TextSelectableByMouse);
                page->addWidget(refused);
            }
        }
    }
}

void SetupWizardView::buildDadezTest(QVBoxLayout* page) {
    const KeyWords words = keyWords();
    const QString key = QString::fromStdString(words.key);
    heading(page, "Try it out",
            QString::fromStdString(words.verb() + " " + words.key + ", say a sentence, then " + words.end() +
                                   ". What you say should appear below."));
    // Looks at the state of the current model, whereas the model and final pages ask for the
    // selected one. The test can therefore be tried whenever state() is ready, even if the
    // selected model is still a candidate being prepared.
    const auto& state = models_.speechModel.state();
    if (state.kind == ModelPrepareState::Kind::failed) {
        auto* box = new RoundedBox(10, DadezTheme::card, std::nullopt, pageHost_);
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(14, 14, 14, 14);
        v->setSpacing(10);
        v->addWidget(symbolText("exclamationmark.triangle.fill", QString::fromStdString(state.message), 12,
                                QFont::Normal, orange, box));
        auto* again = new DadezPrimaryButton("Try Again", box);
        connect(again, &QAbstractButton::clicked, this, [this] { retryModel(); });
        v->addWidget(again, 0, Qt::AlignLeft);
        page->addWidget(box);
    } else if (state.kind != ModelPrepareState::Kind::ready) {
        auto* box = new RoundedBox(10, DadezTheme::card, std::nullopt, pageHost_);
        auto* h = new QHBoxLayout(box);
        h->setContentsMargins(14, 14, 14, 14);
        h->setSpacing(8);
        h->addWidget(spinner(box));
        // The line takes the box's width: squeezed beside a stretch it
        // wrapped a short line onto three.
        auto* progress = new TextLabel(prepLabel(), systemFont(12), secondary, box);
        progress->setObjectName("progress");
        h->addWidget(progress, 1);
        page->addWidget(box);
    } else {
        const bool listening = models_.dictation.activity().kind == DictationStatusModel::Activity::Kind::listening;
        auto* box = new RoundedBox(12, DadezTheme::card, std::nullopt, pageHost_);
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(24, 24, 24, 24);
        v->setSpacing(12);
        v->addWidget(
            new SymbolView(listening ? "waveform" : "mic.fill", 34, listening ? DadezTheme::brand : secondary, box), 0,
            Qt::AlignHCenter);
        // Lines take the box's width and centre their text: a wrapping label
        // centred by the layout got less height than its text and was cut.
        auto centred = [](TextLabel* label) {
            label->setAlignment(Qt::AlignHCenter);
            return label;
        };
        // Heard words take precedence over the listening line, so the last result stays readable
        // while the user speaks again. The symbol above still changes, as it depends on the
        // activity alone.
        if (const auto heard = heardText()) {
            v->addWidget(symbolText("checkmark.circle.fill", "Heard you", 12, QFont::Medium, green, box), 0,
                         Qt::AlignHCenter);
            auto* text =
                new TextLabel(QStringLiteral("“") + *heard + QStringLiteral("”"), systemFont(13), Studio::ink, box);
            text->setWordWrap(true);
            text->setAlignment(Qt::AlignHCenter);
            v->addWidget(text);
        } else if (listening) {
            v->addWidget(centred(new TextLabel("Listening…", systemFont(13), DadezTheme::brand, box)));
        } else {
            v->addWidget(centred(new TextLabel(QString::fromStdString(words.verb()) + " " + key + " and speak",
                                               systemFont(13), secondary, box)));
        }
        page->addWidget(box);
    }
    // Stands outside the model's cases, so the hint appears as soon as either permission is
    // absent, whether or not the model is ready. When keysWay() is empty the parentheses are left
    // out as well.
    if (!(models_.permissions.microphone() && models_.permissions.inputMonitoring())) {
        // The way this desktop lets the key through, as the Permissions step
        // names it.
        const std::string way = keys_->keysWay().empty() ? std::string() : " (" + keys_->keysWay() + ")";
        auto* needs = new TextLabel(QString::fromStdString("Needs the microphone and the dictation key" + way +
                                                           " — set them up on the Permissions step if the test "
                                                           "doesn't respond."),
                                    systemFont(11), orange, pageHost_);
        needs->setObjectName("tryNeeds");
        page->addWidget(needs);
    }
}

void SetupWizardView::buildConnect(QVBoxLayout* page) {
    heading(page, "Sign in to Vellumox",
            "One click — approve in your browser and you're done. Signing in files meeting recordings into your "
            "workspace, unlocks speak-a-todo, and uses your Vellumox context to improve dictation.");
    if (connected()) {
        page->addWidget(
            symbolText("checkmark.circle.fill", "Signed in to Vellumox", 13, QFont::Normal, green, pageHost_));
        return;
    }
    auto* box = new QVBoxLayout;
    box->setSpacing(6);
    // signIn_ is null until the button has been pressed once, so its text is read only while a
    // sign-in is in progress. The button is disabled for the same period, which prevents a second
    // start.
    auto* button = new DadezPrimaryButton(connecting() ? signIn_->busyButtonText() : "Sign In to Vellumox", pageHost_);
    button->setObjectName("signIn");
    button->setEnabled(!connecting());
    connect(button, &QAbstractButton::clicked, this, [this] { connectVellumox(); });
    box->addWidget(button, 0, Qt::AlignLeft);
    if (const QString line = connectStatus(); !line.isEmpty()) {
        auto* status = new TextLabel(line, systemFont(11), secondary, pageHost_);
        status->setWordWrap(true);
        box->addWidget(status);
    }
    const QString url = verificationURL();
    const QString code = userCode();
    if (!url.isEmpty()) {
        // The address to open by hand: selectable, and copied with one press.
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* address = new QLineEdit(url, pageHost_);
        address->setObjectName("verificationURL");
        address->setReadOnly(true);
        // Puts the start of a long address in view instead of its end.
        address->setCursorPosition(0);
        address->setAccessibleName("Sign-in address");
        row->addWidget(address, 1);
        auto* copy = new PointerButton("Copy", pageHost_);
        copy->setObjectName("copyAddress");
        // The address is captured by value, so the button copies exactly what the field beside it
        // shows.
        connect(copy, &QAbstractButton::clicked, this, [url] {
            if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(url);
        });
        row->addWidget(copy);
        box->addLayout(row);
        // The code is shown only together with an address, as it has to be entered there.
        if (!code.isEmpty()) {
            auto* codeLabel =
                new TextLabel("Code: " + code, Studio::mono(13, Studio::Weight::medium), Studio::ink, pageHost_);
            codeLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            box->addWidget(codeLabel);
        }
    }
    box->addWidget(new TextLabel("Or skip — dictation works without it; you can sign in anytime from your profile.",
                                 systemFont(11), secondary, pageHost_));
    page->addLayout(box);
}

void SetupWizardView::buildConsent(QVBoxLayout* page) {
    heading(page, "Recording meetings responsibly",
            "Dadez records your mic and the call's audio to build the transcript. You're responsible for following "
            "your local recording-consent rules — tell people they're being recorded where the law or courtesy "
            "requires it.");
    switch (consentFace()) {
        case ConsentFace::notSignedIn:
            page->addWidget(symbolText("info.circle",
                                       "Not signed in — you'll confirm this when you first record a meeting.", 12,
                                       QFont::Normal, secondary, pageHost_));
            break;
        case ConsentFace::checking: {
            auto* row = new QHBoxLayout;
            row->setSpacing(8);
            row->addWidget(spinner(pageHost_));
            row->addWidget(new TextLabel("Checking your account…", systemFont(12), secondary, pageHost_));
            row->addStretch(1);
            page->addLayout(row);
            break;
        }
        case ConsentFace::needed: {
            auto* bullets = new QVBoxLayout;
            bullets->setSpacing(12);
            bullet(bullets, "mic.fill", "What's captured",
                   "Your microphone and the meeting's system audio, and a screen or window only when you choose one to "
                   "record.",
                   indigo());
            bullet(bullets, "person.2.fill", "Your responsibility",
                   "Consent rules vary by place — announce the recording when required.", blue());
            bullet(bullets, "checkmark.seal.fill", "Once per account",
                   "This acknowledgement is remembered on your Vellumox account.", violet());
            // Drawn under the bullets after a failed attempt. The answer is still no at that
            // point, so this face stays, and the primary button, enabled again, repeats the
            // request.
            if (!consentError_.isEmpty()) {
                bullets->addWidget(
                    symbolText("exclamationmark.triangle.fill", consentError_, 11, QFont::Normal, orange, pageHost_));
            }
            page->addLayout(bullets);
            break;
        }
        case ConsentFace::acknowledged:
            page->addWidget(symbolText("checkmark.circle.fill",
                                       "Already acknowledged for your account — nothing to do here.", 13, QFont::Normal,
                                       green, pageHost_));
            break;
    }
}

void SetupWizardView::buildModelNotReady(QVBoxLayout* page) {
    // Adds nothing when the selected model is ready. A model in progress gets a spinner without
    // buttons, as waiting is enough. A failure, or a model that was never started, gets a reason
    // and two ways out: Try Again keeps the user on this page, while Choose Another Model jumps
    // back to the model step, from where the later steps are passed again.
    const ModelPrepareState state = models_.speechModel.stateOf(selectedModel_);
    if (state.kind == ModelPrepareState::Kind::ready) return;
    auto* box = new RoundedBox(10, DadezTheme::card, std::nullopt, pageHost_);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(14, 14, 14, 14);
    v->setSpacing(10);
    if (state.kind == ModelPrepareState::Kind::downloading || state.kind == ModelPrepareState::Kind::preparing) {
        auto* h = new QHBoxLayout;
        h->setSpacing(8);
        h->addWidget(spinner(box));
        h->addWidget(new TextLabel(prepLabel(), systemFont(12), secondary, box), 1);
        v->addLayout(h);
        v->addWidget(new TextLabel("Dictation starts once the speech model is ready.", systemFont(12), secondary, box));
        page->addWidget(box);
        return;
    }
    const QString why = state.kind == ModelPrepareState::Kind::failed
                            ? "The speech model is not ready: " + QString::fromStdString(state.message)
                            : QStringLiteral("No speech model is ready yet.");
    TextLabel* text = nullptr;
    v->addWidget(symbolText("exclamationmark.triangle.fill", why, 12, QFont::Normal, orange, box, &text));
    text->setObjectName("modelNotReady");
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* again = new DadezPrimaryButton("Try Again", box);
    again->setObjectName("tryAgain");
    connect(again, &QAbstractButton::clicked, this, [this] { retryModel(); });
    buttons->addWidget(again);
    // Drawn like the wizard's other secondary buttons, as tall as Try Again
    // beside it.
    auto* another =
        new StudioButton(StudioButton::Kind::outline, again->sizeHint().height(), "Choose Another Model", box);
    another->setObjectName("chooseAnother");
    connect(another, &QAbstractButton::clicked, this, [this] { go(Step::model); });
    buttons->addWidget(another);
    buttons->addStretch(1);
    v->addLayout(buttons);
    page->addWidget(box);
}

void SetupWizardView::buildDone(QVBoxLayout* page) {
    // Decides the symbol and the title from the same state that buildModelNotReady() checks, so
    // the page does not claim to be finished above a box that says otherwise.
    const bool ready = models_.speechModel.stateOf(selectedModel_).kind == ModelPrepareState::Kind::ready;
    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    top->addWidget(new SymbolView(ready ? "checkmark.seal.fill" : "exclamationmark.triangle.fill", 30,
                                  ready ? green : orange, pageHost_));
    top->addWidget(
        new TextLabel(ready ? "You're all set" : "Almost there", systemFont(22, QFont::Bold), Studio::ink, pageHost_));
    top->addStretch(1);
    page->addLayout(top);
    buildModelNotReady(page);
    auto* bullets = new QVBoxLayout;
    bullets->setSpacing(12);
    bullet(bullets, "mic.fill", "Dictate",
           QString::fromStdString(keyWords().verb() + " " + keyWords().key + ", speak, " + keyWords().end() + "."),
           indigo());
    // Without a tray on this desktop the program has no icon to come back
    // by: closing its window leaves it running, and starting it again
    // brings the window back.
    const bool tray = trayAvailable_ ? trayAvailable_() : QSystemTrayIcon::isSystemTrayAvailable();
    // This line and the closing one use the same answer about the tray, so the page cannot point
    // to an icon in one place and do without it in the other.
    bullet(bullets, "waveform.badge.mic", "Record meetings",
           tray ? "From the system tray — or let Dadez offer when it spots one."
                : "From Meetings in the app — or let Dadez offer when it spots one.",
           violet());
    bullet(bullets, "clock", "Your history", "Dictations and recordings live in the app to revisit.", blue());
    page->addLayout(bullets);
    page->addWidget(new TextLabel(tray ? "Dadez lives in your system tray. Open it anytime from there."
                                       : "Closing its window leaves Dadez running. Start Vellumox Dadez again "
                                         "anytime to bring the window back.",
                                  systemFont(12), secondary, pageHost_));
}

// A window of its own that holds nothing but the wizard's view. CustomizeWindowHint drops the
// default decorations, and the hints beside it bring back just the title and the close button, so
// there is nothing to minimise or maximise a window of fixed size with.
WizardWindowController::WizardWindowController(SetupModels models, SettingsStore& settings, WizardActions actions,
                                               DeviceSignIn::Services signIn, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    // A screen reader meets a dialog, not a bare pane.
    setAccessibleFace(this, {QAccessible::Dialog});
    setWindowTitle("Set Up Vellumox Dadez");
    DadezAppearance::setAppearance(this, DadezAppearance::current());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The window takes its size from the view, so changing the view's height is enough to resize
    // it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    view_ = new SetupWizardView(models, settings, std::move(actions), std::move(signIn), this);
    layout->addWidget(view_);
    fitToScreen();
}

void WizardWindowController::fitToScreen() {
    // Before the first show there is no native window, so the primary screen serves as an
    // estimate. With no screen at all the designed height is used.
    const QScreen* screen =
        windowHandle() && windowHandle()->screen() ? windowHandle()->screen() : QGuiApplication::primaryScreen();
    const int height =
        screen ? SetupWizardView::pageHeightFor(screen->availableGeometry()) : SetupWizardView::designedHeight;
    if (view_->height() != height) view_->setFixedHeight(height);
}

// Takes Return and Enter when the window itself has the focus or the view has passed the key up.
// The scope is the view in both places, so the same button is pressed either way.
void WizardWindowController::keyPressEvent(QKeyEvent* event) {
    if (!pressForReturn(event, view_, view_->primaryButton())) QWidget::keyPressEvent(event);
}

void WizardWindowController::showEvent(QShowEvent* event) {
    // Measured again at each show, when the window may be on another screen than the one assumed
    // in the constructor, and before the base class handles the event.
    fitToScreen();
    QWidget::showEvent(event);
}

}  // namespace vd::app
