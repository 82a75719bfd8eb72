#pragma once

// The command line: the ten developer flags tested in a fixed order, their
// operands, and the dispatch to the mode runners of the subsystems that own
// them.

#include <string>
#include <vector>

#include "app/shell/Neighbours/Modes.hpp"
#include "app/core/VellumoxPayloads.hpp"

namespace vd::app {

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
        // "--help" (or "-h") and "--version": print and end, no window.
        help,
        version,
        launch,
    };
    Kind kind = Kind::launch;
    std::vector<std::string> operands;
    bool edit = false;  // todoHudPreview: open the edit form at once
};

// ARGS is the full argument list, the program path first. Flags match whole
// arguments, anywhere; the first flag in table order whose operands are
// present decides.
ModeChoice chooseMode(const std::vector<std::string>& args);

const char* modeFlag(ModeChoice::Kind kind);

// Runs a command-line mode (every kind but todoHudPreview and launch) and
// returns the process's exit status. A mode whose runner is not in this
// build says so on standard output and returns 1.
int runCommandLineMode(const ModeChoice& choice, const neighbours::ModeRunners& runners);

// What "--help" prints.
std::string usageText();

// Whether the desktop windows can open: a display server is named, or Qt is
// told to use a platform that needs none (offscreen, a VNC or frame-buffer
// one). Without either Qt aborts the process, so the start says so first.
bool displayAvailable();
inline constexpr const char* noDisplayMessage = "vellumox-dadez: no display (set DISPLAY or WAYLAND_DISPLAY)";

// The sample to-do of the confirm-card preview, and its one-line rendering
// after "confirmed: ".
TodoDraft sampleTodo();
std::string describeTodo(const TodoDraft& draft);

}  // namespace vd::app
