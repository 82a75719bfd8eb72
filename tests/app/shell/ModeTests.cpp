#include <gtest/gtest.h>
#include <csignal>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <regex>
#include <sstream>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/core/Settings.hpp"
#include "app/dictation/modes/Longform.hpp"
#include "app/dictation/spine/DictationControllerImpl.hpp"
#include "app/recognition/ModelCatalog.hpp"
#include "app/shell/Modes.hpp"
#include "platform/media/WavFile.hpp"
#include "tests/app/recognition/OnDiskModel.hpp"
#include "tests/app/core/CoreTestSupport.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/MediaProbe.hpp"
#include "tests/support/PulseTestServer.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/ToneFiles.hpp"

using vd::app::ModeChoice;
using Kind = ModeChoice::Kind;
namespace fs = std::filesystem;

TEST(ModeDispatch, TableOrderAndOperandsDecide) {
    struct Case {
        std::vector<std::string> args;
        Kind kind;
        std::vector<std::string> operands;
    };
    const std::vector<Case> cases = {
        {{}, Kind::launch, {}},
        {{"--bench", "--self-test"}, Kind::selfTest, {}},
        {{"--bench-meetings"}, Kind::launch, {}},
        {{"--bench-meetings", "/dir"}, Kind::benchMeetings, {"/dir"}},
        {{"--export-meeting", "id"}, Kind::launch, {}},
        {{"--export-meeting", "id", "/out"}, Kind::exportMeeting, {"id", "/out"}},
        {{"--refinalize"}, Kind::refinalize, {}},
        {{"--refinalize", "a", "b", "--bench"}, Kind::refinalize, {"a", "b", "--bench"}},
        {{"--longform", "--bench"}, Kind::bench, {}},
        {{"--longform"}, Kind::launch, {}},
        {{"--longform", "/x.wav"}, Kind::longform, {"/x.wav"}},
        {{"--mic-test-cleanup"}, Kind::micTestCleanup, {}},
        {{"--mic-test-aggregate", "--mic-test"}, Kind::micTestAggregate, {}},
        {{"--MIC-TEST"}, Kind::launch, {}},
        {{"--todo-hud-preview"}, Kind::todoHudPreview, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"/usr/bin/vellumox-dadez"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto choice = vd::app::chooseMode(args);
        EXPECT_EQ(choice.kind, c.kind) << testing::PrintToString(c.args);
        EXPECT_EQ(choice.operands, c.operands) << testing::PrintToString(c.args);
    }
    EXPECT_TRUE(vd::app::chooseMode({"p", "edit", "--todo-hud-preview"}).edit);
    EXPECT_FALSE(vd::app::chooseMode({"p", "--todo-hud-preview"}).edit);
    EXPECT_EQ(vd::app::chooseMode({"p", "--dictation-toggle"}).kind, Kind::dictationToggle);
    EXPECT_FALSE(vd::app::chooseMode({"p", "--dictation-toggle"}).action);
    EXPECT_TRUE(vd::app::chooseMode({"p", "--dictation-toggle", "action"}).action);
    // The program path is never a flag.
    EXPECT_EQ(vd::app::chooseMode({"--self-test"}).kind, Kind::launch);
}

// Beside a mode, every argument is the flag of the table, an operand, or
// the mode's own switch: a typo or a second copy of the flag stops the run
// instead of being dropped without a word.
TEST(ModeDispatch, ArgumentsTheModeDoesNotTakeAreAMisuse) {
    struct Case {
        std::vector<std::string> args;
        std::string misuse;
    };
    const std::vector<Case> cases = {
        {{"--longform", "/x.wav", "--quick"}, ""},
        {{"--mic-test", "--speak"}, ""},
        {{"--dictation-toggle", "action"}, ""},
        {{"--todo-hud-preview", "edit"}, ""},
        // Other flags of the table stand aside, with their operands.
        {{"--bench", "--self-test"}, ""},
        {{"--longform", "--bench"}, ""},
        {{"--self-test", "--bench-meetings", "/dir"}, ""},
        {{"--refinalize", "a", "b", "--bench", "--refinalize"}, ""},
        {{"--longform", "/x.wav", "--quik"}, "--longform does not take \"--quik\""},
        {{"--bench", "--quick"}, "--bench does not take \"--quick\""},
        {{"--mic-test-cleanup", "--speak"}, "--mic-test-cleanup does not take \"--speak\""},
        {{"--export-meeting", "m-1", "/out", "extra"}, "--export-meeting does not take \"extra\""},
        {{"--dictation-toggle", "bogus"}, "--dictation-toggle does not take \"bogus\""},
        {{"--export-meeting", "a", "/x", "--export-meeting", "b", "/y"}, "--export-meeting is given twice; give it once"},
        {{"--self-test", "--self-test"}, "--self-test is given twice; give it once"},
        {{"--todo-hud-preview", "--bogus"}, "--todo-hud-preview does not take \"--bogus\""},
        {{"--todo-hud-preview", "-platform", "offscreen", "edit"}, ""},
        // Without a mode: a mistyped one, or an option of nobody's, opens
        // nothing; Qt's options (a session manager's "-session <id>"
        // among them), a flag short of its operands and plain words still
        // start the application.
        {{"--exprot-meeting", "m1", "/out"}, "unknown option \"--exprot-meeting\""},
        {{"-x"}, "unknown option \"-x\""},
        {{"--"}, "unknown option \"--\""},
        {{"--quick"}, "unknown option \"--quick\""},
        {{"-platformx", "offscreen"}, "unknown option \"-platformx\""},
        {{"-session", "10d3f_1", "--selftest"}, "unknown option \"--selftest\""},
        {{"-platform", "offscreen", "-session", "10d3f_1", "-reverse", "-style=Fusion"}, ""},
        {{"--platform", "xcb", "-display", ":1", "-name", "vd", "-qwindowgeometry", "800x600"}, ""},
        {{"-stylesheet", "a.qss", "--qwindowtitle", "-T-", "-plugin", "evdevkeyboard"}, ""},
        {{"--bench-meetings"}, ""},
        {{"--export-meeting", "m1"}, ""},
        {{"-reverse", "--webEngineArgs", "--remote-debugging-port=9222", "--no-sandbox"}, ""},
        {{"--remote-debugging-port=9222", "--webEngineArgs"}, "unknown option \"--remote-debugging-port=9222\""},
        {{"notes.txt", "-"}, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"/usr/bin/vellumox-dadez"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(vd::app::chooseMode(args).misuse, c.misuse) << testing::PrintToString(c.args);
    }
    // A misuse runs nothing.
    vd::app::ModeRunners runners;
    bool ran = false;
    runners.longform = [&](const std::string&) {
        ran = true;
        return 0;
    };
    EXPECT_EQ(vd::app::runCommandLineMode(vd::app::chooseMode({"p", "--longform", "/x.wav", "--quik"}), runners), 2);
    EXPECT_FALSE(ran);
    EXPECT_EQ(vd::app::chooseMode({"p", "--exprot-meeting", "m1", "/out"}).kind, Kind::launch);
}

// The help is how a user finds a mode: every flag the dispatch accepts, and
// every switch a mode reads beside its flag, is named there with its
// operands.
TEST(ModeDispatch, HelpNamesEveryModeWithItsOperandsAndSwitches) {
    const std::string help = vd::app::usageText();
    for (int k = 0; k < static_cast<int>(Kind::launch); ++k) {
        const std::string flag = vd::app::modeFlag(static_cast<Kind>(k));
        const bool named = help.find("  " + flag + " ") != std::string::npos ||
                           help.find("  " + flag + ",") != std::string::npos;
        EXPECT_TRUE(named) << flag;
    }
    for (const char* usage : {"--bench-meetings DIRECTORY", "--refinalize ID...", "--export-meeting ID FOLDER",
                              "--mic-test [--speak]", "--longform PATH [--quick]", "--todo-hud-preview [edit]",
                              "--dictation-toggle [action]"}) {
        EXPECT_NE(help.find(usage), std::string::npos) << usage;
    }
}

TEST(ModeDispatch, RunnersGetTheirOperandsAndDecideTheStatus) {
    vd::app::ModeRunners runners;
    std::vector<std::string> got;
    runners.exportMeeting = [&](const std::string& id, const std::string& folder) {
        got = {id, folder};
        return 0;
    };
    runners.refinalize = [&](const std::vector<std::string>& ids) {
        got = ids;
        return 0;
    };
    runners.micTest = [] { return 1; };
    EXPECT_EQ(vd::app::runCommandLineMode(vd::app::chooseMode({"p", "--export-meeting", "m1", "/out"}), runners), 0);
    EXPECT_EQ(got, (std::vector<std::string>{"m1", "/out"}));
    EXPECT_EQ(vd::app::runCommandLineMode(vd::app::chooseMode({"p", "--refinalize"}), runners), 0);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(vd::app::runCommandLineMode(vd::app::chooseMode({"p", "--mic-test"}), runners), 1);
}

TEST(ModeDispatch, SampleTodoRendersAllSixFields) {
    const auto d = vd::app::sampleTodo();
    EXPECT_EQ(d.title, "Fix the edit section on the to-do in this app");
    EXPECT_EQ(vd::app::describeTodo(d),
              "title=\"Fix the edit section on the to-do in this app\" description=none priority=\"high\" "
              "dueDate=\"2026-07-17T00:00:00\" category=\"Vellumox\" reminderDate=\"2026-07-17T19:00:00Z\"");
}

namespace {

struct ProgramRun {
    int status = -1;
    std::string out;
};

// Runs a shell COMMAND: what it writes to its standard output, and its status.
ProgramRun runCommand(const std::string& command) {
    ProgramRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    std::array<char, 4096> buffer{};
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.out.append(buffer.data(), n);
    const int raw = ::pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

// Runs the program with a fresh environment holding HOME and EXTRA.
ProgramRun runProgram(const fs::path& home, const std::string& args, const std::string& extra = "") {
    return runCommand("env -i HOME='" + home.string() + "' PATH=/usr/bin:/bin VD_KEYCHAIN=file " + extra + " '" +
                      VD_PROGRAM_PATH "' " + args + " 2>/dev/null");
}

using vd::test::modeOf;

}  // namespace

TEST(ProgramModes, LongformInAFreshHomeWritesPrivateSettingsAndFails) {
    vd::test::TempDir home;
    const ProgramRun run = runProgram(home.path(), "--longform /x.wav");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(
        run.out,
        "longform: model parakeet-unified-en-0.6b\nlongform: model not downloaded \u2014 open the app once first\n");
    const fs::path dir = home.path() / ".config/vellumox-dadez";
    EXPECT_EQ(modeOf(dir), 0700u);
    EXPECT_EQ(modeOf(dir / "config.json"), 0600u);
    const std::string text = vd::test::readFile(dir / "config.json");
    EXPECT_EQ(text.rfind("{\n  \"actionKeyCode\" : 58,", 0), 0u);
    const auto json = nlohmann::json::parse(text);
    EXPECT_FALSE(json.contains("vellumoxAccessToken"));
}

// The export command run as a user runs it, over a library seeded in a
// private home: one line on standard output and the exit status.
TEST(ProgramModes, ExportMeetingWritesTheKeptRangeOrSaysWhyNot) {
    if (!vd::test::ffprobeInstalled() || vd::test::findProgram("ffmpeg").empty()) GTEST_SKIP() << "no ffmpeg";
    vd::test::TempDir home, scratch;
    const fs::path library = home.path() / ".local/share/VellumoxDadez/recordings";
    fs::create_directories(library);
    vd::test::ffmpegWrite("-f lavfi -i sine=frequency=440:sample_rate=48000:duration=60", "", library / "m-1.wav");
    const auto record = [&](const std::string& extra) {
        vd::test::writeFile((library / "m-1.meeting.json").string(),
                            R"({"id":"m-1","title":"Standup","startedAt":"2026-12-17T09:00:00Z","durationSeconds":60,)"
                            R"("speakerKeys":[],"sizeBytes":5760044,"state":"localOnly","micFile":"m-1.wav")" +
                                extra + "}");
    };
    record("");

    ProgramRun run = runProgram(home.path(), "--export-meeting nosuch '" + (scratch / "x").string() + "'");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "nosuch | no such meeting\n");
    EXPECT_FALSE(fs::exists(scratch / "x"));
    // An id that climbs out of the library is never joined to a path.
    run = runProgram(home.path(), "--export-meeting ../recordings/m-1 '" + (scratch / "x").string() + "'");
    EXPECT_EQ(run.out, "../recordings/m-1 | no such meeting\n");
    EXPECT_EQ(run.status, 1);

    const fs::path folder = scratch / "out/a/b";
    run = runProgram(home.path(), "--export-meeting m-1 '" + folder.string() + "'");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "m-1 | audio 0.0-60.0s | " + (folder / "m-1.m4a").string() + "\n");
    const auto probe = vd::test::probeMedia(folder / "m-1.m4a");
    ASSERT_TRUE(probe);
    EXPECT_NE(probe->formatName.find("m4a"), std::string::npos);
    ASSERT_TRUE(probe->first("audio"));
    EXPECT_EQ(probe->first("audio")->codecName, "aac");
    EXPECT_NEAR(probe->duration, 60, 0.05);

    const std::string earlier = vd::test::readFile((folder / "m-1.m4a").string());
    record(R"(,"trim":{"start":30,"end":20})");
    run = runProgram(home.path(), "--export-meeting m-1 '" + folder.string() + "'");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.rfind("m-1 | FAILED ", 0), 0u) << run.out;
    EXPECT_EQ(vd::test::readFile((folder / "m-1.m4a").string()), earlier);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

    record(R"(,"trim":{"start":12,"end":42.5})");
    run = runProgram(home.path(), "--export-meeting m-1 '" + folder.string() + "'");
    EXPECT_EQ(run.out, "m-1 | audio 12.0-42.5s | " + (folder / "m-1.m4a").string() + "\n");
    EXPECT_NEAR(vd::test::probeMedia(folder / "m-1.m4a")->duration, 30.5, 0.05);

    // A record naming a file outside the library does not read at all.
    vd::test::writeFile((library / "m-2.meeting.json").string(),
                        R"({"id":"m-2","title":"x","startedAt":"2026-12-17T09:00:00Z","durationSeconds":60,)"
                        R"("speakerKeys":[],"sizeBytes":1,"state":"localOnly","micFile":"../../m-1.wav"})");
    run = runProgram(home.path(), "--export-meeting m-2 '" + folder.string() + "'");
    EXPECT_EQ(run.out, "m-2 | no such meeting\n");
    EXPECT_EQ(run.status, 1);
}

