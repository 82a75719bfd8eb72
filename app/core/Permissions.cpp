#include "app/core/Permissions.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/core/MicDevices.hpp"
#include "platform/x11/X11Capabilities.hpp"
#include "app/core/Log.hpp"
#include "app/core/UiDispatch.hpp"
#include "platform/audio/Audio.hpp"
#include "platform/input/Desktop.hpp"

namespace vd::app {
namespace {

bool flagSet(Permissions::Kind kind) { return QSettings().value(Permissions::requestedKey(kind), false).toBool(); }

void setFlag(Permissions::Kind kind) {
    QSettings settings;
    settings.setValue(Permissions::requestedKey(kind), true);
    settings.sync();
}

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The sound probes ask over one connection kept for them: the checklist
// polls every two seconds, and a connection (with its thread) per question
// would be made and dropped each time. A server that went away (or another
// one named by PULSE_SERVER) is connected to afresh.
//
// A server can also stop answering without going away (stopped, or stuck):
// libpulse then waits for it half a minute per question. So one ask at a
// time is on the server, its caller waits for it at most
// kSoundServerAnswerTime, and every other caller meanwhile waits no longer
// than that ask does. The ask runs on its caller's thread, waiting on the
// connection's own loop with that bound; what it gave up on (the connection
// still being made, a request unanswered) stays on the server for the next
// ask to wait on, so a stuck server holds one connection however often it
// is asked, and its first answer once it goes on ends the silence.
constexpr auto kSoundServerAnswerTime = Permissions::soundServerAnswerTime;
// The wait for a server that has already not answered.
constexpr auto kSilentServerAnswerTime = std::chrono::milliseconds(100);

struct SoundLine {
    std::mutex lock;
    std::condition_variable done;
    // An ask is on the server, until `until` at the latest.
    bool busy = false;
    std::chrono::steady_clock::time_point until;
    // Touched only by the ask in flight.
    std::unique_ptr<vd::audio::PulseClient> client;
    std::string server;
    // An ask gave up on the server, which has not answered since.
    bool silent = false;
};

// Never destroyed: the probes may still be asked while main() returns.
SoundLine& soundLine() {
    static SoundLine* line = new SoundLine;
    return *line;
}

// With LINE's lock held: the server is taken for silent until it answers.
void markSilent(SoundLine& line) {
    if (line.silent) return;
    line.silent = true;
    Log::line("permissions: the sound server did not answer within " + std::to_string(kSoundServerAnswerTime.count()) +
              " ms; the microphone and meeting audio read as unavailable until it does");
}

// With LINE's lock held: the server answered.
void markHeard(SoundLine& line) {
    if (!line.silent) return;
    line.silent = false;
    Log::line("permissions: the sound server answers again");
}

// How an ask on the line ended.
enum class Heard { answer, absent, gaveUp, failed };

// On the asking thread, as the one ask on the line: connects when needed
// and asks once, once more on a connection that broke meanwhile. A server
// already taken for silent is first given a short wait for what it owes
// the line; once it answers that, the ask gets the whole bound.
template <typename Answer>
std::pair<Heard, std::optional<Answer>> askOnTheLine(SoundLine& line,
                                                     const std::function<Answer(vd::audio::PulseClient&)>& ask,
                                                     std::chrono::steady_clock::time_point began, bool silent) {
    if (line.client && line.server != variable("PULSE_SERVER")) line.client.reset();
    Heard ended = Heard::failed;
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            if (!line.client) {
                line.server = variable("PULSE_SERVER");
                line.client = vd::audio::PulseClient::keptThroughSilence();
            }
            if (silent) {
                line.client->answerBy(began + kSilentServerAnswerTime);
                if (!line.client->caughtUp()) return {Heard::gaveUp, std::nullopt};
                silent = false;
                std::lock_guard guard(line.lock);
                markHeard(line);
                line.until = began + kSoundServerAnswerTime;
                line.done.notify_all();
            }
            line.client->answerBy(began + kSoundServerAnswerTime);
            std::optional<Answer> answer = ask(*line.client);
            return {Heard::answer, std::move(answer)};
        } catch (const vd::audio::AudioError& e) {
            // What the server owes stays on it: the next ask waits on that
            // connection rather than opening another to a server that holds
            // every new one unanswered in its queue.
            if (e.serverTimedOut() && line.client && line.client->usable()) return {Heard::gaveUp, std::nullopt};
            line.client.reset();
            ended = e.serverTimedOut() ? Heard::gaveUp : Heard::failed;
            // No server at all: asking again at once finds none either.
            if (e.code() == vd::audio::AudioError::Code::noServer && !e.serverTimedOut()) return {Heard::absent, {}};
        } catch (...) {
            line.client.reset();
            return {Heard::failed, std::nullopt};
        }
    }
    return {ended, std::nullopt};
}

