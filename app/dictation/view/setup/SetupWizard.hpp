#pragma once

// The first-run setup wizard: eight pages in a line (welcome, permissions,
// speech model, dictation key, a live dictation test, sign-in to the
// service, the recording-consent notice, a closing page) framed by a
// progress bar and a footer with "Back" and the primary button. Nothing on
// a page holds the user back, except the consent page while its
// acknowledgement is being saved. Return presses the focused button, or the
// primary one (which holds the keyboard focus when a page opens); the page area scrolls, so the
// window fits small screens. All on the main thread.

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/DesignSystem/AdaptiveColor.hpp"
#include "app/core/DeviceSignIn.hpp"
#include "app/core/SignInFlow.hpp"
#include "app/core/KeyWording.hpp"
#include "app/core/Subscription.hpp"
#include "app/dictation/DictationInterfaces.hpp"
#include "app/recognition/ModelCatalog.hpp"
#include "app/dictation/desktop/TextInjector.hpp"

class QAbstractButton;
class QLabel;
class QVBoxLayout;
class QHBoxLayout;
class QRect;

class QMessageBox;
class QPushButton;

namespace vd::app {

class SettingsStore;

class SetupWizardView : public QWidget {
public:
    enum class Step { welcome, permissions, model, hotkeys, dadezTest, connect, consent, done };
    static constexpr int stepCount = 8;
    enum class ConsentFace { notSignedIn, checking, needed, acknowledged };

    static const AdaptiveColor& indigo();
    static AdaptiveColor blue();
    static AdaptiveColor violet();
    static AdaptiveColor periwinkle();
    static AdaptiveColor stepColor(Step step);

    // SETTINGS gives the saved model, dictation key and sign-in; the key
    // chosen here is saved through it. SIGN_IN is what the sign-in page's
    // sign-in uses (its settings file defaults to SETTINGS' own).
    SetupWizardView(SetupModels models, SettingsStore& settings, WizardActions actions,
                    DeviceSignIn::Services signIn = {}, QWidget* parent = nullptr);

    // State.
    Step step() const { return step_; }
    const std::string& selectedModel() const { return selectedModel_; }
    std::uint16_t dictationCode() const { return dictationCode_; }
    int testBaseline() const { return testBaseline_; }
    bool loaded() const { return loaded_; }
    bool connecting() const { return signIn_ && signIn_->running(); }
    // The line under the sign-in button; a stored sign-in the service
    // refuses says so there until a new sign-in starts.
    QString connectStatus() const;
    // Signed in: a sign-in is stored and the service has not refused it.
    bool connected() const;
    std::optional<bool> consentAcked() const { return consentAcked_; }
    bool consentBusy() const { return consentBusy_; }
    const QString& consentError() const { return consentError_; }
    // The sign-in page's address and code once the service gave them.
    QString verificationURL() const { return signIn_ ? signIn_->verificationURL() : QString(); }
    QString userCode() const { return signIn_ ? signIn_->userCode() : QString(); }
    QAbstractButton* primaryButton() const { return primaryButton_; }

    // What the frame and the pages show.
    QString primaryLabel() const;
    bool backShown() const;
    bool primaryEnabled() const;
    // The model step waits for the download its button started.
    bool awaitingDownload() const { return awaitingDownload_; }
    QString stepCounter() const;
    ConsentFace consentFace() const;
    QString prepLabel() const;
    std::optional<QString> heardText() const;
    // Every text on the current page, top to bottom.
    QStringList pageTexts() const;
    // Whether the desktop shows a system tray, where the closing page sends
    // the user back to the program (the desktop's own answer by default).
    void setTrayCheck(std::function<bool()> check) { trayAvailable_ = std::move(check); }
    // The keys the hot-key page offers: the catalogue without Fn, which sends
    // no key event here; after them a key beyond them that is chosen or
    // saved, by its name.
    std::vector<std::pair<std::string, std::uint16_t>> offeredKeys() const;
    // How the pages name the chosen dictation key and say what to do with it.
    KeyWords keyWords() const;

