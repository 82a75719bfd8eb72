#include <QFileInfo>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QPointer>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <nlohmann/json.hpp>

#include "app/DesignSystem/DadezAppearance.hpp"
#include "app/DesignSystem/PointerCursor.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/VXAvatar.hpp"
#include "app/ScreenshotMarkup/ScreenshotInterfaces.hpp"
#include "app/Meetings/Service/ShellMeetingsBridge.hpp"
#include "app/shell/AppDelegate.hpp"
#include "app/DesignSystem/ConfirmCard.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "app/core/SignInFlow.hpp"
#include "app/shell/MainWindow.hpp"
#include "app/core/Observable.hpp"
#include "app/shell/UpdateController.hpp"
#include "tests/app/shell/QtTestApp.hpp"
#include "tests/app/shell/ShellTestSupport.hpp"
#include "tests/app/core/CoreTestSupport.hpp"
#include "tests/app/Meetings/Library/NullStoredMeetings.hpp"
#include "tests/app/Meetings/Session/NullRecordingSession.hpp"
#include "tests/support/CommaLocale.hpp"
#include "tests/support/Contrast.hpp"
#include "tests/support/HttpTestServer.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/QtWait.hpp"

using namespace vd::app;
using namespace std::chrono_literals;

namespace {

struct Calls {
    std::vector<std::string> list;
    void add(std::string s) { list.push_back(std::move(s)); }
    bool has(const std::string& s) const { return std::find(list.begin(), list.end(), s) != list.end(); }
};

class FakeController : public DictationController {
public:
    explicit FakeController(Calls& c) : calls(c) {}
    const Events& events() const { return events_; }
    void start() override { calls.add("start"); }
    void reloadSettings() override { calls.add("reloadSettings"); }
    void reloadDictionary() override { calls.add("reloadDictionary"); }
    void submitTodo(const TodoDraft& d,
                    std::function<void(std::optional<std::string>, std::optional<std::string>)> c) override {
        submitted = d;
        completion = std::move(c);
    }
    std::size_t todosOnTheirWay() const override { return 0; }
    DictationState state() const override { return current; }
    Settings settings() const override { return copy; }
    void handlePress(std::uint16_t key) override { calls.add("press " + std::to_string(key)); }
    void finishRecording(DictationMode) override { calls.add("finish"); }
    void surfaceActionNotConfigured() override { calls.add("notConfigured"); }
    void setAccount(AccountModel* a) override { account = a; }

    Calls& calls;
    AccountModel* account = nullptr;
    DictationState current;
    Settings copy;
    std::optional<TodoDraft> submitted;
    std::function<void(std::optional<std::string>, std::optional<std::string>)> completion;
};

class FakeOverlay : public DictationOverlay {
public:
    explicit FakeOverlay(Calls& c) : calls(c) {}
    void show(Look l) override { calls.add("hud show " + std::to_string(static_cast<int>(l))); }
    void flashMessage(const std::string& t) override { calls.add("hud flash " + t); }
    void update(float) override { calls.add("hud level"); }
    void hide() override { calls.add("hud hide"); }
    Calls& calls;
};

class FakePrompt : public SuggestionPrompt {
public:
    explicit FakePrompt(Calls& c) : calls(c) {}
    void present(const std::string& w, const std::optional<std::string>& m, std::function<void()> a) override {
        calls.add("prompt " + w + (m ? " | " + *m : ""));
        accept = std::move(a);
    }
    void dismiss(bool) override { calls.add("prompt dismiss"); }
    Calls& calls;
    std::function<void()> accept;
};

class FakeCard : public TodoConfirmCard {
public:
    explicit FakeCard(Calls& c) : calls(c) {}
    void dismiss(bool) override {
        calls.add("card dismiss");
        showing = false;
    }
    void setDraft(const TodoDraft& d) override { draft = d; }
    void setNote(const std::string& n) override { note = n; }
    void showConfirmContent() override {
        calls.add("card confirm");
        showing = true;
    }
    void showEditContent() override { calls.add("card edit"); }
    void flashAdded(const std::string& t) override {
        calls.add("card added " + t);
        showing = false;  // the flash takes the card's place
    }
    void setHandlers(std::function<void(const TodoDraft&)> c, std::function<void()> closed) override {
        confirm = std::move(c);
        onClosed = std::move(closed);
    }
    bool showsDraft() const override { return showing; }
    // The user's "Add": the card closes, then hands the draft on.
    void press(const TodoDraft& d) {
        showing = false;
        confirm(d);
    }
    Calls& calls;
    std::optional<TodoDraft> draft;
    std::string note;
    std::function<void(const TodoDraft&)> confirm;
    std::function<void()> onClosed;
    bool showing = false;
};

class FakeSession : public vd::test::NullRecordingSession {
public:
    RecordingState state() const override { return current; }
    std::optional<ActiveMeeting> active() const override { return activeMeeting; }
    Subscription observeState(std::function<void(const RecordingState&)> h) override {
        h(current);
        stateObservers.push_back(std::move(h));
        return Subscription([] {});
    }
    Subscription observeSegments(std::function<void(const std::vector<LiveSegment>&)> h) override {
        segmentObservers.push_back(std::move(h));
        return Subscription([] {});
    }
    void stop(std::function<void()> done) override {
        ++stops;
        if (holdStop) heldStop = std::move(done);
        else done();
    }
    void setSetupRequestHandler(std::function<void()> handler) override { onSetupRequested = std::move(handler); }
    RecordingSnapshot snapshot() const override {
        RecordingSnapshot snap{current};
        snap.statusLine = statusLine;
        return snap;
    }
    void requestSetup(const RecordingDestination&) override {
        ++setupRequests;
        if (onSetupRequested) onSetupRequested();
    }
    std::function<void()> onSetupRequested;
    int setupRequests = 0;
    void set(RecordingState::Kind k) {
        current.kind = k;
        for (auto& o : stateObservers) o(current);
    }
    RecordingState current;
    std::optional<ActiveMeeting> activeMeeting;
    std::vector<std::function<void(const RecordingState&)>> stateObservers;
    std::vector<std::function<void(const std::vector<LiveSegment>&)>> segmentObservers;
    int stops = 0;
    bool holdStop = false;
    std::function<void()> heldStop;
    std::optional<std::string> statusLine;
};

class FakeReminder : public RecordingReminder {
public:
    explicit FakeReminder(Calls& c) : calls(c) {}
    void setHandlers(std::function<void()> remind, std::function<void(const AutoStopReason&)> autoStop) override {
        onRemind = std::move(remind);
        onAutoStop = std::move(autoStop);
    }
    void recordingStarted() override { calls.add("reminder started"); }
    void recordingStopped() override { calls.add("reminder stopped"); }
    void setPaused(bool p) override { paused = p; }
    void speechHeard() override { calls.add("reminder heard speech"); }
    Calls& calls;
    std::function<void()> onRemind;
    std::function<void(const AutoStopReason&)> onAutoStop;
    bool paused = false;
};

class FakeDetector : public MeetingDetector {
public:
    void start(std::function<void(const Detected&)> handler) override {
        started = true;
        onDetected = std::move(handler);
    }
    void dismiss(double minutes) override { dismissedFor = minutes; }
    void setEnabled(bool e) override { enabled = e; }
    void setDictating(bool d) override { isDictating = d; }
    void setPrompted(bool p) override {
        prompted = p;
        if (!p) hotSeconds = 0;
    }
    std::function<void(const Detected&)> onDetected;
    bool started = false;
    bool enabled = false;
    bool isDictating = false;
    bool prompted = false;
    double hotSeconds = 0;
    double dismissedFor = 0;
};

class FakePanel : public MeetingPanel {
public:
    void showOffer(const std::optional<std::string>& app) override { offers.push_back(app.value_or("<none>")); }
    void render() override { ++renders; }
    void setSuppressed(bool s) override { suppressed = s; }
    bool suppressed = true;
    std::vector<std::string> offers;
    int renders = 0;
};

class FakeRecents : public RecentMeetings {
public:
    Subscription observe(std::function<void(const std::vector<RecentMeeting>&)> handler) override {
        return list.observe(std::move(handler));
    }
    void add(const RecentMeeting& meeting) override {
        list.modify([&](std::vector<RecentMeeting>& v) {
            std::erase_if(v, [&](const RecentMeeting& m) { return m.id == meeting.id; });
            v.insert(v.begin(), meeting);
        });
    }
    void forget(const std::string& meetingId, const std::string&) override { forgotten.push_back(meetingId); }
    std::vector<std::string> forgotten;
    Observable<std::vector<RecentMeeting>> list;
};

class FakeAPI : public ServiceRequests {
public:
    nlohmann::json perform(const std::string& method, const std::string& path,
                           const std::optional<nlohmann::json>&) override {
        std::lock_guard g(m);
        requests.push_back(method + " " + path);
        if (path == "/api/v1/users/me") return user;
        return nlohmann::json::object();
    }
    std::mutex m;
    std::vector<std::string> requests;
    nlohmann::json user;
};

// A service stand-in's handler that always answers STATUS with BODY.
auto answering(int status, std::string body) {
    return [reply = vd::test::ScriptedResponse::text(status, std::move(body))](const vd::test::RecordedRequest&) {
        return reply;
    };
}

class DelegateTest : public ::testing::Test {
protected:
    Registry registry;
    std::shared_ptr<FakeRecents> recents = std::make_shared<FakeRecents>();

    void SetUp() override {
        vd::test::qtApp();
        // The program's one settings store, its credentials in the fake
        // keychain; made at launch, after the test has written its settings.
        registry = vd::test::quietRegistry([this, made = std::make_shared<std::shared_ptr<SettingsStore>>()] {
            if (!*made) *made = std::make_shared<SettingsStore>(keychain.file);
            return *made;
        });
        registry.library.recentMeetings = [this] { return recents; };
    }
    void TearDown() override {
        delegate.reset();
        // The settings store it made goes while its keychain is still here
        // (it waits for its read of it).
        registry = Registry();
    }

    // The account and the meetings go through the program's own client.
    void useTheProgramsMeetingsClient() {
        registry.meetings.service = [](std::shared_ptr<VellumoxClient> refresher) {
            return meetings::ShellMeetingsBridge::make(std::move(refresher));
        };
    }