template <typename Answer>
Answer askOnLine(Answer none, const std::function<Answer(vd::audio::PulseClient&)>& ask) {
    SoundLine& line = soundLine();
    std::unique_lock guard(line.lock);
    // Another ask is on the server: it is usually answered within
    // milliseconds. It is waited for no longer than its own bound, nor
    // past this caller's; one still there at its bound leaves the server
    // taken for silent.
    using Clock = std::chrono::steady_clock;
    const auto ownBound = Clock::now() + kSoundServerAnswerTime;
    while (line.busy) {
        line.done.wait_until(guard, std::min(line.until, ownBound));
        if (!line.busy) break;
        const auto now = Clock::now();
        if (now < std::min(line.until, ownBound)) continue;  // woken early, or that ask's bound moved on
        // Its own caller says so too, at the same moment; whichever is first.
        if (now >= line.until) markSilent(line);
        return none;
    }
    const auto began = Clock::now();
    // A server already known to be silent gets a short wait: a caller on the
    // UI thread (the meeting-audio panel polls every second) must not lose
    // a second and a half to each reading while the server is stopped.
    const bool silent = line.silent;
    line.busy = true;
    line.until = began + (silent ? kSilentServerAnswerTime : kSoundServerAnswerTime);
    guard.unlock();
    auto [heard, answer] = askOnTheLine<Answer>(line, ask, began, silent);
    guard.lock();
    if (heard == Heard::answer || heard == Heard::absent) markHeard(line);
    if (heard == Heard::gaveUp) markSilent(line);
    line.busy = false;
    guard.unlock();
    line.done.notify_all();
    return answer.value_or(none);
}

bool microphoneAvailable() {
    return askOnLine<bool>(false, [](vd::audio::PulseClient& c) { return !MicDevices::inputsOf(c).empty(); });
}

bool systemAudioAvailable() {
    return askOnLine<bool>(false, [](vd::audio::PulseClient& c) { return c.defaultSinkMonitor().has_value(); });
}

struct SettingsProgram {
    const char* program;
    QStringList arguments;
    bool kde;  // KDE's own panel; GNOME's and the sound mixer otherwise
};

// The settings panels that answer for each kind, the running desktop's own
// first (GNOME's control centre, KDE's System Settings), then the sound
// mixer where one fits. Started with arguments, never through a shell.
std::vector<SettingsProgram> settingsPrograms(Permissions::Kind kind) {
    using K = Permissions::Kind;
    std::vector<SettingsProgram> programs;
    switch (kind) {
        case K::microphone:
            programs = {{"gnome-control-center", {"sound"}, false},
                        {"systemsettings", {"kcm_pulseaudio"}, true},
                        {"pavucontrol", {"--tab=4"}, false}};
            break;
        case K::systemAudio:
            programs = {{"gnome-control-center", {"sound"}, false},
                        {"systemsettings", {"kcm_pulseaudio"}, true},
                        {"pavucontrol", {"--tab=3"}, false}};
            break;
        case K::accessibility:
            programs = {{"gnome-control-center", {"universal-access"}, false},
                        {"systemsettings", {"kcm_access"}, true}};
            break;
        case K::inputMonitoring:
            programs = {{"gnome-control-center", {"keyboard"}, false}, {"systemsettings", {"kcm_keys"}, true}};
            break;
    }
    const bool onKde = QString::fromStdString(variable("XDG_CURRENT_DESKTOP")).contains("KDE", Qt::CaseInsensitive);
    std::stable_partition(programs.begin(), programs.end(),
                          [onKde](const SettingsProgram& p) { return p.kde == onKde; });
    return programs;
}

