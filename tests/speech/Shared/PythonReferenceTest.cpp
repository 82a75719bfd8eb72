#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"

namespace fs = std::filesystem;
using namespace vd::test;

// The parity fixture itself: arrays cross to the reference interpreter and
// back exactly, and a torch computation there agrees with ours here.
TEST(PythonReference, ArraysRoundTripThroughATorchReference) {
    if (!pythonHas({"numpy", "torch"})) GTEST_SKIP() << "python3-numpy and python3-torch are needed";
    TempDir dir;
    std::mt19937 random(7);
    std::normal_distribution<float> normal;
    std::vector<float> logits(3 * 5);
    for (auto& value : logits) value = normal(random);
    writeNpy(dir.path() / "logits.npy", logits, {3, 5});
    const std::vector<std::int64_t> ids{4, -2, 9000000000};
    writeNpy(dir.path() / "ids.npy", ids, {3});

    runPythonSource(R"(
import sys, numpy as np, torch
folder = sys.argv[1]
x = torch.from_numpy(np.load(folder + "/logits.npy"))
np.save(folder + "/out.npy", torch.log_softmax(x, dim=-1).numpy())
np.save(folder + "/ids_back.npy", np.load(folder + "/ids.npy").astype(np.int64) * 2)
np.save(folder + "/half.npy", np.array([[1.5, -0.25]], dtype=np.float16))
)",
                    {dir.path().string()});

    const NpyArray out = readNpy(dir.path() / "out.npy");
    EXPECT_EQ(out.dtype, "<f4");
    ASSERT_EQ(out.shape, (std::vector<std::int64_t>{3, 5}));
    std::vector<float> expected(logits.size());
    for (int row = 0; row < 3; ++row) {
        double total = 0;
        for (int c = 0; c < 5; ++c) total += std::exp(static_cast<double>(logits[row * 5 + c]));
        for (int c = 0; c < 5; ++c) expected[row * 5 + c] = static_cast<float>(logits[row * 5 + c] - std::log(total));
    }
    EXPECT_LT(maxAbsDifference(out.floats(), expected), 1e-6);

    EXPECT_EQ(readNpy(dir.path() / "ids_back.npy").integers, (std::vector<std::int64_t>{8, -4, 18000000000}));
    const NpyArray half = readNpy(dir.path() / "half.npy");
    EXPECT_EQ(half.dtype, "<f2");
    EXPECT_EQ(half.shape, (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(half.values, (std::vector<double>{1.5, -0.25}));
}

TEST(PythonReference, AFailingScriptReportsItsError) {
    if (referencePython().empty()) GTEST_SKIP() << "no /usr/bin/python3";
    try {
        runPythonSource("raise SystemExit('the reference refused')");
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("the reference refused"), std::string::npos);
    }
    EXPECT_FALSE(pythonHas({"no_such_module_anywhere"}));
}

