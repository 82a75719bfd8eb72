// The dictation controller with a scripted recogniser, a loopback service,
// the private sound server's fake microphone and delayed steps run by hand.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "app/dictation/stores/Dictionary.hpp"
#include "app/dictation/spine/DictationControllerImpl.hpp"
#include "app/dictation/stores/HistoryStore.hpp"
#include "app/dictation/desktop/HotKeyMonitor.hpp"
#include "app/dictation/view/setup/SetupWizard.hpp"
#include "app/dictation/stores/Snippets.hpp"
#include "app/dictation/stores/Suggestions.hpp"
#include "app/core/Settings.hpp"
#include "app/core/SettingsFile.hpp"
#include "app/core/SettingsStore.hpp"
#include "app/core/VellumoxClient.hpp"
#include "app/core/VellumoxVocab.hpp"
#include "platform/input/SwayIpc.hpp"
#include "tests/app/core/CoreTestSupport.hpp"
#include "tests/app/dictation/FakeDesktop.hpp"
#include "tests/support/QtWait.hpp"
#include "app/recognition/ModelCatalog.hpp"
#include "app/recognition/RecognitionEngine.hpp"
#include "app/recognition/Transcriber.hpp"
#include "app/recognition/WhisperPackage.hpp"
#include "platform/paths/Files.hpp"
#include "tests/app/dictation/SetupTestModels.hpp"
#include "tests/whisper/Core/FacadeTestSupport.hpp"
#include "tests/whisper/support/LoopbackHub.hpp"
#include "tests/app/dictation/Support.hpp"
#include "tests/support/PulseTestServer.hpp"
#include "tests/support/HttpTestServer.hpp"

namespace vd::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = DictationState::Kind;

class FakeRecognizer : public SpeechRecognizer {
public:
    Transcriber::PrepareResult prepare(const std::string& model, const std::function<void(double)>& progress) override {
        {
            std::lock_guard g(mutex);
            prepared.push_back(model);
        }
        for (double p : progressSteps) progress(p);
        return prepareResult;
    }
    std::string transcribe(const std::vector<float>& samples) override {
        std::unique_lock g(mutex);
        heard.push_back(samples.size());
        wake.wait(g, [this] { return !hold; });
        if (fails) throw std::runtime_error("the recogniser broke down");
        return transcript;
    }
    // Each warm-up answers the next of WARM_UP_SECONDS (none: no prediction ran).
    std::optional<double> warmUp() override {
        std::lock_guard g(mutex);
        ++warmUps;
        if (warmUpSeconds.empty()) return std::nullopt;
        const auto seconds = warmUpSeconds.front();
        warmUpSeconds.erase(warmUpSeconds.begin());
        return seconds;
    }
    void setVocabulary(const std::string& prompt) override {
        std::lock_guard g(mutex);
        prompts.push_back(prompt);
    }
    void release() {
        std::lock_guard g(mutex);
        hold = false;
        wake.notify_all();
    }

    std::mutex mutex;
    std::condition_variable wake;
    bool hold = false;
    bool fails = false;  // transcribing throws
    std::string transcript = "run cube control now";
    Transcriber::PrepareResult prepareResult = Transcriber::PrepareResult::ready();
    std::vector<double> progressSteps;
    std::vector<std::string> prepared;
    std::vector<std::size_t> heard;
    std::vector<std::string> prompts;
    std::vector<std::optional<double>> warmUpSeconds{0.42, 0.05};
    int warmUps = 0;
};

// Delayed steps, run when the test says so.
struct Steps {
    struct Step {
        std::chrono::milliseconds delay;
        std::function<void()> run;
        std::shared_ptr<bool> cancelled;
    };
    std::vector<Step> steps;

    PendingStep schedule(std::chrono::milliseconds delay, std::function<void()> run) {
        auto cancelled = std::make_shared<bool>(false);
        steps.push_back({delay, std::move(run), cancelled});
        return PendingStep(cancelled);
    }
    std::vector<std::chrono::milliseconds> pending() const {
        std::vector<std::chrono::milliseconds> out;
        for (const auto& s : steps) {
            if (!*s.cancelled) out.push_back(s.delay);
        }
        return out;
    }
    bool has(std::chrono::milliseconds delay) const {
        const auto p = pending();
        return std::find(p.begin(), p.end(), delay) != p.end();
    }
    // Runs every live step of that delay once.
    int fire(std::chrono::milliseconds delay) {
        std::vector<Step> due;
        for (auto it = steps.begin(); it != steps.end();) {
            if (it->delay == delay) {
                if (!*it->cancelled) due.push_back(*it);
                it = steps.erase(it);
            } else {
                ++it;
            }
        }
        for (auto& s : due) s.run();
        return static_cast<int>(due.size());
    }
};

struct Inserted {
    std::string text;
    bool secure;
    int target = 0;
    // Whether the paste was told the focused window's app (then it asks the
    // window system nothing itself on the UI thread), and which.
    bool named = false;
    std::optional<std::string> application;
};

class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(Settings::directory());
        server.on("POST", "/api/v1/todos/parse", [this](const vd::test::RecordedRequest& r) {
            parseBodies.push_back(r.body);
            return parseAnswer;
        });
        server.on("POST", "/api/v1/todos", [this](const vd::test::RecordedRequest& r) {
            fileBodies.push_back(r.body);
            return fileAnswer;
        });
        configure([](Settings&) {});
    }
    void TearDown() override {
        releaseLookUp();
        recognizer->release();
        controller.reset();
        std::error_code ec;
        fs::remove_all(Settings::directory(), ec);
    }

    void configure(const std::function<void(Settings&)>& change) {
        settingsFile->update([&](Settings& s) {
            s.hasChosenModel = true;
            s.soundCues = false;
            s.preferredMicUID = "fakemic";
            s.vellumoxBaseURL = server.baseUrl() + "/api/v1";
            change(s);
        });
    }

    DictationControllerImpl& make(bool start = true) {
        auto settingsStore = std::make_shared<SettingsStore>(settingsFile);
        auto services = DictationControllerImpl::Services::defaults(settingsStore, stores);
        services.recognizer = recognizer;
        services.isDownloaded = [this](const std::string&) { return onDisk; };
        services.schedule = [this](std::chrono::milliseconds d, std::function<void()> f) {
            return steps.schedule(d, std::move(f));
        };
        services.makeHotKeyMonitor = [this](const std::set<std::uint16_t>& keys) {
            ++monitorsMade;
            return std::make_unique<HotKeyMonitor>(keys, desktop);
        };
        services.insertText = [this](const std::string& text, bool secure, const TextInjector::Target& target,
                                     TextInjector::Done done) {
            inserted.push_back({text, secure, target.process, target.named, target.application});
            if (done) done(delivers ? Delivery::delivered : Delivery::ownWindowFocused);
        };
        services.secureInput = [this](bool) { return secure.load(); };
        services.keyboardGrabbed = [] { return false; };
        // The look-ups run on the executor and may still run when a test has
        // ended (a dropped look-up goes on until it answers), so they hold
        // their state themselves rather than reach into the fixture.
        services.lookUpFocus = [looks = looks] {
            ++looks->lookUps;
            // A look-up the test holds: it answers once let go.
            std::unique_lock lock(looks->lookMutex);
            looks->lookHeld.wait(lock, [&] { return !looks->holdLookUp; });
            FocusLook look;
            look.password = looks->secure.load();
            if (looks->watchable && !look.password) look.element = vd::a11y::Element(nullptr);
            if (!look.password) look.process = looks->busProcess;
            look.terminal = !look.password && looks->terminal;
            return look;
        };
        services.stillFocused = [looks = looks](const vd::a11y::Element&) {
            ++looks->focusAsked;
            return !looks->fieldLeft.load();
        };
        services.focusedWindow = [looks = looks] {
            looks->windowAskedOn = std::this_thread::get_id();
            ++looks->windowLookUps;
            std::this_thread::sleep_for(looks->frontmostDelay);
            std::unique_lock lock(looks->lookMutex);
            // Held at most a while: a press that waited on it fails the
            // test instead of hanging it.
            looks->lookHeld.wait_for(lock, 10s, [&] { return !looks->holdProcessLook; });
            if (!looks->windowAnswers.empty()) {
                const FocusedWindow next = looks->windowAnswers.front();
                looks->windowAnswers.pop_front();
                return next;
            }
            return FocusedWindow{looks->desktopProcess, std::optional<std::string>("Mail")};
        };
        services.findCorrection = [this](const std::string&, const CorrectionWatcher::Target&) {
            std::lock_guard g(correctionMutex);
            if (corrections.empty()) return std::optional<CorrectionWatcher::Correction>();
            auto next = corrections.front();
            corrections.erase(corrections.begin());
            return next;
        };
        services.playCue = [this](const std::string& cue) { cues.push_back(cue); };
        if (notifier) services.notifier = notifier;
        if (adjustServices) adjustServices(services);
        controller = std::make_unique<DictationControllerImpl>(services);
        DictationController::Events events;
        events.onStateChange = [this](const DictationState& s) { states.push_back(s); };
        events.onModelStateChange = [this](const ModelPrepareState& s) { modelStates.push_back(s); };
        events.onTranscript = [this](const DictationEntry& e) { history.push_back(e); };
        events.onSuggestion = [this](const std::string& w) { suggestions.push_back(w); };
        events.onMicProblem = [this] { ++micProblems; };
        events.onAudioLevel = [this](float level) {
            if (levelHook) levelHook(level);
        };
        events.onCorrection = [this](const std::string& h, const std::string& c) { reported.push_back({h, c}); };
        events.onTodoProposal = [this](const TodoDraft& d) { proposals.push_back(d); };
        controller->setEvents(std::move(events));
        // The sign-in is read from the keychain off the UI thread and reaches
        // the controller after it is made, as at the program's start: a
        // press before then is a signed-out user's.
        waitFor([&] { return settingsStore->credentialsRead(); });
        if (start) {
            controller->start();
            if (controller->settings().hasChosenModel)
                waitFor([&] {
                    return controller->modelState().kind == ModelPrepareState::Kind::ready ||
                           controller->modelState().kind == ModelPrepareState::Kind::failed;
                });
        }
        return *controller;
    }

    void waitFor(const std::function<bool()>& done) { ASSERT_TRUE(QTest::qWaitFor(done, 15000)); }

    // Presses KEY, lets the fake microphone hear a tone, releases.
    void dictate(std::uint16_t key = 61, double seconds = 0.5) {
        controller->handlePress(key);
        ASSERT_EQ(controller->state().kind, Kind::recording) << controller->state().message;
        vd::test::pulse().play(vd::test::sineTone(440, seconds, 0.4f));
        QTest::qWait(100);
        controller->finishRecording(controller->state().mode);
        handedOn();
    }
    // The released take, once the last of what was heard has come, is on
    // its way to the text.
    void handedOn() {
        waitFor([&] { return !controller->takeReleasing(); });
    }
    void waitForIdle() {
        waitFor([&] { return controller->state().kind == Kind::idle; });
    }

    void setDictionary(DictionaryData data) {
        stores->dictionary.update([&](DictionaryData& d) { d = std::move(data); });
    }

    // Runs on the capture thread with each chunk's level.
    std::function<void(float)> levelHook;
    vd::test::MemoryKeychain keychain;
    std::shared_ptr<SettingsFile> settingsFile = std::make_shared<SettingsFile>(SettingsFile::Services{&keychain, {}});
    std::shared_ptr<DictationStoreSet> stores = DictationStoreSet::inMemory();
    vd::test::FakeMic mic;
    vd::test::HttpTestServer server;
    vd::test::ScriptedResponse parseAnswer = vd::test::ScriptedResponse::text(
        200, R"({"title":"Buy milk","priority":"high","due_date":"2026-07-17T00:00:00"})");
    vd::test::ScriptedResponse fileAnswer =
        vd::test::ScriptedResponse::text(200, R"json({"todo":{"id":"t1","title":"Buy milk (filed)"}})json");
    std::vector<std::string> parseBodies, fileBodies;
    std::shared_ptr<FakeRecognizer> recognizer = std::make_shared<FakeRecognizer>();
    bool onDisk = true;
    // What the focus look-ups read and count, shared with them.
    struct Looks {
        std::atomic<bool> secure{false};
        bool watchable = false;
        std::atomic<int> lookUps{0};
        std::mutex lookMutex;
        std::condition_variable lookHeld;
        bool holdLookUp = false;
        int busProcess = 0;
        std::atomic<bool> terminal{false};  // the bus's focused element is a terminal's
        std::atomic<bool> fieldLeft{false};  // the press's field has lost the focus
        std::atomic<int> focusAsked{0};      // times the press's field was asked whether it has it
        int desktopProcess = 0;
        bool holdProcessLook = false;
        std::chrono::milliseconds frontmostDelay{0};
        std::atomic<int> windowLookUps{0};
        std::deque<FocusedWindow> windowAnswers;
        std::atomic<std::thread::id> windowAskedOn;
    };
    std::shared_ptr<Looks> looks = std::make_shared<Looks>();
    bool& watchable = looks->watchable;
    std::atomic<bool>& secure = looks->secure;
    bool delivers = true;
    std::shared_ptr<vd::test::RecordingNotifier> notifier;  // null: the desktop's, which logs
    std::atomic<int>& lookUps = looks->lookUps;
    std::mutex& lookMutex = looks->lookMutex;
    std::condition_variable& lookHeld = looks->lookHeld;
    bool& holdLookUp = looks->holdLookUp;
    // The focused app's process as the accessibility bus and as the
    // desktop name it (0: unknown); the desktop's look-up may be held too.
    int& busProcess = looks->busProcess;
    int& desktopProcess = looks->desktopProcess;
    bool& holdProcessLook = looks->holdProcessLook;
    void releaseLookUp() {
        {
            std::lock_guard guard(lookMutex);
            holdLookUp = false;
            holdProcessLook = false;
        }
        lookHeld.notify_all();
    }
    std::chrono::milliseconds& frontmostDelay = looks->frontmostDelay;  // how long the press's window query takes
    std::atomic<int>& windowLookUps = looks->windowLookUps;
    std::deque<FocusedWindow>& windowAnswers = looks->windowAnswers;  // the desktop's next answers, under lookMutex
    std::atomic<std::thread::id>& windowAskedOn = looks->windowAskedOn;
    std::mutex correctionMutex;
    std::vector<std::optional<CorrectionWatcher::Correction>> corrections;
    Steps steps;
    int monitorsMade = 0;
    vd::input::DesktopInput* desktop = nullptr;  // null: the session's own
    // Changes the services make() builds, before the controller is made.
    std::function<void(DictationControllerImpl::Services&)> adjustServices;
    // The real injector delivers, its keystrokes going to FAKE.
    void deliverThrough(vd::test::FakeDesktop& fake) {
        adjustServices = [&fake](DictationControllerImpl::Services& services) {
            services.insertText = [&fake](const std::string& text, bool isSecure,
                                          const TextInjector::Target& target, TextInjector::Done done) {
                TextInjector::insert(text, isSecure, TextInjector::keystrokesOf(fake), std::move(done), target);
            };
        };
    }
    std::unique_ptr<DictationControllerImpl> controller;
    std::vector<Inserted> inserted;
    std::vector<DictationState> states;
    std::vector<ModelPrepareState> modelStates;
    std::vector<DictationEntry> history;
    std::vector<std::string> suggestions;
    std::vector<std::pair<std::string, std::string>> reported;
    std::vector<TodoDraft> proposals;
    std::vector<std::string> cues;
    int micProblems = 0;
};