// Ctrl+C (or a SIGTERM) in the middle of an export stops it as a failed
// one: the FAILED line, status 1, and nothing left in the folder, neither
// the hidden unfinished file nor a partial one under the result's name.
TEST(ProgramModes, AnInterruptedExportSaysFailedAndLeavesTheFolderClean) {
    if (!vd::test::ffprobeInstalled() || vd::test::findProgram("ffmpeg").empty()) GTEST_SKIP() << "no ffmpeg";
    vd::test::TempDir home, scratch;
    const fs::path library = home.path() / ".local/share/VellumoxDadez/recordings";
    fs::create_directories(library);
    // Twenty minutes: the export runs for seconds, long enough to be
    // caught while it writes.
    vd::test::ffmpegWrite("-f lavfi -i sine=frequency=440:sample_rate=16000:duration=1200", "-ac 1",
                          library / "m-1.wav");
    vd::test::writeFile((library / "m-1.meeting.json").string(),
                        R"({"id":"m-1","title":"Review","startedAt":"2026-12-17T09:00:00Z","durationSeconds":1200,)"
                        R"("speakerKeys":[],"sizeBytes":38400078,"state":"localOnly","micFile":"m-1.wav"})");
    for (const int which : {SIGINT, SIGTERM}) {
        const fs::path folder = scratch.path() / ("out" + std::to_string(which));
        fs::create_directories(folder);
        const fs::path log = scratch.path() / ("log" + std::to_string(which));
        const pid_t pid = vd::test::spawnChild({VD_PROGRAM_PATH, "--export-meeting", "m-1", folder.string()},
                                               {"HOME=" + home.path().string(), "PATH=/usr/bin:/bin", "VD_KEYCHAIN=file"},
                                               "", log.string());
        // Interrupted once its unfinished file is being written.
        bool writing = false;
        int raw = 0;
        pid_t ended = 0;
        for (int i = 0; i < 6000 && !writing && ended == 0; ++i) {
            for (const auto& entry : fs::directory_iterator(folder))
                writing = writing || entry.path().filename().string().find(".tmp-") != std::string::npos;
            if (!writing) {
                ended = ::waitpid(pid, &raw, WNOHANG);
                ::usleep(10000);
            }
        }
        ASSERT_TRUE(writing) << "no unfinished file seen: " << vd::test::readFile(log.string());
        ASSERT_EQ(::kill(pid, which), 0);
        ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
        EXPECT_TRUE(WIFEXITED(raw)) << "ended by signal " << (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
        EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1);
        const std::string printed = vd::test::readFile(log.string());
        EXPECT_NE(printed.find("m-1 | FAILED "), std::string::npos) << printed;
        EXPECT_EQ(printed.find("m-1 | audio"), std::string::npos) << printed;
        EXPECT_TRUE(fs::is_empty(folder)) << which << ": " << fs::directory_iterator(folder)->path();
    }
}