// What the log calls the settings of each kind.
const char* settingsTopic(Permissions::Kind kind) {
    using K = Permissions::Kind;
    switch (kind) {
        case K::microphone: return "the microphone (sound input)";
        case K::systemAudio: return "system audio (sound output)";
        case K::accessibility: return "pasting (accessibility)";
        case K::inputMonitoring: return "the keyboard (shortcuts)";
    }
    return "";
}

}  // namespace

const char* Permissions::rawValue(Kind kind) {
    switch (kind) {
        case Kind::microphone: return "microphone";
        case Kind::accessibility: return "accessibility";
        case Kind::inputMonitoring: return "inputMonitoring";
        case Kind::systemAudio: return "systemAudio";
    }
    return "";
}

std::optional<Permissions::Kind> Permissions::fromRawValue(std::string_view raw) {
    for (Kind k : allKinds) {
        if (raw == rawValue(k)) return k;
    }
    return std::nullopt;
}

const char* Permissions::settingsAnchor(Kind kind) {
    switch (kind) {
        case Kind::microphone: return "Privacy_Microphone";
        case Kind::accessibility: return "Privacy_Accessibility";
        case Kind::inputMonitoring: return "Privacy_ListenEvent";
        case Kind::systemAudio: return "Privacy_ScreenCapture";
    }
    return "";
}

QString Permissions::requestedKey(Kind kind) {
    return QStringLiteral("permissionRequested.") + QLatin1String(rawValue(kind));
}

bool Permissions::isGranted(Kind kind) {
    switch (kind) {
        case Kind::microphone: return microphoneAvailable();
        // Pasting and the key belong to the session's input backend (X11,
        // the desktop portals, a wlroots compositor or GNOME).
        case Kind::accessibility: return vd::input::desktop().text().ready;
        case Kind::inputMonitoring: return vd::input::desktop().keys().ready;
        case Kind::systemAudio: return systemAudioAvailable();
    }
    return false;
}

bool Permissions::needsSettings(Kind kind) {
    switch (kind) {
        case Kind::microphone:
        case Kind::inputMonitoring: return !isGranted(kind);
        case Kind::accessibility:
        case Kind::systemAudio: return flagSet(kind);
    }
    return false;
}

Permissions::RequestOutcome Permissions::request(Kind kind, const std::function<void()>& showSystemAudioHelp) {
    auto settings = [kind] {
        return openSettings(kind) ? RequestOutcome::settingsOpened : RequestOutcome::noSettingsProgram;
    };
    if (kind == Kind::systemAudio) {
        if (isGranted(kind)) return RequestOutcome::asked;
        setFlag(kind);
        // Nothing can be granted from here: asking again is the re-probe.
        if (isGranted(kind)) return RequestOutcome::asked;
        if (showSystemAudioHelp) showSystemAudioHelp();
        return settings();
    }
    if (needsSettings(kind)) return settings();
    // The desktop has no prompt for these; the request only remembers that
    // the user was asked, so the next one goes to the settings.
    setFlag(kind);
    return RequestOutcome::asked;
}

