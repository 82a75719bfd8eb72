// The regular build's runner of the fuzz targets: every kept input (the
// seed corpus and every input a fuzzer ever found, regressions/) is run once
// through its target, so the targets keep compiling with the rest of the
// tree and every fault found stays fixed.
//
//   fuzz_replay FUZZ_DIR [TARGET…]    every input of every (or each named) target
//   fuzz_replay --input TARGET FILE…  the given files through TARGET
//
// A kept input too large for the repository is kept gzip-compressed, its
// name ending in ".gz": it is run as the bytes it decompresses to.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>
#include <zlib.h>

#include "fuzz/support/FuzzSupport.hpp"
#include "fuzz/support/ReplayTargets.hpp"

namespace fs = std::filesystem;

namespace {

// The input being run, for the crash report; written before each run so the
// signal handler only reads it.
char runningInput[4096] = "";

void reportCrash(int signal) {
    const char* head = "fuzz_replay: crashed on ";
    [[maybe_unused]] auto a = ::write(2, head, std::strlen(head));
    [[maybe_unused]] auto b = ::write(2, runningInput, std::strlen(runningInput));
    [[maybe_unused]] auto c = ::write(2, "\n", 1);
    std::raise(signal);
}

void installCrashReport() {
    // A stack overflow leaves no stack for the handler: give it its own.
    static std::vector<char> altStack(1 << 16);
    stack_t stack{};
    stack.ss_sp = altStack.data();
    stack.ss_size = altStack.size();
    sigaltstack(&stack, nullptr);
    for (int s : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) {
        struct sigaction action {};
        action.sa_handler = reportCrash;
        action.sa_flags = SA_ONSTACK | SA_RESETHAND;
        sigaction(s, &action, nullptr);
    }
}

const vd::fuzz::ReplayTarget* findTarget(const std::string& name) {
    for (std::size_t i = 0; i < vd::fuzz::kReplayTargetCount; ++i)
        if (name == vd::fuzz::kReplayTargets[i].name) return &vd::fuzz::kReplayTargets[i];
    return nullptr;
}

std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// The bytes of FILE (decompressed when it ends in ".gz"), or nothing when
// it cannot be read.
std::optional<std::vector<char>> inputOf(const fs::path& file) {
    if (file.extension() == ".gz") {
        // No kept input is larger than this; a bigger one is a broken file.
        constexpr std::size_t kMaxInflated = 256u << 20;
        gzFile in = gzopen(file.c_str(), "rb");
        if (!in) return std::nullopt;
        std::vector<char> bytes;
        char chunk[1 << 16];
        int n = 0;
        while ((n = gzread(in, chunk, sizeof chunk)) > 0 && bytes.size() <= kMaxInflated)
            bytes.insert(bytes.end(), chunk, chunk + n);
        const bool ok = n == 0 && bytes.size() <= kMaxInflated;
        gzclose(in);
        if (!ok) return std::nullopt;
        return bytes;
    }
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && in.fail()) return std::nullopt;
    return bytes;
}

// Runs FILE through TARGET; false (reported) when an exception escaped.
bool runOne(const vd::fuzz::ReplayTarget& target, const fs::path& file) {
    std::snprintf(runningInput, sizeof runningInput, "%s (%s)", file.c_str(), target.name);
    const auto input = inputOf(file);
    if (!input) {
        std::fprintf(stderr, "fuzz_replay: cannot read %s\n", file.c_str());
        return false;
    }
    const std::vector<char>& bytes = *input;
    try {
        target.run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fuzz_replay: %s: an exception escaped: %s\n", runningInput, e.what());
    } catch (...) {
        std::fprintf(stderr, "fuzz_replay: %s: an exception escaped\n", runningInput);
    }
    return false;
}

int replayAll(const fs::path& fuzzDir, const std::vector<std::string>& only) {
    int failures = 0;
    // Every folder of kept inputs belongs to a target (a misspelt folder
    // would silently replay nothing).
    for (const char* kind : {"corpus", "regressions"}) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(fuzzDir / kind, ec)) {
            if (entry.is_directory() && !findTarget(entry.path().filename().string())) {
                std::fprintf(stderr, "fuzz_replay: %s names no target\n", entry.path().c_str());
                ++failures;
            }
        }
    }
    for (std::size_t i = 0; i < vd::fuzz::kReplayTargetCount; ++i) {
        const auto& target = vd::fuzz::kReplayTargets[i];
        if (!only.empty() && std::find(only.begin(), only.end(), target.name) == only.end()) continue;
        const auto seeds = filesIn(fuzzDir / "corpus" / target.name);
        const auto found = filesIn(fuzzDir / "regressions" / target.name);
        if (seeds.empty()) {
            std::fprintf(stderr, "fuzz_replay: %s has no seed corpus in %s\n", target.name,
                         (fuzzDir / "corpus" / target.name).c_str());
            ++failures;
        }
        const auto start = std::chrono::steady_clock::now();
        for (const auto* list : {&seeds, &found})
            for (const auto& file : *list)
                if (!runOne(target, file)) ++failures;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        std::printf("%-22s %4zu seeds %4zu regressions %7lld ms\n", target.name, seeds.size(), found.size(),
                    static_cast<long long>(ms.count()));
        std::fflush(stdout);
    }
    return failures;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help") {
        std::fprintf(stderr, "usage: fuzz_replay FUZZ_DIR [TARGET...]\n       fuzz_replay --input TARGET FILE...\n");
        return 2;
    }
    installCrashReport();
    vd::fuzz::prepareProcess();

    int failures = 0;
    if (args[0] == "--input") {
        const auto* target = args.size() >= 2 ? findTarget(args[1]) : nullptr;
        if (!target) {
            std::fprintf(stderr, "fuzz_replay: no such target\n");
            return 2;
        }
        for (std::size_t i = 2; i < args.size(); ++i)
            if (!runOne(*target, args[i])) ++failures;
    } else {
        const std::vector<std::string> only(args.begin() + 1, args.end());
        for (const auto& name : only) {
            if (!findTarget(name)) {
                std::fprintf(stderr, "fuzz_replay: no target %s\n", name.c_str());
                return 2;
            }
        }
        failures = replayAll(args[0], only);
    }
    if (failures > 0) std::fprintf(stderr, "fuzz_replay: %d failure(s)\n", failures);
    return failures == 0 ? 0 : 1;
}