    // Installs fakes for every neighbour the tests look at.
    void installFakes() {
        auto& r = registry;
        r.dictation.controller = [this] {
            auto c = std::make_unique<FakeController>(calls);
            controller = c.get();
            return c;
        };
        r.dictation.overlay = [this] { return std::make_unique<FakeOverlay>(calls); };
        r.dictation.suggestionPrompt = [this] {
            auto p = std::make_unique<FakePrompt>(calls);
            prompt = p.get();
            return p;
        };
        r.dictation.todoConfirmCard = [this] {
            auto c = std::make_unique<FakeCard>(calls);
            card = c.get();
            return c;
        };
        r.dictation.stores = [this] {
            auto s = std::make_unique<vd::test::FakeStores>();
            s->pending = 7;
            stores = s.get();
            return s;
        };
        r.meetings.recordingReminder = [this] {
            auto made = std::make_unique<FakeReminder>(calls);
            reminder = made.get();
            return made;
        };
        r.meetings.meetingDetector = [this] {
            auto d = std::make_unique<FakeDetector>();
            detector = d.get();
            return d;
        };
        r.meetings.service = [this](std::shared_ptr<VellumoxClient>) {
            auto a = std::make_unique<FakeAPI>();
            api = a.get();
            a->user = user;
            return a;
        };
        r.meetings.recordingSession = [this](ServiceRequests&) {
            auto s = std::make_unique<FakeSession>();
            session = s.get();
            return s;
        };
        r.meetingPanel = [this](RecordingSession&, auto, auto) {
            auto p = std::make_unique<FakePanel>();
            panel = p.get();
            return p;
        };
    }

    void launch() {
        AppDelegate::Options options;
        options.startUpdater = false;
        options.version = "1.0.0";
        options.feedURL = feedURL;
        delegate = std::make_unique<AppDelegate>(options, registry);
        delegate->applicationDidFinishLaunching();
    }

    // Launches with a model chosen and the fakes in place, and the main
    // window active: keys go where a user's would.
    MainWindow* launchWithTheWindowActive() {
        keychain.update([](Settings& s) { s.hasChosenModel = true; });
        installFakes();
        launch();
        MainWindow* window = delegate->window();
        if (!window) return nullptr;
        window->activateWindow();
        return QTest::qWaitForWindowActive(window) ? window : nullptr;
    }
    // The main menu's command of that name, in any of its menus.
    QAction* mainMenuCommand(const QString& text) const {
        for (QAction* menu : delegate->mainMenu()->actions())
            if (menu->menu())
                for (QAction* a : menu->menu()->actions())
                    if (a->text() == text) return a;
        return nullptr;
    }

    QAction* statusItem(const QString& prefix) const {
        for (QAction* a : delegate->statusMenu()->actions()) {
            if (a->text().startsWith(prefix)) return a;
        }
        return nullptr;
    }

    vd::test::TempHome home;
    vd::test::FakeKeychainFile keychain;
    std::unique_ptr<AppDelegate> delegate;
    std::string feedURL;
    nlohmann::json user = nlohmann::json::object();
    Calls calls;
    FakeController* controller = nullptr;
    FakePrompt* prompt = nullptr;
    FakeCard* card = nullptr;
    vd::test::FakeStores* stores = nullptr;
    FakeDetector* detector = nullptr;
    FakeReminder* reminder = nullptr;
    FakeAPI* api = nullptr;
    FakeSession* session = nullptr;
    FakePanel* panel = nullptr;
};

// Whether any opaque pixel of the icon has exactly this colour.
bool iconShows(const QIcon& icon, const QColor& color) {
    const QImage image = icon.pixmap(QSize(22, 22)).toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() == 255 && c.rgb() == color.rgb()) return true;
        }
    }
    return false;
}

QColor pixelAt(QWidget* widget, QPoint at) { return widget->grab().toImage().pixelColor(at); }

std::vector<QString> visibleTitles(QMenu* menu) {
    std::vector<QString> out;
    for (QAction* a : menu->actions()) {
        if (a->isVisible()) out.push_back(a->isSeparator() ? QString("---") : a->text());
    }
    return out;
}

}  // namespace

TEST(MainWindowGeometryTest, SizeRules) {
    struct Case {
        std::optional<QSize> visible;
        QSize size, minimum;
    };
    const Case cases[] = {
        {QSize(1280, 760), QSize(1240, 720), QSize(1100, 680)},
        {QSize(2560, 1400), QSize(1440, 900), QSize(1100, 680)},
        {QSize(1000, 600), QSize(960, 560), QSize(960, 560)},
        {std::nullopt, QSize(1400, 860), QSize(1100, 680)},
    };
    for (const auto& c : cases) {
        const auto g = mainWindowGeometry(c.visible);
        EXPECT_EQ(g.size, c.size);
        EXPECT_EQ(g.minimum, c.minimum);
    }
}

TEST_F(DelegateTest, LaunchShowsTheWindowAndTheMenus) {
    launch();
    auto* window = delegate->window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "Vellumox Dadez");
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
    ASSERT_NE(delegate->mainMenu(), nullptr);
    const auto menus = delegate->mainMenu()->actions();
    ASSERT_EQ(menus.size(), 2);
    EXPECT_EQ(menus[1]->text(), "Edit");

    // No model chosen yet: the setup wizard opens.
    ASSERT_NE(delegate->setupWizard(), nullptr);
    EXPECT_TRUE(delegate->setupWizard()->isVisible());

    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(delegate->window(), window);
    delegate->showWindowAction();
    EXPECT_TRUE(window->isVisible());

    emit delegate->statusMenu()->aboutToShow();
    const std::vector<QString> expected = {"No speech model chosen",
                                           "Dictate: hold Right Alt",
                                           "Choose Speech Model…",
                                           "---",
                                           "Record a Meeting",
                                           "---",
                                           "Capture Area or Window",
                                           "Capture Screen",
                                           "---",
                                           "Open Vellumox Dadez",
                                           "Settings…",
                                           "Check for Updates…",
                                           "---",
                                           "Sign In to Vellumox…",
                                           "Quit Vellumox Dadez"};
    EXPECT_EQ(visibleTitles(delegate->statusMenu()), expected);
    EXPECT_TRUE(statusItem("Record a Meeting")->isEnabled());
    EXPECT_EQ(delegate->statusSymbol(), "mic");
}

// The About box of the main menu names the program and its version, is
// wide enough that the title bar shows its whole title, and a second
// About brings the same box forward.
TEST_F(DelegateTest, TheAboutBoxShowsItsWholeTitleAndTheVersion) {
    launch();
    QAction* about = nullptr;
    for (QAction* a : delegate->mainMenu()->actions()[0]->menu()->actions())
        if (a->text() == "About Vellumox Dadez") about = a;
    ASSERT_NE(about, nullptr);
    about->trigger();
    QPointer<QWidget> box = delegate->aboutBox();
    ASSERT_NE(box, nullptr);
    VD_WAIT_TRUE(box->isVisible(), 5000);
    EXPECT_EQ(box->windowTitle(), "About Vellumox Dadez");
    bool namesVersion = false;
    for (auto* label : box->findChildren<QLabel*>()) namesVersion |= label->text().contains("Vellumox Dadez 1.0.0");
    EXPECT_TRUE(namesVersion);
    QFont bold = box->font();
    bold.setBold(true);
    // The title and a title bar's icon and three buttons.
    EXPECT_GE(box->width(), QFontMetrics(bold).horizontalAdvance(box->windowTitle()) + 150) << box->width();

    about->trigger();
    EXPECT_EQ(delegate->aboutBox(), box.data());
    box->close();
    VD_WAIT_TRUE(box.isNull(), 5000);
}

TEST_F(DelegateTest, LaunchJoinsTheDesignSystemAndAppliesTheStoredAppearance) {
    // The user defaults live beside config.json.
    setApplicationIdentity();
    EXPECT_TRUE(QSettings().fileName().endsWith("/vellumox-dadez/vellumox-dadez.conf"))
        << QSettings().fileName().toStdString();
    DadezAppearance::store("dark");
    launch();

    EXPECT_TRUE(PointerCursor::shared().isInstalled());
    // The faces are whatever set-up put beside the program (the text face is
    // fetched and may be missing when the registry could not be reached);
    // each one there must be registered.
    const QString fonts = QCoreApplication::applicationDirPath() + "/Fonts/";
    if (QFileInfo::exists(fonts + "JetBrainsMono-Regular.ttf")) {
        EXPECT_TRUE(Studio::hasFace("JetBrainsMono-Regular"));
    }
    if (QFileInfo::exists(fonts + "SchibstedGrotesk_400Regular.ttf")) {
        EXPECT_TRUE(Studio::hasFace("SchibstedGrotesk-Regular"));
    }
    EXPECT_EQ(DadezAppearance::applicationAppearance(), Appearance::dark);

    // The canvas under the window's content and behind the setup window,
    // in the stored appearance ...
    auto* window = delegate->window();
    const QPoint corner(4, window->height() - 4);
    EXPECT_EQ(pixelAt(window, corner), QColor("#0A0C11"));
    ASSERT_NE(delegate->setupWizard(), nullptr);
    EXPECT_EQ(pixelAt(delegate->setupWizard(), {2, 2}), QColor("#0A0C11"));

    // ... and the other one as soon as the choice changes, without a restart.
    DadezAppearance::store("light");
    DadezAppearance::apply();
    EXPECT_EQ(pixelAt(window, corner), QColor("#E9ECF2"));
    EXPECT_EQ(pixelAt(delegate->setupWizard(), {2, 2}), QColor("#E9ECF2"));

    QSettings().remove(DadezAppearance::settingsKey);
    DadezAppearance::apply();
    EXPECT_FALSE(DadezAppearance::applicationAppearance().has_value());
}

TEST_F(DelegateTest, AvatarsShowTheAccountsInitials) {
    user = nlohmann::json::parse(R"({"user":{"id":"u1","name":"  émile   de  zola "}})");
    keychain.update([](Settings& s) { s.vellumoxAccessToken = "tok"; });
    installFakes();
    launch();
    VD_WAIT_TRUE(delegate->account().account().has_value(), 3000);
    const VXAvatar avatar(QString::fromStdString(delegate->account().account()->name), VXAvatarSize::md);
    EXPECT_EQ(avatar.initials(), QString::fromUtf8("ÉZ"));
}

