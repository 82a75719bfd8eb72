#pragma once

// What the streaming recognisers' parity tests share: the random-weight
// model sets and the reference streaming loops of
// reference/streaming_rnnt_parity.py, 30 s of spoken English with pauses,
// and the reference's answer read back chunk by chunk.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/ChildProcess.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/SoxFiles.hpp"

namespace vd::test::streaming {

inline std::filesystem::path parityScript() {
    return sourceRoot() / "tests/speech/ASR/Streaming/reference/streaming_rnnt_parity.py";
}

// 16 kHz mono samples of FILE (any format sox reads).
inline std::vector<float> samplesOf(const std::filesystem::path& file) {
    const std::filesystem::path raw = file.string() + ".f32";
    runCommand("sox -V1 '" + file.string() + "' -t f32 -r 16000 -c 1 '" + raw.string() + "'");
    std::vector<float> samples(std::filesystem::file_size(raw) / sizeof(float));
    std::ifstream(raw, std::ios::binary)
        .read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
    return samples;
}

// 30 s: two spoken passages with 2 s and 3 s of digital silence after
// them, then the first again, cut at 30 s (not a whole number of chunks).
inline std::vector<float> spokenAudio(const std::filesystem::path& folder) {
    const auto first =
        samplesOf(espeakWrite("The quick brown fox jumps over the lazy dog. Streaming recognition hears "
                              "every chunk as it comes, and the caches carry what came before.",
                              folder / "first.wav"));
    const auto second =
        samplesOf(espeakWrite("After a pause the speaker begins again, with numbers like twenty one "
                              "and forty two, and a question: is the end of the utterance detected?",
                              folder / "second.wav"));
    std::vector<float> audio = first;
    audio.resize(audio.size() + 32000, 0.0f);
    audio.insert(audio.end(), second.begin(), second.end());
    audio.resize(audio.size() + 48000, 0.0f);
    audio.insert(audio.end(), first.begin(), first.end());
    audio.resize(30 * 16000 - 77);
    return audio;
}

// One decoded chunk: token ids with their absolute encoder frames and times,
// and the utterance ends confirmed in it.
struct ChunkRecord {
    std::vector<std::int64_t> tokens;
    std::vector<std::int64_t> timesMs;
    std::vector<std::int64_t> eouMs;
    bool operator==(const ChunkRecord&) const = default;
};

inline std::vector<ChunkRecord> chunksOf(const nlohmann::json& answer) {
    std::vector<ChunkRecord> out;
    for (const auto& chunk : answer.at("chunks")) {
        ChunkRecord record;
        record.tokens = chunk.at("tokens").get<std::vector<std::int64_t>>();
        record.timesMs = chunk.at("times_ms").get<std::vector<std::int64_t>>();
        if (chunk.contains("eou_ms")) record.eouMs = chunk.at("eou_ms").get<std::vector<std::int64_t>>();
        out.push_back(std::move(record));
    }
    return out;
}

inline std::string describe(const ChunkRecord& record) {
    return "tokens " + nlohmann::json(record.tokens).dump() + " times " + nlohmann::json(record.timesMs).dump() +
           " ends " + nlohmann::json(record.eouMs).dump();
}

}  // namespace vd::test::streaming