TEST(ProgramModes, MeetingModesReportAndExit) {
    vd::test::TempDir home;
    auto expect = [&](const std::string& args, int status, const std::string& out) {
        const ProgramRun run = runProgram(home.path(), args);
        EXPECT_EQ(run.status, status) << args;
        EXPECT_EQ(run.out, out) << args;
    };
    expect("--refinalize", 0, "");
    expect("--refinalize nosuch", 0, "nosuch | SKIP \u2014 no such meeting\n");
    expect("--bench-meetings /no/such", 1, "bench-meetings: can't read /no/such\n");
    vd::test::TempDir tracks;
    std::ofstream(tracks.path() / "system_a.wav") << "RIFF";
    expect("--bench-meetings '" + tracks.path().string() + "'", 1,
           "bench-meetings: no mic_*.wav pairs in " + tracks.path().string() + "\n");
}

TEST(ProgramModes, TestRunnerVariableKeepsTheLogFileAway) {
    vd::test::TempDir home;
    const ProgramRun run = runProgram(home.path(), "--export-meeting m /tmp", "XCTestConfigurationFilePath=");
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(fs::exists(home.path() / ".config/vellumox-dadez/dadez.log"));
}

TEST(ProgramModes, SelfTestPassesWithoutTouchingTheSettingsFolder) {
    vd::test::TempDir home;
    const ProgramRun run = runProgram(home.path(), "--self-test");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.rfind("CommandParser self-test:\n", 0), 0u) << run.out;
    const std::string ending = "  \u2713 New task in KIV to Ship the release.\n\nAll passed.\n";
    ASSERT_GE(run.out.size(), ending.size());
    EXPECT_EQ(run.out.substr(run.out.size() - ending.size()), ending);
    EXPECT_FALSE(fs::exists(home.path() / ".config/vellumox-dadez"));
}

