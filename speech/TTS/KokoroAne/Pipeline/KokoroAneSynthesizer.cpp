/*
 * Runs the seven-stage model chain that turns phoneme ids and two style vectors into audio
 * samples. Each stage's outputs are fetched by name, and most are rebuilt as packed arrays before
 * they feed later stages. Durations are read back after the second stage, bounded and adjusted for
 * pauses, and those edited values then drive alignment and any silencing of the curves.
 * Cancellation is checked before the first stage and between stages. Failures surface as
 * KokoroAneError values naming the stage or model folder concerned, while cancellation passes
 * through unchanged.
 */
#include "speech/TTS/KokoroAne/Pipeline/KokoroAneSynthesizer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <string>

#include "speech/TTS/KokoroAne/KokoroAneError.hpp"
#include "speech/TTS/KokoroAne/KokoroAneTypes.hpp"
#include "speech/TTS/KokoroAne/Pipeline/KokoroAneArrays.hpp"

namespace vd::speech {

namespace {

using vd::ml::MultiArray;
namespace Arrays = KokoroAneArrays;

constexpr std::size_t kStyleLength = 128;
// Upper bound in frames for a single id; the cap on the whole utterance is checked separately in
// synthesize.
constexpr std::int32_t kMaxDuration = 2000;

double& timingOf(KokoroAneStageTimings& timings, KokoroAneStage stage) {
    switch (stage) {
        case KokoroAneStage::albert: return timings.albert;
        case KokoroAneStage::postAlbert: return timings.postAlbert;
        case KokoroAneStage::alignment: return timings.alignment;
        case KokoroAneStage::prosody: return timings.prosody;
        case KokoroAneStage::noise: return timings.noise;
        case KokoroAneStage::vocoder: return timings.vocoder;
        // Leaves the switch for the final return, which also gives the function a result on every
        // path.
        case KokoroAneStage::tail: break;
    }
    return timings.tail;
}

// One stage's prediction: the model fetched from the store as its turn
// comes, its time recorded, a runtime failure named by the stage.
vd::ml::DictionaryFeatureProvider predict(KokoroAneStage stage, const KokoroAneStageModels& store,
                                          const std::map<std::string, MultiArray>& inputs,
                                          KokoroAneStageTimings& timings) {
    // The shared pointer keeps the model alive for the whole prediction, even if the store drops
    // its own reference meanwhile.
    const std::shared_ptr<vd::ml::Model> model = store.model(stage);
    if (!model) throw KokoroAneError::modelNotLoaded(std::string(stage.bundleName()));
    vd::ml::DictionaryFeatureProvider provider;
    for (const auto& [name, array] : inputs) provider.set(name, array);
    // The clock starts after the model is fetched and the inputs are set, so the recorded time
    // covers the prediction alone. A prediction that throws records nothing.
    const auto start = std::chrono::steady_clock::now();
    vd::ml::DictionaryFeatureProvider outputs;
    try {
        outputs = model->predict(provider);
    } catch (const vd::exec::CancelledError&) {
        throw;
    } catch (const std::exception& e) {
        throw KokoroAneError::predictionFailed(std::string(stage.rawValue()), e.what());
    }
    timingOf(timings, stage) =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return outputs;
}

// Turns a missing output into an error that names the stage and key, so callers can use the result
// without testing it.
MultiArray outputArray(const vd::ml::DictionaryFeatureProvider& outputs, const std::string& key, KokoroAneStage stage) {
    auto array = outputs.multiArray(key);
    if (!array) {
        throw KokoroAneError::unexpectedOutputShape(std::string(stage.rawValue()), "MLMultiArray for '" + key + "'",
                                                    "nil");
    }
    return *array;
}

// Copies the output into memory from makeArray, which has the alignment and zeroed slack that a
// model's own output buffer need not have, and converts to 16-bit floats where needed.
MultiArray rebuild16(const vd::ml::DictionaryFeatureProvider& outputs, const std::string& key, KokoroAneStage stage) {
    const MultiArray array = outputArray(outputs, key, stage);
    return Arrays::float16Array(array.shape(), array);
}

MultiArray rebuild32(const vd::ml::DictionaryFeatureProvider& outputs, const std::string& key, KokoroAneStage stage) {
    const MultiArray array = outputArray(outputs, key, stage);
    return Arrays::float32Array(array.shape(), array);
}

}  // namespace

// Rounds to whole frames and keeps each id between 1 and kMaxDuration: 0.2 becomes 1, 2.5 becomes
// 3 and 5000 becomes 2000. NaN and infinities throw, since clamping cannot give NaN a meaningful
// length.
std::vector<std::int32_t> KokoroAneSynthesizer::predictedDurations(const std::vector<float>& values) {
    std::vector<std::int32_t> out;
    out.reserve(values.size());
    for (const float value : values) {
        if (!std::isfinite(value)) throw KokoroAneError::nonFiniteModelOutput("postAlbert", "duration");
        // Bounded while still a float, so no value beyond an int reaches
        // the conversion.
        const double rounded = std::round(static_cast<double>(value));
        out.push_back(static_cast<std::int32_t>(std::clamp(rounded, 1.0, static_cast<double>(kMaxDuration))));
    }
    return out;
}

// The pause spans must have been found for the same text as inputIds, because their token
// positions index the predicted durations directly.
KokoroAneSynthesisResult KokoroAneSynthesizer::synthesize(const std::vector<std::int32_t>& inputIds,
                                                          const std::vector<float>& styleS,
                                                          const std::vector<float>& styleTimbre, float speed,
                                                          const std::vector<KokoroAnePauses::Span>& pauses,
                                                          const KokoroAneStageModels& store,
                                                          const vd::exec::CancelToken& cancel) {
    using Stage = KokoroAneStage;
    // Checked before any model runs, so a malformed style vector fails with an error about the
    // style and not about an array shape.
    if (styleS.size() != kStyleLength) {
        throw KokoroAneError::invalidDadezPack("style_s must be length 128, got " + std::to_string(styleS.size()));
    }
    if (styleTimbre.size() != kStyleLength) {
        throw KokoroAneError::invalidDadezPack("style_timbre must be length 128, got " +
                                               std::to_string(styleTimbre.size()));
    }
    cancel.throwIfCancelled();

    const auto n = static_cast<std::int64_t>(inputIds.size());
    const MultiArray ids = Arrays::int32Array({1, n}, inputIds);
    // Marks each id as attended to; the sequence is passed at its exact length, with no padding to
    // mask out.
    const std::vector<std::int32_t> ones(inputIds.size(), 1);
    const MultiArray mask = Arrays::int32Array({1, n}, ones);
    const MultiArray styleS16 = Arrays::float16Array({1, 128}, styleS);
    // The timbre vector is built in both widths because the noise stage is fed 32-bit floats and
    // the vocoder 16-bit ones.
    const MultiArray timbre32 = Arrays::float32Array({1, 128}, styleTimbre);
    const MultiArray timbre16 = Arrays::float16Array({1, 128}, styleTimbre);
    const std::vector<float> speedValue{speed};
    const MultiArray speed16 = Arrays::float16Array({1}, speedValue);
    KokoroAneSynthesisResult result;

    const auto albert = predict(Stage::albert, store, {{"input_ids", ids}, {"attention_mask", mask}}, result.timings);
    const MultiArray bertDur = rebuild16(albert, "bert_dur", Stage::albert);
    cancel.throwIfCancelled();

    const auto post = predict(Stage::postAlbert, store,
                              {{"bert_dur", bertDur},
                               {"input_ids", ids},
                               {"style_s", styleS16},
                               {"speed", speed16},
                               {"attention_mask", mask}},
                              result.timings);
    // The durations are taken to a plain list because they are edited on the CPU before the next
    // stage needs them as integers.
    std::vector<std::int32_t> durations =
        predictedDurations(Arrays::readFloats(outputArray(post, "duration", Stage::postAlbert)));
    const MultiArray d = rebuild16(post, "d", Stage::postAlbert);
    const MultiArray tEn = rebuild16(post, "t_en", Stage::postAlbert);
    // Must come before the frame count and the alignment stage, so that forced pauses count
    // towards the cap and shape the aligned features. The returned ranges hold only the pauses
    // that were lengthened.
    const std::vector<KokoroAnePauses::Range> silenced = KokoroAnePauses::apply(pauses, durations);
    long long frames = 0;
    for (const auto value : durations) frames += value;
    // Stops an over-long utterance before the frame-based stages run; a total equal to the cap
    // still passes.
    if (frames > KokoroAneConstants::maxAcousticFrames) {
        throw KokoroAneError::acousticFramesExceedCap(frames, KokoroAneConstants::maxAcousticFrames);
    }
    cancel.throwIfCancelled();

    const auto durationCount = static_cast<std::int64_t>(durations.size());
    // The edited durations go in as int32, spreading the per-id features over frames.
    const auto aligned = predict(
        Stage::alignment, store,
        {{"pred_dur", Arrays::int32Array({1, durationCount}, durations)}, {"d", d}, {"t_en", tEn}}, result.timings);
    const MultiArray en = rebuild16(aligned, "en", Stage::alignment);
    const MultiArray asr = rebuild16(aligned, "asr", Stage::alignment);
    cancel.throwIfCancelled();

    const auto prosody = predict(Stage::prosody, store, {{"en", en}, {"style_s", styleS16}}, result.timings);
    MultiArray f0 = outputArray(prosody, "F0", Stage::prosody);
    MultiArray noiseCurve = outputArray(prosody, "N", Stage::prosody);
    // Skipped when no pause was lengthened, which leaves the predicted curves as they are.
    // Shortened pauses alone do not lead here.
    if (!silenced.empty()) {
        std::vector<float> f0Values = Arrays::readFloats(f0);
        std::vector<float> nValues = Arrays::readFloats(noiseCurve);
        // Receives the durations after pause forcing, the same ones given to alignment, because
        // silence derives its values-per-frame ratio from their sum.
        KokoroAnePauses::silence(f0Values, nValues, silenced, durations);
        // The arrays are rebuilt with their original shapes, since silence changes values but not
        // lengths.
        f0 = Arrays::float32Array(f0.shape(), f0Values);
        noiseCurve = Arrays::float32Array(noiseCurve.shape(), nValues);
    }
    cancel.throwIfCancelled();

    // The pitch curve is passed as 32-bit floats here and as 16-bit floats to the vocoder, both
    // made from the same possibly silenced array.
    const auto noise =
        predict(Stage::noise, store, {{"F0_curve", Arrays::float32Array(f0.shape(), f0)}, {"style_timbre", timbre32}},
                result.timings);
    const MultiArray source0 = rebuild16(noise, "x_source_0", Stage::noise);
    const MultiArray source1 = rebuild16(noise, "x_source_1", Stage::noise);
    cancel.throwIfCancelled();

    const auto vocoded = predict(Stage::vocoder, store,
                                 {{"asr", asr},
                                  {"F0_curve", Arrays::float16Array(f0.shape(), f0)},
                                  {"N_pred", Arrays::float16Array(noiseCurve.shape(), noiseCurve)},
                                  {"x_source_0", source0},
                                  {"x_source_1", source1},
                                  {"style_timbre", timbre16}},
                                 result.timings);
    // Kept at 32 bits, unlike the other rebuilt stage outputs, for the tail stage that turns it
    // into samples.
    const MultiArray xPre = rebuild32(vocoded, "x_pre", Stage::vocoder);
    cancel.throwIfCancelled();

    const auto tail = predict(Stage::tail, store, {{"x_pre", xPre}}, result.timings);
    result.samples = Arrays::readFloats(outputArray(tail, "audio", Stage::tail));
    // A stage the runtime mis-executes can give NaN where the sound should
    // be; handed on, it would be written out as if it were speech.
    if (!std::all_of(result.samples.begin(), result.samples.end(), [](float v) { return std::isfinite(v); }))
        throw KokoroAneError::nonFiniteModelOutput("tail", "audio");
    result.sampleRate = KokoroAneConstants::sampleRate;
    // Counts the ids as given, boundary ids included, whereas the frame total below is the one
    // taken after pause forcing.
    result.encoderTokens = n;
    result.acousticFrames = frames;
    result.inputIds = inputIds;
    // Moved only now, after the last use by alignment and silencing.
    result.predictedDurations = std::move(durations);
    return result;
}

}  // namespace vd::speech