TEST_F(DelegateTest, TheSetupWizardOpensCentredAndASecondLaunchBringsItForward) {
    launch();
    QWidget* wizard = delegate->setupWizard();
    ASSERT_NE(wizard, nullptr);
    const QRect area = wizard->screen()->availableGeometry();
    EXPECT_LE((wizard->geometry().center() - area.center()).manhattanLength(), 4);  // rounding only
    wizard->hide();
    delegate->applicationShouldHandleReopen();  // the wizard was closed: only the window
    EXPECT_FALSE(wizard->isVisible());
    wizard->show();
    delegate->applicationShouldHandleReopen();
    EXPECT_TRUE(wizard->isVisible());
    EXPECT_TRUE(delegate->window()->isVisible());
}

TEST(ApplicationIconTest, TheTrayIconStandsOutOnDarkAndLightPanels) {
    vd::test::qtApp();
    const QImage icon =
        statusSymbolIcon("mic", 22).pixmap(QSize(22, 22)).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(icon.isNull());
    for (const QColor panel :
         {QColor("#000000"), QColor("#2B2B2B"), QColor("#777777"), QColor("#D6D6D6"), QColor("#FFFFFF")}) {
        double best = 1;
        for (int y = 0; y < icon.height(); ++y) {
            for (int x = 0; x < icon.width(); ++x) {
                const QColor c = icon.pixelColor(x, y);
                if (c.alpha() < 250) continue;
                best = std::max(best, vd::test::contrastRatio(c.rgb() & 0xFFFFFF, panel.rgb() & 0xFFFFFF));
            }
        }
        EXPECT_GE(best, 3.0) << panel.name().toStdString();  // the least for graphics
    }
    // The program's own icon for windows and launchers.
    EXPECT_FALSE(applicationIcon().isNull());
    EXPECT_GE(applicationIcon().availableSizes().value(0).width(), 64);
}

TEST_F(DelegateTest, ChosenModelOpensNoSetupStep) {
    Settings s;
    s.hasChosenModel = true;
    keychain.save(s);
    launch();
    EXPECT_EQ(delegate->setupWizard(), nullptr);
}

class FakePreparer : public ModelPreparer {
public:
    void prepare(const std::string& model, std::function<void(const ModelPrepareState&)> onState) override {
        models.push_back(model);
        report = std::move(onState);
        report({ModelPrepareState::Kind::downloading, 0, {}});
    }
    std::vector<std::string> models;
    std::function<void(const ModelPrepareState&)> report;
};

TEST_F(DelegateTest, TheDictationControllerPreparesTheModelWhenThereIsOne) {
    bool preparerMade = false;
    registry.recognition.modelPreparer = [&] {
        preparerMade = true;
        return std::make_unique<FakePreparer>();
    };
    installFakes();
    launch();
    delegate->chooseModel("openai_whisper-tiny.en");
    EXPECT_FALSE(preparerMade);
    EXPECT_TRUE(calls.has("reloadSettings"));
}

TEST_F(DelegateTest, SignInLineAndSettingsCommand) {
    launch();
    emit delegate->statusMenu()->aboutToShow();
    QAction* signIn = statusItem("Sign In to Vellumox");
    ASSERT_NE(signIn, nullptr);
    EXPECT_TRUE(signIn->isEnabled());
    delegate->window()->hide();
    // To the profile page, where the sign-in is: the settings page has none.
    signIn->trigger();
    EXPECT_EQ(delegate->model().section(), PanelSection::profile);
    EXPECT_EQ(delegate->model().railDestination(), AppModel::RailDestination::profile);
    EXPECT_TRUE(delegate->window()->isVisible());
    delegate->model().setSection(PanelSection::recent);
    ASSERT_NE(statusItem("Settings…"), nullptr);
    statusItem("Settings…")->trigger();
    EXPECT_EQ(delegate->model().section(), PanelSection::settings);
    EXPECT_TRUE(delegate->model().showingSettings());

    keychain.update([](Settings& s) { s.vellumoxAccessToken = "tok"; });
    QCoreApplication::processEvents();  // the store hears of the save on the UI thread
    emit delegate->statusMenu()->aboutToShow();
    ASSERT_NE(statusItem("Signed in to Vellumox"), nullptr);
    EXPECT_TRUE(statusItem("Signed in to Vellumox")->isEnabled());  // readable, and leads to the account
    delegate->model().setSection(PanelSection::recent);
    statusItem("Signed in to Vellumox")->trigger();
    EXPECT_EQ(delegate->model().section(), PanelSection::profile);

    delegate->account().setAccount(AccountInfo{"1", "Ada", "ada@example.org", "Team", std::nullopt});
    emit delegate->statusMenu()->aboutToShow();
    EXPECT_NE(statusItem("Ada — Team"), nullptr);
    delegate->account().setAccount(AccountInfo{"1", "Ada", "ada@example.org", std::nullopt, std::nullopt});
    emit delegate->statusMenu()->aboutToShow();
    EXPECT_NE(statusItem("Ada — ada@example.org"), nullptr);

    // The service refused the stored sign-in: the line offers a new one.
    delegate->account().setAccount(std::nullopt);
    delegate->account().setSessionRefused(true);
    emit delegate->statusMenu()->aboutToShow();
    EXPECT_EQ(statusItem("Signed in to Vellumox"), nullptr);
    ASSERT_NE(statusItem("Sign In to Vellumox"), nullptr);
    delegate->model().setSection(PanelSection::recent);
    statusItem("Sign In to Vellumox")->trigger();
    EXPECT_EQ(delegate->model().section(), PanelSection::profile);
}

namespace {

// A screenshot tool whose capture hot keys the desktop may hold: the area
// key is refused while AREA_HELD says so.
class KeyedScreenshots : public ScreenshotCoordinator {
public:
    explicit KeyedScreenshots(const bool& areaHeld) : areaHeld_(areaHeld) {}
    void setWatcherEnabled(bool enabled) override { watching_ = enabled; }
    bool watcherEnabled() const override { return watching_; }
    void dismissThumbnail(bool) override {}
    void setShortcutsEnabled(bool enabled) override {
        enabled_ = enabled;
        // Asked for as they are turned on: a key held then stays refused.
        areaRefused_ = enabled && areaHeld_;
    }
    bool shortcutsEnabled() const override { return enabled_; }
    bool shortcutRegistered(bool area) const override { return enabled_ && !(area && areaRefused_); }
    int sessionCount() const override { return 0; }
    void editLastSession() override {}
    void captureArea() override { ++areaCaptures; }
    void captureScreen() override { ++screenCaptures; }
    bool windowCaptureOffered() const override { return windows; }
    int areaCaptures = 0, screenCaptures = 0;
    bool windows = true;  // false: a desktop that names no windows

private:
    const bool& areaHeld_;
    bool watching_ = false;
    bool enabled_ = false;
    bool areaRefused_ = false;
};

}  // namespace

