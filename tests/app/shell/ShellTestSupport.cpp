#include "tests/app/shell/ShellTestSupport.hpp"

#include <QWidget>

#include <nlohmann/json.hpp>

#include "app/MeetingWorkspace/Playback/PlaybackInterfaces.hpp"
#include "app/MeetingWorkspace/WebNotes/WebNotesInterfaces.hpp"
#include "app/core/LegalAcceptance.hpp"
#include "app/core/ServiceRequests.hpp"
#include "tests/app/Meetings/Library/NullStoredMeetings.hpp"
#include "tests/app/Meetings/Session/NullRecordingSession.hpp"
#include "tests/app/core/CoreTestSupport.hpp"

namespace vd::test {

using namespace vd::app;

namespace {

class QuietController : public DictationController {
public:
    void start() override {}
    void reloadSettings() override {}
    void reloadDictionary() override {}
    void submitTodo(const TodoDraft&,
                    std::function<void(std::optional<std::string>, std::optional<std::string>)>) override {}
    std::size_t todosOnTheirWay() const override { return 0; }
    DictationState state() const override { return DictationState::idle(); }
    // Default-constructed settings, not those of the store given to quietRegistry(): a change made
    // in that store does not show here.
    Settings settings() const override { return {}; }
    void handlePress(std::uint16_t) override {}
    void finishRecording(DictationMode) override {}
    void surfaceActionNotConfigured() override {}
};

class QuietOverlay : public DictationOverlay {
public:
    void show(Look) override {}
    void flashMessage(const std::string&) override {}
    void update(float) override {}
    void hide() override {}
};

class QuietPrompt : public SuggestionPrompt {
public:
    void present(const std::string&, const std::optional<std::string>&, std::function<void()>) override {}
    void dismiss(bool) override {}
};

class QuietCard : public TodoConfirmCard {
public:
    void dismiss(bool) override {}
    void setDraft(const TodoDraft&) override {}
    void setNote(const std::string&) override {}
    void showConfirmContent() override {}
    void showEditContent() override {}
    void flashAdded(const std::string&) override {}
    void setHandlers(std::function<void(const TodoDraft&)>, std::function<void()>) override {}
    // Stays false even after setDraft() or showConfirmContent(), so code that asks first always
    // finds no draft on the card.
    bool showsDraft() const override { return false; }
};

class QuietBanner : public RecordingReminderBanner {
public:
    void present(std::int64_t, std::function<void()>) override {}
    void dismiss(bool) override {}
};

class QuietPreparer : public ModelPreparer {
public:
    // No state is ever reported, neither progress nor an end.
    void prepare(const std::string&, std::function<void(const ModelPrepareState&)>) override {}
};

class QuietService : public ServiceRequests {
public:
    nlohmann::json perform(const std::string&, const std::string&, const std::optional<nlohmann::json>&) override {
        // An empty object rather than null: nlohmann's value() with a default works on it but
        // throws on null. A lookup with at() still throws, since no key is present.
        return nlohmann::json::object();
    }
};

class QuietDetector : public MeetingDetector {
public:
    void start(std::function<void(const Detected&)>) override {}
    void dismiss(double) override {}
    void setEnabled(bool) override {}
    void setDictating(bool) override {}
    void setPrompted(bool) override {}
};

class QuietReminder : public RecordingReminder {
public:
    void setHandlers(std::function<void()>, std::function<void(const AutoStopReason&)>) override {}
    void recordingStarted() override {}
    void recordingStopped() override {}
    void setPaused(bool) override {}
    void speechHeard() override {}
};

class QuietRecents : public RecentMeetings {
public:
    // The handler runs before observe() returns, with an empty list that lives only for that call,
    // so whatever it touches must be ready beforehand. It is not kept: a later add() or forget()
    // notifies nobody.
    Subscription observe(std::function<void(const std::vector<RecentMeeting>&)> handler) override {
        handler({});
        return {};
    }
    void add(const RecentMeeting&) override {}
    void forget(const std::string&, const std::string&) override {}
};

class QuietPanel : public MeetingPanel {
public:
    void showOffer(const std::optional<std::string>&) override {}
    void render() override {}
    void setSuppressed(bool) override {}
};

// Unlike the other fakes, it remembers its two switches, so a caller that turns one on reads it
// back as on. Both start off.
class QuietScreenshots : public ScreenshotCoordinator {
public:
    void setWatcherEnabled(bool enabled) override { watching = enabled; }
    bool watcherEnabled() const override { return watching; }
    void dismissThumbnail(bool) override {}
    void setShortcutsEnabled(bool enabled) override { shortcuts = enabled; }
    bool shortcutsEnabled() const override { return shortcuts; }
    int sessionCount() const override { return 0; }
    void editLastSession() override {}
    void captureArea() override {}
    void captureScreen() override {}
    bool watching = false;
    bool shortcuts = false;
};

}  // namespace

// Returned by value, so a test can replace single entries before handing the registry on.
Registry quietRegistry(std::function<std::shared_ptr<SettingsStore>()> settings) {
    Registry r;
    r.modes.selfTest = [] { return 0; };
    r.modes.benchMeetings = [](const std::string&) { return 0; };
    r.modes.refinalize = [](const std::vector<std::string>&) { return 0; };
    r.modes.exportMeeting = [](const std::string&, const std::string&) { return 0; };
    r.modes.bench = [] { return 0; };
    r.modes.micTestCleanup = [] { return 0; };
    r.modes.micTestAggregate = [] { return 0; };
    r.modes.micTest = [] { return 0; };
    r.modes.longform = [](const std::string&) { return 0; };
    r.permissions = [] { return PermissionFlags{}; };
    r.settings = std::move(settings);
    // Must be set before the terms, which are built with this very pointer. Replacing the notifier
    // afterwards leaves the terms with the old one, so a test that swaps it has to rebuild them
    // too.
    r.notifier = std::make_shared<RecordingNotifier>();
    r.terms = std::make_shared<LegalAcceptance>(LegalAcceptance::Services{LegalAcceptance::notifying(r.notifier), {}});

    r.dictation.controller = [] { return std::make_unique<QuietController>(); };
    r.dictation.overlay = [] { return std::make_unique<QuietOverlay>(); };
    r.dictation.suggestionPrompt = [] { return std::make_unique<QuietPrompt>(); };
    r.dictation.todoConfirmCard = [] { return std::make_unique<QuietCard>(); };
    r.meetings.reminderBanner = [] { return std::make_unique<QuietBanner>(); };
    r.dictation.stores = [] { return std::make_unique<FakeStores>(); };
    // A bare widget without a parent, so whoever calls the entry has to delete it or give it a
    // parent. Qt needs a QApplication to exist before this runs.
    r.dictation.modelSetupWindow = [](SpeechModelStatus&, auto, auto) -> QWidget* { return new QWidget; };
    r.dictation.setupWizard = [](SetupModels, WizardActions) -> QWidget* { return new QWidget; };
    r.recognition.modelPreparer = [] { return std::make_unique<QuietPreparer>(); };

    r.meetings.service = [](std::shared_ptr<VellumoxClient>) { return std::make_unique<QuietService>(); };
    r.meetings.recordingSession = [](ServiceRequests&) { return std::make_unique<NullRecordingSession>(); };
    r.meetings.meetingDetector = [] { return std::make_unique<QuietDetector>(); };
    r.meetings.recordingReminder = [] { return std::make_unique<QuietReminder>(); };
    // The object is made once, in the capture, when the registry is filled. Made in the body
    // instead, two callers would get separate libraries; here, and in the next entry, they share
    // one.
    r.library.storedMeetings = [library = std::make_shared<NullStoredMeetings>()] { return library; };
    r.library.recentMeetings = [recents = std::make_shared<QuietRecents>()] { return recents; };

    // The real controller, not a fake, given default-constructed services; the notes sync below is
    // made the same way.
    r.playbackController = [] {
        return std::make_unique<workspace::PlaybackController>(workspace::PlaybackController::Services{});
    };
    r.meetingPanel = [](RecordingSession&, auto, auto) { return std::make_unique<QuietPanel>(); };
    r.notesLiveSync = [] { return std::make_unique<webnotes::NotesLiveSync>(webnotes::NotesLiveSync::Services{}); };
    r.screenshots = [] { return std::make_unique<QuietScreenshots>(); };
    r.windowContent = [](library::WindowContent, workspace::MeetingPageServices) -> QWidget* { return new QWidget; };
    r.warmUp = [] {};
    return r;
}

}  // namespace vd::test