TEST_F(ControllerTest, ADictationIsCleanedFixedPastedAndRecorded) {
    setDictionary({{}, {{"1", "cube control", "kubectl"}}});
    stores->snippets.update([](std::vector<Snippet>& s) { s = {{"1", "now", "now, thanks"}}; });
    configure([](Settings& s) { s.soundCues = true; });
    vd::test::LogCapture log;
    make();
    EXPECT_EQ(modelStates.front().kind, ModelPrepareState::Kind::preparing);
    EXPECT_EQ(modelStates.back().kind, ModelPrepareState::Kind::ready);
    EXPECT_TRUE(log.contains("preparing model 'parakeet-unified-en-0.6b' (needsDownload=false)\u2026"));
    EXPECT_TRUE(log.contains("model ready."));

    dictate();
    EXPECT_EQ(controller->state().kind, Kind::working);
    waitForIdle();
    ASSERT_EQ(inserted.size(), 1u);
    // Clean-up capitalises, the polish finishes the sentence, the fix rule and
    // the snippet apply, in that order.
    EXPECT_EQ(inserted[0].text, "Run kubectl now, thanks.");
    EXPECT_FALSE(inserted[0].secure);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].text, "Run kubectl now, thanks.");
    EXPECT_EQ(history[0].sourceApp, "Mail");
    EXPECT_EQ(history[0].mode, DictationMode::dictate);
    EXPECT_EQ(cues, (std::vector<std::string>{"start", "stop"}));
    EXPECT_TRUE(log.contains("press key=61 mode=dictate modelState=ready handsFree=false"));
    EXPECT_TRUE(log.contains("transcript in 0.0s = \"run cube control now\""));
    const auto lines = log.messages();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("release \u2014 ", 0) == 0 && l.find(" samples, peak 0.") != std::string::npos;
    }));
    // The recording reached the recogniser whole: about half a second at 16 kHz.
    EXPECT_GT(recognizer->heard.back(), 6000u);
}

struct RefusalCase {
    const char* name;
    bool chosen;
    Transcriber::PrepareResult prepared;
    bool signedIn;
    std::uint16_t key;
    const char* message;
};

