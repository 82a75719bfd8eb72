#pragma once

// The benchmarks' ONNX Runtime peer: onnxruntime-node run by
// tests/platform/ml/bench/ort_peer.js in a child node process, driven one
// command a line (the script lists them), so a benchmark can take turns
// between our runtime and this one on the same cores.

#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace vd::test {

class OrtPeer {
public:
    OrtPeer() = default;
    OrtPeer(const OrtPeer&) = delete;
    OrtPeer& operator=(const OrtPeer&) = delete;
    ~OrtPeer();

    // Starts node on SCRIPT; false with PROBLEM (one line: no node, no
    // onnxruntime-node) when the peer cannot run.
    bool start(const std::filesystem::path& script, std::string& problem);
    // Sends LINE; the answer's first figure (0 without one). Throws with the
    // peer's reason on an error or when it ended.
    double ask(const std::string& line);
    // The answer's words after "ok", for commands that give several figures.
    std::vector<double> askFigures(const std::string& line);

private:
    std::string askLine(const std::string& line);
    std::string readLine();
    pid_t pid_ = -1;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
};

// VALUES as little-endian float32 or int32 to PATH, as the peer's "input"
// command reads them.
void writeRaw(const std::filesystem::path& path, const std::vector<float>& values);
void writeRaw(const std::filesystem::path& path, const std::vector<std::int32_t>& values);
// A float32 file of the peer's ("run" writes its first output so): empty
// when it cannot be read.
std::vector<float> readRawFloats(const std::filesystem::path& path);

// Runs /usr/bin/python3 SCRIPT ARGUMENTS (output to LOG); true when it
// succeeded and OUTPUT exists, otherwise prints why in one line.
bool exportOnnx(const std::string& script, const std::string& arguments, const std::filesystem::path& output,
                const std::filesystem::path& log);

}  // namespace vd::test
