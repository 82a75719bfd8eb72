/*
 * Decides when a call in another program deserves the offer of a recording. A poll asks the probe
 * on the executor, and decide() then counts on the UI thread: the count grows while an input stays
 * in use, and once it is high enough the running programs and window titles are matched. The
 * shared Probing object carries the running flag, the phase and the cancel token between threads,
 * and outlives the detector while work still holds it. The setters and decide() end in
 * updateBeat(), which tells the beat whether to probe by itself, ask for a poll or rest.
 */
#include "app/Meetings/Session/DesktopMeetingDetector.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <string_view>

#include "app/core/UiDispatch.hpp"
#include "platform/exec/Executor.hpp"
#include "platform/text/UnicodeText.hpp"

namespace vd::app {

namespace {

// The Zoom client's name; every Zoom name begins with "zoom".
constexpr std::string_view kZoomClient = "zoom.us";

// Compared as prefixes with lower-cased names, so entries must be lower case.
constexpr std::array<std::string_view, 10> kMeetingPrograms = {
    kZoomClient, "zoom", "msteams", "microsoft teams", "webex", "slack", "discord", "facetime", "around", "gather"};

// Also lower-case prefixes, but a browser counts only while some window title names a web meeting.
constexpr std::array<std::string_view, 5> kBrowsers = {"safari", "google chrome", "arc", "firefox", "microsoft edge"};

// Window titles of a meeting in a browser: the addresses of Google Meet, the
// Zoom web client and Microsoft Teams, then words meeting sites put in
// their titles.
constexpr std::array<std::string_view, 7> kWebMeetingTitles = {
    "meet.google.com", "zoom.us/wc", "teams.microsoft.com", "whereby", "webex", "| meet", "huddle"};

struct FriendlyName {
    std::string_view prefix;
    std::string_view name;
};
// The first row whose prefix fits wins. Programs without a row, such as Firefox or FaceTime, are
// shown under their own name.
constexpr std::array<FriendlyName, 10> kFriendlyNames = {{{"msteams", "Teams"},
                                                          {"microsoft teams", "Teams"},
                                                          {kZoomClient, "Zoom"},
                                                          {"zoom", "Zoom"},
                                                          {"webex", "Webex"},
                                                          {"slack", "Slack"},
                                                          {"discord", "Discord"},
                                                          {"google chrome", "Chrome"},
                                                          {"safari", "Safari"},
                                                          {"arc", "Arc"}}};

template <std::size_t N>
bool beginsWithAny(const std::string& text, const std::array<std::string_view, N>& prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return text.starts_with(p); });
}

}  // namespace

// Only wires the timer; nothing is polled until start().
DesktopMeetingDetector::DesktopMeetingDetector(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
    timer_.setInterval(services_.pollInterval);
    connect(&timer_, &QTimer::timeout, this, &DesktopMeetingDetector::poll);
}

// The cancel comes first, so a probe under way is told to give up before the beat is stopped. Work
// already queued keeps Probing alive by its own shared pointer and finds the owner gone.
DesktopMeetingDetector::~DesktopMeetingDetector() {
    probing_->cancel.cancel();
    beat_.stop();
}

void DesktopMeetingDetector::start(std::function<void(const Detected&)> handler) {
    onDetected_ = std::move(handler);
    // Probes made on the UI thread (tests of the rules) keep a UI timer.
    if (services_.probeInline || !services_.probe) {
        timer_.start();
        return;
    }
    // Both must be set before the beat starts: beat() reads them on another thread, and unlike the
    // flags they are not atomic.
    probing_->probe = services_.probe;
    probing_->owner = this;
    updateBeat();
    // The weak pointer keeps the beat itself from holding Probing alive.
    beat_.start(services_.pollInterval, [weak = std::weak_ptr<Probing>(probing_)] {
        if (auto probing = weak.lock()) beat(probing);
    });
}

