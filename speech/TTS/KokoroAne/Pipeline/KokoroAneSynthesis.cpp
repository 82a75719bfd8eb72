/*
 * Supplies the lookups and arithmetic behind the values of a synthesis run. Stage names and model
 * folders come from one constant table indexed by the stage's enum value. Results of separately
 * synthesized parts are folded into one by concatenating, which relies on the timings' addition
 * operator.
 */
#include "speech/TTS/KokoroAne/Pipeline/KokoroAneSynthesis.hpp"

#include "speech/TTS/KokoroAne/KokoroAneTypes.hpp"

namespace vd::speech {

namespace {
struct StageRow {
    std::string_view raw;
    std::string_view bundle;
};
// Row order must match the order of the Case enumerators, because lookups index by value without
// comparing names.
constexpr std::array<StageRow, KokoroAneStage::caseCount> stageRows = {{
    {"albert", "KokoroAlbert.mlmodelc"},
    {"postAlbert", "KokoroPostAlbert.mlmodelc"},
    {"alignment", "KokoroAlignment.mlmodelc"},
    {"prosody", "KokoroProsody_v2.mlmodelc"},
    {"noise", "KokoroNoise_v2.mlmodelc"},
    {"vocoder", "KokoroVocoder.mlmodelc"},
    {"tail", "KokoroTail_v2.mlmodelc"},
}};
}  // namespace

std::string_view KokoroAneStage::rawValue() const { return stageRows[static_cast<std::size_t>(value_)].raw; }
std::string_view KokoroAneStage::bundleName() const { return stageRows[static_cast<std::size_t>(value_)].bundle; }

// The match is exact and case-sensitive; an unknown name gives an empty optional.
std::optional<KokoroAneStage> KokoroAneStage::fromRawValue(std::string_view raw) {
    for (KokoroAneStage s : allCases())
        if (s.rawValue() == raw) return s;
    return std::nullopt;
}

const std::array<KokoroAneStage, KokoroAneStage::caseCount>& KokoroAneStage::allCases() {
    static const std::array<KokoroAneStage, caseCount> cases = {albert, postAlbert, alignment, prosody,
                                                                noise,  vocoder,    tail};
    return cases;
}

// A new timing field has to be added here and in operator+=, or it will be missing from totals and
// joined results.
double KokoroAneStageTimings::totalMs() const {
    return albert + postAlbert + alignment + prosody + noise + vocoder + tail + nativeSource + decoder + generator;
}

KokoroAneStageTimings& KokoroAneStageTimings::operator+=(const KokoroAneStageTimings& o) {
    albert += o.albert;
    postAlbert += o.postAlbert;
    alignment += o.alignment;
    prosody += o.prosody;
    noise += o.noise;
    vocoder += o.vocoder;
    tail += o.tail;
    nativeSource += o.nativeSource;
    decoder += o.decoder;
    generator += o.generator;
    return *this;
}

double KokoroAneSynthesisResult::durationSeconds() const {
    // 48000 samples at 24000 per second give 2.0 seconds.
    return static_cast<double>(samples.size()) / static_cast<double>(sampleRate);
}

KokoroAneSynthesisResult KokoroAneSynthesisResult::concatenating(const std::vector<KokoroAneSynthesisResult>& parts) {
    KokoroAneSynthesisResult joined;
    joined.sampleRate = parts.empty() ? KokoroAneConstants::sampleRate : parts.front().sampleRate;
    // Starts true when there are parts so that the AND in the loop can work; starting from false
    // would lose the flag, and an empty list reports false.
    joined.usedFastVocoder = !parts.empty();
    for (const auto& part : parts) {
        // Samples are appended without resampling, so the parts are expected to share the first
        // one's rate.
        joined.samples.insert(joined.samples.end(), part.samples.begin(), part.samples.end());
        // Each part's boundary ids are kept, so they also occur inside the joined list, aligned
        // with the durations appended next.
        joined.inputIds.insert(joined.inputIds.end(), part.inputIds.begin(), part.inputIds.end());
        joined.predictedDurations.insert(joined.predictedDurations.end(), part.predictedDurations.begin(),
                                         part.predictedDurations.end());
        joined.encoderTokens += part.encoderTokens;
        joined.acousticFrames += part.acousticFrames;
        joined.timings += part.timings;
        joined.usedFastVocoder = joined.usedFastVocoder && part.usedFastVocoder;
    }
    return joined;
}

}  // namespace vd::speech
