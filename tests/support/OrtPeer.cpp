#include "tests/support/OrtPeer.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vd::test {
namespace {

// The processor time every thread of process PID has had so far, in
// nanoseconds; none when its threads cannot be listed.
std::optional<std::uint64_t> processorNanoseconds(pid_t pid) {
    std::error_code error;
    std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", error);
    if (error) return std::nullopt;
    std::uint64_t total = 0;
    for (const auto& task : tasks) {
        std::ifstream stat(task.path() / "schedstat");
        std::uint64_t onCpu = 0;
        if (stat >> onCpu) total += onCpu;  // a thread that ended meanwhile counts no more
    }
    return total;
}

// Returns once process PID's threads have had less than a millisecond of
// processor time in 20 ms, or after a second. ONNX Runtime's pool spins on
// its cores for a while after a run ends: a turn of ours started at once ran
// 25 to 30 ms slower at four threads on four cores, and was timed so. Each
// side's turn starts once the other's threads are quiet.
void waitUntilQuiet(pid_t pid) {
    using namespace std::chrono_literals;
    const auto giveUp = std::chrono::steady_clock::now() + 1s;
    auto last = processorNanoseconds(pid);
    while (last && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(20ms);
        const auto now = processorNanoseconds(pid);
        if (!now || *now - std::min(*now, *last) < 1'000'000) return;
        last = now;
    }
}

}  // namespace

bool OrtPeer::start(const std::filesystem::path& script, std::string& problem) {
    int down[2], up[2];
    if (::pipe(down) != 0 || ::pipe(up) != 0) {
        problem = "no pipes";
        return false;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(down[0], 0);
        ::dup2(up[1], 1);
        ::close(down[1]);
        ::close(up[0]);
        ::execlp("node", "node", script.c_str(), static_cast<char*>(nullptr));
        std::printf("error node cannot be run\n");
        std::_Exit(0);
    }
    ::close(down[0]);
    ::close(up[1]);
    to_ = ::fdopen(down[1], "w");
    from_ = ::fdopen(up[0], "r");
    const std::string first = readLine();
    if (first != "ready") {
        problem = first.empty() ? "node did not answer" : first.substr(first.find(' ') + 1);
        return false;
    }
    return true;
}

OrtPeer::~OrtPeer() {
    if (to_) std::fclose(to_);
    if (from_) std::fclose(from_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
}

std::string OrtPeer::askLine(const std::string& line) {
    if (!to_) throw std::runtime_error("the peer is not running");
    waitUntilQuiet(::getpid());
    std::fprintf(to_, "%s\n", line.c_str());
    std::fflush(to_);
    const std::string answer = readLine();
    if (answer.rfind("ok", 0) != 0) throw std::runtime_error(answer.empty() ? "the peer ended" : answer);
    // Whatever comes next (our turn, most often) starts on quiet cores.
    waitUntilQuiet(pid_);
    return answer.substr(std::min<std::size_t>(answer.size(), 3));
}

double OrtPeer::ask(const std::string& line) {
    const auto figures = askFigures(line);
    return figures.empty() ? 0.0 : figures.front();
}

std::vector<double> OrtPeer::askFigures(const std::string& line) {
    std::istringstream words(askLine(line));
    std::vector<double> figures;
    for (double v; words >> v;) figures.push_back(v);
    return figures;
}

std::string OrtPeer::readLine() {
    std::string line;
    for (int c; (c = std::fgetc(from_)) != EOF && c != '\n';) line += static_cast<char>(c);
    return line;
}

namespace {
template <typename T>
void writeValues(const std::filesystem::path& path, const std::vector<T>& values) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(T)));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}
}  // namespace

void writeRaw(const std::filesystem::path& path, const std::vector<float>& values) { writeValues(path, values); }
void writeRaw(const std::filesystem::path& path, const std::vector<std::int32_t>& values) { writeValues(path, values); }

std::vector<float> readRawFloats(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> values(bytes.size() / sizeof(float));
    std::copy_n(bytes.data(), values.size() * sizeof(float), reinterpret_cast<char*>(values.data()));
    return values;
}

bool exportOnnx(const std::string& script, const std::string& arguments, const std::filesystem::path& output,
                const std::filesystem::path& log) {
    const std::string line = "/usr/bin/python3 " + script + " " + arguments + " > " + log.string() + " 2>&1";
    if (std::system(line.c_str()) == 0 && std::filesystem::exists(output)) return true;
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::cout << "  (python3-torch could not export " << output.filename().string()
              << "; last words: " << text.substr(text.size() > 300 ? text.size() - 300 : 0) << ")" << std::endl;
    return false;
}

}  // namespace vd::test