// The modes that run no model and read no media file start without the
// model runtime (libtorch, about a second and 130 MB) and FFmpeg's codecs:
// the model and media layers open them on first use. The loader's own
// record of every library it maps (LD_DEBUG=files) names neither.
TEST(ProgramModes, SelfTestAndMicrophoneModesLoadNeitherTheModelRuntimeNorTheCodecs) {
    vd::test::TempDir home;
    for (const char* args : {"--self-test", "--mic-test", "--mic-test-cleanup", "--mic-test-aggregate"}) {
        const std::string command = "env -i HOME='" + home.path().string() +
                                    "' PATH=/usr/bin:/bin VD_KEYCHAIN=file LD_DEBUG=files "
                                    "PULSE_SERVER=unix:/nonexistent/pulse/native '" VD_PROGRAM_PATH "' " +
                                    args + " 2>&1 >/dev/null";
        const std::string trace = runCommand(command).out;
        EXPECT_NE(trace.find("file=libQt6Core"), std::string::npos) << args << ": no loader trace";
        EXPECT_EQ(trace.find("libtorch"), std::string::npos) << args;
        EXPECT_EQ(trace.find("libavcodec"), std::string::npos) << args;
        EXPECT_EQ(trace.find("libvd_"), std::string::npos) << args;
    }
}

