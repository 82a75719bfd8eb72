/*
 * Runs ffmpeg and ffprobe through the shell to make, inspect and decode media files for tests.
 * Paths go into the commands through quote(), and capture() collects standard output and accepts
 * it only on a zero exit status. From that output probeMedia() fills plain structs and
 * decodeAudio() takes raw floats. Two writers make files with unusual headers, one by patching
 * ffmpeg's output and one byte by byte.
 */
#include "tests/support/MediaProbe.hpp"

#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

namespace vd::test {

namespace {

// The shell has no escape inside single quotes, so each quote in S closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

bool capture(const std::string& command, std::string& out) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    return pclose(pipe) == 0;
}

// ffprobe's JSON gives some numbers as strings, such as a sample rate of "48000", and leaves out
// those that do not apply; a missing key or text with no leading number gives 0.
double number(const nlohmann::json& j, const char* key) {
    if (!j.contains(key)) return 0;
    const auto& v = j.at(key);
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) return std::atof(v.get<std::string>().c_str());
    return 0;
}

}  // namespace

const ProbedStream* MediaProbe::first(const std::string& codecType) const {
    for (const auto& s : streams) {
        if (s.codecType == codecType) return &s;
    }
    return nullptr;
}

bool writeFlacClaimingBillionFrames(const std::filesystem::path& path) {
    const std::string command =
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
        "sine=frequency=440:sample_rate=8000:duration=0.1 " +
        quote(path.string()) + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return false;
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    char head[26];
    if (!file.read(head, sizeof head) || std::string(head, 4) != "fLaC") return false;
    // STREAMINFO: rate (20 bits), channels (3), bits (5), then 36 bits of
    // total samples, from byte 18; 2^30 of them.
    head[21] = static_cast<char>(head[21] & 0xf0);
    // The 36-bit total is the low half of byte 21 and bytes 22 to 25; 2^30 is 0x40000000, so only
    // byte 22 is set. The high half of byte 21 belongs to the sample size and is kept.
    head[22] = 0x40;
    head[23] = head[24] = head[25] = 0;
    // A file stream must be repositioned between reading and writing; this also aims the write at
    // the start.
    file.seekp(0);
    return static_cast<bool>(file.write(head, sizeof head));
}

void writeWavDeclaringRate(const std::filesystem::path& path, std::uint32_t rate, std::uint32_t dataBytes) {
    std::string bytes;
    auto put = [&](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
    };
    // The header is 44 bytes, and the RIFF size leaves out its own first 8: 100 data bytes give
    // 136 in a file of 144.
    bytes += "RIFF", put(36 + dataBytes, 4), bytes += "WAVEfmt ", put(16, 4), put(1, 2), put(1, 2), put(rate, 4);
    put(rate * 2, 4), put(2, 2), put(16, 2), bytes += "data", put(dataBytes, 4);
    bytes.append(dataBytes, '\x11');
    std::ofstream(path, std::ios::binary) << bytes;
}

bool ffprobeInstalled() { return access("/usr/bin/ffprobe", X_OK) == 0; }

std::optional<MediaProbe> probeMedia(const std::filesystem::path& path, bool countFrames) {
    std::string out;
    const std::string command = std::string("ffprobe -v error ") + (countFrames ? "-count_packets " : "") +
                                "-show_format -show_streams -of json " + quote(path.string()) + " 2>/dev/null";
    if (!capture(command, out)) return std::nullopt;
    const auto j = nlohmann::json::parse(out, nullptr, false);
    if (j.is_discarded() || !j.contains("format")) return std::nullopt;
    MediaProbe probe;
    probe.formatName = j["format"].value("format_name", "");
    probe.duration = number(j["format"], "duration");
    for (const auto& s : j.value("streams", nlohmann::json::array())) {
        ProbedStream stream;
        stream.codecType = s.value("codec_type", "");
        stream.codecName = s.value("codec_name", "");
        stream.sampleRate = static_cast<int>(number(s, "sample_rate"));
        stream.channels = static_cast<int>(number(s, "channels"));
        stream.bitsPerSample = static_cast<int>(number(s, "bits_per_sample"));
        stream.width = static_cast<int>(number(s, "width"));
        stream.height = static_cast<int>(number(s, "height"));
        stream.bitRate = static_cast<long long>(number(s, "bit_rate"));
        stream.duration = number(s, "duration");
        stream.frames = static_cast<long long>(number(s, "nb_read_packets"));
        probe.streams.push_back(stream);
    }
    return probe;
}

std::vector<float> decodeAudio(const std::filesystem::path& path, int rate) {
    std::string out;
    const std::string command = "ffmpeg -v error -i " + quote(path.string()) + " -map 0:a:0 -ac 1 -ar " +
                                std::to_string(rate) + " -f f32le - 2>/dev/null";
    if (!capture(command, out)) return {};
    // Integer division drops an incomplete last sample: 10 bytes give 2 floats.
    std::vector<float> samples(out.size() / sizeof(float));
    std::copy_n(out.data(), samples.size() * sizeof(float), reinterpret_cast<char*>(samples.data()));
    return samples;
}

}  // namespace vd::test
