#pragma once

// The command line: the developer flags tested in a fixed order, their
// operands, and the dispatch to the mode runners of the rooms that own
// them.

#include <functional>
#include <string>
#include <vector>

#include "app/core/VellumoxPayloads.hpp"

namespace vd::app {

// The command-line modes the rooms own (self-test and microphone
// diagnostics: app/dictation; benchmarks and long-form test: the dictation
// pipeline; refinalize and export: the meeting rooms). Each runner does its
// mode's work, prints its results and returns the exit status the process
// ends with. A runner that needs an event loop runs one itself.
struct ModeRunners {
    std::function<int()> selfTest;
    std::function<int(const std::string& directory)> benchMeetings;
    std::function<int(const std::vector<std::string>& ids)> refinalize;
    std::function<int(const std::string& id, const std::string& folder)> exportMeeting;
    std::function<int()> bench;
    std::function<int()> micTestCleanup;
    std::function<int()> micTestAggregate;
    std::function<int()> micTest;
    std::function<int(const std::string& path)> longform;
};

struct ModeChoice {
    enum class Kind {
        selfTest,
        benchMeetings,
        refinalize,
        exportMeeting,
        bench,
        micTestCleanup,
        micTestAggregate,
        micTest,
        longform,
        todoHudPreview,
        // "--dictation-toggle [action]": a tap of the dictation key (or the
        // action key) for the running instance.
        dictationToggle,
        // "--help" (or "-h") and "--version": print and end, no window.
        help,
        version,
        launch,
    };
    Kind kind = Kind::launch;
    std::vector<std::string> operands;
    bool edit = false;    // todoHudPreview: open the edit form at once
    bool action = false;  // dictationToggle: the action key's tap
    // Why the command line cannot run as given (empty when it can): an
    // argument the chosen mode does not take, its flag given twice, or,
    // with no mode, an option neither the program nor Qt takes. A typo such
    // as "--quik" would otherwise run the long default silently, and
    // "--exprot-meeting" would open the whole application.
    std::string misuse;
};

// ARGS is the full argument list, the program path first. Flags match whole
// arguments, anywhere; the first flag in table order whose operands are
// present decides. Beside a command-line mode every other argument must be
// a flag of the table (the one that decides wins), an operand of one, or a
// switch of the chosen mode (the preview also takes Qt's options); anything
// else is a misuse. Without a mode, an argument that looks like an option
// must be a flag of the table or one of Qt's options (with its value);
// plain words are left to the application.
ModeChoice chooseMode(const std::vector<std::string>& args);

const char* modeFlag(ModeChoice::Kind kind);

// Tells MISUSE on standard error, pointing to the help; returns the exit
// status for it (2).
int refuseMisuse(const std::string& misuse);

// Runs a command-line mode (every kind but todoHudPreview and launch) and
// returns the process's exit status; a misuse is told on standard error
// with status 2 and runs nothing.
int runCommandLineMode(const ModeChoice& choice, const ModeRunners& runners);

// What "--help" prints.
std::string usageText();

// Whether the desktop windows can open: a display server is named, or Qt is
// told to use a platform that needs none (offscreen, a VNC or frame-buffer
// one), by QT_QPA_PLATFORM or a "-platform" among ARGS (the full argument
// list). Without either Qt aborts the process, so the start says so first.
bool displayAvailable(const std::vector<std::string>& args);
inline constexpr const char* noDisplayMessage = "vellumox-dadez: no display (set DISPLAY or WAYLAND_DISPLAY)";

// The sample to-do of the confirm-card preview, and its one-line rendering
// after "confirmed: ".
TodoDraft sampleTodo();
std::string describeTodo(const TodoDraft& draft);

}  // namespace vd::app