// The tray names the screenshot keys beside their commands exactly while
// the screenshot tool holds them on the desktop (markup and its shortcuts
// both on, the settings applied, the key not held by another client); the
// menu binds none of them itself. The main window's menu carries the same
// commands, for a desktop that shows no tray.
TEST_F(DelegateTest, TrayNamesTheScreenshotKeysOnlyWhileTheyAreRegistered) {
    bool areaHeld = false;
    KeyedScreenshots* tool = nullptr;
    registry.screenshots = [&areaHeld, &tool] {
        auto made = std::make_unique<KeyedScreenshots>(areaHeld);
        tool = made.get();
        return made;
    };
    launch();
    ASSERT_NE(tool, nullptr);
    QMenu* appMenu = delegate->mainMenu()->actions()[0]->menu();
    ASSERT_NE(appMenu, nullptr);
    const auto mainItem = [appMenu](const char* command) -> QAction* {
        for (QAction* a : appMenu->actions())
            if (a->text().section(QLatin1Char('\t'), 0, 0) == QLatin1String(command)) return a;
        return nullptr;
    };
    const char* const area = "Capture Area or Window";
    const char* const areaKey = "Capture Area or Window\tShift+Super+4";
    const char* const screen = "Capture Screen";
    const char* const screenKey = "Capture Screen\tShift+Super+3";
    struct Case {
        const char* what;
        bool markup;
        bool shortcuts;
        bool applied;   // saved the way the settings page saves, or only written to the file
        bool areaHeld;  // another client holds Shift+Super+4
        bool shown;
        const char* area;
        const char* screen;
    };
    // In order: each step starts from the keys the one before left.
    const Case cases[] = {
        {"off by default", true, false, true, false, true, area, screen},
        {"turned on", true, true, true, false, true, areaKey, screenKey},
        {"turned off", true, false, true, false, true, area, screen},
        {"on in the file, not applied", true, true, false, false, true, area, screen},
        {"on with the area key held elsewhere", true, true, true, true, true, area, screenKey},
        {"turned off again", true, false, true, false, true, area, screen},
        {"back on", true, true, true, false, true, areaKey, screenKey},
        {"off in the file, not applied", true, false, false, false, true, areaKey, screenKey},
        {"markup off", false, true, true, false, false, area, screen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        areaHeld = c.areaHeld;
        keychain.update([&](Settings& s) {
            s.screenshotMarkup = c.markup;
            s.screenshotShortcuts = c.shortcuts;
        });
        if (c.applied) delegate->reloadSettings();
        emit delegate->statusMenu()->aboutToShow();
        QAction* areaItem = statusItem(area);
        QAction* screenItem = statusItem(screen);
        ASSERT_NE(areaItem, nullptr);
        ASSERT_NE(screenItem, nullptr);
        EXPECT_EQ(areaItem->isVisible(), c.shown);
        EXPECT_EQ(screenItem->isVisible(), c.shown);
        EXPECT_EQ(areaItem->text().toStdString(), c.area);
        EXPECT_EQ(screenItem->text().toStdString(), c.screen);
        EXPECT_TRUE(areaItem->shortcut().isEmpty());
        EXPECT_TRUE(screenItem->shortcut().isEmpty());

        emit appMenu->aboutToShow();
        for (const auto& [command, text] : {std::pair{area, c.area}, std::pair{screen, c.screen}}) {
            QAction* item = mainItem(command);
            ASSERT_NE(item, nullptr) << command;
            EXPECT_EQ(item->isVisible(), c.shown) << command;
            EXPECT_EQ(item->text().toStdString(), text);
            EXPECT_TRUE(item->shortcut().isEmpty()) << command;
        }
        ASSERT_NE(mainItem("Mark Up Last Screenshot"), nullptr);
        EXPECT_FALSE(mainItem("Mark Up Last Screenshot")->isVisible());  // no session yet
    }

    // The main menu's commands take the screenshots, after the menu closed.
    mainItem(area)->trigger();
    mainItem(screen)->trigger();
    VD_WAIT_TRUE(tool->areaCaptures == 1 && tool->screenCaptures == 1, 5000);
}

// Where the area command cannot pick a window (a Wayland desktop), both
// menus name it for what it takes, and it still takes the shot.
TEST_F(DelegateTest, TheAreaCommandPromisesNoWindowWhereNoneCanBePicked) {
    bool areaHeld = false;
    KeyedScreenshots* tool = nullptr;
    registry.screenshots = [&areaHeld, &tool] {
        auto made = std::make_unique<KeyedScreenshots>(areaHeld);
        made->windows = false;
        tool = made.get();
        return made;
    };
    launch();
    ASSERT_NE(tool, nullptr);
    keychain.update([](Settings& s) {
        s.screenshotMarkup = true;
        s.screenshotShortcuts = true;
    });
    delegate->reloadSettings();
    emit delegate->statusMenu()->aboutToShow();
    QAction* statusArea = statusItem(QStringLiteral("Capture Area"));
    ASSERT_NE(statusArea, nullptr);
    EXPECT_EQ(statusArea->text().toStdString(), "Capture Area\tShift+Super+4");
    QMenu* appMenu = delegate->mainMenu()->actions()[0]->menu();
    ASSERT_NE(appMenu, nullptr);
    emit appMenu->aboutToShow();
    QAction* mainArea = nullptr;
    for (QAction* a : appMenu->actions())
        if (a->text().startsWith(QLatin1String("Capture Area"))) mainArea = a;
    ASSERT_NE(mainArea, nullptr);
    EXPECT_EQ(mainArea->text().toStdString(), "Capture Area\tShift+Super+4");
    mainArea->trigger();
    VD_WAIT_TRUE(tool->areaCaptures == 1, 5000);
}

TEST_F(DelegateTest, TraySettingsShowsTheSettingsSectionOverAnOpenMeeting) {
    launch();
    delegate->model().setWorkspaceRoute(WorkspaceRoute{WorkspaceRoute::Kind::live, nullptr});
    delegate->window()->hide();
    emit delegate->statusMenu()->aboutToShow();
    ASSERT_NE(statusItem("Settings…"), nullptr);
    statusItem("Settings…")->trigger();
    EXPECT_EQ(delegate->model().railDestination(), AppModel::RailDestination::settings);
    EXPECT_TRUE(delegate->window()->isVisible());
    // The meeting stays routed underneath, shown again once settings close.
    ASSERT_TRUE(delegate->model().workspaceRoute());
    delegate->model().openMeetings();
    EXPECT_TRUE(delegate->model().workspaceRoute());
    EXPECT_FALSE(delegate->model().showingSettings());
}

TEST_F(DelegateTest, RecentMeetingsShowTheThreeNewestBelowTheMeetingCommand) {
    launch();
    emit delegate->statusMenu()->aboutToShow();
    EXPECT_EQ(statusItem("Recent"), nullptr);

    const auto now = std::chrono::system_clock::now();
    std::vector<RecentMeeting> list;
    for (int i = 0; i < 5; ++i) {
        list.push_back({"a" + std::to_string(i),
                        i == 1 ? std::nullopt : std::optional<std::string>("n" + std::to_string(i)), "p",
                        "Meeting " + std::to_string(i), now - 2h});
    }
    recents->list.set(list);
    emit delegate->statusMenu()->aboutToShow();
    emit delegate->statusMenu()->aboutToShow();  // rebuilt, not added twice
    const auto titles = visibleTitles(delegate->statusMenu());
    const auto at = std::find(titles.begin(), titles.end(), "Record a Meeting");
    ASSERT_NE(at, titles.end());
    ASSERT_GE(titles.end() - at, 5);
    EXPECT_EQ(at[1], "Recent");
    EXPECT_EQ(at[2], "Meeting 0 · 2 hr. ago");
    EXPECT_EQ(at[3], "Meeting 1 · 2 hr. ago");
    EXPECT_EQ(at[4], "Meeting 2 · 2 hr. ago");
    EXPECT_EQ(at[5], "---");
    EXPECT_EQ(statusItem("Meeting 0")->data().toString(), "https://app.vellumox.com/note/agenda/n0");
    EXPECT_FALSE(statusItem("Meeting 1")->isEnabled());
    EXPECT_EQ(statusItem("Meeting 2")->property("indentationLevel").toInt(), 1);
}

// Meetings filed as they reach review read, when the menu is opened, how
// long ago they started, to the nearest minute: a walker saw meetings two,
// three and seven minutes old read "1 min.", "1 min." and "5 min.".
TEST_F(DelegateTest, TheRecentListSaysHowLongAgoEachMeetingStartedWhenTheMenuOpens) {
    installFakes();
    launch();
    ASSERT_NE(session, nullptr);
    const auto now = std::chrono::system_clock::now();
    const std::pair<std::chrono::seconds, const char*> cases[] = {
        {7min - 20s, " · 7 min. ago"},
        {3min - 10s, " · 3 min. ago"},
        {2min - 2s, " · 2 min. ago"},
    };
    int n = 0;
    for (const auto& [age, text] : cases) {
        ActiveMeeting active;
        active.isLocal = true;
        active.localId = "local-" + std::to_string(n++);
        active.startedAt = now - age;
        session->activeMeeting = active;
        session->set(RecordingState::Kind::recording);
        session->set(RecordingState::Kind::reviewing);
        session->set(RecordingState::Kind::idle);
    }
    // Opened as the tray opens it, not by calling the refresh.
    QMenu* menu = delegate->statusMenu();
    menu->popup(QPoint(10, 10));
    std::vector<QString> shown;
    for (QAction* a : menu->actions())
        if (a->data().toString().startsWith(QStringLiteral("meeting:"))) shown.push_back(a->text());
    menu->hide();
    ASSERT_EQ(shown.size(), 3u);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        // Newest first: the last filed, the youngest.
        const char* text = cases[shown.size() - 1 - i].second;
        EXPECT_TRUE(shown[i].endsWith(QString::fromUtf8(text))) << shown[i].toStdString() << " vs " << text;
    }
}

// A meeting renamed on its page shows under its new title in the recent
// list; one filed after a title was given is filed under it.
TEST_F(DelegateTest, TheRecentListNamesEachMeetingAsItIsTitledNow) {
    class Listed : public vd::test::NullStoredMeetings {
    public:
        Subscription observeMeetings(std::function<void(const std::vector<StoredMeeting>&)> handler) override {
            return list.observe(std::move(handler));
        }
        Observable<std::vector<StoredMeeting>> list;
    };
    auto library = std::make_shared<Listed>();
    registry.library.storedMeetings = [library] { return library; };
    installFakes();
    launch();
    const auto now = std::chrono::system_clock::now();
    RecentMeeting entry{"m1", std::nullopt, "", "Meeting — 29 Dec 2026, 19:04", now - 2h, std::string("m1")};
    recents->list.set({entry});
    StoredMeeting stored;
    stored.id = "m1";
    stored.title = "Pilot planning call";
    library->list.set({stored});
    emit delegate->statusMenu()->aboutToShow();
    ASSERT_NE(statusItem("Pilot planning call · "), nullptr);
    EXPECT_EQ(statusItem("Meeting — "), nullptr);

    stored.title = "Pilot budget call";
    library->list.set({stored});
    emit delegate->statusMenu()->aboutToShow();
    EXPECT_EQ(statusItem("Pilot planning call"), nullptr);
    ASSERT_NE(statusItem("Pilot budget call · "), nullptr);

    // A new meeting reaching review is filed under the title it has.
    StoredMeeting second;
    second.id = "m2";
    second.title = "Vendor check-in";
    library->list.set({stored, second});
    ActiveMeeting active;
    active.isLocal = true;
    active.localId = "m2";
    active.startedAt = now;
    session->activeMeeting = active;
    session->set(RecordingState::Kind::reviewing);
    ASSERT_FALSE(recents->list.value().empty());
    EXPECT_EQ(recents->list.value().front().title, "Vendor check-in");
}

// A recordings folder that cannot be read for a while lists nothing: the
// recent list keeps its meetings, and forgets one only when a listing that
// read the folder no longer has it.
TEST_F(DelegateTest, AFolderThatCannotBeReadForgetsNoRecentMeeting) {
    class Failing : public vd::test::NullStoredMeetings {
    public:
        Subscription observeMeetings(std::function<void(const std::vector<StoredMeeting>&)> handler) override {
            return list.observe(std::move(handler));
        }
        Subscription observeListingFailure(
            std::function<void(const std::optional<ListingFailure>&)> handler) override {
            return failure.observe(std::move(handler));
        }
        // As the library tells it: why first, then the list it explains.
        void publish(std::optional<ListingFailure> why, std::vector<StoredMeeting> meetings) {
            failure.set(std::move(why));
            list.set(std::move(meetings));
        }
        Observable<std::vector<StoredMeeting>> list;
        Observable<std::optional<ListingFailure>> failure;
    };
    auto library = std::make_shared<Failing>();
    registry.library.storedMeetings = [library] { return library; };
    installFakes();
    launch();
    StoredMeeting first;
    first.id = "m1";
    StoredMeeting second;
    second.id = "m2";
    library->publish(std::nullopt, {first, second});
    const ListingFailure broken{"/home/u/.local/share/VellumoxDadez/recordings", "Input/output error"};
    library->publish(broken, {});
    EXPECT_TRUE(recents->forgotten.empty());
    // Readable again with both: nothing was gone.
    library->publish(std::nullopt, {first, second});
    EXPECT_TRUE(recents->forgotten.empty());
    // A real delete is still heard.
    library->publish(std::nullopt, {first});
    EXPECT_EQ(recents->forgotten, std::vector<std::string>{"m2"});
}