namespace {

// The error a script gives when the interpreter runs it alone: its standard
// error and exit status, as runPython reports a failure.
std::string errorAlone(const fs::path& script) {
    const fs::path err = script.string() + ".alone-err";
    const std::string status = runCommand(referencePython() + " '" + script.string() + "' </dev/null >/dev/null 2>'" +
                                          err.string() + "'; echo $?");
    std::ifstream in(err);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return script.filename().string() + " failed (status " + std::to_string(std::stoi(status)) + "): " + text;
}

std::string errorOf(const fs::path& script) {
    try {
        runPython(script);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "(it did not fail)";
}

}  // namespace

// A test program's scripts share one interpreter that imports the heavy
// modules once and runs each script in a fork: a failing script reports the
// same error text and exit status as when it runs alone.
TEST(PythonReference, AFailingScriptFailsAsWhenItRunsAlone) {
    if (referencePython().empty()) GTEST_SKIP() << "no /usr/bin/python3";
    TempDir dir;
    const struct {
        const char* name;
        const char* source;
    } cases[] = {
        {"status", "raise SystemExit(3)\n"},
        {"message", "raise SystemExit('the reference refused')\n"},
        {"exception", "def check(x):\n    raise ValueError(f'bad input {x}')\n\ncheck(7)\n"},
        {"chained", "try:\n    1 / 0\nexcept ZeroDivisionError as e:\n    raise KeyError('k') from e\n"},
        {"syntax", "def broken(:\n    pass\n"},
        {"output first", "import sys\nprint('partial')\nsys.stderr.write('warned\\n')\nsys.exit(2)\n"},
        {"array", "import numpy as np\nnp.zeros(3).reshape(2, 2)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path script = dir.path() / (std::string(c.name) + ".py");
        std::ofstream(script) << c.source;
        EXPECT_EQ(errorOf(script), errorAlone(script));
    }
    // A script that a signal ends: runPython reports status -1.
    const fs::path killed = dir.path() / "killed.py";
    std::ofstream(killed) << "import os, signal\nos.kill(os.getpid(), signal.SIGKILL)\n";
    EXPECT_EQ(errorOf(killed), "killed.py failed (status -1): ");
}

// What a script sees is its own call's: arguments, the folder and the
// environment of the moment it is run (not those the shared interpreter
// started with), its own folder to import from, and no standard input.
TEST(PythonReference, AScriptSeesItsOwnCallsArgumentsFolderAndEnvironment) {
    if (referencePython().empty()) GTEST_SKIP() << "no /usr/bin/python3";
    TempDir dir;
    runPythonSource("pass\n");  // the shared interpreter runs before the changes below
    fs::create_directories(dir.path() / "scripts");
    std::ofstream(dir.path() / "scripts" / "sibling.py") << "VALUE = 'beside the script'\n";
    const fs::path script = dir.path() / "scripts" / "probe.py";
    std::ofstream(script) << "import json, os, sys, tempfile\nimport sibling\n"
                             "print(json.dumps([sys.argv, os.getcwd(), os.environ.get('VD_REFERENCE_PROBE'),\n"
                             "                  sibling.VALUE, sys.stdin.read(), tempfile.gettempdir()]))\n";
    const fs::path work = dir.path() / "work";
    fs::create_directories(work / "tmp");
    const fs::path before = fs::current_path();
    const std::string tmpBefore = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    fs::current_path(work);
    setenv("VD_REFERENCE_PROBE", "set after the start", 1);
    setenv("TMPDIR", (work / "tmp").c_str(), 1);
    std::string output;
    try {
        output = runPython(script, {"one", "two words"});
    } catch (...) {
        output = "(failed)";
    }
    fs::current_path(before);
    unsetenv("VD_REFERENCE_PROBE");
    if (tmpBefore.empty()) unsetenv("TMPDIR");
    else setenv("TMPDIR", tmpBefore.c_str(), 1);
    const auto seen = nlohmann::json::parse(output);
    EXPECT_EQ(seen[0], nlohmann::json({script.string(), "one", "two words"}));
    EXPECT_EQ(seen[1], fs::canonical(work).string());
    EXPECT_EQ(seen[2], "set after the start");
    EXPECT_EQ(seen[3], "beside the script");
    EXPECT_EQ(seen[4], "");
    EXPECT_EQ(seen[5], (work / "tmp").string());
}

// Scripts name their thread counts before they import torch and numpy (a
// thread per core spins on a busy machine); the shared interpreter imported
// those already, and a script still gets the counts it asked for, or the
// defaults when it asks for none.
TEST(PythonReference, AScriptGetsTheThreadCountsItSetsBeforeItsImports) {
    if (!pythonHas({"numpy", "torch"})) GTEST_SKIP() << "python3-numpy and python3-torch are needed";
    TempDir dir;
    runPythonSource("import numpy, torch\n");
    const fs::path script = dir.path() / "threads.py";
    std::ofstream(script) << "import os, sys\n"
                             "if len(sys.argv) > 1:\n"
                             "    os.environ.setdefault('OMP_NUM_THREADS', sys.argv[1])\n"
                             "    os.environ['OPENBLAS_NUM_THREADS'] = sys.argv[1]\n"
                             "import ctypes, numpy, torch\n"
                             "blas = [l.split()[-1] for l in open('/proc/self/maps') if 'blas' in l and '.so' in l]\n"
                             "count = [ctypes.CDLL(b).openblas_get_num_threads() for b in sorted(set(blas))\n"
                             "         if hasattr(ctypes.CDLL(b), 'openblas_get_num_threads')]\n"
                             "print(torch.get_num_threads(), count)\n";
    for (const std::vector<std::string>& args : {std::vector<std::string>{"1"}, {}}) {
        std::string command = referencePython() + " '" + script.string() + "'";
        for (const auto& arg : args) command += " " + arg;
        EXPECT_EQ(runPython(script, args), runCommand(command)) << (args.empty() ? "defaults" : args[0]);
    }
}

// Tests run references from several threads at once; each gets its own
// script's output and status.
TEST(PythonReference, ScriptsRunAtOnceFromSeveralThreadsKeepTheirOwnResults) {
    if (referencePython().empty()) GTEST_SKIP() << "no /usr/bin/python3";
    constexpr int count = 6;
    std::vector<std::string> outputs(count);
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([i, &outputs] {
            try {
                // Odd ones fail; the slow ones end after the quick ones started.
                outputs[i] = runPythonSource(
                    "import sys, time\ntime.sleep(0.02 * (int(sys.argv[1]) % 3))\n"
                    "print('script', sys.argv[1])\nsys.exit(int(sys.argv[1]) % 2)\n",
                    {std::to_string(i)});
            } catch (const std::runtime_error& error) {
                outputs[i] = std::string("failed: ") + error.what();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int i = 0; i < count; ++i) {
        if (i % 2) { EXPECT_NE(outputs[i].find("failed (status 1)"), std::string::npos) << outputs[i]; }
        else EXPECT_EQ(outputs[i], "script " + std::to_string(i) + "\n");
    }
}

// Run by the next test in a child process: starts the shared interpreter,
// writes its process id, and dies without a word.
TEST(PythonReference, ChildThatDiesWithItsInterpreterRunning) {
    const char* out = std::getenv("VD_REFERENCE_CHILD_OUT");
    if (!out) GTEST_SKIP() << "run by DiesWithTheTestProgram";
    // Started from a thread that ends before the next script: the shared
    // interpreter outlives the thread, not the process.
    const std::string source = "import os, sys\nopen(sys.argv[1], 'a').write(f'{os.getppid()} ')\n";
    std::thread([&] { runPythonSource(source, {out}); }).join();
    runPythonSource(source, {out});
    ::kill(::getpid(), SIGKILL);
}

// The shared interpreter does not outlive its test program, even one that is
// killed: nothing is left running after the suite.
TEST(PythonReference, TheSharedInterpreterDiesWithTheTestProgram) {
    if (referencePython().empty()) GTEST_SKIP() << "no /usr/bin/python3";
    TempDir dir;
    const fs::path pidFile = dir.path() / "server.pid";
    std::vector<std::string> environment = environmentWithout({"VD_REFERENCE_CHILD_OUT"});
    environment.push_back("VD_REFERENCE_CHILD_OUT=" + pidFile.string());
    const pid_t child = spawnChild({fs::read_symlink("/proc/self/exe").string(),
                                    "--gtest_filter=PythonReference.ChildThatDiesWithItsInterpreterRunning"},
                                   environment, "", (dir.path() / "child.log").string());
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << std::ifstream(dir.path() / "child.log").rdbuf();
    pid_t server = 0, again = 0;
    std::ifstream(pidFile) >> server >> again;
    ASSERT_GT(server, 1) << std::ifstream(dir.path() / "child.log").rdbuf();
    EXPECT_EQ(again, server) << "the second script ran in another interpreter";
    const int handle = static_cast<int>(::syscall(SYS_pidfd_open, server, 0));
    if (handle < 0) {
        EXPECT_EQ(errno, ESRCH);  // already gone
        return;
    }
    pollfd gone{handle, POLLIN, 0};
    EXPECT_EQ(::poll(&gone, 1, 30000), 1) << "the interpreter " << server << " still runs";
    ::close(handle);
}

// Run by the next test in a child process: a script whose shared
// interpreter is killed under it (the script kills it only when that is its
// parent; run alone it sleeps, then says so). Writes what the call gave and
// how long it took.
TEST(PythonReference, ChildWhoseInterpreterIsKilledUnderAScript) {
    const char* out = std::getenv("VD_REFERENCE_LOST_OUT");
    if (!out) GTEST_SKIP() << "run by ALostAnswerFailsTheCallAtOnce";
    runPythonSource("pass\n");  // the shared interpreter is up
    const auto start = std::chrono::steady_clock::now();
    std::string result;
    try {
        result = "answered: " + runPythonSource(
                                    "import os, signal, time\n"
                                    "if b'reference_server' in open(f'/proc/{os.getppid()}/cmdline', 'rb').read():\n"
                                    "    os.kill(os.getppid(), signal.SIGKILL)\n"
                                    "time.sleep(20)\n"
                                    "print('ran alone to the end')\n");
    } catch (const std::runtime_error& error) {
        result = std::string("failed: ") + error.what();
    }
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::ofstream(out) << ms << '\n' << result;
}

// A script whose answer cannot come, because the shared interpreter died
// while it ran, fails its call at once with an error that names the script
// and the interpreter's end: the test does not hang until the suite's
// timeout, and the script is not run a second time behind its back.
TEST(PythonReference, ALostAnswerFailsTheCallAtOnce) {
    if (referencePython().empty()) GTEST_SKIP() << "no /usr/bin/python3";
    if (const char* served = std::getenv("VD_PYTHON_SERVER"); served && std::string(served) == "0")
        GTEST_SKIP() << "VD_PYTHON_SERVER=0: no shared interpreter";
    TempDir dir;
    const fs::path result = dir.path() / "result.txt";
    std::vector<std::string> environment = environmentWithout({"VD_REFERENCE_LOST_OUT"});
    environment.push_back("VD_REFERENCE_LOST_OUT=" + result.string());
    const pid_t child = spawnChild({fs::read_symlink("/proc/self/exe").string(),
                                    "--gtest_filter=PythonReference.ChildWhoseInterpreterIsKilledUnderAScript"},
                                   environment, "", (dir.path() / "child.log").string());
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::ifstream(dir.path() / "child.log").rdbuf();
    long long ms = -1;
    std::ifstream in(result);
    in >> ms;
    in.ignore(1);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(said.rfind("failed: script-", 0), 0u) << said;
    EXPECT_NE(said.find(" got no answer: the python3 reference server (process "), std::string::npos) << said;
    EXPECT_NE(said.find(") was killed by signal 9 "), std::string::npos) << said;
    // Well before the 20 s the script would have slept, run alone.
    EXPECT_LT(ms, 10000) << said;
}
