#pragma once

// The seven-stage Kokoro chain: one chunk of phoneme ids and one voice style
// become 24 kHz mono audio through the Albert, PostAlbert, Alignment,
// Prosody, Noise, Vocoder and Tail models, with the CPU's work between them:
// durations made whole and bounded, punctuation pauses forced in and
// silenced, the total length capped. Keeps nothing between calls; the stage
// models are borrowed from their holder (the model store).

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "platform/ml/Model.hpp"
#include "speech/TTS/KokoroAne/Pipeline/KokoroAnePauses.hpp"
#include "speech/TTS/KokoroAne/Pipeline/KokoroAneSynthesis.hpp"

namespace vd::speech {

// Whoever holds the loaded stage models (the model store).
class KokoroAneStageModels {
public:
    virtual ~KokoroAneStageModels() = default;
    // The loaded model of STAGE; throws KokoroAneError modelNotLoaded with
    // the stage's bundle name when there is none.
    virtual std::shared_ptr<vd::ml::Model> model(KokoroAneStage stage) const = 0;
};

namespace KokoroAneSynthesizer {

// Runs the chain. INPUT_IDS carry id 0 at both ends; STYLE_S and
// STYLE_TIMBRE are a voice row's two halves (128 values each); SPEED goes to
// PostAlbert unchanged. Each stage's model is fetched just before it runs
// and CANCEL is checked between stages (vd::exec::CancelledError). Throws
// KokoroAneError: invalidDadezPack for a style of another length,
// modelNotLoaded, predictionFailed (the stage and the runtime's reason),
// unexpectedOutputShape for a missing output, nonFiniteModelOutput for
// durations that are not numbers, acousticFramesExceedCap above 2000 frames.
KokoroAneSynthesisResult synthesize(const std::vector<std::int32_t>& inputIds, const std::vector<float>& styleS,
                                    const std::vector<float>& styleTimbre, float speed,
                                    const std::vector<KokoroAnePauses::Span>& pauses, const KokoroAneStageModels& store,
                                    const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

// PostAlbert's durations as frame counts: rounded half away from zero and
// bounded to 1…2000. Throws KokoroAneError nonFiniteModelOutput ("postAlbert",
// "duration") for an infinite or not-a-number value, before any conversion.
std::vector<std::int32_t> predictedDurations(const std::vector<float>& values);

}  // namespace KokoroAneSynthesizer

}  // namespace vd::speech