// Ctrl+R, which the status menu shows beside its meeting command, works
// from the main window, through the main menu's command of the same name.
TEST_F(DelegateTest, CtrlRFromTheMainWindowRecordsAndStops) {
    MainWindow* window = launchWithTheWindowActive();
    ASSERT_NE(window, nullptr);
    QAction* command = mainMenuCommand(QStringLiteral("Record a Meeting"));
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->shortcut(), QKeySequence(QStringLiteral("Ctrl+R")));

    QTest::keyClick(window, Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(panel->offers, std::vector<std::string>{"<none>"});
    session->set(RecordingState::Kind::warming);
    session->set(RecordingState::Kind::recording);
    EXPECT_EQ(command->text(), QStringLiteral("Stop Meeting Recording"));
    QTest::keyClick(window, Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(session->stops, 1);
}

// Ctrl+Q quits while a popup of the program's has the keys (a voices list,
// a menu) and from a window other than the main one, as it does from the
// main window.
TEST_F(DelegateTest, CtrlQQuitsWhileAPopupHasTheKeys) {
    MainWindow* window = launchWithTheWindowActive();
    ASSERT_NE(window, nullptr);
    QAction* quit = mainMenuCommand(QStringLiteral("Quit Vellumox Dadez"));
    ASSERT_NE(quit, nullptr);
    int asked = 0;
    QObject::connect(quit, &QAction::triggered, [&] { ++asked; });

    QMenu popup(window);
    popup.addAction(QStringLiteral("Rename"));
    popup.popup(window->mapToGlobal(QPoint(40, 40)));
    VD_WAIT_TRUE(popup.isVisible() && QApplication::activePopupWidget() == &popup, 5000);
    QTest::keyClick(&popup, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(asked, 1) << "Ctrl+Q went to the popup";
    popup.close();

    QWidget other;
    other.resize(200, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    QTest::keyClick(&other, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(asked, 2) << "Ctrl+Q did nothing in another window";
}

// Notes that could not be written (a full disk) live only in memory: Quit
// asks first, naming their meetings; Cancel keeps the program running, and
// "Quit Anyway" ends it. With nothing unwritten it ends at once.
TEST_F(DelegateTest, QuitAsksFirstWhileNotesAreUnwritten) {
    keychain.update([](Settings& s) { s.hasChosenModel = true; });
    installFakes();
    std::vector<std::string> unwritten{"Standup", ""};
    registry.unwrittenNotes = [&unwritten] { return unwritten; };
    launch();
    int quits = 0;
    QObject::connect(delegate.get(), &AppDelegate::quitting, [&] { ++quits; });

    delegate->quit();
    auto* card = qobject_cast<ConfirmCard*>(delegate->quitQuestion());
    ASSERT_NE(card, nullptr) << "quit without a word";
    VD_WAIT_TRUE(card->isVisible(), 5000);
    EXPECT_EQ(quits, 0);
    ASSERT_NE(card->subjectLabel(), nullptr);
    EXPECT_EQ(card->subjectLabel()->text(), QStringLiteral("\u201cStandup\u201d, this meeting"));
    EXPECT_EQ(card->actionButton()->text(), QStringLiteral("Quit Anyway"));
    delegate->quit();
    EXPECT_EQ(delegate->quitQuestion(), card) << "a second Quit asks with the same card";
    card->cancelButton()->click();
    VD_WAIT_TRUE(delegate->quitQuestion() == nullptr, 5000);
    EXPECT_EQ(quits, 0) << "Cancel quit";

    delegate->quit();
    card = qobject_cast<ConfirmCard*>(delegate->quitQuestion());
    ASSERT_NE(card, nullptr);
    card->actionButton()->click();
    EXPECT_EQ(quits, 1);
    VD_WAIT_TRUE(delegate->quitQuestion() == nullptr, 5000);

    unwritten.clear();
    delegate->quit();
    EXPECT_EQ(quits, 2);
    EXPECT_EQ(delegate->quitQuestion(), nullptr);
}

TEST_F(DelegateTest, DictationStatesDriveTheStatusItemOverlaysAndModel) {
    installFakes();
    launch();
    ASSERT_NE(controller, nullptr);
    EXPECT_TRUE(calls.has("start"));

    // Every state has an image from the design system's symbols, in the
    // desktop's ink.
    const QColor ink = Studio::ink.resolve(DadezAppearance::systemAppearance());
    EXPECT_TRUE(iconShows(delegate->statusItem()->icon(), ink));
    for (const auto& state :
         {DictationState::recording(DictationMode::dictate), DictationState::recording(DictationMode::command),
          DictationState::working(), DictationState::error("x")}) {
        controller->events().onStateChange(state);
        EXPECT_FALSE(delegate->statusItem()->icon().isNull()) << delegate->statusSymbol().toStdString();
    }

    controller->events().onStateChange(DictationState::recording(DictationMode::todo));
    EXPECT_EQ(delegate->statusSymbol(), "checklist");
    EXPECT_EQ(delegate->statusMenu()->actions().at(0)->text(), "Todo…");
    EXPECT_TRUE(delegate->dictation().todoListening());
    EXPECT_EQ(delegate->dictation().activity().kind, DictationStatusModel::Activity::Kind::listening);
    EXPECT_TRUE(detector->isDictating);
    EXPECT_TRUE(calls.has("prompt dismiss"));
    EXPECT_TRUE(calls.has("card dismiss"));
    EXPECT_TRUE(calls.has("hud show 2"));

    controller->events().onStateChange(DictationState::error("Mic busy"));
    EXPECT_EQ(delegate->statusSymbol(), "exclamationmark.triangle");
    EXPECT_EQ(delegate->statusMenu()->actions().at(0)->text(), "Mic busy");
    EXPECT_EQ(delegate->dictation().activity(),
              (DictationStatusModel::Activity{DictationStatusModel::Activity::Kind::error, "Mic busy"}));
    EXPECT_TRUE(calls.has("hud flash Mic busy"));
    EXPECT_FALSE(detector->isDictating);

    controller->events().onModelStateChange({ModelPrepareState::Kind::ready, 0, ""});
    EXPECT_EQ(delegate->speechModel().state().kind, ModelPrepareState::Kind::ready);
    controller->events().onStateChange(DictationState::idle());
    EXPECT_EQ(delegate->statusSymbol(), "mic");
    EXPECT_EQ(delegate->statusMenu()->actions().at(0)->text(), "Ready");
    EXPECT_TRUE(calls.has("hud hide"));
}

TEST_F(DelegateTest, TheStatusLineSaysTheModelsRealStateAndTheMenuOffersThePicker) {
    FakePreparer* preparer = nullptr;
    registry.recognition.modelPreparer = [&] {
        auto p = std::make_unique<FakePreparer>();
        preparer = p.get();
        return p;
    };
    int pickerShown = 0;
    registry.dictation.modelSetupWindow = [&](SpeechModelStatus&, auto, auto) -> QWidget* {
        ++pickerShown;
        return new QWidget;
    };
    installFakes();
    launch();
    QAction* status = delegate->statusMenu()->actions().at(0);
    EXPECT_EQ(status->text(), "No speech model chosen");
    delegate->chooseModel("openai_whisper-base.en");
    EXPECT_EQ(preparer, nullptr);  // the controller prepares the chosen model
    controller->events().onModelStateChange({ModelPrepareState::Kind::downloading, 0.25, {}});
    EXPECT_EQ(status->text(), "Downloading speech model… 25%");
    controller->events().onModelStateChange(
        {ModelPrepareState::Kind::failed, 0, "No internet connection. Connect and try again."});
    EXPECT_EQ(status->text(), "Speech model not ready: No internet connection. Connect and try again.");
    EXPECT_EQ(delegate->statusSymbol(), "exclamationmark.triangle");
    QAction* choose = statusItem("Choose Speech Model");
    ASSERT_NE(choose, nullptr);
    emit delegate->statusMenu()->aboutToShow();
    EXPECT_TRUE(choose->isVisible());
    EXPECT_TRUE(choose->isEnabled());
    choose->trigger();
    EXPECT_EQ(pickerShown, 1);
    EXPECT_TRUE(status->isEnabled());  // drawn readable, not greyed out
    delegate->modelSetupWindow()->hide();
    status->trigger();  // the failure's line leads to the picker too
    EXPECT_TRUE(delegate->modelSetupWindow()->isVisible());
    controller->events().onModelStateChange({ModelPrepareState::Kind::ready, 0, {}});
    EXPECT_EQ(status->text(), "Ready");
    EXPECT_EQ(delegate->statusSymbol(), "mic");
}

TEST_F(DelegateTest, AWorkingModelStaysChosenUntilItsReplacementIsReady) {
    std::vector<FakePreparer*> preparers;
    registry.recognition.modelPreparer = [&] {
        auto p = std::make_unique<FakePreparer>();
        preparers.push_back(p.get());
        return p;
    };
    installFakes();
    keychain.update([](Settings& s) {
        s.model = "openai_whisper-tiny.en";
        s.hasChosenModel = true;
    });
    launch();
    controller->events().onModelStateChange({ModelPrepareState::Kind::ready, 0, {}});
    calls.list.clear();

    delegate->chooseModel("openai_whisper-base.en");
    ASSERT_EQ(preparers.size(), 1u);
    FakePreparer& candidate = *preparers.front();
    EXPECT_EQ(candidate.models, std::vector<std::string>{"openai_whisper-base.en"});
    candidate.report({ModelPrepareState::Kind::failed, 0, "The model hub has no such model."});
    EXPECT_EQ(keychain.load().model, "openai_whisper-tiny.en");
    EXPECT_EQ(delegate->speechModel().modelName(), "openai_whisper-tiny.en");
    EXPECT_EQ(delegate->speechModel().candidateState().message, "The model hub has no such model.");
    EXPECT_FALSE(calls.has("reloadSettings"));
    EXPECT_EQ(delegate->statusMenu()->actions().at(0)->text(), "Ready");  // the working model still dictates

    delegate->chooseModel("openai_whisper-base.en");  // Try Again
    candidate.report({ModelPrepareState::Kind::ready, 0, {}});
    EXPECT_EQ(keychain.load().model, "openai_whisper-base.en");
    EXPECT_EQ(delegate->speechModel().modelName(), "openai_whisper-base.en");
    EXPECT_TRUE(delegate->speechModel().candidate().empty());
    EXPECT_TRUE(calls.has("reloadSettings"));

    // Choosing the model in use while a switch is under way drops the switch.
    controller->events().onModelStateChange({ModelPrepareState::Kind::ready, 0, {}});
    delegate->chooseModel("openai_whisper-tiny.en");
    delegate->chooseModel("openai_whisper-base.en");
    EXPECT_TRUE(delegate->speechModel().candidate().empty());
    candidate.report({ModelPrepareState::Kind::failed, 0, "late"});
    EXPECT_EQ(keychain.load().model, "openai_whisper-base.en");
}

TEST_F(DelegateTest, LearningWordsAndCorrections) {
    installFakes();
    launch();
    stores->dictionary.vocabulary = {"Apollo"};
    controller->events().onSuggestion("apollo");
    VD_WAIT_TRUE(prompt->accept != nullptr, 2000);
    EXPECT_TRUE(calls.has("prompt apollo"));
    prompt->accept();
    EXPECT_EQ(stores->dictionary.vocabulary, std::vector<std::string>{"Apollo"});
    EXPECT_EQ(stores->accepted, std::vector<std::string>{"apollo"});
    EXPECT_EQ(delegate->dictation().suggestionCount(), 7);

    controller->events().onCorrection("kubernetis", "Kubernetes");
    EXPECT_TRUE(
        calls.has("prompt Kubernetes | You fixed \u201Ckubernetis\u201D \u2192 \u201CKubernetes\u201D — learn it?"));
    prompt->accept();
    prompt->accept();
    controller->events().onCorrection("KUBERNETIS", "a");
    prompt->accept();
    ASSERT_EQ(stores->dictionary.fixes.size(), 1u);
    EXPECT_EQ(stores->dictionary.fixes[0].from, "kubernetis");
    EXPECT_EQ(stores->dictionary.fixes[0].to, "a");
    EXPECT_EQ(stores->dictionary.vocabulary, (std::vector<std::string>{"Apollo", "Kubernetes"}));
}

// Longer than the shell waits before it offers a failed to-do again.
constexpr int DelegateTestWaitPastOffer = AppDelegate::kOfferTodoAgainAfterMs + 400;

TEST_F(DelegateTest, ConfirmedTodosAreFiledAndFailuresReported) {
    installFakes();
    launch();
    controller->events().onTodoProposal(
        TodoDraft{"Call Bob", std::nullopt, "low", std::nullopt, std::nullopt, std::nullopt});
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls.has("card confirm"); }, 2000));
    ASSERT_TRUE(card->draft.has_value());
    TodoDraft edited = *card->draft;
    edited.title = "Call Bob today";
    card->press(edited);
    ASSERT_TRUE(controller->submitted.has_value());
    EXPECT_EQ(controller->submitted->title, "Call Bob today");
    controller->completion("Call Bob today", std::nullopt);
    EXPECT_TRUE(calls.has("card added Call Bob today"));
    vd::test::LogCapture log;  // no session bus in tests: the notification goes to the log
    card->draft.reset();
    controller->submitted.reset();
    controller->completion(std::nullopt, std::string("HTTP 500: down"));
    EXPECT_TRUE(calls.has("hud flash Couldn't add the todo — try again"));
    EXPECT_FALSE(card->showing) << "the card would hide the overlay's message";
    // Then the confirmed to-do comes back on the card, and one press files it again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return card->showing; }, 5000));
    ASSERT_TRUE(card->draft.has_value());
    EXPECT_EQ(*card->draft, edited);
    card->press(*card->draft);
    ASSERT_TRUE(controller->submitted.has_value());
    EXPECT_EQ(*controller->submitted, edited);

    // A newer to-do on show keeps its place when an older filing fails; the
    // older one comes back at the next return to idle with the card free.
    const TodoDraft newer{"Pay rent", std::nullopt, "high", std::nullopt, std::nullopt, std::nullopt};
    controller->events().onTodoProposal(newer);
    ASSERT_TRUE(QTest::qWaitFor([&] { return card->draft == newer; }, 2000));
    controller->completion(std::nullopt, std::string("HTTP 500: down"));
    QTest::qWait(DelegateTestWaitPastOffer);
    EXPECT_TRUE(card->showing);
    EXPECT_EQ(card->draft, newer);
    controller->events().onStateChange(DictationState::recording(DictationMode::dictate));
    EXPECT_FALSE(card->showing);
    controller->events().onStateChange(DictationState::idle());
    ASSERT_TRUE(card->showing);
    EXPECT_EQ(card->draft, edited);

    // An older filing that succeeds while a newer to-do is on show does not
    // close its card with the flash.
    controller->completion("Call Bob today", std::nullopt);
    EXPECT_TRUE(card->showing);
    EXPECT_EQ(card->draft, edited);
    EXPECT_EQ(std::count(calls.list.begin(), calls.list.end(), "card added Call Bob today"), 1);

    // A to-do offered again gives way to one just spoken, and comes back at
    // the next return to idle once the card is free.
    ASSERT_EQ(card->draft, edited);
    controller->events().onTodoProposal(newer);
    ASSERT_TRUE(QTest::qWaitFor([&] { return card->draft == newer; }, 2000));
    card->press(newer);
    controller->events().onStateChange(DictationState::idle());
    ASSERT_TRUE(card->showing);
    EXPECT_EQ(card->draft, edited);
}

TEST_F(DelegateTest, ToggleTodo) {
    installFakes();
    launch();
    controller->copy.actionKeyCode = 58;
    delegate->panelActions().toggleTodo();
    EXPECT_TRUE(calls.has("press 58"));
    controller->copy.actionKeyCode = controller->copy.dictationKeyCode;
    delegate->panelActions().toggleTodo();
    EXPECT_TRUE(calls.has("notConfigured"));
    controller->current = DictationState::recording(DictationMode::dictate);
    delegate->panelActions().toggleTodo();
    EXPECT_FALSE(calls.has("finish"));
    controller->current = DictationState::recording(DictationMode::todo);
    delegate->panelActions().toggleTodo();
    EXPECT_TRUE(calls.has("finish"));
}

class PostedNotes : public Notifier {
public:
    void post(const std::string& title, const std::string& body) override { posted.push_back(title + " | " + body); }
    std::vector<std::string> posted;

protected:
    bool openCheckedWebPage(const std::string&) override { return true; }
};

// The notification claims the meeting is saved only after the stop has
// saved it, and passes on the reason when the save failed.
TEST_F(DelegateTest, AutoStopNotifiesOnceTheStopHasFinished) {
    installFakes();
    auto notes = std::make_shared<PostedNotes>();
    registry.notifier = notes;
    launch();
    ASSERT_NE(reminder, nullptr);
    session->holdStop = true;
    // Still warming up: nothing is stopped and nothing claims a save.
    session->set(RecordingState::Kind::warming);
    reminder->onAutoStop({RecordingReminder::AutoStopReason::Kind::silence, 0});
    EXPECT_EQ(session->stops, 0);
    EXPECT_TRUE(notes->posted.empty());

    session->set(RecordingState::Kind::recording);
    reminder->onAutoStop({RecordingReminder::AutoStopReason::Kind::silence, 0});
    EXPECT_EQ(session->stops, 1);
    EXPECT_TRUE(notes->posted.empty());
    session->heldStop();
    EXPECT_EQ(
        notes->posted,
        (std::vector<std::string>{"Recording stopped | Auto-stopped after a long silence. Your meeting is saved."}));

    session->statusLine = std::string(kLibrarySaveFailedStatus) + "disk full";
    session->set(RecordingState::Kind::paused);
    reminder->onAutoStop({RecordingReminder::AutoStopReason::Kind::durationCap, 4});
    session->heldStop();
    EXPECT_EQ(notes->posted.back(), "Recording stopped | Couldn't index this recording locally: disk full");
}

TEST_F(DelegateTest, RecordingStatesDriveReminderDetectorMenuAndRecents) {
    installFakes();
    launch();
    ASSERT_NE(session, nullptr);
    calls.list.clear();
    ActiveMeeting active;
    active.projectId = "p1";
    active.agendaId = "agenda-1";
    active.recordingId = "r1";
    active.noteId = "note-1";
    active.startedAt = std::chrono::system_clock::now();
    session->activeMeeting = active;

    session->set(RecordingState::Kind::warming);
    EXPECT_TRUE(detector->prompted);
    EXPECT_EQ(statusItem("Starting Meeting")->text(), "Starting Meeting…");
    session->set(RecordingState::Kind::recording);
    EXPECT_EQ(statusItem("Stop Meeting")->text(), "Stop Meeting Recording");
    session->set(RecordingState::Kind::paused);
    session->set(RecordingState::Kind::recording);
    statusItem("Stop Meeting")->trigger();
    EXPECT_EQ(session->stops, 1);
    session->set(RecordingState::Kind::finalizing);
    session->set(RecordingState::Kind::reviewing);
    detector->hotSeconds = 42;
    session->set(RecordingState::Kind::idle);
    EXPECT_FALSE(detector->prompted);
    EXPECT_EQ(detector->hotSeconds, 0);
    EXPECT_EQ(statusItem("Record a Meeting")->text(), "Record a Meeting");
    const std::vector<std::string> expected = {"reminder started", "reminder started", "reminder started",
                                               "reminder stopped", "reminder stopped", "reminder stopped"};
    std::vector<std::string> reminder;
    for (const auto& c : calls.list) {
        if (c.rfind("reminder", 0) == 0) reminder.push_back(c);
    }
    EXPECT_EQ(reminder, expected);

    const auto& filed = recents->list.value();
    ASSERT_EQ(filed.size(), 1u);
    EXPECT_EQ(filed[0].id, "agenda-1");
    EXPECT_EQ(filed[0].noteId, "note-1");
    EXPECT_EQ(filed[0].title.rfind("Meeting — ", 0), 0u);

    // A meeting kept on this computer is listed too: it opens on its page
    // (four recordings kept here used to list none).
    ActiveMeeting local;
    local.isLocal = true;
    local.localId = "6F1B3C2A-0000-4000-8000-000000000009";
    local.startedAt = std::chrono::system_clock::now();
    session->activeMeeting = local;
    session->set(RecordingState::Kind::reviewing);
    session->set(RecordingState::Kind::idle);
    ASSERT_EQ(recents->list.value().size(), 2u);
    EXPECT_EQ(recents->list.value()[0].meetingId, local.localId);
    EXPECT_EQ(recents->list.value()[0].noteId, std::nullopt);
    delegate->menuWillOpen();
    QAction* kept = nullptr;
    for (QAction* a : delegate->statusMenu()->actions())
        if (a->data().toString() == QStringLiteral("meeting:") + QString::fromStdString(local.localId)) kept = a;
    ASSERT_NE(kept, nullptr);
    EXPECT_TRUE(kept->isEnabled());
    // One with neither a service page nor a record here is not listed.
    session->activeMeeting = ActiveMeeting{};
    session->set(RecordingState::Kind::reviewing);
    session->set(RecordingState::Kind::idle);
    EXPECT_EQ(recents->list.value().size(), 2u);

    statusItem("Record a Meeting")->trigger();
    EXPECT_EQ(panel->offers, std::vector<std::string>{"<none>"});
    delegate->ignoreDetection();
    EXPECT_EQ(detector->dismissedFor, 10);
}

TEST_F(DelegateTest, AccountIsLoadedThroughTheMeetingsClient) {
    user = nlohmann::json::parse(R"({"user":{"id":"u1","current_workspace_id":"w2"},
        "workspaces":[{"workspace_id":"w1","workspace_name":"One"},{"workspace_id":"w2","workspace_name":"Two"}]})");
    keychain.update([](Settings& s) { s.vellumoxAccessToken = "tok"; });
    installFakes();
    launch();
    VD_WAIT_TRUE(delegate->account().account().has_value(), 3000);
    EXPECT_EQ(delegate->account().account()->name, "Vellumox user");
    EXPECT_EQ(delegate->account().account()->email, "");
    EXPECT_EQ(delegate->account().account()->workspace, "Two");

    // Signed out: cleared without a request.
    keychain.update([](Settings& s) { s.vellumoxAccessToken.clear(); });
    QCoreApplication::processEvents();  // the program's store hears of the save
    const auto before = api->requests.size();
    delegate->loadAccount();
    EXPECT_FALSE(delegate->account().account().has_value());
    EXPECT_EQ(api->requests.size(), before);
}