class RefusalCases : public ControllerTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalCases, ARefusedPressShowsItsMessageAndClearsIt) {
    const auto& c = GetParam();
    configure([&](Settings& s) {
        s.hasChosenModel = c.chosen;
        if (c.signedIn) s.vellumoxAccessToken = "token";
    });
    recognizer->prepareResult = c.prepared;
    vd::test::LogCapture log;
    make();
    controller->handlePress(c.key);
    EXPECT_EQ(controller->state(), DictationState::error(c.message));
    const std::string expectedLog = c.key == 58 && !c.signedIn
                                        ? std::string("action press ignored \u2014 not connected")
                                        : std::string("press ignored \u2014 ") + c.message;
    EXPECT_TRUE(log.contains(expectedLog));
    EXPECT_TRUE(log.contains("Vellumox Dadez " + std::string(c.message)));  // the notification, without a bus
    // Presses while the message shows are ignored without a trace (other
    // parts may still log their own start-up meanwhile).
    const auto pressLines = [&] {
        const auto messages = log.messages();
        return std::count_if(messages.begin(), messages.end(),
                             [](const std::string& m) { return m.find("press") != std::string::npos; });
    };
    const auto before = pressLines();
    controller->handlePress(61);
    EXPECT_EQ(pressLines(), before) << testing::PrintToString(log.messages());
    EXPECT_EQ(steps.fire(1800ms), 1);
    EXPECT_EQ(controller->state().kind, Kind::idle);
    EXPECT_TRUE(inserted.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Presses, RefusalCases,
    ::testing::Values(RefusalCase{"NoModel", false, Transcriber::PrepareResult::ready(), false, 61,
                                  "Choose a speech model to start dictating."},
                      RefusalCase{"FailedModel", true,
                                  Transcriber::PrepareResult::failed("Model download failed — try again."), false, 61,
                                  "Model download failed — try again."},
                      RefusalCase{"ActionSignedOut", false, Transcriber::PrepareResult::ready(), false, 58,
                                  "Not connected to Vellumox \u2014 connect in Settings"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControllerTest, ASilentMicrophoneGoesToMicCheck) {
    make();
    controller->handlePress(61);
    QTest::qWait(900);  // the fake microphone hears nothing
    controller->finishRecording(DictationMode::dictate);
    handedOn();
    EXPECT_EQ(controller->state(), DictationState::error("No sound from the mic \u2014 opening Mic Check"));
    EXPECT_EQ(micProblems, 1);
    EXPECT_TRUE(steps.has(2500ms));
    EXPECT_TRUE(recognizer->heard.empty()) << "the silent take reached the recogniser";
}

// The key comes up while the end of what was said is still on its way (the
// capture thread fell behind): the recogniser hears the take up to the
// release all the same.
TEST_F(ControllerTest, TheRecogniserHearsTheTakeUpToTheRelease) {
    make();
    std::atomic<int> chunks{0};
    levelHook = [&](float) {
        if (++chunks == 4) std::this_thread::sleep_for(400ms);
    };
    controller->handlePress(61);
    const auto pressed = std::chrono::steady_clock::now();
    ASSERT_EQ(controller->state().kind, Kind::recording);
    waitFor([&] { return chunks >= 4; });
    QTest::qWait(200);
    const auto released = std::chrono::steady_clock::now();
    controller->finishRecording(DictationMode::dictate);
    handedOn();
    waitForIdle();
    levelHook = nullptr;
    ASSERT_EQ(recognizer->heard.size(), 1u);
    const double seconds = std::chrono::duration<double>(released - pressed).count();
    EXPECT_GE(static_cast<double>(recognizer->heard[0]) / AudioRecorder::sampleRate, seconds - 0.06)
        << "the end of the take did not reach the recogniser";
}

// A microphone that stops sending at the release (suspended, unplugged) is
// waited for only so long: the take goes on to the text after the wait.
TEST_F(ControllerTest, AReleaseWhoseLastAudioNeverComesHandsTheTakeOnAfterTheWait) {
    make();
    controller->handlePress(61);
    ASSERT_EQ(controller->state().kind, Kind::recording);
    vd::test::pulse().play(vd::test::sineTone(440, 0.4, 0.4f));
    vd::test::pulse().pactl("suspend-source fakemic 1");
    QTest::qWait(150);
    controller->finishRecording(DictationMode::dictate);
    QTest::qWait(150);
    const bool waited = controller->takeReleasing();
    const int fired = steps.fire(DictationControllerImpl::kTailWait);
    vd::test::pulse().pactl("suspend-source fakemic 0");
    EXPECT_TRUE(waited) << "the take was handed on though its end had not come";
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(controller->takeReleasing());
    waitForIdle();
    ASSERT_EQ(recognizer->heard.size(), 1u);
    EXPECT_GT(recognizer->heard[0], 4800u) << "the take lost what was heard before the microphone stopped";
}

TEST_F(ControllerTest, AResultAfterTheWatchdogIsDroppedAndChangesNothing) {
    make();
    recognizer->hold = true;
    dictate(61, 0.4);
    ASSERT_EQ(controller->state().kind, Kind::working);
    EXPECT_TRUE(steps.has(45000ms)) << "a short recording waits at least 45 s";
    vd::test::LogCapture log;
    EXPECT_EQ(steps.fire(45000ms), 1);
    EXPECT_EQ(controller->state(), DictationState::error("Timed out \u2014 try again"));
    EXPECT_TRUE(log.contains("transcription watchdog fired \u2014 resetting to idle."));
    recognizer->release();
    waitFor([&] { return log.contains("late result dropped \u2014 the watchdog had already fired"); });
    EXPECT_TRUE(inserted.empty()) << "a late result was pasted into whatever has focus";
    EXPECT_TRUE(history.empty());
    EXPECT_EQ(controller->state().kind, Kind::error);
    EXPECT_EQ(steps.fire(1600ms), 1);
    EXPECT_EQ(controller->state().kind, Kind::idle);
}

TEST_F(ControllerTest, HandsFreeEndsOnTheNextPressOrAfterTwoMinutes) {
    configure([](Settings& s) { s.handsFreeMode = true; });
    make();
    controller->handlePress(61);
    controller->hotKey()->onRelease(61);
    EXPECT_EQ(controller->state().kind, Kind::recording) << "release ends nothing in hands-free mode";
    vd::test::pulse().play(vd::test::sineTone(300, 0.4, 0.4f));
    controller->handlePress(58);  // either watched key ends it, in the mode it began with
    EXPECT_EQ(controller->state().kind, Kind::working);
    waitForIdle();
    ASSERT_EQ(history.size(), 1u);

    vd::test::LogCapture log;
    controller->handlePress(61);
    vd::test::pulse().play(vd::test::sineTone(300, 0.4, 0.4f));
    EXPECT_EQ(steps.fire(120000ms), 1);
    EXPECT_TRUE(log.contains("hands-free timeout \u2014 finishing recording."));
    waitForIdle();
    EXPECT_EQ(history.size(), 2u);
}

TEST_F(ControllerTest, WhereTheDesktopReportsNoReleaseEveryPressIsATap) {
    // GNOME: a shortcut of the desktop's runs the program; no release comes.
    vd::test::FakeDesktop gnome;
    gnome.traits = {false, false};
    desktop = &gnome;
    configure([](Settings& s) {
        s.handsFreeMode = false;
        s.dictationKeyCode = 101;  // F9
    });
    vd::test::LogCapture log;
    make();
    ASSERT_TRUE(QTest::qWaitFor([&] { return gnome.bindCount() == 1; }, 5000));
    gnome.press(vd::input::Key::f9, true);
    waitFor([&] { return controller->state().kind == Kind::recording; });
    EXPECT_TRUE(log.contains("press key=101 mode=dictate modelState=ready handsFree=true"));
    gnome.press(vd::input::Key::f9, false);
    vd::test::pulse().play(vd::test::sineTone(300, 0.4, 0.4f));
    QTest::qWait(50);
    EXPECT_EQ(controller->state().kind, Kind::recording) << "a release ended a tap";
    gnome.press(vd::input::Key::f9, true);
    waitFor([&] { return controller->state().kind != Kind::recording; });
    waitForIdle();
    EXPECT_EQ(history.size(), 1u);
}

TEST_F(ControllerTest, CaptureStartsOnThePressBeforeTheSlowerSteps) {
    make();
    frontmostDelay = 700ms;  // a slow window-system query
    // The user speaks at once; the words end while the press is still busy.
    std::thread speaker([] { vd::test::pulse().play(vd::test::sineTone(440, 0.4, 0.5f)); });
    controller->handlePress(61);
    speaker.join();
    vd::test::LogCapture log;
    controller->finishRecording(DictationMode::dictate);
    handedOn();
    // The take holds the tone: "release — N samples, peak P" with P near 0.5.
    double peak = 0;
    for (const auto& line : log.messages()) {
        if (const auto at = line.find(", peak "); line.rfind("release", 0) == 0 && at != std::string::npos)
            peak = std::stod(line.substr(at + 7));
    }
    EXPECT_GT(peak, 0.3) << "the first words were lost";
    waitForIdle();
}

TEST_F(ControllerTest, AMonitorReplacedWhileAKeyIsHeldEndsThatTake) {
    make();
    EXPECT_EQ(monitorsMade, 1);
    controller->hotKey()->handle(61, true);
    ASSERT_EQ(controller->state().kind, Kind::recording);
    vd::test::pulse().play(vd::test::sineTone(300, 0.4, 0.4f));
    controller->reloadSettings();
    EXPECT_EQ(monitorsMade, 2);
    EXPECT_EQ(controller->state().kind, Kind::working) << "the microphone was left open";
    waitForIdle();
    EXPECT_EQ(history.size(), 1u);
}

TEST_F(ControllerTest, TheFocusIsLookedUpAtThePressAndAHungLookUpNeverHoldsThePaste) {
    make();
    holdLookUp = true;  // an application that does not answer the accessibility bus
    vd::test::LogCapture log;
    controller->handlePress(61);
    // Asked while the user speaks, not after the release.
    ASSERT_TRUE(QTest::qWaitFor([&] { return lookUps == 1; }, 5000)) << "the look-up did not begin at the press";
    vd::test::pulse().play(vd::test::sineTone(440, 0.5, 0.4f));
    QTest::qWait(100);
    controller->finishRecording(DictationMode::dictate);
    waitForIdle();
    // Pasted while the look-up is still held.
    ASSERT_EQ(inserted.size(), 1u) << "the paste waited for the accessibility bus";
    EXPECT_FALSE(inserted[0].secure);
    EXPECT_TRUE(log.contains("accessibility look-up still running \u2014 dropped for this dictation"));
    EXPECT_FALSE(controller->correctionCheckPending()) << "nothing is known to watch";
    releaseLookUp();

    // Answered in time, the look-up serves the dictation: a password field
    // is typed into and never recorded.
    secure = true;
    dictate();
    waitForIdle();
    ASSERT_EQ(inserted.size(), 2u);
    EXPECT_TRUE(inserted[1].secure);
    EXPECT_EQ(lookUps, 2);
}

TEST_F(ControllerTest, TheFocusedWindowIsAskedOffTheUiThreadAndAHungAnswerHoldsNeitherPressNorPaste) {
    // sway answers through its socket, as slowly as the compositor goes.
    make();
    holdProcessLook = true;
    busProcess = 777;
    vd::test::LogCapture log;
    controller->handlePress(61);
    EXPECT_EQ(controller->state().kind, Kind::recording);
    ASSERT_TRUE(QTest::qWaitFor([&] { return windowLookUps == 1; }, 5000)) << "the window was not asked at the press";
    EXPECT_NE(windowAskedOn.load(), std::this_thread::get_id()) << "the press asked the window system itself";
    vd::test::pulse().play(vd::test::sineTone(440, 0.5, 0.4f));
    QTest::qWait(100);
    controller->finishRecording(DictationMode::dictate);
    waitForIdle();
    ASSERT_EQ(inserted.size(), 1u) << "the paste waited for the window system";
    EXPECT_EQ(inserted[0].target, 777) << "the bus's answer serves when the desktop's is late";
    // The chord is settled off the UI thread all the same: the paste must
    // not ask the desktop that is late.
    EXPECT_TRUE(inserted[0].named);
    EXPECT_FALSE(inserted[0].application);
    EXPECT_TRUE(log.contains("no window named in time \u2014 pasting with Ctrl+V"));
    ASSERT_EQ(history.size(), 1u);
    EXPECT_FALSE(history[0].sourceApp) << "no answer, no name";
    EXPECT_TRUE(log.contains("focused window's look-up still running \u2014 dropped for this dictation"));
    releaseLookUp();

    // Answered in time: the window names the target and the source.
    desktopProcess = 4242;
    dictate();
    waitForIdle();
    ASSERT_EQ(inserted.size(), 2u);
    EXPECT_EQ(inserted[1].target, 4242);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[1].sourceApp, "Mail");
}

// sway's IPC socket where nobody ever answers: a connection is taken into
// the listener's backlog and what is sent is buffered, as with a
// compositor too loaded to read it.
class SilentSway {
public:
    SilentSway() {
        path_ = (dir_ / "sway-ipc.sock").string();
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0) {
            throw std::runtime_error("no socket for the silent sway");
        }
    }
    ~SilentSway() { ::close(listener_); }
    const std::string& path() const { return path_; }

private:
    vd::test::TempDir dir_;
    std::string path_;
    int listener_ = -1;
};

// The session's desktop where the focused window comes from sway's tree,
// through the program's own IPC client.
class SwayTreeDesktop : public vd::test::FakeDesktop {
public:
    explicit SwayTreeDesktop(const std::string& socket) : ipc_(socket) {}
    std::optional<vd::input::WindowInfo> activeWindow() override {
        const auto tree = ipc_.query(4);  // GET_TREE
        return tree ? vd::input::detail::focusedWindowIn(*tree) : std::nullopt;
    }
    bool paste(vd::input::PasteChord chord) override {
        std::lock_guard guard(chordMutex);
        chords.push_back(chord);
        pastedAt = std::chrono::steady_clock::now();
        return true;
    }
    std::mutex chordMutex;
    std::vector<vd::input::PasteChord> chords;
    std::chrono::steady_clock::time_point pastedAt;

private:
    vd::input::detail::SwayIpc ipc_;
};

TEST_F(ControllerTest, ASwayThatNeverAnswersHoldsNeitherTheUiThreadNorThePaste) {
    // Both window look-ups are dropped; the paste's chord must then be
    // chosen without asking sway again on the UI thread, where each
    // question would wait out the IPC's own time limit (seconds).
    SilentSway sway;
    // Shared with the look-ups, which go on after the test until sway's
    // socket closes.
    auto swayDesktop = std::make_shared<SwayTreeDesktop>(sway.path());
    adjustServices = [&](DictationControllerImpl::Services& services) {
        services.focusedWindow = [swayDesktop] {
            FocusedWindow out;
            if (const auto window = swayDesktop->activeWindow()) out.application = window->applicationName;
            return out;
        };
        services.insertText = [this, swayDesktop](const std::string& text, bool isSecure,
                                                  const TextInjector::Target& target, TextInjector::Done done) {
            inserted.push_back({text, isSecure, target.process, target.named, target.application});
            TextInjector::insert(text, isSecure, TextInjector::keystrokesOf(*swayDesktop), std::move(done), target);
        };
    };
    make();
    struct Case {
        bool terminal;  // what the bus says of the focused element
        vd::input::PasteChord chord;
        const char* line;
    };
    const Case cases[] = {
        {false, vd::input::PasteChord::control, "no window named in time \u2014 pasting with Ctrl+V"},
        {true, vd::input::PasteChord::controlShift,
         "no window named in time \u2014 the focused element is a terminal's: pasting with Ctrl+Shift+V"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.terminal ? "a terminal" : "a field");
        looks->terminal = c.terminal;
        {
            std::lock_guard guard(swayDesktop->chordMutex);
            swayDesktop->chords.clear();
        }
        vd::test::LogCapture log;
        // The UI thread's longest stall, seen by a timer that ticks on it.
        QElapsedTimer sinceTick;
        sinceTick.start();
        qint64 longestStall = 0;
        QTimer ticker;
        ticker.setInterval(5);
        QObject::connect(&ticker, &QTimer::timeout, [&] { longestStall = std::max(longestStall, sinceTick.restart()); });
        ticker.start();
        controller->handlePress(61);
        ASSERT_EQ(controller->state().kind, Kind::recording);
        vd::test::pulse().play(vd::test::sineTone(440, 0.5, 0.4f));
        QTest::qWait(100);
        const auto released = std::chrono::steady_clock::now();
        controller->finishRecording(DictationMode::dictate);
        waitForIdle();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                std::lock_guard guard(swayDesktop->chordMutex);
                return !swayDesktop->chords.empty();
            },
            10000));
        QTest::qWait(50);
        ticker.stop();
        std::lock_guard guard(swayDesktop->chordMutex);
        EXPECT_EQ(swayDesktop->chords, std::vector<vd::input::PasteChord>{c.chord});
        // sway's IPC waits 3 s for each answer; the paste waits 50 ms for
        // the look-ups (slack for a loaded machine).
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(swayDesktop->pastedAt - released).count(), 1000)
            << "the paste was held by the silent sway";
        EXPECT_LT(longestStall, 1000) << "the UI thread waited on the silent sway";
        EXPECT_TRUE(log.contains(c.line));
        EXPECT_TRUE(log.contains("focused window's look-up at the release still running \u2014 dropped for this dictation"));
    }
}

