#include "app/shell/Modes.hpp"

#include "app/shell/ToggleClient.hpp"

#include <cstdlib>

#include <algorithm>
#include <cstdio>
#include <iostream>

namespace vd::app {

const char* modeFlag(ModeChoice::Kind kind) {
    switch (kind) {
        case ModeChoice::Kind::selfTest: return "--self-test";
        case ModeChoice::Kind::benchMeetings: return "--bench-meetings";
        case ModeChoice::Kind::refinalize: return "--refinalize";
        case ModeChoice::Kind::exportMeeting: return "--export-meeting";
        case ModeChoice::Kind::bench: return "--bench";
        case ModeChoice::Kind::micTestCleanup: return "--mic-test-cleanup";
        case ModeChoice::Kind::micTestAggregate: return "--mic-test-aggregate";
        case ModeChoice::Kind::micTest: return "--mic-test";
        case ModeChoice::Kind::longform: return "--longform";
        case ModeChoice::Kind::todoHudPreview: return "--todo-hud-preview";
        case ModeChoice::Kind::dictationToggle: return "--dictation-toggle";
        case ModeChoice::Kind::help: return "--help";
        case ModeChoice::Kind::version: return "--version";
        case ModeChoice::Kind::launch: return "";
    }
    return "";
}

namespace {

// The flags of the table, in the order they are tested, with their operand
// counts (-1: every following argument).
struct FlagRow {
    ModeChoice::Kind kind;
    int operands;
};
constexpr FlagRow kTable[] = {
    {ModeChoice::Kind::selfTest, 0},         {ModeChoice::Kind::benchMeetings, 1},
    {ModeChoice::Kind::refinalize, -1},      {ModeChoice::Kind::exportMeeting, 2},
    {ModeChoice::Kind::bench, 0},            {ModeChoice::Kind::micTestCleanup, 0},
    {ModeChoice::Kind::micTestAggregate, 0}, {ModeChoice::Kind::micTest, 0},
    {ModeChoice::Kind::longform, 1},         {ModeChoice::Kind::todoHudPreview, 0},
    {ModeChoice::Kind::dictationToggle, 0},
};

// The switch a mode reads anywhere beside its flag, if it has one.
const char* switchOf(ModeChoice::Kind kind) {
    switch (kind) {
        case ModeChoice::Kind::micTest: return "--speak";
        case ModeChoice::Kind::longform: return "--quick";
        case ModeChoice::Kind::todoHudPreview: return "edit";
        case ModeChoice::Kind::dictationToggle: return "action";
        default: return nullptr;
    }
}

// Names the first argument of ARGS that the mode of CHOICE, chosen at AT,
// does not account for; empty when every one is accounted for.
std::string findMisuse(const std::vector<std::string>& args, const ModeChoice& choice, std::size_t at) {
    const std::string flag = modeFlag(choice.kind);
    std::vector<bool> accounted(args.size(), false);
    accounted[0] = true;  // the program path
    // The chosen flag and its operands, taken from its first occurrence.
    for (std::size_t i = at; i <= at + choice.operands.size(); ++i) accounted[i] = true;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (!accounted[i] && args[i] == flag) return flag + " is given twice; give it once";
    }
    // The other flags of the table stand aside for the one that decides
    // (the first in table order), and take their operands with them.
    for (const auto& [kind, count] : kTable) {
        if (kind == choice.kind) continue;
        const auto it = std::find(args.begin() + 1, args.end(), modeFlag(kind));
        if (it == args.end()) continue;
        const auto i = static_cast<std::size_t>(it - args.begin());
        const std::size_t end =
            count < 0 ? args.size() : std::min(args.size(), i + 1 + static_cast<std::size_t>(count));
        for (std::size_t j = i; j < end; ++j) accounted[j] = true;
    }
    const char* own = switchOf(choice.kind);
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (accounted[i] || (own != nullptr && args[i] == own)) continue;
        return flag + " does not take \"" + args[i] + "\"";
    }
    return {};
}

}  // namespace

ModeChoice chooseMode(const std::vector<std::string>& args) {
    using Kind = ModeChoice::Kind;
    auto find = [&](const char* flag) -> std::ptrdiff_t {
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (args[i] == flag) return static_cast<std::ptrdiff_t>(i);
        }
        return -1;
    };
    // Asking for help or the version never starts anything else.
    if (find("--help") >= 0 || find("-h") >= 0) return {Kind::help, {}, false};
    if (find("--version") >= 0) return {Kind::version, {}, false};
    for (const auto& [kind, count] : kTable) {
        const auto at = find(modeFlag(kind));
        if (at < 0) continue;
        ModeChoice choice;
        choice.kind = kind;
        const auto first = args.begin() + at + 1;
        if (count < 0) {
            choice.operands.assign(first, args.end());
        } else {
            if (args.end() - first < count) continue;  // missing operands: not this mode
            choice.operands.assign(first, first + count);
        }
        if (kind == Kind::todoHudPreview) choice.edit = find("edit") >= 0;
        if (kind == Kind::dictationToggle) choice.action = find("action") >= 0;
        choice.misuse = findMisuse(args, choice, static_cast<std::size_t>(at));
        return choice;
    }
    return {};
}

