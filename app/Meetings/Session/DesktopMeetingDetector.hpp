#pragma once

// Notices a call in another program and asks its owner to offer a
// recording. Every five seconds it asks whether another program records
// from an input device; after two such polls in a row (ten seconds) while
// the user is not dictating, it looks for a known meeting program, or a
// browser while some window's title names a web meeting. It reports once,
// then stays silent until dismissed (with a quiet period) or until the
// program's own recording is over. UI thread only; the probes, which talk
// to the sound server and the X server and may block, run off it.

#include <QObject>
#include <QTimer>
#include <chrono>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Meetings/Session/SessionInterfaces.hpp"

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

    void start(std::function<void(const Detected&)> handler) override;
    void dismiss(double quietMinutes) override;
    void setEnabled(bool enabled) override { enabled_ = enabled; }
    void setDictating(bool dictating) override { dictating_ = dictating; }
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

    Services services_;
    std::function<void(const Detected&)> onDetected_;
    QTimer timer_;
    bool enabled_ = true;
    bool dictating_ = false;
    int hotSeconds_ = 0;
    bool prompted_ = false;
    std::optional<Clock::time_point> quietUntil_;
    // Shared with the probe under way: a poll that finds the microphone free,
    // as it was, is settled off the UI thread and does not wake it.
    struct Probing {
        std::atomic<bool> running{false};
        std::atomic<int> decided{0};
    };
    std::shared_ptr<Probing> probing_ = std::make_shared<Probing>();
};

}  // namespace vd::app