// A service that refuses the stored sign-in marks the session refused, so
// the profile page asks for a new one: first every call answers 401 though
// the refresh works, then the account loads (clearing it), then the refresh
// is turned down too. Over the program's own meetings client.
TEST_F(DelegateTest, AServiceThatRefusesTheSignInMarksTheSessionRefused) {
    const auto answer = answering;
    vd::test::HttpTestServer server;
    server.onRegex("*", ".*", answer(401, R"({"error":"unauthorized"})"));
    server.onRegex("POST", ".*/auth/token/refresh", answer(200, R"({"access_token":"A2"})"));
    keychain.update([&](Settings& s) {
        s.vellumoxBaseURL = server.baseUrl();
        s.vellumoxAccessToken = "A";
        s.vellumoxRefreshToken = "R";
    });
    installFakes();
    useTheProgramsMeetingsClient();
    launch();
    VD_WAIT_TRUE(delegate->account().sessionRefused(), 5000);
    EXPECT_FALSE(delegate->account().account().has_value());
    // The action key hears of it from the same account.
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->account, &delegate->account());

    server.onRegex("GET", ".*/users/me", answer(200, R"({"user":{"id":"u1","name":"Ana Ruiz"}})"));
    delegate->loadAccount();
    VD_WAIT_TRUE(delegate->account().account().has_value(), 5000);
    EXPECT_FALSE(delegate->account().sessionRefused());

    server.onRegex("*", ".*", answer(401, R"({"error":"unauthorized"})"));
    delegate->loadAccount();
    VD_WAIT_TRUE(delegate->account().sessionRefused(), 5000);
    // The account the refused sign-in showed is gone with it.
    EXPECT_FALSE(delegate->account().account().has_value());

}