TEST(ProgramModes, LegacyTokenInTheFileMovesToTheKeychainLayer) {
    vd::test::TempDir home;
    const fs::path dir = home.path() / ".config/vellumox-dadez";
    fs::create_directories(dir);
    vd::test::writeFile(dir / "config.json", R"({"vellumoxAccessToken":"tok"})");
    EXPECT_EQ(runProgram(home.path(), "--longform /x.wav").status, 1);
    EXPECT_FALSE(nlohmann::json::parse(vd::test::readFile(dir / "config.json")).contains("vellumoxAccessToken"));
    const auto keychain = nlohmann::json::parse(vd::test::readFile(dir / "keychain.json"));
    EXPECT_EQ(keychain["com.vellumox.dadez"]["vellumoxAccessToken"], "tok");
    EXPECT_EQ(modeOf(dir / "keychain.json"), 0600u);
}

TEST(ProgramModes, WithoutADisplayTheWindowsSaySoAndTheCommandLineModesStillRun) {
    vd::test::TempDir home;
    for (const char* args : {"", "--todo-hud-preview"}) {
        // Standard error only.
        const std::string command = "env -i HOME='" + home.path().string() +
                                    "' PATH=/usr/bin:/bin VD_KEYCHAIN=file '" VD_PROGRAM_PATH "' " + args +
                                    " 2>&1 >/dev/null";
        const ProgramRun run = runCommand(command);
        EXPECT_EQ(run.status, 1) << args;  // not Qt's abort (134)
        EXPECT_EQ(run.out, "vellumox-dadez: no display (set DISPLAY or WAYLAND_DISPLAY)\n") << args;
    }
    // A mode that needs no window runs as before.
    EXPECT_EQ(runProgram(home.path(), "--longform /x.wav").out.rfind("longform: model", 0), 0u);
}

