#pragma once

// The four capabilities the program needs from the desktop, how each is
// tested, asked for and where its settings live. On this desktop they are
// probes rather than grants:
//   microphone       a sound-server input device exists;
//   accessibility    the X server offers XTEST (pasting);
//   inputMonitoring  the X server offers XInput 2 (the hot key everywhere);
//   systemAudio      the default output device has a monitor (call audio).
// Nothing here stores the current state: the app-wide model keeps flags and
// re-reads them with isGranted(). Runs on the main thread.

#include <QString>
#include <QStringList>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

namespace vd::audio {
class PulseClient;
}

namespace vd::app {

class Permissions {
public:
    Permissions() = delete;

    enum class Kind { microphone, accessibility, inputMonitoring, systemAudio };
    static constexpr std::array<Kind, 4> allKinds{Kind::microphone, Kind::accessibility, Kind::inputMonitoring,
                                                  Kind::systemAudio};

    // "microphone", "accessibility", "inputMonitoring", "systemAudio".
    static const char* rawValue(Kind kind);
    static std::optional<Kind> fromRawValue(std::string_view raw);
    // "Privacy_Microphone", "Privacy_Accessibility", "Privacy_ListenEvent",
    // "Privacy_ScreenCapture".
    static const char* settingsAnchor(Kind kind);

    // The live test of each kind.
    static bool isGranted(Kind kind);
    // Whether asking is pointless and the settings must be opened instead:
    // for the microphone and input monitoring, when the probe fails (there
    // is nothing to ask for); for accessibility and system audio, once the
    // kind has been asked for before.
    static bool needsSettings(Kind kind);

    // What a request did: asked (or found nothing to do), opened the
    // desktop's settings, or wanted the settings but no program for them is
    // installed (then show noSettingsHelp()).
    enum class RequestOutcome { asked, settingsOpened, noSettingsProgram };

    // Asks for the kind, or opens its settings (see needsSettings). For
    // system audio that is still missing after asking, also shows the
    // meeting-audio help panel. Callers refresh their flags afterwards.
    // SHOW_SYSTEM_AUDIO_HELP runs when system audio stays unavailable after
    // asking (a view shows its walk-through then).
    static RequestOutcome request(Kind kind, const std::function<void()>& showSystemAudioHelp = {});

    // Opens the desktop's settings page for the kind where such a program is
    // installed (the running desktop's own first: GNOME's control centre or
    // KDE's System Settings, then pavucontrol for sound), started with its
    // arguments and no shell; false (and a log line) when none is.
    static bool openSettings(Kind kind);
    // What to do instead when no settings program is installed.
    static QString noSettingsHelp(Kind kind);

    // Whether the sound server has stopped answering: the last reading of
    // the microphone or meeting audio gave up waiting for it, and it has not
    // answered since. Those kinds then read as missing. Never waits.
    static bool soundServerSilent();
    // The longest a caller waits for the sound server's answer.
    static constexpr std::chrono::milliseconds soundServerAnswerTime{1500};

    // Runs ASK on the calling thread over the one connection the sound
    // probes share, bounded as they are: one ask at a time is on the
    // server, and the caller waits a second and a half at most for the one
    // before it and as long for its own (a tenth of a second for its own
    // once the server is known silent, until it answers what it owes).
    // True once ASK has run to its end; false when the server is absent,
    // ASK threw, or the server did not answer in time (soundServerSilent()
    // then says so). ASK may run again on a connection that broke; it never
    // runs once this has returned.
    static bool askSoundServer(std::function<void(vd::audio::PulseClient&)> ask);

    // Whether an X11 display can be opened (screen capture).
    static bool screenCaptureAvailable();

    // The application's display name, "Vellumox Dadez" when it has none.
    static QString appName();

    // The user-defaults key set on the first request of a kind.
    static QString requestedKey(Kind kind);
};

// Starts a new instance of the program and then quits this one.
class Relaunch {
public:
    Relaunch() = delete;

    enum class Result { started, refusedWhileRecording, failed };

    // Relaunches the running program. Main thread.
    static Result now(const std::function<bool()>& isRecording = {});
    // Starts PROGRAM with ARGUMENTS as the new instance; only once it has
    // started is this instance asked to quit. Refuses while IS_RECORDING
    // says a recording runs.
    static Result launch(const QString& program, const QStringList& arguments,
                         const std::function<bool()>& isRecording = {});
};

}  // namespace vd::app