TEST_F(DelegateTest, ARefusalThatEndsWithoutANewSignInLoadsTheAccountAgain) {
    const auto answer = answering;
    vd::test::HttpTestServer server;
    server.onRegex("*", ".*", answer(401, R"({"error":"unauthorized"})"));
    keychain.update([&](Settings& s) {
        s.vellumoxBaseURL = server.baseUrl();
        s.vellumoxAccessToken = "A";
    });
    installFakes();
    useTheProgramsMeetingsClient();
    launch();
    VD_WAIT_TRUE(delegate->account().sessionRefused(), 5000);
    ASSERT_FALSE(delegate->account().account().has_value());

    // The service takes the same sign-in again (a to-do filed from the
    // card that came back ends the refusal): the account it had cleared
    // comes back without a new sign-in.
    server.onRegex("GET", ".*/users/me", answer(200, R"({"user":{"id":"u1","name":"Ana Ruiz"}})"));
    delegate->account().setSessionRefused(false);
    VD_WAIT_TRUE(delegate->account().account().has_value(), 5000);
    EXPECT_EQ(delegate->account().account()->name, "Ana Ruiz");
    EXPECT_FALSE(delegate->account().sessionRefused());
}

// The account says when the service has answered for the stored sign-in
// (the dictation's workspace terms wait for it): not at launch before the
// account load has, and not for a new sign-in until its own load answers;
// a renewed token is the same sign-in. Told once the refusal or the account
// is in place, so whoever waits reads them. Over the program's own client.
TEST_F(DelegateTest, TheAccountIsCheckedOnlyOnceItsLoadAnswers) {
    using vd::test::ScriptedResponse;
    const auto answer = answering;
    vd::test::HttpTestServer server;
    server.onRegex("*", ".*", answer(401, R"({"error":"unauthorized"})"));
    server.onRegex("POST", ".*/auth/token/refresh", answer(200, R"({"access_token":"A2"})"));
    keychain.update([&](Settings& s) {
        s.vellumoxBaseURL = server.baseUrl();
        s.vellumoxAccessToken = "A";
        s.vellumoxRefreshToken = "R";
    });
    installFakes();
    useTheProgramsMeetingsClient();
    launch();
    AccountModel& account = delegate->account();
    EXPECT_FALSE(account.checked());
    std::optional<bool> refusedWhenChecked;
    QObject::connect(&account, &ViewModel::changed, [&] {
        if (account.checked() && !refusedWhenChecked) refusedWhenChecked = account.sessionRefused();
    });
    VD_WAIT_TRUE(account.checked(), 5000);
    EXPECT_EQ(refusedWhenChecked, true);

    // Signed out, then a new sign-in is stored: unchecked until the load it
    // starts answers, which the service holds back for now.
    keychain.update([](Settings& s) { s.vellumoxAccessToken.clear(); });
    QCoreApplication::processEvents();
    std::atomic<bool> release{false};
    server.onRegex("GET", ".*/users/me", [&release](const vd::test::RecordedRequest&) {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return ScriptedResponse::text(200, R"({"user":{"id":"u1","name":"Ana Ruiz"}})");
    });
    keychain.update([](Settings& s) {
        s.vellumoxAccessToken = "A3";
        s.vellumoxRefreshToken = "R3";
    });
    VD_WAIT_TRUE(!account.checked(), 5000);
    QTest::qWait(50);
    EXPECT_FALSE(account.checked());
    release = true;
    VD_WAIT_TRUE(account.checked(), 5000);
    ASSERT_TRUE(account.account().has_value());
    EXPECT_EQ(account.account()->name, "Ana Ruiz");
    EXPECT_FALSE(account.sessionRefused());
}

namespace {

// A token of the service, good for SECONDS more.
std::string serviceToken(double seconds) {
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return "eyJhbGciOiJIUzI1NiJ9." +
           QByteArray::fromStdString(nlohmann::json{{"exp", now + seconds}}.dump())
               .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
               .toStdString() +
           ".sig";
}

struct SignInCase {
    const char* name;
    double handedOutFor;  // seconds the token the service hands out is good for
    int renewals;
    bool beforeLaunch;  // stored before launch, rather than signed in with the device sign-in
};

class SignInTest : public DelegateTest, public ::testing::WithParamInterface<SignInCase> {};

}  // namespace

