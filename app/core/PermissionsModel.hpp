#pragma once

// The four grants the program needs, as the setup views and the main window
// show them. The probe that reads them is a service: the desktop's own
// checks in the program, a fake in tests.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/core/ViewModel.hpp"

namespace vd::app {

// The four grants, read without prompting.
struct PermissionFlags {
    bool accessibility = false;
    bool inputMonitoring = false;
    bool microphone = false;
    bool screenRecording = false;
    // The sound output has a monitor to record a call's audio from.
    bool systemAudio = false;
    // The sound server did not answer the reading: the microphone and
    // meeting audio are unknown rather than missing.
    bool soundServerSilent = false;
    bool operator==(const PermissionFlags&) const = default;
};

// The grants as the desktop reports them now, without prompting; the
// screen-recording flag is the screen-capture check.
PermissionFlags grantedPermissions();

class PermissionsModel : public ViewModel {
    Q_OBJECT
public:
    struct Services {
        // Reads the four grants now; unset: a reading of the desktop session
        // (an X11 session grants input and capture, PulseAudio microphones).
        std::function<PermissionFlags()> probe;
    };

    explicit PermissionsModel(Services services, QObject* parent = nullptr);
    ~PermissionsModel() override;

    const PermissionFlags& flags() const { return flags_; }
    bool accessibility() const { return flags_.accessibility; }
    bool inputMonitoring() const { return flags_.inputMonitoring; }
    bool microphone() const { return flags_.microphone; }
    bool screenRecording() const { return flags_.screenRecording; }
    bool systemAudio() const { return flags_.systemAudio; }
    bool soundServerSilent() const { return flags_.soundServerSilent; }
    // Whether a reading has landed yet; before it every flag reads false
    // without anything having been found missing.
    bool hasRead() const { return hasRead_; }

    // Re-reads the grants off the UI thread (the probe opens connections to
    // the display and the sound server) and applies the reading on it;
    // announces only real changes. Of readings that overtake each other
    // only the last one asked for is applied. THEN, when given, runs on the
    // UI thread once that last reading is in (or failed), so what it reads
    // of the flags is no older than this call.
    void refresh(std::function<void()> then = {});
    // Reads the grants every INTERVAL on the shared executor, beat and probe
    // alike (the probe opens connections to the display and the sound
    // server), until the model goes: only a change reaches the UI thread.
    void startPolling(std::chrono::milliseconds interval);

private:
    struct Poll;
    void apply(const PermissionFlags& flags);
    Services services_;
    PermissionFlags flags_;
    bool hasRead_ = false;
    // The refreshes asked for so far; only the latest one's reading counts.
    std::uint64_t reads_ = 0;
    // What waits for the latest reading.
    std::vector<std::function<void()>> afterRead_;
    std::shared_ptr<Poll> poll_;
};

}  // namespace vd::app