// The program's model runtime runs as its benchmarks run it: libgomp (the
// runtime's pool), which Qt's and FFmpeg's libraries load before main,
// reads how long its threads spin when it is loaded, so a mode that may run
// a model starts again with them set to sleep as soon as their work is done
// (left spinning, they held the cores the layer's own helpers needed).
// libgomp's own report of its settings (OMP_DISPLAY_ENV) shows what each
// start ran with. Help, the version and the dictation toggle run no model
// and start once.
TEST(ProgramModes, ModesThatMayRunAModelRunWithThePoolsThreadsSleeping) {
    vd::test::TempDir home;
    struct Case {
        std::string args;
        std::vector<std::string> spinCounts;  // start by start
    };
    const std::vector<Case> cases = {
        {"--longform /x.wav", {"300000", "0"}},
        {"--self-test", {"300000", "0"}},
        {"--version", {"300000"}},
        {"--help", {"300000"}},
        {"--dictation-toggle", {"300000"}},
    };
    for (const auto& c : cases) {
        const std::string errors = runCommand("env -i HOME='" + home.path().string() +
                                              "' PATH=/usr/bin:/bin VD_KEYCHAIN=file OMP_DISPLAY_ENV=VERBOSE '" +
                                              VD_PROGRAM_PATH "' " + c.args + " 2>&1 >/dev/null")
                                       .out;
        std::vector<std::string> spins;
        for (auto at = errors.find("GOMP_SPINCOUNT = '"); at != std::string::npos;
             at = errors.find("GOMP_SPINCOUNT = '", at + 1))
            spins.push_back(errors.substr(at + 18, errors.find('\'', at + 18) - at - 18));
        EXPECT_EQ(spins, c.spinCounts) << c.args;
    }
}

// A misuse is told on standard error with status 2, before the mode
// touches anything: no settings folder, nothing on standard output.
TEST(ProgramModes, AnArgumentTheModeDoesNotTakeStopsTheRun) {
    vd::test::TempDir home;
    const std::string errors = runCommand("env -i HOME='" + home.path().string() +
                                          "' PATH=/usr/bin:/bin VD_KEYCHAIN=file '" VD_PROGRAM_PATH
                                          "' --longform /x.wav --quik 2>&1 >/dev/null; echo \"status $?\"")
                                   .out;
    EXPECT_EQ(errors,
              "vellumox-dadez: --longform does not take \"--quik\" (--help lists the modes)\nstatus 2\n");
    EXPECT_FALSE(fs::exists(home.path() / ".config/vellumox-dadez"));
    const ProgramRun twice = runProgram(home.path(), "--export-meeting a /tmp --export-meeting b /tmp");
    EXPECT_EQ(twice.status, 2);
    EXPECT_EQ(twice.out, "");
}

