#include "app/shell/Modes.hpp"

#include "app/shell/ToggleClient.hpp"

#include <cstdlib>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string_view>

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

// The options Qt takes out of the arguments itself (the application
// objects and the X11 platform), and whether each takes the next argument
// as its value. A session manager restarts the program with
// "-session <id>"; Qt reads "--name" as "-name".
struct QtOption {
    const char* name;
    bool value;
};
constexpr QtOption kQtOptions[] = {
    {"platform", true},    {"platformpluginpath", true}, {"platformtheme", true}, {"plugin", true},
    {"qwindowgeometry", true}, {"geometry", true},       {"qwindowicon", true},   {"icon", true},
    {"qwindowtitle", true}, {"title", true},             {"session", true},       {"style", true},
    {"stylesheet", true},  {"display", true},            {"name", true},          {"visual", true},
    {"reverse", false},    {"testability", false},       {"widgetcount", false},  {"nograb", false},
    {"dograb", false},
};
// The ones Qt also reads as "-name=value".
constexpr const char* kQtJoinedOptions[] = {"style", "stylesheet", "qmljsdebugger"};

// How many arguments from ARGS[I] on make one Qt option (with its value);
// 0 when ARGS[I] is not one.
std::size_t qtOptionAt(const std::vector<std::string>& args, std::size_t i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') return 0;
    const std::string_view name = std::string_view(arg).substr(arg[1] == '-' ? 2 : 1);
    for (const auto& option : kQtOptions) {
        if (name == option.name) return option.value && i + 1 < args.size() ? 2 : 1;
    }
    for (const char* option : kQtJoinedOptions) {
        const std::string_view prefix(option);
        if (name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix && name[prefix.size()] == '=')
            return 1;
    }
    return 0;
}

// Marks in ACCOUNTED every flag of the table in ARGS but SKIP's, with the
// operands it has: they stand aside for the one that decides (the first
// in table order).
void accountOtherFlags(const std::vector<std::string>& args, std::optional<ModeChoice::Kind> skip,
                       std::vector<bool>& accounted) {
    for (const auto& [kind, count] : kTable) {
        if (kind == skip) continue;
        const auto it = std::find(args.begin() + 1, args.end(), modeFlag(kind));
        if (it == args.end()) continue;
        const auto i = static_cast<std::size_t>(it - args.begin());
        const std::size_t end =
            count < 0 ? args.size() : std::min(args.size(), i + 1 + static_cast<std::size_t>(count));
        for (std::size_t j = i; j < end; ++j) accounted[j] = true;
    }
}

// Marks in ACCOUNTED Qt's own options and their values, and the browser
// engine's switches, which Qt WebEngine takes from after
// "--webEngineArgs" (the notes editor's web view reads them).
void accountQtOptions(const std::vector<std::string>& args, std::vector<bool>& accounted) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--webEngineArgs") {
            std::fill(accounted.begin() + static_cast<std::ptrdiff_t>(i), accounted.end(), true);
            return;
        }
        if (accounted[i]) continue;
        const std::size_t span = qtOptionAt(args, i);
        for (std::size_t j = i; j < i + span; ++j) accounted[j] = true;
        if (span > 0) i += span - 1;
    }
}

// The start without a mode: every argument that looks like an option
// ("-x", "--word") must be one the program or Qt takes, so a mistyped mode
// is told instead of opening the whole application. A flag of the table
// whose operands are missing stands aside as before, and a plain word is
// left to the application.
std::string findUnknownOption(const std::vector<std::string>& args) {
    std::vector<bool> accounted(args.size(), false);
    accounted[0] = true;
    accountOtherFlags(args, std::nullopt, accounted);
    accountQtOptions(args, accounted);
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (accounted[i] || arg.size() < 2 || arg[0] != '-') continue;
        return "unknown option \"" + arg + "\"";
    }
    return {};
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
    accountOtherFlags(args, choice.kind, accounted);
    // The preview's window is Qt's: it takes Qt's options as the
    // application does.
    if (choice.kind == ModeChoice::Kind::todoHudPreview) accountQtOptions(args, accounted);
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
    ModeChoice launch;
    launch.misuse = findUnknownOption(args);
    return launch;
}

int refuseMisuse(const std::string& misuse) {
    std::cerr << "vellumox-dadez: " << misuse << " (--help lists the modes)" << std::endl;
    return 2;
}

int runCommandLineMode(const ModeChoice& choice, const ModeRunners& r) {
    using Kind = ModeChoice::Kind;
    const auto& ops = choice.operands;
    if (!choice.misuse.empty()) return refuseMisuse(choice.misuse);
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

bool displayAvailable(const std::vector<std::string>& args) {
    auto named = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0';
    };
    std::string platform = named("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "";
    // Qt's "-platform" argument wins over the variable; the last one counts.
    for (std::size_t i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "-platform" || args[i] == "--platform") platform = args[i + 1];
    }
    if (!platform.empty() && platform.find("xcb") == std::string::npos &&
        platform.find("wayland") == std::string::npos)
        return true;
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