TEST_F(ControllerTest, TheWindowFocusedAtTheReleaseIsThePastesTarget) {
    // KWin tells of an activation by a message of its own, which may come
    // after the key: at the press it still names the window that had the
    // focus before, here the program's own (no target), and a clipboard
    // manager's read would then count as the paste.
    make();
    busProcess = 0;
    struct Case {
        FocusedWindow atPress, atRelease;
        int target;
        std::optional<std::string> source;
    };
    const Case cases[] = {
        {{0, "vellumox-dadez"}, {4242, "gtk_field.py"}, 4242, "gtk_field.py"},
        {{0, std::nullopt}, {4242, "gtk_field.py"}, 4242, "gtk_field.py"},
        // The user went on to another window while speaking: the paste goes
        // there; the source is where the dictation began.
        {{1111, "kate"}, {4242, "gtk_field.py"}, 4242, "kate"},
        // Ours at the release: the press's window stays the target.
        {{1111, "kate"}, {0, "vellumox-dadez"}, 1111, "kate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.atPress.process) + " then " + std::to_string(c.atRelease.process));
        {
            std::lock_guard guard(lookMutex);
            windowAnswers = {c.atPress, c.atRelease};
        }
        inserted.clear();
        history.clear();
        dictate();
        waitForIdle();
        ASSERT_EQ(inserted.size(), 1u);
        EXPECT_EQ(inserted[0].target, c.target);
        // The paste goes where the focus is at the release.
        EXPECT_TRUE(inserted[0].named) << "the paste would ask the window system on the UI thread";
        EXPECT_EQ(inserted[0].application, c.atRelease.application);
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].sourceApp, c.source);
    }
}

TEST_F(ControllerTest, ThePastesTargetIsTheProcessTheDesktopNamesElseTheBusOne) {
    // Only the target's fetch of the clipboard counts as the paste, so a
    // clipboard manager's read cannot send the old clip back too early.
    // The compositor names the very client; the bus may name none (or a
    // sandbox's proxy).
    make();
    struct Case {
        int bus, desktop;
        bool desktopHangs;
        int target;
    };
    const Case cases[] = {
        {0, 4242, false, 4242},                            // no accessibility bus, as in many sessions
        {777, 0, false, 777},                              // a desktop that does not say
        {777, 4242, false, 4242}, {777, 4242, true, 777},  // a desktop that does not answer in time
        {0, 0, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("bus " + std::to_string(c.bus) + ", desktop " + std::to_string(c.desktop) +
                     (c.desktopHangs ? " (hung)" : ""));
        busProcess = c.bus;
        desktopProcess = c.desktop;
        holdProcessLook = c.desktopHangs;
        inserted.clear();
        dictate();
        waitForIdle();
        releaseLookUp();
        ASSERT_EQ(inserted.size(), 1u) << "the paste waited for the desktop's look-up";
        EXPECT_EQ(inserted[0].target, c.target);
    }
}

// A second dictation into the same field is kept apart from the first by
// one space, the way the user would have typed it; a new field, a space
// the user typed since, or a first dictation that never arrived needs none.
TEST_F(ControllerTest, ADictationFollowingTheLastInTheSameFieldIsSpacedFromIt) {
    auto clock = std::make_shared<std::chrono::system_clock::time_point>(std::chrono::system_clock::now());
    // What the field holds when the second dictation comes (none: it
    // cannot be read), set before that dictation.
    auto field = std::make_shared<std::optional<std::string>>();
    adjustServices = [clock, field](DictationControllerImpl::Services& services) {
        services.now = [clock] { return *clock; };
        services.fieldText = [field](const vd::a11y::Element&) { return *field; };
    };
    const FocusedWindow mail{4242, "Mail"};
    // Two windows of one process, as the desktop names them.
    const FocusedWindow draft{4242, "Mail", 0x1200007}, reply{4242, "Mail", 0x1400003};
    const std::string said = "Run cube control now.";
    struct Case {
        const char* name;
        FocusedWindow first, second;
        bool fieldFirst, fieldSecond;         // the bus knows the focused field
        std::optional<std::string> fieldText;  // as the second dictation finds it
        std::chrono::seconds later;
        bool firstArrives, firstSecure;
        bool spaced;
    };
    const Case cases[] = {
        {"the same window a moment later", mail, mail, false, false, std::nullopt, 5s, true, false, true},
        {"the same window, long after", mail, mail, false, false, std::nullopt, 121s, true, false, false},
        {"another window", mail, {5151, "Mail"}, false, false, std::nullopt, 5s, true, false, false},
        {"another app's window of that process", mail, {4242, "Terminal"}, false, false, std::nullopt, 5s, true,
         false, false},
        {"the same window the desktop names", draft, draft, false, false, std::nullopt, 5s, true, false, true},
        {"another window of the same app", draft, reply, false, false, std::nullopt, 5s, true, false, false},
        {"the same field, as the first left it", mail, mail, true, true, said, 5s, true, false, true},
        {"the same field, long after", mail, mail, true, true, said, 600s, true, false, true},
        {"the same field after the user typed a space", mail, mail, true, true, said + " ", 5s, true, false, false},
        {"the same field after the user went to a new line", mail, mail, true, true, said + "\n", 5s, true, false,
         false},
        {"the same field, emptied since", mail, mail, true, true, "", 5s, true, false, false},
        {"the same field, unreadable now", mail, mail, true, true, std::nullopt, 5s, true, false, true},
        // The bus came to know the window's field only now.
        {"a field the bus knows after one it did not", mail, mail, false, true, said, 5s, true, false, true},
        {"a new field the bus knows after one it did not", mail, mail, false, true, "", 5s, true, false, false},
        {"a field the bus knows in another window", draft, reply, false, true, said, 5s, true, false, false},
        // The bus still names the field of the window the focus just left.
        {"the last field, named in another window", draft, reply, true, true, said, 5s, true, false, false},
        {"the same field, its window named only now", mail, draft, true, true, said, 5s, true, false, true},
        {"after a first that never arrived", mail, mail, false, false, std::nullopt, 5s, false, false, false},
        {"after a password field", mail, mail, false, false, std::nullopt, 5s, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        *clock = std::chrono::system_clock::now();
        *field = std::nullopt;
        {
            std::lock_guard guard(lookMutex);
            windowAnswers = {c.first, c.first, c.second, c.second};
        }
        inserted.clear();
        history.clear();
        make();
        watchable = c.fieldFirst;
        secure = c.firstSecure;
        delivers = c.firstArrives;
        dictate();
        waitFor([&] { return controller->state().kind != Kind::working; });
        steps.fire(std::chrono::milliseconds(2500));
        waitForIdle();
        secure = false;
        delivers = true;
        watchable = c.fieldSecond;
        *field = c.fieldText;
        *clock += c.later;
        dictate();
        waitForIdle();
        ASSERT_EQ(inserted.size(), 2u);
        EXPECT_EQ(inserted[0].text, said);
        EXPECT_EQ(inserted[1].text, c.spaced ? " " + said : said);
        // The history keeps the words themselves.
        ASSERT_FALSE(history.empty());
        EXPECT_EQ(history.back().text, said);
    }
}

// Coming back to a window after a dictation into another, the next
// dictation there still follows the one before it.
TEST_F(ControllerTest, ADictationBackInAnEarlierWindowFollowsTheOneBeforeItThere) {
    const FocusedWindow draft{4242, "Mail", 0x1200007}, notes{777, "Notes", 0x1600001};
    {
        std::lock_guard guard(lookMutex);
        windowAnswers = {draft, draft, notes, notes, draft, draft, notes, notes};
    }
    make();
    for (int i = 0; i < 4; ++i) {
        dictate();
        waitForIdle();
    }
    const std::string said = "Run cube control now.";
    ASSERT_EQ(inserted.size(), 4u);
    EXPECT_EQ(inserted[0].text, said);
    EXPECT_EQ(inserted[1].text, said);
    EXPECT_EQ(inserted[2].text, " " + said);
    EXPECT_EQ(inserted[3].text, " " + said);
}

TEST_F(ControllerTest, TextHeldBackFromOurOwnWindowIsSaidAndKept) {
    notifier = std::make_shared<vd::test::RecordingNotifier>();
    make();
    delivers = false;  // a window of ours kept the focus
    dictate();
    waitFor([&] { return controller->state().kind == Kind::error; });
    EXPECT_EQ(controller->state().message, "Not pasted \u2014 it's saved in Recent");
    ASSERT_EQ(history.size(), 1u) << "the words must be findable";
    const auto told = notifier->posted();
    EXPECT_TRUE(std::any_of(told.begin(), told.end(), [](const auto& t) {
        return t.second.find("not pasted. It is saved under Dictation \u2192 Recent") != std::string::npos;
    }));
    EXPECT_FALSE(controller->correctionCheckPending()) << "no paste to watch";
    EXPECT_EQ(steps.fire(2500ms), 1);
    EXPECT_EQ(controller->state().kind, Kind::idle);
}

// The first-run wizard's "Try it out": the user holds the key while the
// wizard, a window of ours, has the focus. Its page is where the words go:
// no paste into it, no warning on the pill or the tray (both follow the
// state), no notification, and Recent holds what was said.
TEST_F(ControllerTest, TheWizardsTryItOutStepTakesTheDictationAsHeard) {
    notifier = std::make_shared<vd::test::RecordingNotifier>();
    recognizer->transcript = "Hello world";
    vd::test::FakeDesktop fake;
    deliverThrough(fake);
    make();
    vd::test::SetupTestModels models;
    SettingsStore settingsStore;
    SetupWizardView wizard(models, settingsStore, {});
    wizard.loadOnce();
    while (wizard.step() != SetupWizardView::Step::dadezTest) wizard.goToNextStep();
    models.speechModel.setState({ModelPrepareState::Kind::ready, 0, {}});
    wizard.show();
    wizard.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&wizard));
    ASSERT_NE(QGuiApplication::focusWindow(), nullptr) << "the wizard has no keyboard focus";

    vd::test::LogCapture log;
    states.clear();
    const std::size_t toldBefore = notifier->posted().size();
    dictate();
    waitForIdle();
    // Long enough for the guard against our own windows to have fired.
    QTest::qWait(TextInjector::focusWaitMs + 200);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].text, "Hello world");
    for (const auto& entry : history) models.dictation.record(entry);
    EXPECT_EQ(wizard.heardText(), "Hello world");
    EXPECT_TRUE(wizard.pageTexts().contains("Heard you")) << wizard.pageTexts().join("\n").toStdString();
    EXPECT_TRUE(
        std::none_of(states.begin(), states.end(), [](const DictationState& s) { return s.kind == Kind::error; }))
        << "a warning on the pill and the tray";
    EXPECT_EQ(notifier->posted().size(), toldBefore) << notifier->posted().back().second;
    EXPECT_EQ(controller->state().kind, Kind::idle);
    EXPECT_EQ(fake.pastes, 0) << "pasted into the wizard";
    EXPECT_FALSE(log.contains("text not delivered"));

    // Once past the step, the guard holds again.
    wizard.goToNextStep();
    dictate();
    waitFor([&] { return controller->state().kind == Kind::error; });
    EXPECT_EQ(fake.pastes, 0);
}