// Started as a user starts it, with a display to open windows on, a
// mistyped mode opens nothing: the program names the option on standard
// error and ends with status 2 before any settings or window exist. The
// options Qt takes, as a session manager's restart passes them, start the
// application as before.
TEST(ProgramModes, AnUnknownOptionStartsNothingWhileQtsOptionsStillLaunch) {
    // A runtime folder of its own: without one the program's single
    // instance is served from a folder every run of this user without one
    // shares, and another test's instance there would be brought forward.
    vd::test::TempDir home, runtime;
    fs::permissions(runtime.path(), fs::perms::owner_all, fs::perm_options::replace);
    const std::string env = "env -i HOME='" + home.path().string() + "' XDG_RUNTIME_DIR='" + runtime.path().string() +
                            "' PATH=/usr/bin:/bin VD_KEYCHAIN=file QT_QPA_PLATFORM=offscreen "
                            "QTWEBENGINE_DISABLE_SANDBOX=1 timeout 30 '" VD_PROGRAM_PATH "' ";
    const std::pair<std::string, std::string> cases[] = {{"--exprot-meeting m1 /out", "--exprot-meeting"},
                                                         {"-session 10d3f_1 -x", "-x"}};
    for (const auto& [args, option] : cases) {
        const ProgramRun run = runCommand(env + args + " 2>&1; echo \"status $?\"");
        EXPECT_EQ(run.out, "vellumox-dadez: unknown option \"" + option + "\" (--help lists the modes)\nstatus 2\n")
            << args;
        EXPECT_TRUE(fs::is_empty(home.path())) << args;
    }

    const fs::path settings = home.path() / ".config/vellumox-dadez/config.json";
    const pid_t pid = vd::test::spawnChild(
        {VD_PROGRAM_PATH, "-platform", "offscreen", "-session", "10d3f_1", "-name", "vd", "-reverse", "-style=Fusion"},
        {"HOME=" + home.path().string(), "XDG_RUNTIME_DIR=" + runtime.path().string(), "PATH=/usr/bin:/bin",
         "VD_KEYCHAIN=file", "QTWEBENGINE_DISABLE_SANDBOX=1"},
        "", (home.path() / "run.log").string());
    int raw = 0;
    pid_t ended = 0;
    for (int i = 0; i < 6000 && ended == 0 && !fs::exists(settings); ++i) {
        ended = ::waitpid(pid, &raw, WNOHANG);
        if (ended == 0) ::usleep(10000);
    }
    EXPECT_EQ(ended, 0) << "the program ended: " << vd::test::readFile(home.path() / "run.log");
    EXPECT_TRUE(fs::exists(settings));
    if (ended == 0) vd::test::stopChild(pid);
}

// Help and the version print and exit at once: no window, no display needed
// (the environment holds none), even beside other flags.
TEST(ProgramModes, HelpAndVersionPrintAndExit) {
    vd::test::TempDir home;
    for (const char* args : {"--help", "-h", "--self-test --help"}) {
        const ProgramRun run = runProgram(home.path(), args);
        EXPECT_EQ(run.status, 0) << args;
        EXPECT_EQ(run.out.rfind("Usage: vellumox-dadez", 0), 0u) << args << ": " << run.out;
        EXPECT_NE(run.out.find("--export-meeting ID FOLDER"), std::string::npos) << args;
    }
    const ProgramRun version = runProgram(home.path(), "--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("Vellumox Dadez ", 0), 0u) << version.out;
    EXPECT_EQ(version.out.back(), '\n');
}

namespace {

// A transcriber that answers at once with a fixed text.
class FixedRecognizer : public vd::app::SpeechRecognizer {
public:
    vd::app::Transcriber::PrepareResult prepare(const std::string&, const std::function<void(double)>&) override {
        return vd::app::Transcriber::PrepareResult::ready();
    }
    std::string transcribe(const std::vector<float>&) override { return "marker 1 and marker 2"; }
    void setVocabulary(const std::string&) override {}
};

}  // namespace

// The shipped transcriber's lines read like the Whisper configurations'
// ones: the decode time with one decimal, then the text's size and rate.
TEST(LongformMode, ShippedTranscriberLinesGiveTheDecodeTimeWithOneDecimal) {
    using vd::app::ModelCatalog;
    vd::app::test::putModelOnDisk(ModelCatalog::parakeetId);
    vd::test::TempDir dir;
    const std::vector<float> second(16000, 0.25f);
    const fs::path wav = dir.path() / "talk.wav";
    vd::media::writeWavFile(wav, second.data(), 16000, 1, 16000, vd::media::WavEncoding::float32);
    std::ostringstream out;
    const int status = vd::app::Longform::run(out, wav, false, std::make_shared<FixedRecognizer>());
    fs::remove_all(ModelCatalog::corvelAudioRoot());
    fs::remove_all(vd::app::Settings::directory());
    ASSERT_EQ(status, 0) << out.str();
    const std::regex line("  [0-9]+\\.[0-9]s decode \u00B7 21 chars \u00B7 21\\.0 chars/audio-sec");
    int shipped = 0;
    std::istringstream lines(out.str());
    for (std::string l; std::getline(lines, l);) {
        if (l.find(" decode \u00B7 21 chars") == std::string::npos) continue;
        ++shipped;
        EXPECT_TRUE(std::regex_match(l, line)) << l;
    }
    EXPECT_EQ(shipped, 2) << out.str();
}

// The whole recording is held in memory (230 MB an hour): one longer than
// four hours is refused before any of it is read, naming the file.
TEST(LongformMode, ARecordingLongerThanFourHoursIsRefusedUnread) {
    if (vd::test::findProgram("ffmpeg").empty()) GTEST_SKIP() << "no ffmpeg";
    using vd::app::ModelCatalog;
    vd::app::test::putModelOnDisk(ModelCatalog::parakeetId);
    vd::test::TempDir dir;
    // Five hours of silence: 3 MB as FLAC, 1.15 GB once loaded.
    const fs::path flac =
        vd::test::ffmpegWrite("-f lavfi -i anullsrc=r=8000:cl=mono -t 18000", "-c:a flac", dir.path() / "day.flac");
    auto shipped = std::make_shared<FixedRecognizer>();
    std::ostringstream out;
    const int status = vd::app::Longform::run(out, flac, false, shipped);
    fs::remove_all(ModelCatalog::corvelAudioRoot());
    fs::remove_all(vd::app::Settings::directory());
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out.str(), "longform: model parakeet-unified-en-0.6b\nlongform: couldn't load " + flac.string() +
                             ": it lasts 5.0 hours; the long-form test reads at most 4 hours\n");
}