void DesktopMeetingDetector::beat(const std::shared_ptr<Probing>& probing) {
    switch (probing->phase.load()) {
        case Probing::hot:
            // Once counting has begun each result may change the count, which belongs to the UI
            // thread, so the whole poll is made from there.
            postToUi([owner = probing->owner] {
                if (owner) owner->poll();
            });
            break;
        case Probing::off: {
            const std::int64_t until = probing->quietUntilNs.load();
            const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
            if (until != 0 && now >= until) {
                // Cleared before posting, so later beats do not queue the same request while this
                // one waits. updateBeat() works out the phase anew and sets the time again if it
                // is still wanted.
                probing->quietUntilNs = 0;
                postToUi([owner = probing->owner] {
                    if (owner) owner->updateBeat();
                });
            }
            break;
        }
        case Probing::quiet:
            // As the UI thread's quiet poll does: a free microphone settles here.
            if (!probing->running.exchange(true)) {
                bool inUse = false;
                try {
                    // Makes the token current for this thread, which is how the probe finds it and
                    // can end its wait early.
                    vd::exec::CancelScope scope(probing->cancel);
                    inUse = probing->probe->inputInUseElsewhere();
                } catch (...) {
                }
                if (!inUse) {
                    ++probing->decided;
                    probing->running = false;
                } else {
                    // No desktop is needed here: the quiet phase means the count is zero, and this
                    // result lifts it only to 5 of the 10 seconds. The running flag stays set
                    // until decide() clears it, or the branch below when the detector is gone.
                    Observation seen;
                    seen.inputInUse = true;
                    postToUi([owner = probing->owner, probing, seen] {
                        if (owner) {
                            owner->decide(seen);
                        } else {
                            probing->running = false;
                        }
                    });
                }
            }
            break;
    }
}

void DesktopMeetingDetector::updateBeat() {
    int phase = Probing::off;
    if (armed() && !dictating_) phase = hotSeconds_ > 0 ? Probing::hot : Probing::quiet;
    probing_->phase = phase;
    std::int64_t until = 0;
    // The end of the quiet period is handed over only if the detector is on and not prompted;
    // otherwise reaching it would not arm the detector.
    if (phase == Probing::off && enabled_ && !prompted_ && quietUntil_)
        until = std::chrono::duration_cast<std::chrono::nanoseconds>(quietUntil_->time_since_epoch()).count();
    probing_->quietUntilNs = until;
}

void DesktopMeetingDetector::dismiss(double quietMinutes) {
    prompted_ = false;
    hotSeconds_ = 0;
    // A value that is not finite means no quiet period; others are held between zero and a year,
    // so the conversion to clock ticks stays in range. 15 minutes become 900 seconds; zero arms
    // the detector at once, since armed() asks for an end strictly later than now.
    const double seconds = std::isfinite(quietMinutes) ? std::clamp(quietMinutes, 0.0, 60.0 * 24 * 365) * 60 : 0;
    quietUntil_ = services_.now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    updateBeat();
}

void DesktopMeetingDetector::setEnabled(bool enabled) {
    enabled_ = enabled;
    updateBeat();
}

void DesktopMeetingDetector::setDictating(bool dictating) {
    dictating_ = dictating;
    updateBeat();
}

void DesktopMeetingDetector::setPrompted(bool prompted) {
    prompted_ = prompted;
    // After a prompt ends the count starts anew, so the next report takes two more polls with the
    // input in use.
    if (!prompted) hotSeconds_ = 0;
    updateBeat();
}

bool DesktopMeetingDetector::armed() const {
    if (!enabled_ || prompted_) return false;
    return !(quietUntil_ && *quietUntil_ > services_.now());
}

