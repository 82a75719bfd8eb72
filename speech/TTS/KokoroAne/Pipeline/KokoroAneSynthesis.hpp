#pragma once

// The values one Kokoro synthesis run produces: the stages of the chain with
// their model folders, the time spent in each model, and the audio with the
// ids and durations it came from.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vd::speech {

class KokoroAneStage {
public:
    enum Case : int { albert, postAlbert, alignment, prosody, noise, vocoder, tail };
    static constexpr std::size_t caseCount = 7;

    constexpr KokoroAneStage(Case value) : value_(value) {}
    constexpr operator Case() const { return value_; }

    // The name errors carry: "albert", "postAlbert", ….
    std::string_view rawValue() const;
    // The compiled model folder of the stage, e.g. "KokoroAlbert.mlmodelc".
    std::string_view bundleName() const;

    static std::optional<KokoroAneStage> fromRawValue(std::string_view raw);
    static const std::array<KokoroAneStage, caseCount>& allCases();

private:
    Case value_;
};

// Milliseconds spent in each model prediction.
struct KokoroAneStageTimings {
    double albert = 0;
    double postAlbert = 0;
    double alignment = 0;
    double prosody = 0;
    double noise = 0;
    double vocoder = 0;
    double tail = 0;
    double nativeSource = 0;
    double decoder = 0;
    double generator = 0;

    double totalMs() const;
    KokoroAneStageTimings& operator+=(const KokoroAneStageTimings& other);
    friend bool operator==(const KokoroAneStageTimings&, const KokoroAneStageTimings&) = default;
};

struct KokoroAneSynthesisResult {
    std::vector<float> samples;
    int sampleRate = 24000;
    // Input ids, the two boundary ids included.
    long long encoderTokens = 0;
    // The sum of predictedDurations.
    long long acousticFrames = 0;
    KokoroAneStageTimings timings;
    std::vector<std::int32_t> inputIds;
    // Frames per input id after bounding and pause forcing.
    std::vector<std::int32_t> predictedDurations;
    // Filled by the manager; the pipelines leave them empty.
    std::optional<std::string> normalizedText;
    std::string phonemes;
    bool usedFastVocoder = false;

    double durationSeconds() const;
    // The parts joined in order: lists appended, counts and timings summed,
    // the first part's rate (24000 for none), text fields empty, the fast
    // vocoder only when every part used it.
    static KokoroAneSynthesisResult concatenating(const std::vector<KokoroAneSynthesisResult>& parts);
};

}  // namespace vd::speech
