// Prints the meeting page's rail work per tick of the player: a stored
// meeting of 120 transcript blocks on the program's own page (review, recap
// and action items shown), played through from start to end at the
// player's 20 ticks a second. Figure: the action-group builds the ticks
// cause, per tick. Target: none (0); before the review's sections were
// built only on a change of what they show, each block the playhead
// entered built them twice.

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/MeetingWorkspace/Page/view/MeetingPageParts.hpp"
#include "app/MeetingWorkspace/Playback/PlaybackInterfaces.hpp"
#include "app/MeetingWorkspace/Review/ReviewViewInterfaces.hpp"
#include "app/Meetings/Library/LibraryInterfaces.hpp"
#include "app/core/ServiceRequests.hpp"
#include "app/core/SettingsStore.hpp"
#include "app/core/VellumoxClient.hpp"
#include "app/shell/AppModel.hpp"
#include "app/shell/Registry.hpp"
#include "tests/app/wiring/WiringTestSupport.hpp"
#include "tests/support/HttpTestServer.hpp"
#include "tests/support/TempHome.hpp"

using namespace vd::app;
using Clock = std::chrono::steady_clock;

namespace {

// A player whose time the bench moves, one tick at a time.
class TickedPlayer final : public workspace::CompositionPlayer {
public:
    // Playback time is whatever the tick loop in main last wrote to the field; play, pause and the
    // rates have no effect on it.
    double currentSeconds() const override { return seconds; }
    void seek(double to) override { seconds = to; }
    void play() override {}
    void pause() override {}
    void setDefaultRate(float) override {}
    void setRate(float) override {}
    std::optional<std::string> failure() const override { return std::nullopt; }
    void setTickHandler(std::function<void()> handler) override { tick = std::move(handler); }

    double seconds = 0;
    // Empty until a handler is installed, and calling an empty std::function throws, so the loop
    // in main tests it first.
    std::function<void()> tick;
};

// Runs the event loop on the calling thread until the condition holds. The condition is tested
// before the clock, so one already met returns true without handling any event.
bool waitFor(const std::function<bool()>& done, int ms) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (Clock::now() > until) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin when the application object is built, so this has to come
    // first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    vd::test::TempHome home;
    vd::test::HttpTestServer service;

    // 120 blocks of 2 s make a 240 s meeting, which is about 4,800 ticks of 0.05 s, or 40 per
    // block.
    constexpr int kBlocks = 120;
    constexpr double kBlockSeconds = 2.0;
    StoredMeeting meeting;
    meeting.id = "6F1B3C2A-0000-4000-8000-0000000000B1";
    meeting.title = "Quarterly planning";
    meeting.startedAt = std::chrono::system_clock::now() - std::chrono::hours(2);
    meeting.durationSeconds = kBlocks * kBlockSeconds;
    meeting.speakerKeys = {"mic", "s1"};
    // No audio is written under this name; the asset builder below ignores both paths it is given.
    meeting.micFile = meeting.id + ".mic.wav";
    std::vector<LiveSegment> segments;
    for (int i = 0; i < kBlocks; ++i) {
        // Milliseconds: block 3 runs from 6000 to 7800, leaving 200 ms of silence before block 4
        // at 8000. Speakers alternate, so each block changes the voice.
        const auto at = static_cast<std::int64_t>(i * kBlockSeconds * 1000);
        segments.push_back({i + 1, at, at + 1800, "a few words of the meeting, turn " + std::to_string(i),
                            i % 2 ? "s1" : "mic", true});
    }
    MeetingStore::save(MeetingStore::directory(), meeting, segments);

    Registry registry = builtRegistry({});
    auto settings = registry.settings();
    // Must precede the client below, which is constructed from the current settings.
    settings->update([&](Settings& s) { s.vellumoxBaseURL = service.baseUrl(); });
    auto refresher = std::make_shared<VellumoxClient>(settings->current(),
                                                      VellumoxClient::Services{settings->file(), registry.terms});
    std::unique_ptr<ServiceRequests> api = registry.meetings.service(refresher);

    // Borrowed: the unique_ptr returned by makePlayer owns the player. Null until that callback
    // has run, which is why the wait below checks it.
    TickedPlayer* player = nullptr;
    workspace::PlaybackController::Services playerServices;
    playerServices.directory = MeetingStore::directory();
    playerServices.buildAsset = [](const StoredMeeting& m, const std::filesystem::path&, const std::filesystem::path&) {
        MeetingPlaybackAsset::Result result;
        result.duration = m.durationSeconds;
        return result;
    };
    playerServices.makePlayer = [&player](const PlaybackComposition&) {
        auto made = std::make_unique<TickedPlayer>();
        player = made.get();
        return made;
    };
    playerServices.loadEnvelope = nullptr;
    workspace::PlaybackController playback(std::move(playerServices));

    AppModel navigation;
    std::unique_ptr<QWidget> root(vd::test::windowContent(registry, navigation, nullptr, &playback));
    root->resize(1400, 900);
    root->show();
    navigation.setWorkspaceRoute(
        WorkspaceRoute{WorkspaceRoute::Kind::stored, std::make_shared<const StoredMeeting>(meeting)});
    if (!waitFor([&] { return player && root->findChild<workspace::ReviewPageView*>(); }, 10000)) {
        std::fprintf(stderr, "rail_tick_bench: the page or its player did not open\n");
        return 1;
    }
    // The condition never holds, so this handles events for the full 500 ms, keeping work left
    // over from opening out of the count.
    waitFor([] { return false; }, 500);  // the page settles

    playback.toggle();
    // The counter is cumulative, so only its growth from here on counts; builds made directly by
    // the toggle are already in this baseline.
    const std::size_t before = workspace::page::actionGroupBuilds();
    const auto started = Clock::now();
    int ticks = 0;
    for (double at = 0; at < meeting.durationSeconds; at += 0.05) {
        // The time is set before the handler runs, so a handler that asks for the position gets
        // this tick's.
        player->seconds = at;
        if (player->tick) player->tick();
        // Work the tick queued runs here, so its builds and its time are counted too. The loop
        // never sleeps: ticks follow one another as fast as they are handled.
        QApplication::processEvents();
        ++ticks;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    const std::size_t builds = workspace::page::actionGroupBuilds() - before;
    // Two builds per block would show as 240 over about 4,800 ticks, or 0.050.
    std::printf(
        "rail work per player tick: %.3f action-group builds (target 0); %zu over %d ticks across %d "
        "blocks; %.1f us of UI-thread time per tick\n",
        static_cast<double>(builds) / ticks, builds, ticks, kBlocks, seconds * 1e6 / ticks);
    // The page goes while the navigation and playback it holds pointers to are still alive.
    root.reset();
    return 0;
}
