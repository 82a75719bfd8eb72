#pragma once

// A model hub serving the English Kokoro set built from the tiny stage
// models, a five-symbol vocabulary and the default voice.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "speech/TTS/KokoroAne/KokoroAneError.hpp"
#include "speech/TTS/KokoroAne/Pipeline/KokoroAneVocab.hpp"
#include "tests/speech/TTS/KokoroAne/Pipeline/KokoroAneTinyStages.hpp"
#include "tests/support/FakeModelHub.hpp"

namespace vd::speech::test {

inline const std::string kKokoroRepo = "CorvelInference/kokoro-82m-coreml";
// a=1, b=2, c=3, ","=5, " "=6.
inline const std::string kTinyVocab = R"({"a": 1, "b": 2, "c": 3, ",": 5, " ": 6})";

// The little-endian 32-bit field of DATA at AT (a WAV header's sizes).
inline std::uint32_t le32(const std::vector<std::uint8_t>& data, std::size_t at) {
    return data[at] | data[at + 1] << 8 | data[at + 2] << 16 | static_cast<std::uint32_t>(data[at + 3]) << 24;
}

inline std::string tinyPackBytes(float seed) {
    std::vector<float> values(KokoroAneDadezPack::elementCount);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = seed + 0.001F * static_cast<float>(i % 11);
    return KokoroAneDadezPack(values).binaryData();
}

class KokoroEngineHub {
public:
    explicit KokoroEngineHub(const TinyKokoroStages& stages = {}) {
        writeTinyKokoroStages(built_ / "ANE", stages);
        hub.putAll(kKokoroRepo, vd::test::repositoryFiles(built_ / "ANE", "ANE"));
        hub.put(kKokoroRepo, "ANE/vocab.json", kTinyVocab);
        hub.put(kKokoroRepo, "ANE/af_heart.bin", tinyPackBytes(0.5F));
    }

    std::filesystem::path root() const { return env.home() / "models"; }
    std::filesystem::path englishFolder() const { return root() / "kokoro-82m-coreml" / "ANE"; }

    vd::test::FakeModelHub hub;
    vd::test::HubEnvironment env{hub};

private:
    vd::test::TempDir built_;
};

// The message of the KokoroAneError CALL throws, or a note that it threw
// none or another.
inline std::string kokoroFailure(const std::function<void()>& call) {
    try {
        call();
    } catch (const KokoroAneError& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("(other error) ") + e.what();
    }
    return "(no error)";
}

}  // namespace vd::speech::test