// A sound server without a microphone: the microphone modes end with
// status 1 and say why, instead of a bare heading.
TEST(ProgramModes, MicrophoneModesWithoutAnInputSaySo) {
    if (!vd::test::PulseTestServer::installed()) GTEST_SKIP() << vd::test::PulseTestServer::missing();
    vd::test::PulseTestServer server;
    vd::test::TempDir home;
    const std::string env = "env -i HOME='" + home.path().string() +
                            "' PATH=/usr/bin:/bin VD_KEYCHAIN=file PULSE_SERVER='" + server.address() + "' '" +
                            VD_PROGRAM_PATH "' ";
    EXPECT_EQ(runCommand(env + "--mic-test 2>/dev/null; echo \"status $?\"").out, "inputs:\nstatus 1\n");
    EXPECT_EQ(runCommand(env + "--mic-test 2>&1 >/dev/null").out,
              "mic-test: no microphone: the sound server lists no input device\n");
    EXPECT_EQ(runCommand(env + "--mic-test-aggregate 2>/dev/null; echo \"status $?\"").out,
              "aggregate: need the built-in mic present\nstatus 1\n");
}

// The dictation toggle, from the program and from the small client, as a
// desktop shortcut runs it: it says whether nobody runs or the one running
// did not answer, and never waits for ever. An instance whose queue of
// connections is full (stopped, or stuck) would hold a blocking connect
// without end.
TEST(ProgramModes, TheToggleTellsNobodyRunningFromNoAnswerAndNeverHangs) {
    vd::test::TempDir home, runtime;
    fs::permissions(runtime.path(), fs::perms::owner_all, fs::perm_options::replace);
    const auto tap = [&](const std::string& program) {
        return runCommand("env -i HOME='" + home.path().string() + "' XDG_RUNTIME_DIR='" + runtime.path().string() +
                          "' PATH=/usr/bin:/bin timeout 20 '" + program + "' 2>&1; echo \"status $?\"")
            .out;
    };
    const std::string program = std::string(VD_PROGRAM_PATH) + "' '--dictation-toggle";
    EXPECT_EQ(tap(program), "vellumox-dadez: Vellumox Dadez is not running; start it first\nstatus 1\n");
    EXPECT_EQ(tap(VD_TOGGLE_PATH), "vellumox-dadez-toggle: Vellumox Dadez is not running; start it first\nstatus 1\n");

    // A server that never accepts, its queue already full.
    const std::string path = (runtime.path() / "vellumox-dadez.socket").string();
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(server, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(server, 0), 0);
    std::vector<int> waiting;
    for (;;) {
        const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(client);
            break;
        }
        waiting.push_back(client);
    }
    const std::string noAnswer = "Vellumox Dadez is running but did not answer within 3 seconds; the tap was not made\n";
    EXPECT_EQ(tap(program), "vellumox-dadez: " + noAnswer + "status 1\n");
    EXPECT_EQ(tap(VD_TOGGLE_PATH), "vellumox-dadez-toggle: " + noAnswer + "status 1\n");
    for (const int client : waiting) ::close(client);
    ::close(server);
}