// The user clicks into a field of the program's own (the library's search)
// and dictates: the words go into that field, straight from the toolkit,
// and nothing is pasted. A field that takes none is said, and Recent keeps
// the words; a window of ours that took the focus only after the press
// gets nothing, as before.
TEST_F(ControllerTest, AFieldOfOursFocusedAtThePressTakesTheDictation) {
    notifier = std::make_shared<vd::test::RecordingNotifier>();
    recognizer->transcript = "Hello world";
    vd::test::FakeDesktop fake;
    deliverThrough(fake);
    make();
    struct Case {
        const char* name;
        const char* before;       // what the field holds
        int maxLength;            // the field takes no more than this
        bool readOnly;
        bool focusedAfterPress;   // our window takes the focus only while the key is held
        const char* after;        // what the field shows in the end
        bool arrives;
    };
    const Case cases[] = {
        {"an empty search field", "", 32767, false, false, "Hello world", true},
        {"after what the field holds", "notes: ", 32767, false, false, "notes: Hello world", true},
        {"a full field", "full", 4, false, false, "full", false},
        {"a read-only field", "", 32767, true, false, "", false},
        {"focused only after the press", "", 32767, false, true, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        auto* field = new QLineEdit(QString::fromUtf8(c.before), &window);
        field->setMaxLength(c.maxLength);
        field->setReadOnly(c.readOnly);
        window.resize(300, 60);
        QWidget elsewhere;  // a window without a field: the press finds none of ours
        if (c.focusedAfterPress) {
            elsewhere.show();
            elsewhere.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
        } else {
            window.show();
            window.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
            field->setFocus();
            field->end(false);
        }
        history.clear();
        states.clear();
        const std::size_t toldBefore = notifier->posted().size();
        const int pastesBefore = fake.pastes;
        controller->handlePress(61);
        ASSERT_EQ(controller->state().kind, Kind::recording);
        if (c.focusedAfterPress) {
            window.show();
            window.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
            field->setFocus();
        }
        vd::test::pulse().play(vd::test::sineTone(440, 0.5, 0.4f));
        QTest::qWait(100);
        controller->finishRecording(controller->state().mode);
        if (c.arrives) {
            VD_WAIT_EQ(field->text().toStdString(), std::string(c.after), 5000);
            QTest::qWait(TextInjector::focusWaitMs + 100);
            EXPECT_TRUE(std::none_of(states.begin(), states.end(),
                                     [](const DictationState& s) { return s.kind == Kind::error; }));
            EXPECT_EQ(notifier->posted().size(), toldBefore);
        } else {
            waitFor([&] { return controller->state().kind == Kind::error; });
            EXPECT_EQ(controller->state().message, "Not pasted \u2014 it's saved in Recent");
            EXPECT_EQ(notifier->posted().size(), toldBefore + 1);
            EXPECT_EQ(field->text().toStdString(), c.after);
            EXPECT_EQ(steps.fire(2500ms), 1);
        }
        EXPECT_EQ(fake.pastes, pastesBefore) << "pasted into our own window";
        EXPECT_TRUE(fake.typed.empty()) << "typed through the desktop";
        ASSERT_EQ(history.size(), 1u) << "the words must be findable in Recent";
        EXPECT_EQ(history[0].text, "Hello world");
        waitFor([&] { return controller->state().kind == Kind::idle; });
    }
}

TEST_F(ControllerTest, SecureInputTypesTheTextAndRecordsNothing) {
    make();
    secure = true;
    vd::test::LogCapture log;
    dictate();
    waitForIdle();
    ASSERT_EQ(inserted.size(), 1u);
    EXPECT_TRUE(inserted[0].secure);
    EXPECT_TRUE(history.empty());
    EXPECT_TRUE(log.contains("transcript in 0.0s = \"[secure input \u2014 redacted]\""));
    EXPECT_TRUE(log.contains("secure input \u2014 dictation not recorded"));
}

// The user starts speaking in one field and moves on before letting go,
// to a password field of the same window or of another: the words go
// there, so they are typed and never logged, recorded or watched. A focus
// that stayed costs one question to its field, not a second look.
TEST_F(ControllerTest, AFocusMovedToAPasswordFieldWhileSpeakingIsSecureInput) {
    struct Case {
        const char* what;
        bool fieldLeft;
        std::uint64_t windowAtRelease;  // the press's is window 7
        bool toPassword;
        bool secureAtTheEnd;
    };
    const Case cases[] = {
        {"stayed", false, 7, false, false},
        {"to a password field of the same window", true, 7, true, true},
        {"to a password field in another window", false, 9, true, true},
        {"to a plain field of the same window", true, 7, false, false},
    };
    make();
    watchable = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vd::test::LogCapture log;
        inserted.clear();
        history.clear();
        secure = false;
        looks->fieldLeft = false;
        lookUps = 0;
        looks->focusAsked = 0;
        {
            std::lock_guard guard(lookMutex);
            windowAnswers = {FocusedWindow{4242, std::string("Mail"), 7},
                             FocusedWindow{4242, std::string("Mail"), c.windowAtRelease}};
        }
        recognizer->transcript = "hunter two";
        controller->handlePress(61);
        ASSERT_EQ(controller->state().kind, Kind::recording);
        vd::test::pulse().play(vd::test::sineTone(440, 0.5, 0.4f));
        ASSERT_TRUE(QTest::qWaitFor([&] { return lookUps == 1; }, 5000));
        QTest::qWait(100);
        // Where the focus went while the user spoke.
        secure = c.toPassword;
        looks->fieldLeft = c.fieldLeft;
        controller->finishRecording(DictationMode::dictate);
        waitForIdle();
        ASSERT_EQ(inserted.size(), 1u);
        EXPECT_EQ(inserted[0].secure, c.secureAtTheEnd);
        EXPECT_EQ(lookUps, c.fieldLeft || c.windowAtRelease != 7 ? 2 : 1);
        if (c.secureAtTheEnd) {
            EXPECT_TRUE(history.empty()) << "the password was recorded in the history";
            EXPECT_FALSE(log.contains("hunter")) << "the password was written to the log";
            EXPECT_TRUE(log.contains("s = \"[secure input \u2014 redacted]\""));
            EXPECT_FALSE(controller->correctionCheckPending()) << "a password field is never watched";
        } else {
            EXPECT_EQ(history.size(), 1u);
            EXPECT_TRUE(log.contains("hunter"));
        }
        if (c.windowAtRelease == 7) {
            EXPECT_EQ(looks->focusAsked, 1) << "the press's field was not asked";
        }
    }
}

TEST_F(ControllerTest, NothingIsPastedForAnEmptyResult) {
    make();
    recognizer->transcript = "new paragraph";
    dictate();
    waitForIdle();
    EXPECT_TRUE(inserted.empty());
    EXPECT_TRUE(history.empty());
}

// A dictation whose processing breaks down is lost: the pill says so, for
// a dictation as for a spoken to-do, rather than going quietly back to
// ready as if the words had gone somewhere.
TEST_F(ControllerTest, ADictationThatBreaksDownSaysSo) {
    configure([](Settings& s) { s.vellumoxAccessToken = "token"; });
    make();
    recognizer->fails = true;
    for (const std::uint16_t key : {61, 58}) {
        SCOPED_TRACE(key);
        vd::test::LogCapture log;
        ASSERT_NO_FATAL_FAILURE(dictate(key));
        waitFor([&] { return controller->state().kind != Kind::working; });
        EXPECT_EQ(controller->state(), DictationState::error("Dictation failed \u2014 try again"));
        EXPECT_TRUE(log.contains("dictation failed: the recogniser broke down"));
        EXPECT_EQ(steps.fire(1600ms), 1);
        EXPECT_EQ(controller->state().kind, Kind::idle);
    }
    EXPECT_TRUE(inserted.empty());
    EXPECT_TRUE(parseBodies.empty());
}

// The recogniser the app gives dictation: a model that breaks down is no
// silence to it, so the pipeline above says the words did not come through.
TEST(TranscriberRecognizerTest, AModelThatBreaksDownIsAFailureNotSilence) {
    class Broken : public RecognitionEngine {
    public:
        std::string transcribe(const std::vector<float>&, const RecognitionOptions&) override {
            throw std::runtime_error("the decoder's file is damaged");
        }
    };
    auto models = std::make_shared<LoadedModels>(
        [](const std::string&, const LoadProgress&) { return std::make_shared<Broken>(); });
    const auto recognizer = makeTranscriberRecognizer(models);
    ASSERT_EQ(recognizer->prepare("whisper-tiny", {}), Transcriber::PrepareResult::ready());
    EXPECT_THROW((void)recognizer->transcribe(std::vector<float>(16000, 0.1f)), TranscriptionFailed);
}

TEST_F(ControllerTest, ACorrectionSeenTwiceInARowIsReportedOnce) {
    setDictionary({{}, {{"1", "Cube Control", "KUBECTL"}}});
    watchable = true;
    make();
    const CorrectionWatcher::Correction known{"cube control", "kubectl"};
    const CorrectionWatcher::Correction fresh{"cube control", "kube ctl"};
    corrections = {std::nullopt, fresh, std::nullopt, known, known, fresh, fresh};
    dictate();
    waitForIdle();
    for (int check = 0; check < 7; ++check) {
        ASSERT_EQ(steps.fire(1000ms), 1) << "check " << check;
        waitFor([&] { return steps.has(1000ms) || !reported.empty(); });
    }
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0], (std::pair<std::string, std::string>{"cube control", "kube ctl"}));
    EXPECT_FALSE(steps.has(1000ms)) << "watching goes on after a report";

    // A press cancels watching, even a press that is refused.
    corrections = {};
    dictate();
    waitForIdle();
    ASSERT_TRUE(steps.has(1000ms));
    configure([](Settings& s) { s.vellumoxAccessToken.clear(); });
    controller->reloadSettings();
    controller->handlePress(58);
    EXPECT_EQ(controller->state().kind, Kind::error);
    EXPECT_FALSE(steps.has(1000ms));
}

