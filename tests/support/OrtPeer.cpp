#include "tests/support/OrtPeer.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace vd::test {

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
    std::fprintf(to_, "%s\n", line.c_str());
    std::fflush(to_);
    const std::string answer = readLine();
    if (answer.rfind("ok", 0) != 0) throw std::runtime_error(answer.empty() ? "the peer ended" : answer);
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