// A sign-in, made with the profile page's or the wizard's device sign-in or
// stored before launch: the service sees one account load for it, a renewal
// of its token only when that token is about to expire, and the renewed
// token after it. Over the program's own meetings client, made at launch
// before the sign-in, or before the keyring was read.
TEST_P(SignInTest, LoadsTheAccountOnceRenewingOnlyATokenAboutToExpire) {
    using vd::test::ScriptedResponse;
    const SignInCase& c = GetParam();
    const std::string handedOut = serviceToken(c.handedOutFor);
    const std::string renewed = serviceToken(3600);
    vd::test::HttpTestServer server;
    server.on("POST", "/auth/device/initiate",
              ScriptedResponse::text(
                  200, R"({"poll_token":"p","verification_url":"http://localhost:3000/d","expires_in":30})"));
    server.on("GET", "/auth/device/poll",
              ScriptedResponse::text(200, R"({"status":"approved","access_token":")" + handedOut +
                                              R"(","refresh_token":"R"})"));
    // The service takes the token it handed out last.
    const std::string current = c.renewals ? renewed : handedOut;
    server.onRegex("GET", ".*/users/me", [current](const vd::test::RecordedRequest& r) {
        if (r.header("Authorization") != "Bearer " + current)
            return ScriptedResponse::text(401, R"({"error":"unauthorized"})");
        return ScriptedResponse::text(200, R"({"user":{"id":"u1","name":"Ana Ruiz"},"workspaces":[]})");
    });
    server.onRegex("POST", ".*/auth/token/refresh", [renewed](const vd::test::RecordedRequest& r) {
        if (r.header("Cookie") != "refresh_token=R") return ScriptedResponse::text(401, "{}");
        return ScriptedResponse::text(200, R"({"access_token":")" + renewed + R"("})");
    });
    keychain.update([&](Settings& s) {
        s.vellumoxBaseURL = server.baseUrl();
        if (c.beforeLaunch) {
            s.vellumoxAccessToken = handedOut;
            s.vellumoxRefreshToken = "R";
        }
    });
    installFakes();
    useTheProgramsMeetingsClient();
    launch();
    if (!c.beforeLaunch) {
        SignInFlow flow(DeviceSignIn::Services{registry.settings()->file(),
                                               std::make_shared<vd::test::RecordingNotifier>(),
                                               SignInOptions{std::chrono::milliseconds(5)}},
                        &delegate->account(), [this] { delegate->reloadSettings(); });
        QSignalSpy finished(&flow, &SignInFlow::finished);
        flow.start();
        VD_WAIT_TRUE(finished.count() == 1, 5000);
        ASSERT_TRUE(finished.at(0).at(0).toBool());
    }
    VD_WAIT_TRUE(delegate->account().checked(), 5000);
    QTest::qWait(300);  // whatever else the sign-in would set off
    EXPECT_FALSE(delegate->account().sessionRefused());
    ASSERT_TRUE(delegate->account().account().has_value());
    EXPECT_EQ(delegate->account().account()->name, "Ana Ruiz");
    const auto requests = server.requests();
    const auto count = [&](const std::string& path) {
        return std::count_if(requests.begin(), requests.end(),
                             [&](const vd::test::RecordedRequest& r) { return r.path.ends_with(path); });
    };
    EXPECT_EQ(count("/users/me"), 1);
    EXPECT_EQ(count("/auth/token/refresh"), c.renewals);
}

INSTANTIATE_TEST_SUITE_P(Cases, SignInTest,
                         ::testing::Values(SignInCase{"SignedInGoodForAnHour", 3600, 0, false},
                                           SignInCase{"SignedInExpiringWithinTheMinute", 60, 1, false},
                                           SignInCase{"StoredBeforeLaunchExpiringWithinTheMinute", 60, 1, true}),
                         [](const ::testing::TestParamInfo<SignInCase>& info) { return std::string(info.param.name); });

// An account load that fails for any reason but a refusal leaves the
// account as it was and says in the log which call failed and why, without
// a credential in it. Over the program's own meetings client.
TEST_F(DelegateTest, AFailedAccountLoadKeepsTheAccountAndSaysWhyInTheLog) {
    using vd::test::ScriptedResponse;
    const auto answer = [](int status, std::string body) {
        return [reply = ScriptedResponse::text(status, std::move(body), {{"Content-Type", "application/json"}})](
                   const vd::test::RecordedRequest&) { return reply; };
    };
    vd::test::HttpTestServer server;
    server.onRegex("GET", ".*/users/me", answer(200, R"({"user":{"id":"u1","name":"Ana Ruiz"},"workspaces":[]})"));
    keychain.update([&](Settings& s) {
        s.vellumoxBaseURL = server.baseUrl();
        s.vellumoxAccessToken = "access-7f3e";
        s.vellumoxRefreshToken = "refresh-9c1d";
    });
    installFakes();
    useTheProgramsMeetingsClient();
    launch();
    VD_WAIT_TRUE(delegate->account().account().has_value(), 5000);

    struct Case {
        int status;
        const char* body;
        const char* says;  // what the log line says after naming the call
    };
    for (const Case c : {Case{500, R"({"error":"boom"})", "failed: HTTP 500"},
                         Case{200, R"({"workspaces":[]})", "could not be read: the user reply has no user"},
                         Case{200, "<html>oops</html>", "could not be read: HTTP 200"}}) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        vd::test::LogCapture log;
        server.onRegex("GET", ".*/users/me", answer(c.status, c.body));
        delegate->loadAccount();
        // The client's own line about the call may come first.
        const auto accountLine = [&]() -> std::string {
            for (const auto& line : log.messages())
                if (line.starts_with("account: ")) return line;
            return {};
        };
        VD_WAIT_TRUE(!accountLine().empty(), 5000);
        EXPECT_NE(accountLine().find("GET /api/v1/users/me"), std::string::npos) << accountLine();
        EXPECT_NE(accountLine().find(c.says), std::string::npos) << accountLine();
        for (const auto& line : log.messages()) {
            EXPECT_EQ(line.find("access-7f3e"), std::string::npos) << line;
            EXPECT_EQ(line.find("refresh-9c1d"), std::string::npos) << line;
        }
        ASSERT_TRUE(delegate->account().account().has_value());
        EXPECT_EQ(delegate->account().account()->name, "Ana Ruiz");
        EXPECT_FALSE(delegate->account().sessionRefused());
    }
}

TEST_F(DelegateTest, UpdateFindingsReachTheModel) {
    vd::test::HttpTestServer feed;
    auto appcast = [](const char* version) {
        return std::string(
                   R"(<?xml version="1.0"?><rss xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle"><channel>)") +
               "<item><title>x</title><enclosure url=\"https://example.org/d-" + version +
               ".tar.gz\" sparkle:version=\"" + version + "\" sparkle:shortVersionString=\"" + version +
               "\" length=\"1\" type=\"application/octet-stream\"/></item></channel></rss>";
    };
    feed.on("GET", "/appcast.xml", vd::test::ScriptedResponse::text(200, appcast("1.2.0")));
    feedURL = feed.baseUrl() + "/appcast.xml";
    launch();
    auto* updater = delegate->updater();
    QSignalSpy finished(updater, &UpdateController::checkFinished);

    updater->checkInBackground();
    ASSERT_TRUE(finished.wait(5000));
    VD_WAIT_TRUE(delegate->model().update().has_value(), 2000);
    EXPECT_EQ(delegate->model().update()->version, "1.2.0");

    feed.on("GET", "/appcast.xml", vd::test::ScriptedResponse::text(500, "down"));
    updater->checkInBackground();
    ASSERT_TRUE(finished.wait(5000));
    QTest::qWait(50);
    EXPECT_EQ(delegate->model().update()->version, "1.2.0");  // a failed check changes nothing

    feed.on("GET", "/appcast.xml", vd::test::ScriptedResponse::text(200, appcast("0.9.0")));
    updater->checkInBackground();
    ASSERT_TRUE(finished.wait(5000));
    VD_WAIT_TRUE(!delegate->model().update().has_value(), 2000);
}

// A check the user asked for that fails says why in words a user reads, in
// the program's own message; the transport's text stays in the log.
TEST(UpdateMessageTest, AFailedCheckSaysWhyInWords) {
    vd::test::qtApp();
    vd::test::HttpTestServer feed;
    feed.on("GET", "/down.xml", vd::test::ScriptedResponse::text(503, "down"));
    feed.on("GET", "/garbled.xml", vd::test::ScriptedResponse::text(200, "<rss><channel><item>"));
    const struct {
        std::string url;
        const char* says;
    } cases[] = {
        {"http://127.0.0.1:9/appcast.xml", "The update server couldn't be reached. Check that this computer is online"},
        {feed.baseUrl() + "/down.xml", "The update server answered with an error (HTTP 503). Try again later."},
        {feed.baseUrl() + "/garbled.xml", "The update server's list of versions couldn't be read."},
        {"", "has no update server set"},
    };
    const auto shownMessage = []() -> QDialog* {
        for (auto* w : QApplication::topLevelWidgets())
            if (w->objectName() == "updateMessage" && w->isVisible()) return qobject_cast<QDialog*>(w);
        return nullptr;
    };
    for (const auto& row : cases) {
        UpdateController updater(row.url, "1.0.0", false, nullptr);
        QSignalSpy finished(&updater, &UpdateController::checkFinished);
        vd::test::LogCapture log;
        // A message that held the UI thread in a loop of its own would keep
        // every wait below from returning: past the deadline it is closed,
        // and the case fails.
        bool heldTheThread = false;
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, [&] {
            if (QDialog* stuck = shownMessage()) {
                heldTheThread = true;
                stuck->reject();
            }
        });
        deadline.start(8000);
        updater.checkForUpdates();
        const bool ended = QTest::qWaitFor([&] { return finished.count() > 0; }, 10000);
        EXPECT_FALSE(heldTheThread) << row.url << ": the message ran a loop of its own until closed";
        ASSERT_TRUE(ended) << row.url;
        const QString failure = finished.takeFirst().at(0).toString();
        EXPECT_TRUE(failure.contains(row.says)) << failure.toStdString();
        for (const char* raw : {"Failed to connect", "cannot connect", "port 9", "bad appcast", "feed answered"})
            EXPECT_FALSE(failure.contains(raw)) << failure.toStdString();
        QDialog* shown = shownMessage();
        ASSERT_NE(shown, nullptr) << row.url;
        EXPECT_EQ(shown->windowTitle(), "Software Update");
        EXPECT_EQ(shown->findChild<QLabel*>("title")->text(), "Couldn't check for updates");
        EXPECT_EQ(shown->findChild<QLabel*>("body")->text(), failure);
        shown->close();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST(AppcastTest, ParsesItemsAndComparesVersions) {
    const auto items =
        parseAppcast(R"(<rss xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle"><channel>
        <item><sparkle:version>120</sparkle:version><sparkle:shortVersionString>1.2</sparkle:shortVersionString>
          <enclosure url="https://e.org/a.tgz"/></item>
        <item><enclosure url="https://e.org/b.tgz" sparkle:version="1.10.0"/></item>
        <item><title>no version</title></item></channel></rss>)");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].version, "120");
    EXPECT_EQ(items[0].displayVersion, "1.2");
    EXPECT_EQ(items[1].displayVersion, "1.10.0");
    EXPECT_EQ(items[1].downloadURL, "https://e.org/b.tgz");
    EXPECT_THROW(parseAppcast("<rss><channel><item>"), std::runtime_error);
    EXPECT_GT(compareVersions("1.10", "1.9"), 0);
    EXPECT_EQ(compareVersions("1.2", "1.2.0"), 0);
    EXPECT_LT(compareVersions("0.1.0", "0.2"), 0);
}

// The library's upkeep runs once at every launch, through the library.
TEST_F(DelegateTest, LaunchRunsTheLibrarysUpkeep) {
    class FakeLibrary : public vd::test::NullStoredMeetings {
    public:
        void runMaintenance(std::function<void()>) override { ++upkeeps; }
        int upkeeps = 0;
    };
    auto library = std::make_shared<FakeLibrary>();
    registry.library.storedMeetings = [library] { return library; };
    launch();
    EXPECT_EQ(library->upkeeps, 1);
}

TEST(ApplicationIdentity, NumbersKeepTheirDecimalPointUnderTheUsersLocale) {
    // Qt sets the C library's locale from the user's as the application
    // starts; a German user's would have printf write "0,5" into logs and
    // FFmpeg's filters read "1.5" as 1.
    vd::test::qtApp();
    const vd::test::CommaLocale german;
    if (!german.unavailable().empty()) GTEST_SKIP() << german.unavailable();
    setApplicationIdentity();
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", 0.5);
    const std::string written = text;
    const double read = std::strtod("1.5", nullptr);
    const std::string messages = std::setlocale(LC_MESSAGES, nullptr);
    EXPECT_EQ(written, "0.5");
    EXPECT_EQ(read, 1.5);
    EXPECT_EQ(messages, "de_DE.UTF-8") << "only the numbers go back to the C form";
}