TEST_F(ControllerTest, ASpokenTodoIsParsedProposedAndFiled) {
    configure([](Settings& s) { s.vellumoxAccessToken = "token"; });
    make();
    recognizer->transcript = "  buy milk tomorrow \n";
    ASSERT_NO_FATAL_FAILURE(dictate(58));
    ASSERT_NO_FATAL_FAILURE(waitFor([&] { return !proposals.empty(); }));
    EXPECT_EQ(controller->state().kind, Kind::idle);
    EXPECT_EQ(parseBodies, std::vector<std::string>{R"({"text":"buy milk tomorrow"})"});
    ASSERT_EQ(proposals.size(), 1u);
    EXPECT_EQ(proposals[0].title, "Buy milk");
    EXPECT_TRUE(inserted.empty()) << "a to-do is never pasted";

    std::optional<std::string> title, error;
    controller->submitTodo(proposals[0], [&](auto t, auto e) {
        title = t;
        error = e;
    });
    waitFor([&] { return title.has_value() || error.has_value(); });
    EXPECT_EQ(title, "Buy milk (filed)");
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].text, "Buy milk (filed)");
    EXPECT_EQ(history[0].mode, DictationMode::todo);
    EXPECT_FALSE(history[0].sourceApp);
    EXPECT_EQ(fileBodies.size(), 1u);

    fileAnswer = vd::test::ScriptedResponse::text(500, "down");
    title.reset();
    vd::test::LogCapture log;
    controller->submitTodo(proposals[0], [&](auto t, auto e) {
        title = t;
        error = e;
    });
    waitFor([&] { return error.has_value(); });
    EXPECT_EQ(error, "Vellumox had a problem on its side (error 500).");
    EXPECT_TRUE(log.contains("todo create failed: HTTP 500: down"));
    EXPECT_EQ(history.size(), 1u);
}

// A failed filing is told in the user's words: what happened and what it
// means for the to-do. The transport's and the service's own lines go to
// the log, where they are kept whole.
TEST_F(ControllerTest, AFailedFilingSaysWhatHappenedInTheUsersWords) {
    configure([](Settings& s) { s.vellumoxAccessToken = "token"; });
    make();
    const auto cut = [] { return vd::test::ScriptedResponse::cut(201, R"({"todo":{"id":)"); };
    const struct {
        const char* name;
        vd::test::ScriptedResponse answer;
        std::string said;    // the start of what the card and notification say
        std::string logged;  // in the log line
    } cases[] = {
        {"the reply is cut", cut(), "Vellumox's reply was cut off. The todo may already have been added",
         "todo create failed: connection lost"},
        {"a gateway gives up", vd::test::ScriptedResponse::text(502, "<html>Bad Gateway</html>"),
         "Vellumox had a problem on its side (error 502). The todo may already have been added",
         "todo create failed: HTTP 502: <html>Bad Gateway</html>"},
        {"the service says why it refuses", vd::test::ScriptedResponse::text(422, R"({"error":"Title is too long"})"),
         "Vellumox turned it down (error 422): Title is too long", R"(todo create failed: HTTP 422: {"error")"},
        {"the service refuses without words", vd::test::ScriptedResponse::text(404, "<html>nope</html>"),
         "Vellumox turned it down (error 404).", "todo create failed: HTTP 404: <html>nope</html>"},
    };
    const TodoDraft draft{"Call Bob", std::nullopt, "low", std::nullopt, std::nullopt, std::nullopt};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fileAnswer = c.answer;
        vd::test::LogCapture log;
        std::optional<std::string> title, error;
        controller->submitTodo(draft, [&](auto t, auto e) {
            title = t;
            error = e;
        });
        waitFor([&] { return title.has_value() || error.has_value(); });
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->starts_with(c.said)) << *error;
        for (const char* technical : {"HTTP", "transfer closed", "bytes remaining", "connection lost", "<html>"})
            EXPECT_EQ(error->find(technical), std::string::npos) << *error;
        EXPECT_TRUE(log.contains(c.logged)) << c.logged;
        EXPECT_TRUE(history.empty());
    }
}

TEST_F(ControllerTest, AFilingTheServiceTookIsRecordedEvenWhenItsReplyDoesNotRead) {
    configure([](Settings& s) { s.vellumoxAccessToken = "token"; });
    make();
    fileAnswer = vd::test::ScriptedResponse::text(201, "Created");
    const TodoDraft draft{"Call Bob", std::nullopt, "low", std::nullopt, std::nullopt, std::nullopt};
    std::optional<std::string> title, error;
    controller->submitTodo(draft, [&](auto t, auto e) {
        title = t;
        error = e;
    });
    waitFor([&] { return title.has_value() || error.has_value(); });
    EXPECT_EQ(title, "Call Bob");
    EXPECT_FALSE(error) << *error;
    ASSERT_EQ(fileBodies.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(fileBodies[0]), nlohmann::json::parse(R"({"title":"Call Bob","priority":"low"})"));
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].text, "Call Bob");
    EXPECT_EQ(history[0].mode, DictationMode::todo);
}

// A filing whose answer is lost on its way back may or may not have been
// taken. Offered again, the to-do is looked for among the open ones and
// sent only when it is not there: the service ends up holding it once. A
// to-do of that title the user already had is not it.
TEST_F(ControllerTest, AFilingWhoseAnswerWasLostIsNeitherLostNorFiledTwiceOnTheRetry) {
    configure([](Settings& s) { s.vellumoxAccessToken = "token"; });
    make();
    struct Service {
        std::mutex mutex;
        std::vector<nlohmann::json> held;  // the open to-dos
        int filings = 0;
        bool takeThenDrop = false;  // the first filing's answer is lost
        bool dropBeforeTaking = false;
        bool listDown = false;
        std::vector<std::string> listQueries;
    };
    // The answer's headers arrive, then the connection closes under its
    // body: the reply never comes whole.
    const auto lost = [] { return vd::test::ScriptedResponse::cut(201, R"({"todo":{"id":)"); };
    const auto serve = [&](std::shared_ptr<Service> service) {
        server.on("POST", "/api/v1/todos", [service, lost](const vd::test::RecordedRequest& r) {
            std::lock_guard guard(service->mutex);
            ++service->filings;
            if (service->dropBeforeTaking) {
                service->dropBeforeTaking = false;
                return lost();
            }
            auto todo = nlohmann::json::parse(r.body);
            todo["id"] = "t" + std::to_string(service->held.size() + 1);
            service->held.push_back(todo);
            if (service->takeThenDrop) {
                service->takeThenDrop = false;
                return lost();
            }
            return vd::test::ScriptedResponse::text(201, nlohmann::json{{"todo", todo}}.dump());
        });
        server.on("GET", "/api/v1/todos", [service](const vd::test::RecordedRequest& r) {
            std::lock_guard guard(service->mutex);
            service->listQueries.push_back(r.query);
            if (service->listDown) return vd::test::ScriptedResponse::text(503, "busy");
            return vd::test::ScriptedResponse::text(200, nlohmann::json{{"todos", service->held}}.dump());
        });
    };
    const TodoDraft draft{"Call Bob", std::nullopt, "low", std::nullopt, std::nullopt, std::nullopt};
    const auto file = [&] {
        std::optional<std::string> title, error;
        controller->submitTodo(draft, [&](auto t, auto e) {
            title = t;
            error = e;
        });
        waitFor([&] { return title.has_value() || error.has_value(); });
        return std::make_pair(title, error);
    };
    const struct {
        const char* name;
        bool takenBeforeTheAnswerWasLost;
        bool userHadOne;
    } cases[] = {
        {"the service had taken it", true, false},
        {"the service never stored it", false, false},
        {"the user had one of that title, and the service never stored the new one", false, true},
        {"the user had one of that title, and the service took the new one", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto service = std::make_shared<Service>();
        (c.takenBeforeTheAnswerWasLost ? service->takeThenDrop : service->dropBeforeTaking) = true;
        if (c.userHadOne) service->held.push_back({{"id", "u1"}, {"title", "Call Bob"}, {"priority", "high"}});
        serve(service);
        history.clear();

        const auto [firstTitle, firstError] = file();
        ASSERT_TRUE(firstError) << "the lost answer was taken for a filing";
        EXPECT_NE(firstError->find("may already have been added"), std::string::npos) << *firstError;
        EXPECT_TRUE(history.empty());

        // The look itself fails: nothing is sent, and the card can say so.
        service->listDown = true;
        const auto [lookTitle, lookError] = file();
        ASSERT_TRUE(lookError);
        EXPECT_NE(lookError->find("may already have been added"), std::string::npos) << *lookError;
        EXPECT_EQ(service->filings, 1) << "sent again without knowing whether the service held it";

        service->listDown = false;
        const auto [title, error] = file();
        EXPECT_FALSE(error) << *error;
        EXPECT_EQ(title, "Call Bob");
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].text, "Call Bob");
        EXPECT_EQ(history[0].mode, DictationMode::todo);

        std::lock_guard guard(service->mutex);
        std::vector<nlohmann::json> filed;
        for (const auto& todo : service->held)
            if (todo["id"] != "u1") filed.push_back(todo);
        ASSERT_EQ(filed.size(), 1u) << "the service holds the to-do twice, or not at all";
        EXPECT_EQ(filed[0]["title"], "Call Bob");
        EXPECT_EQ(filed[0]["priority"], "low");
        EXPECT_EQ(service->held.size(), c.userHadOne ? 2u : 1u);
        EXPECT_EQ(service->filings, c.takenBeforeTheAnswerWasLost ? 1 : 2);
        ASSERT_FALSE(service->listQueries.empty());
        EXPECT_EQ(service->listQueries.back(), "completed=false&limit=100");
    }
    // Once filed, the next to-do of that title is a new one, sent without a
    // retry's look deciding it is there.
    {
        auto service = std::make_shared<Service>();
        service->held.push_back({{"id", "u1"}, {"title", "Call Bob"}});
        serve(service);
        const auto [title, error] = file();
        EXPECT_EQ(title, "Call Bob");
        std::lock_guard guard(service->mutex);
        EXPECT_EQ(service->filings, 1);
        EXPECT_EQ(service->held.size(), 2u);
    }
    // Where what the service held before cannot be read, a to-do of that
    // title there later cannot be told from the user's own: the message
    // does not promise a look, and adding it again sends it.
    {
        auto service = std::make_shared<Service>();
        service->held.push_back({{"id", "u1"}, {"title", "Call Bob"}});
        service->dropBeforeTaking = true;
        service->listDown = true;
        serve(service);
        const auto [firstTitle, firstError] = file();
        ASSERT_TRUE(firstError);
        EXPECT_NE(firstError->find("look in your to-dos before adding it again"), std::string::npos) << *firstError;
        service->listDown = false;
        const auto [title, error] = file();
        EXPECT_EQ(title, "Call Bob");
        std::lock_guard guard(service->mutex);
        EXPECT_EQ(service->filings, 2);
        EXPECT_EQ(service->held.size(), 2u) << "the user's own to-do was taken for the new one";
    }
}

// What the service holds is looked at before a filing goes out; a service
// slow to list its to-dos must not hold the filing back, since a quit waits
// only so long for a to-do on its way.
TEST_F(ControllerTest, AServiceSlowToListItsTodosDoesNotHoldTheFilingBack) {
    configure([](Settings& s) { s.vellumoxAccessToken = "token"; });
    make();
    auto slow = vd::test::ScriptedResponse::text(200, R"({"todos":[]})");
    slow.delayBeforeHeaders = 20s;
    server.on("GET", "/api/v1/todos", slow);
    const TodoDraft draft{"Call Bob", std::nullopt, "low", std::nullopt, std::nullopt, std::nullopt};
    std::optional<std::string> title, error;
    const auto started = std::chrono::steady_clock::now();
    controller->submitTodo(draft, [&](auto t, auto e) {
        title = t;
        error = e;
    });
    waitFor([&] { return title.has_value() || error.has_value(); });
    EXPECT_EQ(title, "Buy milk (filed)") << error.value_or("");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_EQ(fileBodies.size(), 1u);
}