void DesktopMeetingDetector::poll() {
    // A probe still out makes this poll lapse; it is not queued.
    if (!armed() || probing_->running) return;
    if (dictating_) {
        hotSeconds_ = 0;
        return;
    }
    if (!services_.probe) return;
    // The list of programs and windows is looked at only once the
    // microphone has been held long enough: an idle poll stays cheap.
    const bool wantDesktop = hotSeconds_ + kPollSeconds >= kMinHotSeconds;
    // Holds its own share of the probe and touches no member, so it can run on the executor after
    // the detector is gone. With the count at 0 the desktop is left out (0 + 5 < 10); at 5 it is
    // wanted (5 + 5 ≥ 10).
    auto look = [probe = services_.probe, wantDesktop] {
        Observation seen;
        seen.inputInUse = probe->inputInUseElsewhere();
        if (seen.inputInUse && wantDesktop) seen.desktop = probe->desktop();
        return seen;
    };
    probing_->running = true;
    if (services_.probeInline) {
        Observation seen;
        try {
            seen = look();
        } catch (...) {
        }
        decide(seen);
        return;
    }
    // Nothing held before: a probe that finds nothing held again has
    // nothing to decide.
    const bool quiet = hotSeconds_ == 0;
    vd::exec::Executor::shared().post([self = QPointer(this), look = std::move(look), probing = probing_, quiet] {
        // A probe that failed found nothing in use.
        Observation seen;
        try {
            vd::exec::CancelScope scope(probing->cancel);
            seen = look();
        } catch (...) {
        }
        // With a count above zero, a free microphone must still reach decide(), which resets the
        // count and puts the beat back to quiet.
        if (quiet && !seen.inputInUse) {
            ++probing->decided;
            probing->running = false;
            return;
        }
        postToUi([self, probing, seen] {
            if (self) {
                self->decide(seen);
            } else {
                probing->running = false;
            }
        });
    });
}

// The phase depends on the count and the prompt, so updateBeat() comes after both have been
// settled, including what the handler may have changed.
void DesktopMeetingDetector::decide(const Observation& seen) {
    probing_->running = false;
    ++probing_->decided;
    decideCounts(seen);
    updateBeat();
}

void DesktopMeetingDetector::decideCounts(const Observation& seen) {
    // The owner may have dismissed, prompted or switched off meanwhile.
    if (!armed()) return;
    if (dictating_ || !seen.inputInUse) {
        hotSeconds_ = 0;
        return;
    }
    hotSeconds_ += kPollSeconds;
    // The first poll in use makes 5 and stops here; the second makes 10 and goes on. If no program
    // matches, the count keeps growing and the following polls look at the desktop again.
    if (hotSeconds_ < kMinHotSeconds || !seen.desktop) return;
    const auto app = meetingApp(seen.desktop->apps, seen.desktop->titles);
    if (!app) return;
    // Set before the handler runs, so a handler that calls dismiss() or setPrompted() has the last
    // word.
    prompted_ = true;
    if (onDetected_) onDetected_(Detected{*app, friendlyName(*app)});
}

// Two passes over APPS let a meeting program win over a browser listed before it: {"Firefox",
// "Slack"} gives "Slack" whatever the titles say.
std::optional<std::string> DesktopMeetingDetector::meetingApp(const std::vector<std::string>& apps,
                                                              const std::vector<std::string>& titles) {
    for (const auto& app : apps) {
        if (beginsWithAny(unicode::lowercased(app), kMeetingPrograms)) return app;
    }
    std::vector<std::string> lowTitles;
    lowTitles.reserve(titles.size());
    for (const auto& title : titles) lowTitles.push_back(unicode::lowercased(title));
    const bool webMeeting = std::any_of(lowTitles.begin(), lowTitles.end(), [](const std::string& title) {
        return std::any_of(kWebMeetingTitles.begin(), kWebMeetingTitles.end(),
                           [&](std::string_view fragment) { return title.find(fragment) != std::string::npos; });
    });
    if (!webMeeting) return std::nullopt;
    // Titles are not tied to programs, so this is the first browser listed, not necessarily the
    // one showing the meeting.
    for (const auto& app : apps) {
        if (beginsWithAny(unicode::lowercased(app), kBrowsers)) return app;
    }
    return std::nullopt;
}

std::string DesktopMeetingDetector::friendlyName(const std::string& app) {
    const std::string low = unicode::lowercased(app);
    for (const auto& row : kFriendlyNames) {
        if (low.starts_with(row.prefix)) return std::string(row.name);
    }
    return app;
}

}  // namespace vd::app
