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
#include "platform/exec/Executor.hpp"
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
// libpulse then waits for it without end. So one ask at a time is on the
// server, made on a worker of the shared executor, and its caller waits for
// it at most kSoundServerAnswerTime. While an ask is overdue, every other
// caller fails at once instead of queueing behind it: only that one worker
// waits on a stuck server, and the executor's other work goes on.
constexpr auto kSoundServerAnswerTime = Permissions::soundServerAnswerTime;
// The wait for a server that has already not answered.
constexpr auto kSilentServerAnswerTime = std::chrono::milliseconds(100);

struct SoundLine {
    std::mutex lock;
    std::condition_variable done;
    // An ask is on the server, since `since`.
    bool busy = false;
    std::chrono::steady_clock::time_point since;
    // Touched only by the ask in flight.
    std::unique_ptr<vd::audio::PulseClient> client;
    std::string server;
    // An ask gave up on the server, which has not answered since.
    bool silent = false;
};

// Never destroyed: an ask held by a stuck server may outlive main().
SoundLine& soundLine() {
    static SoundLine* line = new SoundLine;
    return *line;
}

// On the ask's worker: connects when needed and asks once, once more on a
// connection that broke meanwhile.
// HEARD says whether the server (or its absence) answered: false only when
// the ask ended without word from it (libpulse gives up on a stopped
// server after half a minute).
template <typename Answer>
std::optional<Answer> askOnTheLine(SoundLine& line, const std::function<Answer(vd::audio::PulseClient&)>& ask,
                                   bool& heard) {
    heard = false;
    if (line.client && line.server != variable("PULSE_SERVER")) line.client.reset();
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            if (!line.client) {
                line.server = variable("PULSE_SERVER");
                line.client = std::make_unique<vd::audio::PulseClient>();
            }
            std::optional<Answer> answer = ask(*line.client);
            heard = true;
            return answer;
        } catch (const vd::audio::AudioError& e) {
            line.client.reset();
            // No server at all: asking again at once finds none either.
            if (e.code() == vd::audio::AudioError::Code::noServer && !e.serverTimedOut()) {
                heard = true;
                break;
            }
        } catch (...) {
            line.client.reset();
            break;
        }
    }
    return std::nullopt;
}

// With LINE's lock held: the server is taken for silent until it answers.
void markSilent(SoundLine& line) {
    if (line.silent) return;
    line.silent = true;
    Log::line("permissions: the sound server did not answer within " + std::to_string(kSoundServerAnswerTime.count()) +
              " ms; the microphone and meeting audio read as unavailable until it does");
}

template <typename Answer>
Answer askOnLine(Answer none, std::function<Answer(vd::audio::PulseClient&)> ask) {
    using Clock = std::chrono::steady_clock;
    SoundLine& line = soundLine();
    std::unique_lock guard(line.lock);
    // Another ask is on the server: it is usually answered within
    // milliseconds; one overdue means the server does not answer.
    if (line.busy && !line.done.wait_until(guard, line.since + (line.silent ? kSilentServerAnswerTime
                                                                             : kSoundServerAnswerTime),
                                           [&] { return !line.busy; })) {
        // Its own caller says so too, at the same moment; whichever is first.
        markSilent(line);
        return none;
    }
    struct Pending {
        bool finished = false;
        std::optional<Answer> answer;
    };
    auto pending = std::make_shared<Pending>();
    line.busy = true;
    line.since = Clock::now();
    const std::function<void()> run = [&line, pending, ask = std::move(ask)] {
        bool heard = false;
        std::optional<Answer> answer = askOnTheLine<Answer>(line, ask, heard);
        {
            std::lock_guard done(line.lock);
            // Only word from the server (or of its absence) ends its silence.
            if (heard && line.silent) {
                line.silent = false;
                Log::line("permissions: the sound server answers again");
            }
            pending->answer = std::move(answer);
            pending->finished = true;
            line.busy = false;
        }
        line.done.notify_all();
    };
    // Queued behind busy workers (a final pass, a model's load) the ask would
    // seem unanswered, and the server would be taken for silent: with no
    // worker free it is asked here, as libpulse bounds it.
    if (!vd::exec::Executor::shared().postIfFree(run)) {
        guard.unlock();
        run();
        guard.lock();
    }
    // A server already known to be silent gets a short wait: a caller on the
    // UI thread (the meeting-audio panel polls every second) must not lose
    // a second and a half each time libpulse gives up and asks start again.
    const auto limit = line.silent ? kSilentServerAnswerTime : kSoundServerAnswerTime;
    if (!line.done.wait_until(guard, line.since + limit, [&] { return pending->finished; })) {
        markSilent(line);
        return none;
    }
    return pending->answer.value_or(none);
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
    static std::mutex lock;
    static std::string answered;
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