TEST_F(ControllerTest, AHugeFiledTitleIsFiledButTheHistoryKeepsItsStart) {
    configure([](Settings& s) { s.vellumoxAccessToken = "token"; });
    make();
    const auto repeated = [](const std::string& piece, std::size_t times) {
        std::string out;
        for (std::size_t i = 0; i < times; ++i) out += piece;
        return out;
    };
    const struct {
        const char* name;
        std::string filed;  // the title in the service's answer
        std::string kept;
    } cases[] = {
        {"a title", "Buy milk", "Buy milk"},
        {"as long as kept", repeated("\u00e9", 1000), repeated("\u00e9", 1000)},
        {"one character more", repeated("\u00e9", 1001), repeated("\u00e9", 1000) + "\u2026"},
        // Flags of two code points each: characters, not code points, count.
        {"flags", repeated("\U0001F1EB\U0001F1F7", 1200), repeated("\U0001F1EB\U0001F1F7", 1000) + "\u2026"},
        {"megabytes", repeated("word ", 1'000'000), repeated("word ", 200) + "\u2026"},
    };
    const TodoDraft draft{"Call Bob", std::nullopt, "low", std::nullopt, std::nullopt, std::nullopt};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        history.clear();
        fileAnswer = vd::test::ScriptedResponse::text(200, nlohmann::json{{"todo", {{"title", c.filed}}}}.dump());
        std::optional<std::string> title, error;
        controller->submitTodo(draft, [&](auto t, auto e) {
            title = t;
            error = e;
        });
        ASSERT_NO_FATAL_FAILURE(waitFor([&] { return title.has_value() || error.has_value(); }));
        EXPECT_FALSE(error) << *error;
        EXPECT_TRUE(title == c.kept) << (title ? title->size() : 0) << " bytes";
        ASSERT_EQ(history.size(), 1u);
        EXPECT_TRUE(history[0].text == c.kept) << history[0].text.size() << " bytes";
    }
}

