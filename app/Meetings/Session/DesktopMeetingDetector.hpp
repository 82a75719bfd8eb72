#pragma once

// Notices a call in another program and asks its owner to offer a
// recording. Every five seconds it asks whether another program records
// from an input device; after two such polls in a row (ten seconds) while
// the user is not dictating, it looks for a known meeting program, or a
// browser while some window's title names a web meeting. It reports once,
// then stays silent until dismissed (with a quiet period) or until the
// program's own recording is over. UI thread only; the probes, which talk
// to the sound server and the X server and may block, run off it, and so
// does the five-second beat while no other program holds a microphone: an
// idle program's UI thread is not woken for it.

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Meetings/Session/SessionInterfaces.hpp"
#include "platform/exec/Beat.hpp"
#include "platform/exec/CancelToken.hpp"

namespace vd::app {

// What the detector asks of the desktop. Called off the UI thread, one call
// at a time.
class MeetingDetectorProbe {
public:
    struct Desktop {
        std::vector<std::string> apps;    // running programs' names, in the desktop's order
        std::vector<std::string> titles;  // titles of the windows shown now
    };
    virtual ~MeetingDetectorProbe() = default;
    // Whether another program records from an input device (a monitor of
    // what is played does not count). False when it cannot tell.
    virtual bool inputInUseElsewhere() = 0;
    virtual Desktop desktop() = 0;
};

class DesktopMeetingDetector : public QObject, public MeetingDetector {
    Q_OBJECT
public:
    using Clock = std::chrono::system_clock;
    static constexpr int kPollSeconds = 5;
    static constexpr int kMinHotSeconds = 10;

    struct Services {
        std::shared_ptr<MeetingDetectorProbe> probe;
        std::function<Clock::time_point()> now = [] { return Clock::now(); };
        std::chrono::milliseconds pollInterval{kPollSeconds * 1000};
        // Probes on the UI thread and decides at once (for tests of the
        // rules); otherwise each probe runs off it and the decision follows.
        bool probeInline = false;
    };

    explicit DesktopMeetingDetector(Services services, QObject* parent = nullptr);

    ~DesktopMeetingDetector() override;

    void start(std::function<void(const Detected&)> handler) override;
    void dismiss(double quietMinutes) override;
    void setEnabled(bool enabled) override;
    void setDictating(bool dictating) override;
    void setPrompted(bool prompted) override;

    // One poll, as the timer makes it. A poll whose probe still runs makes
    // the next one wait for it.
    void poll();
    int hotSeconds() const { return hotSeconds_; }
    bool prompted() const { return prompted_; }
    // Polls whose decision has been made.
    int pollsDecided() const { return probing_->decided.load(); }

    // The program APPS names a meeting program, or a browser while one of
    // TITLES names a web meeting; the first in APPS' order, meeting programs
    // before browsers. The name comes back as given.
    static std::optional<std::string> meetingApp(const std::vector<std::string>& apps,
                                                 const std::vector<std::string>& titles);
    // The short name shown to the user for a program's name.
    static std::string friendlyName(const std::string& app);

private:
    struct Observation {
        bool inputInUse = false;
        std::optional<MeetingDetectorProbe::Desktop> desktop;  // looked at only once the count is reached
    };
    // Whether a poll may count now (on, not prompted, not quiet).
    bool armed() const;
    void decide(const Observation& seen);
    void decideCounts(const Observation& seen);
    // Tells the off-thread beat what the UI thread's state asks of it.
    void updateBeat();
    struct Probing;
    // One beat on the executor: probes while nothing is held, wakes the UI
    // thread only for what it must decide.
    static void beat(const std::shared_ptr<Probing>& probing);

    Services services_;
    std::function<void(const Detected&)> onDetected_;
    QTimer timer_;
    bool enabled_ = true;
    bool dictating_ = false;
    int hotSeconds_ = 0;
    bool prompted_ = false;
    std::optional<Clock::time_point> quietUntil_;
    // Shared with the probe under way and the beat: a poll that finds the
    // microphone free, as it was, is settled off the UI thread and does not
    // wake it.
    struct Probing {
        enum Phase { off, quiet, hot };
        std::atomic<bool> running{false};
        std::atomic<int> decided{0};
        // What the beat does: nothing (off), probe (quiet: armed, nothing
        // held), or ask the UI thread to poll (hot).
        std::atomic<int> phase{off};
        // When a dismissal's quiet period ends (nanoseconds of the system
        // clock; 0: none): the beat then asks the UI thread to look again.
        std::atomic<std::int64_t> quietUntilNs{0};
        std::shared_ptr<MeetingDetectorProbe> probe;
        QPointer<DesktopMeetingDetector> owner;
        // Cancelled when the detector goes: a probe under way (waiting for
        // a silent sound server) ends at once rather than hold the quit.
        vd::exec::CancelToken cancel;
    };
    std::shared_ptr<Probing> probing_ = std::make_shared<Probing>();
    vd::exec::Beat beat_;
};

}  // namespace vd::app