QString Permissions::noSettingsHelp(Kind kind) {
    switch (kind) {
        case Kind::microphone:
            return QStringLiteral(
                "No sound settings program was found (GNOME Settings, KDE System Settings or pavucontrol). Check "
                "that a microphone is connected and not muted in your desktop's sound settings, or install "
                "pavucontrol to pick one, then return here.");
        case Kind::systemAudio:
            return QStringLiteral(
                "No sound settings program is installed. Install pavucontrol (or your desktop's sound settings) "
                "and choose an output device that has a monitor, then return here.");
        case Kind::accessibility:
        case Kind::inputMonitoring: {
            auto& desktop = vd::input::desktop();
            const auto ready = kind == Kind::accessibility ? desktop.text() : desktop.keys();
            if (desktop.kind() != vd::input::BackendKind::x11 && !ready.problem.empty()) {
                return QString::fromStdString(ready.problem);
            }
            return kind == Kind::accessibility
                       ? QStringLiteral(
                             "No settings program for this is installed. Pasting needs an X11 (Xorg) "
                             "session whose X server offers the XTEST extension; sign in to one, then "
                             "return here.")
                       : QStringLiteral(
                             "No settings program for this is installed. The dictation key needs an X11 "
                             "(Xorg) session whose X server offers XInput 2; sign in to one, then return "
                             "here.");
        }
    }
    return {};
}

bool Permissions::openSettings(Kind kind) {
    for (const auto& candidate : settingsPrograms(kind)) {
        const QString path = QStandardPaths::findExecutable(QLatin1String(candidate.program));
        if (path.isEmpty()) continue;
        if (QProcess::startDetached(path, candidate.arguments)) {
            Log::line(std::string("permissions: opened ") + candidate.program + " " +
                      candidate.arguments.join(' ').toStdString() + " for " + settingsTopic(kind));
            return true;
        }
        Log::line(std::string("permissions: ") + candidate.program + " did not start");
    }
    Log::line(std::string("permissions: no settings program for ") + settingsTopic(kind) + " is installed");
    return false;
}

bool Permissions::soundServerSilent() {
    SoundLine& line = soundLine();
    std::lock_guard guard(line.lock);
    return line.silent;
}

bool Permissions::askSoundServer(std::function<void(vd::audio::PulseClient&)> ask) {
    return askOnLine<bool>(false, [ask = std::move(ask)](vd::audio::PulseClient& client) {
        ask(client);
        return true;
    });
}

bool Permissions::screenCaptureAvailable() {
    // A display that has answered is known for good (the checklist's poll
    // asks every two seconds); one that has not is asked again.
    // Never destroyed: work still running on the executor reads it as the program quits.
    static auto& lock = *new std::mutex;
    static auto& answered = *new std::string;
    const std::string display = variable("DISPLAY");
    std::lock_guard guard(lock);
    if (!display.empty() && display == answered) return true;
    if (!x11::probeX11().display) return false;
    answered = display;
    return true;
}

QString Permissions::appName() {
    if (QCoreApplication::instance()) {
        const QString name = QCoreApplication::instance()->property("applicationDisplayName").toString();
        if (!name.isEmpty()) return name;
    }
    return QStringLiteral("Vellumox Dadez");
}

Relaunch::Result Relaunch::now(const std::function<bool()>& isRecording) {
    return launch(QCoreApplication::applicationFilePath(), {}, isRecording);
}

Relaunch::Result Relaunch::launch(const QString& program, const QStringList& arguments,
                                  const std::function<bool()>& isRecording) {
    if (isRecording && isRecording()) {
        Log::line("relaunch: not while a recording is running");
        return Result::refusedWhileRecording;
    }
    qint64 pid = 0;
    if (program.isEmpty() || !QProcess::startDetached(program, arguments, QString(), &pid)) {
        Log::line("relaunch: could not start a new instance of " + program.toStdString());
        return Result::failed;
    }
    Log::line("relaunch: new instance started (pid " + std::to_string(pid) + "); quitting");
    postToUi([] { QCoreApplication::quit(); });
    return Result::started;
}

}  // namespace vd::app
