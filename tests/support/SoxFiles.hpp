#pragma once

// Audio files for the speech tests, made by real tools: samples written by
// sox in the format the file's extension names (with any sox effects, such
// as "rate 44100 channels 2"), and spoken English from espeak-ng.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.hpp"

namespace vd::test {

// SAMPLES, mono at RATE, as OUT; then EFFECTS. Returns OUT.
inline std::filesystem::path soxWrite(const std::vector<float>& samples, const std::filesystem::path& out,
                                      const std::string& effects = {}, int rate = 16000) {
    const std::filesystem::path raw = out.string() + ".f32";
    {
        std::ofstream stream(raw, std::ios::binary | std::ios::trunc);
        stream.write(reinterpret_cast<const char*>(samples.data()),
                     static_cast<std::streamsize>(samples.size() * sizeof(float)));
    }
    runCommand("sox -V1 -t f32 -r " + std::to_string(rate) + " -c 1 '" + raw.string() + "' '" + out.string() + "' " +
               effects);
    std::filesystem::remove(raw);
    return out;
}

// TEXT spoken by espeak-ng into the WAV file OUT (22,050 Hz mono).
// Returns OUT.
inline std::filesystem::path espeakWrite(const std::string& text, const std::filesystem::path& out) {
    runCommand("espeak-ng -w '" + out.string() + "' '" + text + "'");
    return out;
}

// The same in VOICE ("de", "fr", ... as espeak-ng names them).
inline std::filesystem::path espeakWrite(const std::string& text, const std::filesystem::path& out,
                                         const std::string& voice) {
    runCommand("espeak-ng -v '" + voice + "' -w '" + out.string() + "' '" + text + "'");
    return out;
}

}  // namespace vd::test
