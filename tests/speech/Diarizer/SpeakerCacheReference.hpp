#pragma once

// What the streaming diarizers' tests share to check their speaker-cache
// update against the numpy reference (Sortformer/reference/
// speaker_cache.py): seeded frames of embeddings and speaker probabilities
// that look like a meeting (silence, one speaker, two at once), the binary
// record files the reference reads and writes, and running it.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/PythonReference.hpp"

namespace vd::speech::test {

// Probabilities of FRAMES frames for SPEAKERS slots, frame-major, starting
// at stream frame FIRST (the speaker turns follow the stream position). The
// last slot only ever speaks over another one.
inline std::vector<float> meetingProbabilities(std::mt19937& random, std::int64_t frames, std::int64_t speakers,
                                               std::int64_t first) {
    std::uniform_real_distribution<float> unit(0, 1);
    std::vector<float> out(static_cast<std::size_t>(frames * speakers));
    for (std::int64_t t = 0; t < frames; ++t) {
        float* p = out.data() + t * speakers;
        const float kind = unit(random);
        const std::int64_t turn = ((first + t) / 23) % std::max<std::int64_t>(speakers - 1, 1);
        if (kind < 0.15f) {
            for (std::int64_t s = 0; s < speakers; ++s) p[s] = 0.02f * unit(random);
        } else if (kind < 0.75f) {
            for (std::int64_t s = 0; s < speakers; ++s) p[s] = 0.3f * unit(random);
            p[turn] = 0.55f + 0.45f * unit(random);
        } else {
            for (std::int64_t s = 0; s < speakers; ++s) p[s] = 0.2f * unit(random);
            p[turn] = 0.5f + 0.5f * unit(random);
            p[(turn + 1 + static_cast<std::int64_t>(unit(random) * static_cast<float>(speakers - 1))) % speakers] =
                0.5f + 0.5f * unit(random);
        }
    }
    return out;
}

inline std::vector<float> randomValues(std::mt19937& random, std::size_t count) {
    std::uniform_real_distribution<float> symmetric(-1, 1);
    std::vector<float> out(count);
    for (auto& v : out) v = symmetric(random);
    return out;
}

class RecordWriter {
public:
    void integer(std::int64_t value) { put(&value, sizeof value); }
    void floats(std::span<const float> values) { put(values.data(), values.size_bytes()); }
    void save(const std::filesystem::path& path) const {
        std::ofstream out(path, std::ios::binary);
        out.write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
        if (!out) throw std::runtime_error("cannot write " + path.string());
    }

private:
    void put(const void* data, std::size_t size) {
        const auto* p = static_cast<const char*>(data);
        bytes_.insert(bytes_.end(), p, p + size);
    }
    std::vector<char> bytes_;
};

class RecordReader {
public:
    explicit RecordReader(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        bytes_.resize(static_cast<std::size_t>(std::filesystem::file_size(path)));
        in.read(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
        if (!in) throw std::runtime_error("cannot read " + path.string());
    }
    bool done() const { return at_ >= bytes_.size(); }
    std::int64_t integer() {
        std::int64_t value;
        get(&value, sizeof value);
        return value;
    }
    // An array written as its count and values; absent when the count is −1.
    std::optional<std::vector<float>> array() {
        const auto count = integer();
        if (count < 0) return std::nullopt;
        std::vector<float> values(static_cast<std::size_t>(count));
        get(values.data(), values.size() * sizeof(float));
        return values;
    }

private:
    void get(void* out, std::size_t size) {
        if (size == 0) return;
        if (at_ + size > bytes_.size()) throw std::runtime_error("reference output ends early");
        std::memcpy(out, bytes_.data() + at_, size);
        at_ += size;
    }
    std::vector<char> bytes_;
    std::size_t at_ = 0;
};

inline std::filesystem::path speakerCacheReferenceScript() {
    return vd::test::sourceRoot() / "tests/speech/Diarizer/Sortformer/reference/speaker_cache.py";
}

// Runs the reference in MODE ("sortformer" or "nemotron") with CONFIG_JSON
// over INPUT and returns the path of what it wrote.
inline std::filesystem::path runSpeakerCacheReference(const std::string& mode, const std::string& configJson,
                                                      const std::filesystem::path& input) {
    const auto output = input.string() + ".out";
    vd::test::runPython(speakerCacheReferenceScript(), {mode, configJson, input.string(), output});
    return output;
}

}  // namespace vd::speech::test