    // The height of the page for a screen whose free area is AVAILABLE: the
    // designed 660 points, less on a short screen (the page scrolls).
    static int pageHeightFor(const QRect& available);
    static constexpr int designedHeight = 660;

    // Navigation and the pages' actions.
    void loadOnce();
    void go(Step step);
    void advance();
    void goToNextStep();
    void back();
    void selectModel(const std::string& id);
    void setDictationCode(std::uint16_t code);
    void connectVellumox();
    void loadConsentStatus();
    void retryModel();
    // After a failed download: on to the next step, the model not ready.
    void continueWithoutModel();
    // What a stopped or failed download of a model left on disk: asked
    // about, then removed (or kept).
    void askToRemovePartial(const ModelCatalog::Entry& entry);
    void confirmRemoval();
    void cancelRemoval();
    // The removal's confirmation while it is open.
    QMessageBox* removalDialog() const { return removalDialog_; }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void render();
    // What the model page (and the closing page) show of the model state;
    // they are built again only when it changes.
    QString modelFace() const;
    void buildPage(QVBoxLayout* page);
    void buildWelcome(QVBoxLayout* page);
    void buildPermissions(QVBoxLayout* page);
    void buildModel(QVBoxLayout* page);
    void buildHotkeys(QVBoxLayout* page);
    void buildDadezTest(QVBoxLayout* page);
    void buildConnect(QVBoxLayout* page);
    void buildConsent(QVBoxLayout* page);
    void buildDone(QVBoxLayout* page);
    void buildModelNotReady(QVBoxLayout* page);
    void buildDownloadState(QVBoxLayout* page);
    void heading(QVBoxLayout* page, const QString& title, const QString& subtitle);
    void bullet(QVBoxLayout* into, const QString& symbol, const QString& title, const QString& text,
                AdaptiveColor color);
    void modelChanged(bool speechModel);
    // Whether a preparation of model ID downloads or loads it now.
    bool preparing(const std::string& id) const;
    void acknowledge();
    bool sessionRefused() const;

    SetupModels models_;
    SettingsStore& settings_;
    WizardActions actions_;
    std::function<bool()> trayAvailable_;
    Step step_ = Step::welcome;
    std::string selectedModel_ = "parakeet-unified-en-0.6b";
    std::uint16_t dictationCode_ = 61;
    std::shared_ptr<const DesktopKeys> keys_;
    int testBaseline_ = 0;
    std::string baselineNewestId_;
    // On the test step the wizard is where the dictation goes: it shows the
    // words heard.
    std::unique_ptr<TextInjector::OwnTarget> testTarget_;
    bool loaded_ = false;
    bool connected_ = false;  // a sign-in is stored
    std::optional<bool> consentAcked_;
    bool consentBusy_ = false;
    bool shortcutRefused_ = false;  // GNOME's settings did not take the shortcut
    bool awaitingDownload_ = false;
    std::optional<std::string> pendingRemoval_;
    QMessageBox* removalDialog_ = nullptr;
    QString shownModelFace_;
    QString consentError_;
    DeviceSignIn::Services signInServices_;
    SignInFlow* signIn_ = nullptr;  // made on the first sign-in
    Subscription settingsWatch_;

    QWidget* progressBar_ = nullptr;
    QWidget* pageHost_ = nullptr;
    QVBoxLayout* pageLayout_ = nullptr;
    QAbstractButton* backButton_ = nullptr;
    QAbstractButton* primaryButton_ = nullptr;
    bool primaryWasEnabled_ = true;
    QLabel* counter_ = nullptr;
};

// The wizard's window: "Set Up Vellumox Dadez", titled and closable only;
// closing hides it and keeps the wizard's state. It takes the page's size,
// shortened to fit the free area of its screen.
class WizardWindowController : public QWidget {
public:
    WizardWindowController(SetupModels models, SettingsStore& settings, WizardActions actions,
                           DeviceSignIn::Services signIn = {}, QWidget* parent = nullptr);
    SetupWizardView* view() const { return view_; }
    // Fits the page to the screen the window is on (or the primary one).
    void fitToScreen();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    SetupWizardView* view_;
};

}  // namespace vd::app
