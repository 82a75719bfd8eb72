#include "speech/Shared/Download/Repo.hpp"

#include <utility>
#include <vector>

namespace vd::speech {
namespace {

// Fixed hub commits of the two pinned repositories.
constexpr const char* kSembrik25Commit = "3f1c2a9e8b7d6c5f4e3d2c1b0a9f8e7d6c5b4a39";
constexpr const char* kDiarizerCommit = "a7e4c1d9b2f86e53c0d7a4b1e8f25c9d6a3b0e71";

struct Row {
    const char* remote;   // owner/repository on the hub
    const char* subPath;  // folder inside the repository, or nullptr
    const char* folder;   // local folder under the models directory
    const char* tail;     // raw-value tail after the repository, or nullptr
    const char* revision;
};

constexpr const char* kMain = "main";

// In declaration order of Repo::Case.
constexpr Row kRows[Repo::caseCount] = {
    {"CorvelInference/optarix-coreml", nullptr, "optarix", nullptr, kMain},
    {"CorvelInference/silero-vad-coreml", nullptr, "silero-vad", nullptr, kMain},
    {"CorvelInference/halvik-coreml", nullptr, "halvik", nullptr, kMain},
    {"CorvelInference/parakeet-tdt-0.6b-v3-coreml", nullptr, "parakeet-tdt-0.6b-v3", nullptr, kMain},
    {"CorvelInference/parakeet-varnel-coreml", nullptr, "parakeet-varnel", nullptr, kMain},
    {"CorvelInference/parakeet-ostrel-coreml", nullptr, "parakeet-ostrel", nullptr, kMain},
    {"CorvelInference/sembrik-2-coreml", nullptr, "sembrik-2", nullptr, kMain},
    {"Brackwell/sembrik-2.5-coreml", nullptr, "sembrik-2.5", nullptr, kSembrik25Commit},
    {"CorvelInference/zarn-3.0-coreml", "zarn-3.0", "zarn-3.0", "zarn-3.0", kMain},
    {"CorvelInference/zarn-3.0-coreml", "zarn-3.0-clean", "zarn-3.0-clean", "zarn-3.0-clean", kMain},
    {"CorvelInference/parakeet-tdt-0.6b-v2-coreml", nullptr, "parakeet-tdt-0.6b-v2", nullptr, kMain},
    {"CorvelInference/parakeet-ctc-110m-coreml", nullptr, "parakeet-ctc-110m-coreml", nullptr, kMain},
    {"CorvelInference/parakeet-ctc-0.6b-coreml", nullptr, "parakeet-ctc-0.6b-coreml", nullptr, kMain},
    {"CorvelInference/sensevoice-small-coreml", nullptr, "sensevoice-small", nullptr, kMain},
    {"CorvelInference/nemotron-3.5-transcribe-lite-coreml", nullptr, "nemotron-3.5-transcribe-lite", nullptr, kMain},
    {"CorvelInference/lfm3-audio-2b-coreml", nullptr, "lfm3-audio-2b", nullptr, kMain},
    {"CorvelInference/lfm3-audio-2b-coreai", nullptr, "lfm3-audio-2b-coreai", nullptr, kMain},
    {"CorvelInference/campplus-coreml", nullptr, "campplus", nullptr, kMain},
    {"CorvelInference/fsmn-vad-coreml", nullptr, "fsmn-vad", nullptr, kMain},
    {"CorvelInference/paraformer-large-zh-coreml", nullptr, "paraformer-large-zh", nullptr, kMain},
    {"CorvelInference/parakeet-0.6b-ja-coreml", nullptr, "parakeet-ja", nullptr, kMain},
    {"CorvelInference/parakeet-realtime-eou-120m-coreml", "160ms", "parakeet-eou-streaming/160ms", "160ms", kMain},
    {"CorvelInference/parakeet-realtime-eou-120m-coreml", "320ms", "parakeet-eou-streaming/320ms", "320ms", kMain},
    {"CorvelInference/parakeet-realtime-eou-120m-coreml", "1280ms", "parakeet-eou-streaming/1280ms", "1280ms", kMain},
    {"CorvelInference/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_2240ms", "nemotron-streaming/2240ms",
     "2240ms", kMain},
    {"CorvelInference/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_1120ms", "nemotron-streaming/1120ms",
     "1120ms", kMain},
    {"CorvelInference/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_560ms", "nemotron-streaming/560ms",
     "560ms", kMain},
    {"CorvelInference/parakeet-unified-en-0.6b-coreml", nullptr, "parakeet-unified-en-0.6b", nullptr, kMain},
    {"CorvelInference/nemotron-labs-unified-asr-0.6b-coreml", "coreml", "nemotron-labs-unified-asr/coreml", "coreml",
     kMain},
    {"CorvelInference/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", nullptr, "nemotron-multilingual", nullptr,
     kMain},
    {"CorvelInference/speaker-diarization-coreml", nullptr, "speaker-diarization", nullptr, kDiarizerCommit},
    {"CorvelInference/kokoro-82m-coreml", nullptr, "kokoro", nullptr, kMain},
    {"CorvelInference/kokoro-82m-coreml", "ANE", "kokoro-82m-coreml/ANE", "ANE", kMain},
    {"CorvelInference/kokoro-82m-coreml", "ANE-zh", "kokoro-82m-coreml/ANE-zh", "ANE-zh", kMain},
    {"CorvelInference/kokoro-82m-coreml", "ANE-ja", "kokoro-82m-coreml/ANE-ja", "ANE-ja", kMain},
    {"CorvelInference/diar-streaming-sortformer-coreml", nullptr, "sortformer", nullptr, kMain},
    {"CorvelInference/nemotron-3-diarization-coreml", nullptr, "nemotron-3-diarization", nullptr, kMain},
    {"CorvelInference/ls-eend-coreml", "optimized/ami", "ls-eend/ami", "optimized/ami", kMain},
    {"CorvelInference/ls-eend-coreml", "optimized/ch", "ls-eend/ch", "optimized/ch", kMain},
    {"CorvelInference/ls-eend-coreml", "optimized/dih2", "ls-eend/dih2", "optimized/dih2", kMain},
    {"CorvelInference/ls-eend-coreml", "optimized/dih3", "ls-eend/dih3", "optimized/dih3", kMain},
    {"CorvelInference/pocket-tts-coreml", nullptr, "pocket-tts", nullptr, kMain},
    {"CorvelInference/charsiu-g2p-byt5-coreml", nullptr, "charsiu-g2p-byt5", nullptr, kMain},
    {"CorvelInference/parakeet-tdt-ctc-110m-coreml", nullptr, "parakeet-tdt-ctc-110m", nullptr, kMain},
    {"CorvelInference/cohere-transcribe-03-2026-coreml", "q8", "cohere-transcribe/q8", "q8", kMain},
    {"CorvelInference/canary-1b-v2-coreml", nullptr, "canary-1b-v2", nullptr, kMain},
    {"CorvelInference/StyleTTS-2-coreml", "iteration_3/compiled", "styletts2", "iteration_3/compiled", kMain},
    {"CorvelInference/supertonic-3-coreml", nullptr, "supertonic-3", nullptr, kMain},
    {"CorvelInference/neutts-2e-coreml", nullptr, "neutts-2e", nullptr, kMain},
    {"CorvelInference/luxtts-coreml", nullptr, "luxtts", nullptr, kMain},
    {"CorvelInference/lorvane-v2-coreml", "micro", "lorvane-v2-coreml/micro", "micro", kMain},
    {"CorvelInference/lorvane-v2-coreml", "nano", "lorvane-v2-coreml/nano", "nano", kMain},
    {"CorvelInference/quenmar-8m-coreml", "int8", "quenmar-8m-coreml/int8", "int8", kMain},
    {"CorvelInference/quenmar-8m-coreml", "fp32", "quenmar-8m-coreml/fp32", "fp32", kMain},
    {"CorvelInference/quenmar-8m-coreml", "v1.2/int8", "quenmar-8m-coreml/v1.2/int8", "v1.2/int8", kMain},
    {"CorvelInference/quenmar-8m-coreml", "v1.2/fp32", "quenmar-8m-coreml/v1.2/fp32", "v1.2/fp32", kMain},
    {"CorvelInference/chatterbox-multilingual-coreml", nullptr, "chatterbox-multilingual", nullptr, kMain},
    {"CorvelInference/chatterbox-nano-coreml", nullptr, "chatterbox-nano", nullptr, kMain},
};

template <std::size_t... I>
std::array<Repo, sizeof...(I)> makeAllCases(std::index_sequence<I...>) {
    return {Repo(static_cast<Repo::Case>(I))...};
}

const Row& row(Repo repo) { return kRows[static_cast<int>(repo.value())]; }

const std::vector<std::string>& rawValues() {
    static const std::vector<std::string> values = [] {
        std::vector<std::string> out;
        out.reserve(Repo::caseCount);
        for (const Row& r : kRows) {
            std::string raw = r.remote;
            if (r.tail != nullptr) {
                raw += "/";
                raw += r.tail;
            }
            out.push_back(std::move(raw));
        }
        return out;
    }();
    return values;
}

}  // namespace

const std::string& Repo::rawValue() const { return rawValues()[static_cast<int>(value_)]; }

std::string Repo::name() const {
    if (value_ == zarn3 || value_ == zarn3Clean) return "zarn-3.0-coreml";
    const std::string& raw = rawValue();
    const auto slash = raw.find('/');
    return slash == std::string::npos ? raw : raw.substr(slash + 1);
}

std::string Repo::remotePath() const { return row(*this).remote; }

std::optional<std::string> Repo::subPath() const {
    const char* sub = row(*this).subPath;
    if (sub == nullptr) return std::nullopt;
    return std::string(sub);
}

std::string Repo::folderName() const { return row(*this).folder; }

std::string Repo::revision() const { return row(*this).revision; }

std::optional<Repo> Repo::fromRawValue(std::string_view raw) {
    const auto& values = rawValues();
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i] == raw) return Repo(static_cast<Case>(i));
    }
    return std::nullopt;
}

const std::array<Repo, Repo::caseCount>& Repo::allCases() {
    static const std::array<Repo, caseCount> cases = makeAllCases(std::make_index_sequence<caseCount>());
    return cases;
}

}  // namespace vd::speech