TEST_F(ControllerTest, AFailedParseShowsItsMessageAndSilenceSendsNothing) {
    configure([](Settings& s) { s.vellumoxAccessToken = "token"; });
    make();
    recognizer->transcript = " ";
    dictate(58);
    waitForIdle();
    EXPECT_TRUE(parseBodies.empty());

    recognizer->transcript = "do the thing";
    // An answer that does not read is the service's failure, said in the
    // client's words, with what arrived in the log; a refusal the service
    // explains keeps the words of a sentence it would not take as a todo.
    const std::string unreadable = "Unexpected response from Vellumox.";
    const std::string unreadableBody = "Vellumox's answer couldn't be read, so no todo was made. Try again in a moment.";
    const struct {
        const char* name;
        vd::test::ScriptedResponse answer;
        std::string headline, body, logged;
    } cases[] = {
        {"wrong shape", vd::test::ScriptedResponse::text(200, R"({"nope":1})"), unreadable, unreadableBody,
         "todo parse reply did not read: 10 bytes: {\"nope\":1}"},
        {"empty", vd::test::ScriptedResponse::text(200, ""), unreadable, unreadableBody,
         "todo parse reply did not read: an empty body"},
        {"not text", vd::test::ScriptedResponse::text(200, std::string("\x89PNG\r\n\x1a\n\xff", 9)), unreadable,
         unreadableBody, "todo parse reply did not read: 9 bytes that are not text, starting 89 50 4e 47 0d 0a 1a 0a ff"},
        {"refused", vd::test::ScriptedResponse::text(422, R"({"error":"No task in that."})"),
         "Couldn't read that as a todo", "Vellumox turned it down (error 422): No task in that.",
         "todo parse failed: HTTP 422: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        notifier = std::make_shared<vd::test::RecordingNotifier>();
        make();
        parseAnswer = c.answer;
        vd::test::LogCapture log;
        dictate(58);
        waitFor([&] { return controller->state().kind == Kind::error; });
        EXPECT_EQ(controller->state().message, c.headline);
        ASSERT_FALSE(notifier->posted().empty());
        EXPECT_EQ(notifier->posted().back(), std::make_pair(c.headline, c.body));
        EXPECT_TRUE(log.contains(c.logged)) << ::testing::PrintToString(log.lines());
        EXPECT_TRUE(steps.has(1600ms));
        steps.fire(1600ms);
        waitForIdle();
    }
}

// A stored sign-in the service refuses is no sign-in, as on every page: the
// action key records nothing that could only be lost, the workspace terms
// are not asked for, and once the service takes the sign-in again both come
// back at once. A 401 to a to-do, after the client's renewal, is such a
// refusal: every page hears of it, and the user is told to sign in again.
TEST_F(ControllerTest, ARefusedSignInTakesNoTodoUntilTheServiceTakesItAgain) {
    std::atomic<int> projectLists{0};
    server.on("GET", "/api/v1/projects", [&](const auto&) {
        ++projectLists;
        return vd::test::ScriptedResponse::text(200, R"({"projects":[{"id":"p1","name":"Apollo"}]})");
    });
    configure([](Settings& s) { s.vellumoxAccessToken = "token"; });
    notifier = std::make_shared<vd::test::RecordingNotifier>();
    AccountModel account;
    account.setConnected(true);
    account.setSessionRefused(true);
    account.setChecked(true);
    make(false);
    controller->setAccount(&account);
    controller->start();
    waitFor([&] { return controller->modelState().kind == ModelPrepareState::Kind::ready; });

    const std::string signedOut = "Not connected to Vellumox \u2014 connect in Settings";
    controller->handlePress(58);
    EXPECT_EQ(controller->state(), DictationState::error(signedOut));
    ASSERT_FALSE(notifier->posted().empty());
    EXPECT_EQ(notifier->posted().back().second, signedOut);
    EXPECT_EQ(steps.fire(1800ms), 1);
    // Dictation needs no service: it goes on.
    ASSERT_NO_FATAL_FAILURE(dictate());
    waitForIdle();
    EXPECT_EQ(inserted.size(), 1u);
    EXPECT_EQ(projectLists.load(), 0) << "the terms of a refused sign-in are not asked for";
    EXPECT_TRUE(parseBodies.empty());

    // Signed in again: once the service has answered for the new sign-in
    // the terms are fetched at once, and the key takes to-dos.
    account.setChecked(false);
    account.setSessionRefused(false);
    account.setChecked(true);
    waitFor([&] { return !controller->vellumoxVocab().empty(); });
    EXPECT_EQ(projectLists.load(), 1);
    recognizer->transcript = "buy milk";
    ASSERT_NO_FATAL_FAILURE(dictate(58));
    ASSERT_NO_FATAL_FAILURE(waitFor([&] { return !proposals.empty(); }));

    // The service refuses the sign-in under way.
    parseAnswer = vd::test::ScriptedResponse::text(401, R"({"error":"unauthorized"})");
    ASSERT_NO_FATAL_FAILURE(dictate(58));
    waitFor([&] { return controller->state().kind == Kind::error; });
    // Not words the service could not read: a sign-in it no longer takes.
    EXPECT_EQ(controller->state(), DictationState::error(signedOut));
    EXPECT_EQ(notifier->posted().back(),
              (std::pair<std::string, std::string>{"Vellumox Dadez",
                                                   "Your Vellumox session expired. Connect again in Settings."}));
    EXPECT_TRUE(account.sessionRefused());
    EXPECT_FALSE(account.signedIn());
    steps.fire(1600ms);
    waitForIdle();
    controller->handlePress(58);
    EXPECT_EQ(controller->state(), DictationState::error(signedOut));
    EXPECT_EQ(parseBodies.size(), 2u);

    // A filing turned down the same way says so too.
    account.setSessionRefused(false);
    fileAnswer = vd::test::ScriptedResponse::text(401, R"({"error":"unauthorized"})");
    std::optional<std::string> title, error;
    controller->submitTodo(proposals[0], [&](auto t, auto e) {
        title = t;
        error = e;
    });
    waitFor([&] { return title.has_value() || error.has_value(); });
    EXPECT_EQ(error, "Your Vellumox session expired. Connect again in Settings.");
    EXPECT_TRUE(account.sessionRefused());
    // A refusal is not a sign-out: the terms stay for the next sign-in.
    controller->reloadSettings();
    EXPECT_FALSE(controller->vellumoxVocab().empty());
}

// A refusal lasts only until the service takes the same sign-in again: a
// filing it takes (the card's retry after a 401) or a to-do it parses ends
// it, and the action key records the next to-do instead of saying the
// program is not connected.
TEST_F(ControllerTest, WhatTheServiceTakesEndsARefusalOfTheSameSignIn) {
    configure([](Settings& s) { s.vellumoxAccessToken = "token"; });
    AccountModel account;
    account.setConnected(true);
    account.setChecked(true);
    make(false);
    controller->setAccount(&account);
    controller->start();
    waitFor([&] { return controller->modelState().kind == ModelPrepareState::Kind::ready; });
    recognizer->transcript = "buy milk";
    ASSERT_NO_FATAL_FAILURE(dictate(58));
    ASSERT_NO_FATAL_FAILURE(waitFor([&] { return !proposals.empty(); }));

    // The filing is refused, and the retry from the card is taken.
    fileAnswer = vd::test::ScriptedResponse::text(401, R"({"error":"unauthorized"})");
    std::optional<std::string> title, error;
    const auto file = [&] {
        title.reset();
        error.reset();
        controller->submitTodo(proposals[0], [&](auto t, auto e) {
            title = t;
            error = e;
        });
        waitFor([&] { return title.has_value() || error.has_value(); });
    };
    file();
    ASSERT_TRUE(error.has_value());
    ASSERT_TRUE(account.sessionRefused());
    fileAnswer = vd::test::ScriptedResponse::text(201, R"({"todo":{"id":"t1","title":"Buy milk"}})");
    file();
    EXPECT_EQ(title, "Buy milk");
    EXPECT_FALSE(account.sessionRefused());
    ASSERT_NO_FATAL_FAILURE(dictate(58));
    ASSERT_NO_FATAL_FAILURE(waitFor([&] { return proposals.size() == 2; }));

    // Refused while the words were spoken (the account load answering 401),
    // then parsed with the same sign-in.
    controller->handlePress(58);
    ASSERT_EQ(controller->state().kind, Kind::recording);
    account.setSessionRefused(true);
    vd::test::pulse().play(vd::test::sineTone(440, 0.5, 0.4f));
    controller->finishRecording(DictationMode::todo);
    ASSERT_NO_FATAL_FAILURE(waitFor([&] { return proposals.size() == 3; }));
    EXPECT_FALSE(account.sessionRefused());
    controller->handlePress(58);
    EXPECT_EQ(controller->state().kind, Kind::recording) << controller->state().message;
    EXPECT_EQ(fileBodies.size(), 2u);
}

// The workspace terms are asked for once per sign-in, and only once the
// service has answered for it: not at launch before the account load has
// (a refused sign-in would be refused again, for nothing), not for a
// sign-in it refused, and not for the reload that comes with a sign-in.
TEST_F(ControllerTest, TheWorkspaceTermsAreAskedForOncePerSignInOnceTheServiceHasAnswered) {
    std::atomic<int> projectLists{0};
    server.on("GET", "/api/v1/projects", [&](const auto&) {
        ++projectLists;
        return vd::test::ScriptedResponse::text(200, R"({"projects":[{"id":"p1","name":"Apollo"}]})");
    });
    configure([](Settings& s) { s.vellumoxAccessToken = "token"; });
    AccountModel account;
    account.setConnected(true);
    make(false);
    controller->setAccount(&account);
    controller->start();
    // The account load answers: the service refuses the sign-in.
    account.setSessionRefused(true);
    account.setChecked(true);
    controller->reloadSettings();

    // A new sign-in replaces it; the application reloads the settings and
    // loads the account, which answers.
    account.setChecked(false);
    account.setSessionRefused(false);
    configure([](Settings& s) { s.vellumoxAccessToken = "new token"; });
    controller->reloadSettings();
    account.setChecked(true);
    waitFor([&] { return !controller->vellumoxVocab().empty(); });
    EXPECT_EQ(projectLists.load(), 1);
}

TEST_F(ControllerTest, AWarmUpThatRanNoPredictionLogsNoTime) {
    recognizer->warmUpSeconds = {std::nullopt};
    vd::test::LogCapture log;
    make();
    waitFor([&] { return controller->modelState().kind == ModelPrepareState::Kind::ready; });
    EXPECT_EQ(recognizer->warmUps, 1);
    for (const auto& line : log.messages()) EXPECT_EQ(line.find("inference"), std::string::npos) << line;
}

TEST_F(ControllerTest, ModelPreparationReportsDownloadAndWarmsUp) {
    onDisk = false;
    recognizer->progressSteps = {0.25, 1.0};
    vd::test::LogCapture log;
    make();
    std::vector<ModelPrepareState> expected{{ModelPrepareState::Kind::downloading, 0, {}},
                                            {ModelPrepareState::Kind::downloading, 0.25, {}},
                                            {ModelPrepareState::Kind::preparing, 0, {}},
                                            {ModelPrepareState::Kind::ready, 0, {}}};
    EXPECT_EQ(modelStates, expected);
    EXPECT_EQ(recognizer->warmUps, 2) << "two warm-up predictions";
    EXPECT_TRUE(recognizer->heard.empty());
    EXPECT_TRUE(log.contains("preparing model 'parakeet-unified-en-0.6b' (needsDownload=true)\u2026"));
    // What the predictions took, as they took it.
    EXPECT_TRUE(log.contains("first inference (warm-up): 0.42s"));
    EXPECT_TRUE(log.contains("steady-state inference: 0.05s"));
    EXPECT_EQ(DictationControllerImpl::describe({ModelPrepareState::Kind::downloading, 0.25, {}}), "downloading(0.25)");
    EXPECT_EQ(DictationControllerImpl::describe({ModelPrepareState::Kind::failed, 0, "x"}), "failed(\"x\")");

    // The model already prepared: a reload prepares nothing again.
    controller->reloadSettings();
    QTest::qWait(50);
    EXPECT_EQ(recognizer->prepared.size(), 1u);
}

// The first-run wizard chooses through the controller: a model chosen while
// another downloads stops that download at once (it would take the
// bandwidth and the disk the new choice needs) and keeps the bytes it
// brought, so a later choice of it resumes; the new model downloads, loads
// and is the one ready.
TEST_F(ControllerTest, AModelChosenMidDownloadStopsTheDownloadBeforeItAndKeepsItsBytes) {
    namespace tiny = vd::whisper::test;
    const std::string repo = "thessicinc/oremund-coreml";
    const std::string first = "openai_whisper-tiny.en", second = "openai_whisper-base.en";
    vd::test::TempDir models;
    tiny::writeTinyWhisperModels(models.path());
    tiny::LoopbackHub hub;
    hub.putFolder(repo, first, models.path());
    hub.putFolder(repo, second, models.path());
    // The first model's decoder comes slowly: half at once, then a piece
    // every 50 ms for several seconds.
    const std::string inFolder = "TextDecoder.mlmodelc/model.pt";
    const std::string bytes = tiny::filesBelow(models.path()).at(inFolder);
    ASSERT_GT(bytes.size(), 400u);
    vd::test::ScriptedResponse slow;
    slow.headers = {{"ETag", "\"v1\""}};
    const std::size_t half = bytes.size() / 2, step = (bytes.size() - half) / 160 + 1;
    slow.pieces.push_back({bytes.substr(0, half)});
    for (std::size_t at = half; at < bytes.size(); at += step)
        slow.pieces.push_back({bytes.substr(at, step), std::chrono::milliseconds(50)});
    hub.serveInstead(repo, first + "/" + inFolder, slow);
    whisper::installWhisperPackage(whisper::builtInWhisperPackage());
    struct Cleanup {
        std::vector<fs::path> folders;
        ~Cleanup() {
            whisper::installWhisperPackage(whisper::builtInWhisperPackage());
            for (const auto& f : folders) fs::remove_all(f);
        }
    } cleanup{{ModelCatalog::folder(first), ModelCatalog::folder(second)}};
    adjustServices = [](DictationControllerImpl::Services& services) {
        services.recognizer = makeTranscriberRecognizer();
        services.isDownloaded = [](const std::string& model) { return ModelCatalog::isDownloaded(model); };
    };
    configure([&](Settings& s) { s.model = first; });
    make(false);
    controller->start();

    const fs::path partial = ModelCatalog::folder(first) / (inFolder + ".incomplete");
    const auto sizeOf = [](const fs::path& path) {
        std::error_code error;
        const auto size = fs::file_size(path, error);
        return error ? std::uintmax_t(0) : size;
    };
    waitFor([&] { return sizeOf(partial) >= half; });
    EXPECT_EQ(controller->modelState().kind, ModelPrepareState::Kind::downloading);

    vd::test::LogCapture log;
    configure([&](Settings& s) { s.model = second; });
    controller->reloadSettings();
    waitFor([&] { return controller->modelState().kind == ModelPrepareState::Kind::ready; });
    EXPECT_TRUE(ModelCatalog::isDownloaded(second));
    // Stopped, not failed: the log a user sends for help says so.
    EXPECT_FALSE(log.contains("model '" + first + "' failed"));
    EXPECT_TRUE(log.contains("model '" + first + "': preparation stopped; what was downloaded is kept."));

    // The first transfer has stopped: its partial file grows no more, and
    // holds the head of the file the hub sent.
    QTest::qWait(150);
    const auto kept = sizeOf(partial);
    QTest::qWait(400);
    EXPECT_EQ(sizeOf(partial), kept) << "the first model's download went on";
    ASSERT_GE(kept, half);
    EXPECT_LT(kept, bytes.size());
    EXPECT_TRUE(vd::paths::readFile(partial) == bytes.substr(0, kept)) << "the bytes kept are not the head of the file";
    EXPECT_FALSE(ModelCatalog::isDownloaded(first));
    for (const auto& state : modelStates) EXPECT_NE(state.kind, ModelPrepareState::Kind::failed) << state.message;

    // Chosen again, the first model continues from the bytes kept.
    hub.serveNormally(repo, first + "/" + inFolder);
    configure([&](Settings& s) { s.model = first; });
    controller->reloadSettings();
    waitFor([&] { return controller->modelState().kind == ModelPrepareState::Kind::ready; });
    const auto range = hub.lastRangeOf(first + "/" + inFolder);
    ASSERT_TRUE(range.has_value());
    EXPECT_EQ(*range, "bytes=" + std::to_string(kept) + "-");
    EXPECT_EQ(vd::paths::readFile(ModelCatalog::folder(first) / inFolder), bytes);
}

TEST_F(ControllerTest, TheVocabularyPromptAndTheWorkspaceTerms) {
    server.on("GET", "/api/v1/projects", [](const auto&) {
        return vd::test::ScriptedResponse::text(200, R"({"projects":[{"id":"p1","name":"Apollo","code":"APL"}]})");
    });
    server.on("GET", "/api/v1/projects/p1/members", [](const auto&) {
        return vd::test::ScriptedResponse::text(200, R"({"members":[{"name":"Zara Quinn"}]})");
    });
    setDictionary({{"Kubernetes", "apollo"}, {}});
    configure([](Settings& s) {
        s.vellumoxAccessToken = "token";
        s.nameBoost = true;
    });
    vd::test::LogCapture log;
    make();
    waitFor([&] { return !controller->vellumoxVocab().empty(); });
    EXPECT_EQ(VellumoxVocab::load(), controller->vellumoxVocab());
    // A workspace term equal to a dictionary word apart from case is left out.
    EXPECT_EQ(controller->composeVocabularyPrompt().rfind("Kubernetes, apollo, ", 0), 0u);
    EXPECT_EQ(controller->composeVocabularyPrompt().find("Apollo"), std::string::npos);
    const auto synced = log.messages();
    EXPECT_TRUE(std::any_of(synced.begin(), synced.end(),
                            [](const std::string& l) { return l.rfind("vellumox vocab synced \u2014 ", 0) == 0; }));
    waitFor([&] {
        std::lock_guard g(recognizer->mutex);
        return !recognizer->prompts.empty() && recognizer->prompts.back() == controller->composeVocabularyPrompt();
    });
    EXPECT_TRUE(steps.has(std::chrono::hours(12)));

    // The prompt stops at the first term that would pass 700 characters.
    std::vector<std::string> terms{std::string(680, 'x'), "toolong", "ok"};
    EXPECT_EQ(nameBoostedPrompt({{"Kubernetes"}, {}}, terms).size(), std::string("Kubernetes, ").size() + 680);

    // Signed out, a reload forgets the workspace terms and their cache.
    configure([](Settings& s) { s.vellumoxAccessToken.clear(); });
    controller->reloadSettings();
    EXPECT_TRUE(controller->vellumoxVocab().empty());
    EXPECT_FALSE(fs::exists(VellumoxVocab::fileURL()));
    EXPECT_EQ(controller->composeVocabularyPrompt(), "Kubernetes, apollo");
}

TEST_F(ControllerTest, AChangedDictionaryReachesTheTextAndTheRecogniserWithoutAReload) {
    make();
    setDictionary({{"Kubernetes"}, {{"1", "cube control", "kubectl"}}});
    waitFor([&] {
        std::lock_guard g(recognizer->mutex);
        return !recognizer->prompts.empty() && recognizer->prompts.back() == "Kubernetes";
    });
    dictate();
    waitForIdle();
    ASSERT_EQ(inserted.size(), 1u);
    EXPECT_EQ(inserted[0].text, "Run kubectl now.");
}

TEST_F(ControllerTest, ARecurringUnknownNameIsSuggestedOnce) {
    recognizer->transcript = "we met Zorblat at noon";
    make();
    auto hits = [this] {
        const auto& ledger = stores->suggestions.current();
        return ledger.records.empty() ? 0 : ledger.records[0].hits;
    };
    dictate();
    waitFor([&] { return hits() == 1; });
    EXPECT_TRUE(suggestions.empty());
    dictate();
    waitFor([&] { return !suggestions.empty(); });
    EXPECT_EQ(suggestions, std::vector<std::string>{"Zorblat"});
    dictate();
    waitFor([&] { return hits() == 3; });
    QTest::qWait(50);
    EXPECT_EQ(suggestions.size(), 1u);
}

}  // namespace
}  // namespace vd::app