int runCommandLineMode(const ModeChoice& choice, const ModeRunners& r) {
    using Kind = ModeChoice::Kind;
    const auto& ops = choice.operands;
    if (!choice.misuse.empty()) {
        std::cerr << "vellumox-dadez: " << choice.misuse << " (--help lists the modes)" << std::endl;
        return 2;
    }
    switch (choice.kind) {
        case Kind::selfTest: return r.selfTest();
        case Kind::benchMeetings: return r.benchMeetings(ops[0]);
        case Kind::refinalize: return r.refinalize(ops);
        case Kind::exportMeeting: return r.exportMeeting(ops[0], ops[1]);
        case Kind::bench: return r.bench();
        case Kind::micTestCleanup: return r.micTestCleanup();
        case Kind::micTestAggregate: return r.micTestAggregate();
        case Kind::micTest: return r.micTest();
        case Kind::longform: return r.longform(ops[0]);
        case Kind::help: std::cout << usageText(); return 0;
        case Kind::version: std::cout << "Vellumox Dadez " << VD_APP_VERSION << std::endl; return 0;
        case Kind::dictationToggle:
        {
            const auto outcome = toggle::tap(toggle::defaultFolder(), choice.action);
            if (outcome == toggle::TapOutcome::delivered) return 0;
            std::cerr << "vellumox-dadez: " << toggle::failureText(outcome) << std::endl;
            return 1;
        }
        case Kind::todoHudPreview:
        case Kind::launch: break;
    }
    return 1;
}

std::string usageText() {
    return "Usage: vellumox-dadez [MODE]\n"
           "Without a mode the application starts: its window, tray icon and dictation keys.\n"
           "\n"
           "Modes (each prints its results and exits; an argument a mode does not take stops it\n"
           "with status 2):\n"
           "  --self-test                      check the spoken-command parser on sample sentences\n"
           "  --bench-meetings DIRECTORY       benchmark speaker labelling on the mic_*.wav and\n"
           "                                   system_*.wav pairs in DIRECTORY\n"
           "  --refinalize ID...               run the final pass again on stored meetings\n"
           "  --export-meeting ID FOLDER       export a stored meeting as a video or audio file\n"
           "  --bench                          time the dictation model on a fixed clip with growing\n"
           "                                   vocabulary prompts (fetching the model first if missing)\n"
           "  --mic-test [--speak]             record briefly from every input and print which device\n"
           "                                   each take came from and its level (--speak: 3 s takes,\n"
           "                                   each announced)\n"
           "  --mic-test-aggregate             add a test input over the microphone (the default input),\n"
           "                                   switch the default input to and fro and check the recorder\n"
           "                                   follows\n"
           "  --mic-test-cleanup               make a microphone the default input again in place of a\n"
           "                                   test input left behind, and remove that test input\n"
           "  --longform PATH [--quick]        transcribe a long audio file under several Whisper\n"
           "                                   set-ups, then as dictation does (--quick: three set-ups)\n"
           "  --todo-hud-preview [edit]        show the spoken to-do card with a sample until it closes\n"
           "                                   (edit: its edit form at once)\n"
           "  --dictation-toggle [action]      start or stop a dictation in the running program (what a\n"
           "                                   desktop keyboard shortcut runs; action: a spoken to-do)\n"
           "  --help, -h                       print this help\n"
           "  --version                        print the version\n";
}

bool displayAvailable() {
    auto named = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0';
    };
    if (named("QT_QPA_PLATFORM")) {
        const std::string platform = std::getenv("QT_QPA_PLATFORM");
        if (platform.find("xcb") == std::string::npos && platform.find("wayland") == std::string::npos) return true;
    }
    return named("DISPLAY") || named("WAYLAND_DISPLAY");
}

TodoDraft sampleTodo() {
    TodoDraft d;
    d.title = "Fix the edit section on the to-do in this app";
    d.priority = "high";
    d.dueDate = "2026-07-17T00:00:00";
    d.category = "Vellumox";
    d.reminderDate = "2026-07-17T19:00:00Z";
    return d;
}

std::string describeTodo(const TodoDraft& d) {
    auto opt = [](const std::optional<std::string>& v) { return v ? "\"" + *v + "\"" : std::string("none"); };
    return "title=\"" + d.title + "\" description=" + opt(d.description) + " priority=\"" + d.priority +
           "\" dueDate=" + opt(d.dueDate) + " category=" + opt(d.category) + " reminderDate=" + opt(d.reminderDate);
}

}  // namespace vd::app
