/*
 * Turns symbol ids and a reference mel into a trimmed waveform by running the model stages in a
 * fixed order, each fed with host-side arithmetic on what earlier ones returned. Text features and
 * a prosody sequence are computed per token, stretched to frames by one shared alignment, and then
 * drive the pitch, energy and decoder stages. The blended style splits in two: s128 steers
 * durations and pitch, ref128 both decoder stages. Helpers wrap model failures with the stage name
 * and check output sizes, because flat float vectors carry no shape of their own. Outputs of
 * multi-output stages are told apart purely by name order.
 */
#include "speech/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2Synthesizer.hpp"

#include <algorithm>
#include <string>

#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/MultiArrayOps.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/TTS/StyleTTS2/Assets/StyleTTS2ModelStore.hpp"
#include "speech/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2GlueOps.hpp"
#include "speech/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "speech/TTS/StyleTTS2/StyleTTS2Types.hpp"

namespace vd::speech {
namespace {

namespace C = StyleTTS2Constants;
namespace Glue = StyleTTS2GlueOps;
namespace Arrays = StyleTTS2MultiArray;
using Stage = StyleTTS2ModelStore::Stage;
using vd::ml::MultiArray;

// Built on the first call, so no logger is constructed during static initialisation.
const AppLogger& synthesizerLogger() {
    static const AppLogger instance("StyleTTS2Synthesizer");
    return instance;
}

std::string countText(std::size_t count) { return std::to_string(count) + " values"; }

// Runs one stage and names it in the error, so a caller can tell which model failed.
vd::ml::DictionaryFeatureProvider predict(const char* stage, vd::ml::Model& model,
                                          const vd::ml::DictionaryFeatureProvider& inputs) {
    try {
        return model.predict(inputs);
    } catch (const vd::exec::CancelledError&) {
        // Cancellation must leave unchanged: this handler stands before the general one so that a
        // cancelled run is not reported as a failed inference.
        throw;
    } catch (const std::exception& e) {
        throw StyleTTS2Error::inferenceFailed(stage, e.what());
    }
}

// The model's first declared output, else the first it returned.
std::vector<float> singleOutput(const char* stage, const vd::ml::Model& model,
                                const vd::ml::DictionaryFeatureProvider& outputs) {
    std::optional<MultiArray> array;
    // The declared name is tried first because the provider orders its features by name, which
    // need not be the order the model declares. The fallback covers a model without declared
    // outputs or with a first name that was not returned.
    const auto& declared = model.description().outputs;
    if (!declared.empty() && outputs.contains(declared.front().name)) {
        array = outputs.multiArray(declared.front().name);
    } else if (!outputs.features().empty()) {
        array = outputs.features().begin()->second.multiArrayValue();
    }
    // Reached when there was no output at all, or when the fallback value held no array.
    if (!array) throw StyleTTS2Error::inferenceFailed(stage, "no output value");
    return Arrays::extractFloats(*array);
}

// Every output in ascending order of name; exactly EXPECTED of them.
std::vector<MultiArray> namedOutputs(const char* stage, const vd::ml::DictionaryFeatureProvider& outputs,
                                     std::size_t expected) {
    // Callers index the result by position, so a surplus output would shift the positions after
    // it, and a missing one would leave an index out of range.
    if (outputs.size() != expected) {
        throw StyleTTS2Error::inferenceFailed(
            stage, "expected " + std::to_string(expected) + " outputs, got " + std::to_string(outputs.size()));
    }
    std::vector<MultiArray> out;
    for (const auto& [name, value] : outputs.features()) {
        auto array = value.multiArrayValue();
        if (!array) throw StyleTTS2Error::inferenceFailed(stage, "missing output value(s)");
        out.push_back(std::move(*array));
    }
    return out;
}

// The channel count of VALUES laid out as CHANNELS x PER_CHANNEL (or the
// reverse): refused when the length does not divide evenly.
std::size_t channelsOf(const char* stage, const std::vector<float>& values, std::size_t perChannel,
                       const std::string& layout) {
    // The zero test comes before the modulo, which would otherwise divide by zero. Emptiness needs
    // its own test, since 0 divides evenly and would give 0 channels. With 5 tokens, 2560 values
    // give 512 channels, while 2561 are refused.
    if (perChannel == 0 || values.empty() || values.size() % perChannel != 0) {
        throw StyleTTS2Error::invalidTensorShape(stage, layout, countText(values.size()));
    }
    return values.size() / perChannel;
}

// blendStyle cuts both styles into halves of fixed length, so a wrong size is refused here, under
// the name of the stage that produced it.
void requireStyle(const char* stage, const std::vector<float>& style) {
    if (style.size() != static_cast<std::size_t>(C::styleDim)) {
        throw StyleTTS2Error::invalidTensorShape(stage, countText(C::styleDim), countText(style.size()));
    }
}

// Takes the shape by value so that call sites can write it as a braced list. makeFloat32 throws
// std::invalid_argument if data and shape disagree in count.
MultiArray floats(std::span<const float> data, std::vector<std::int64_t> shape) {
    return Arrays::makeFloat32(data, shape);
}

}  // namespace

// Keeps a reference, so the store must outlive the synthesizer.
StyleTTS2Synthesizer::StyleTTS2Synthesizer(StyleTTS2ModelStore& store) : store_(store) {}

// Stages are fetched just before use, with a cancellation check ahead of each fetch, so a
// cancelled run does not go on to load later models. Values computed in one step fix the input
// shapes of later ones: n and t come from the ids, the frame count from the predicted durations.
std::vector<float> StyleTTS2Synthesizer::synthesize(std::span<const std::int32_t> tokenIds,
                                                    std::span<const float> referenceMel, int referenceMelFrames,
                                                    float alpha, float beta, std::uint64_t noiseSeed,
                                                    const vd::exec::CancelToken& cancel) const {
    const auto realN = static_cast<std::int64_t>(tokenIds.size());
    // n is later a divisor and a tensor dimension, so an empty input is refused before any model
    // is loaded.
    if (realN == 0) throw StyleTTS2Error::invalidTensorShape("tokens", "at least 1 id", "0 ids");
    // The frame count is tested first, so a negative number is not converted to a huge unsigned
    // size in the comparison after it. With 80 bands, 200 frames need exactly 16000 values.
    if (referenceMelFrames < 1 ||
        referenceMel.size() != static_cast<std::size_t>(C::melNMels) * static_cast<std::size_t>(referenceMelFrames)) {
        throw StyleTTS2Error::invalidTensorShape("reference_mel",
                                                 std::to_string(C::melNMels) + " x " +
                                                     std::to_string(std::max(referenceMelFrames, 0)) +
                                                     " values (at least one frame)",
                                                 countText(referenceMel.size()));
    }
    const int n = static_cast<int>(realN);
    // Short inputs share the default length; longer ones take the bucket the store resolves for n.
    // BERT and the sampler work at this padded length t, the text encoder and duration predictor
    // at n.
    const int paddedT = n <= C::defaultBertTokens ? C::defaultBertTokens : StyleTTS2ModelStore::resolveBucket(n);
    const auto t = static_cast<std::int64_t>(paddedT);
    // Used as text_mask by the two stages that receive exactly n positions, so one vector serves
    // both.
    const auto zerosN = std::vector<float>(static_cast<std::size_t>(n), 0.0f);

    // 1. Text encoder on the unpadded ids.
    cancel.throwIfCancelled();
    auto textEncoder = store_.stage(Stage::textEncoder);
    const std::vector<std::int32_t> lengths = {static_cast<std::int32_t>(n)};
    const auto textFeatures = singleOutput("text_encoder", *textEncoder,
                                           predict("text_encoder", *textEncoder,
                                                   {{"tokens", Arrays::makeInt32(tokenIds, {1, realN})},
                                                    {"input_lengths", Arrays::makeInt32(lengths, {1})},
                                                    {"text_mask", floats(zerosN, {1, realN})}}));
    // The text encoder's layout is channels first, which is what matmulAligned expects later, so
    // these features need no transpose.
    const auto textChannels =
        channelsOf("text_encoder", textFeatures, static_cast<std::size_t>(n), "[1, C, " + std::to_string(n) + "]");

    // 2. BERT on the ids padded to the bucket.
    cancel.throwIfCancelled();
    auto bert = store_.bert(n, cancel);
    // Ids and mask both start as zeros at full length, then the first n places are filled. With 5
    // ids and a length of 8, the mask reads 1 1 1 1 1 0 0 0.
    std::vector<std::int32_t> padded(static_cast<std::size_t>(paddedT), 0);
    std::vector<std::int32_t> mask(static_cast<std::size_t>(paddedT), 0);
    std::copy(tokenIds.begin(), tokenIds.end(), padded.begin());
    std::fill(mask.begin(), mask.begin() + n, 1);
    // Sorted by name, position 0 holds the token features and position 1 the duration encoding.
    // Renaming the model's outputs could swap them without changing their count.
    const auto bertOutputs = namedOutputs(
        "bert",
        predict("bert", *bert,
                {{"tokens", Arrays::makeInt32(padded, {1, t})}, {"attention_mask", Arrays::makeInt32(mask, {1, t})}}),
        2);
    const auto bertFeatures = Arrays::extractFloats(bertOutputs[0]);
    const auto bertChannels =
        channelsOf("bert", bertFeatures, static_cast<std::size_t>(paddedT), "[1, " + std::to_string(paddedT) + ", C]");
    // The trimming below steps through the flat data t values at a time, so the last dimension has
    // to equal t before any row is read.
    const auto& durationShape = bertOutputs[1].shape();
    if (durationShape.size() != 3 || durationShape[2] != t || durationShape[1] < 1) {
        throw StyleTTS2Error::invalidTensorShape("bert.d_en", "[1, C, " + std::to_string(paddedT) + "]",
                                                 vd::ml::shapeDescription(durationShape));
    }
    const auto durationChannels = durationShape[1];
    std::vector<float> durationEncoded;
    {
        // Drops the padding from each channel row, because the duration predictor takes n
        // positions. With t = 8 and n = 5, channel 2 starts at offset 16; offsets 16 to 20 are
        // copied and 21 to 23 skipped.
        const auto all = Arrays::extractFloats(bertOutputs[1]);
        durationEncoded.reserve(static_cast<std::size_t>(durationChannels * realN));
        for (std::int64_t c = 0; c < durationChannels; ++c) {
            const auto row = all.begin() + c * t;
            durationEncoded.insert(durationEncoded.end(), row, row + realN);
        }
    }

    // 3. The reference clip's style.
    cancel.throwIfCancelled();
    auto refEncoder = store_.stage(Stage::refEncoder);
    const auto frames = static_cast<std::int64_t>(referenceMelFrames);
    const auto referenceStyle =
        singleOutput("ref_encoder", *refEncoder,
                     predict("ref_encoder", *refEncoder, {{"mel", floats(referenceMel, {1, 1, C::melNMels, frames})}}));
    requireStyle("ref_encoder", referenceStyle);

    // 4. The sampled style from the seeded noise.
    cancel.throwIfCancelled();
    // Requested with the same n as BERT, since its embedding input is the untrimmed BERT output of
    // length t.
    auto sampler = store_.sampler(n, cancel);
    StyleTTS2NoiseSource noise(noiseSeed);
    // Both arrays are drawn from one generator, so their order is part of what a seed means.
    // Drawing the auxiliary noise first, or adding a draw before it, would change the speech
    // produced for an existing seed.
    const auto noiseInit = noise.nextGaussianArray(C::styleDim);
    const auto noisesAux = noise.nextGaussianArray(4 * C::styleDim);
    const auto sampledStyle =
        singleOutput("fused_diffusion_sampler", *sampler,
                     predict("fused_diffusion_sampler", *sampler,
                             {{"noise_init", floats(noiseInit, {1, 1, C::styleDim})},
                              {"noises_aux", floats(noisesAux, {4, 1, 1, C::styleDim})},
                              {"embedding", floats(bertFeatures, {1, t, static_cast<std::int64_t>(bertChannels)})},
                              {"features", floats(referenceStyle, {1, C::styleDim})}}));
    requireStyle("fused_diffusion_sampler", sampledStyle);

    // 5. Blend.
    const auto style = Glue::blendStyle(sampledStyle, referenceStyle, alpha, beta);

    // 6. Durations.
    cancel.throwIfCancelled();
    auto durationPredictor = store_.stage(Stage::durationPredictor);
    // Sorted by name, position 0 is the prosody sequence and position 1 the duration logits. The
    // predictor sees the prosodic half of the blended style, not the acoustic one.
    const auto durationOutputs = namedOutputs("duration_predictor",
                                              predict("duration_predictor", *durationPredictor,
                                                      {{"d_en", floats(durationEncoded, {1, durationChannels, realN})},
                                                       {"s", floats(style.s128, {1, C::refSplit})},
                                                       {"text_mask", floats(zerosN, {1, realN})}}),
                                              2);
    const auto prosody = Arrays::extractFloats(durationOutputs[0]);
    const auto prosodyChannels =
        channelsOf("duration_predictor", prosody, static_cast<std::size_t>(n), "[1, " + std::to_string(n) + ", C]");
    const auto& logitShape = durationOutputs[1].shape();
    // Only the token count of a rank 3 array is checked here; another rank falls through to
    // roundDurations, which refuses it with the same error. A different count would give the
    // alignment a number of rows other than n.
    if (logitShape.size() == 3 && logitShape[1] != realN) {
        throw StyleTTS2Error::invalidTensorShape("duration_logits", "[1, " + std::to_string(n) + ", C]",
                                                 vd::ml::shapeDescription(logitShape));
    }
    // Each token gets at least one frame, so the total is never below n, and roundDurations
    // refuses a total above its limit before the matrix is allocated.
    const auto durations = Glue::roundDurations(durationOutputs[1]);

    // 7. Alignment and expansion to frames, shifted one frame.
    const auto alignment = Glue::buildAlignmentMatrix(durations);
    const int totalFrames = alignment.totalFrames;
    synthesizerLogger().info("StyleTTS2 alignment: " + std::to_string(n) + " tokens \u2192 " +
                             std::to_string(totalFrames) + " frames");
    const auto framesF = static_cast<std::int64_t>(totalFrames);
    // The predictor returns tokens x channels, but matmulAligned wants channels x tokens.
    const auto prosodyByChannel = Glue::transposeLast2D(prosody, n, static_cast<int>(prosodyChannels));
    // The product repeats each token's column for its duration. Durations 2, 1, 3 give 6 frames:
    // token 0 fills frames 0 and 1, token 1 frame 2, token 2 frames 3 to 5.
    auto prosodyFrames =
        Glue::matmulAligned(prosodyByChannel, static_cast<int>(prosodyChannels), n, alignment.matrix, totalFrames);
    auto textFrames =
        Glue::matmulAligned(textFeatures, static_cast<int>(textChannels), n, alignment.matrix, totalFrames);
    // Both sequences move together, so prosody and text stay aligned with each other. Frames a b c
    // become a a b; the length is unchanged and the last frame drops out.
    if (C::applyHifiganAsrShift) {
        prosodyFrames = Glue::hifiganShift(prosodyFrames, static_cast<int>(prosodyChannels), totalFrames);
        textFrames = Glue::hifiganShift(textFrames, static_cast<int>(textChannels), totalFrames);
    }

    // 8. Pitch, energy and harmonic source.
    cancel.throwIfCancelled();
    auto f0n = store_.stage(Stage::fusedF0nHarSource);
    // Again the order of names decides: pitch, energy, then the harmonic source. The first two
    // feed the decoder front; the third waits for the waveform stage.
    const auto curves =
        namedOutputs("fused_f0n_har_source",
                     predict("fused_f0n_har_source", *f0n,
                             {{"en", floats(prosodyFrames, {1, static_cast<std::int64_t>(prosodyChannels), framesF})},
                              {"s", floats(style.s128, {1, C::refSplit})}}),
                     3);
    const auto pitch = Arrays::extractFloats(curves[0]);
    const auto energy = Arrays::extractFloats(curves[1]);
    const auto harmonic = Arrays::extractFloats(curves[2]);

    // 9. Decoder front.
    cancel.throwIfCancelled();
    auto decoderPre = store_.stage(Stage::decoderPre);
    const auto decoded =
        singleOutput("decoder_pre", *decoderPre,
                     predict("decoder_pre", *decoderPre,
                             {{"asr", floats(textFrames, {1, static_cast<std::int64_t>(textChannels), framesF})},
                              {"f0_pred", floats(pitch, {1, static_cast<std::int64_t>(pitch.size())})},
                              {"n_pred", floats(energy, {1, static_cast<std::int64_t>(energy.size())})},
                              {"ref", floats(style.ref128, {1, C::refSplit})}}));
    // The next stage declares this data as 512 channels by two steps per frame, so the size is
    // checked while the error can still name decoder_pre. For 6 frames that is 512 x 12 = 6144
    // values.
    if (decoded.size() != static_cast<std::size_t>(512 * 2 * framesF)) {
        throw StyleTTS2Error::invalidTensorShape("decoder_pre", "[1, 512, " + std::to_string(2 * framesF) + "]",
                                                 countText(decoded.size()));
    }

    // 10. Waveform.
    cancel.throwIfCancelled();
    auto decoderUpsample = store_.stage(Stage::decoderUpsample);
    auto waveform =
        singleOutput("decoder_upsample", *decoderUpsample,
                     predict("decoder_upsample", *decoderUpsample,
                             {{"x_pre", floats(decoded, {1, 512, 2 * framesF})},
                              {"ref", floats(style.ref128, {1, C::refSplit})},
                              {"har_source", floats(harmonic, {1, 1, static_cast<std::int64_t>(harmonic.size())})}}));
    // Cuts a fixed number of samples off the end. The comparison keeps the unsigned subtraction
    // from wrapping, so a waveform no longer than the trim comes back empty.
    const auto trim = static_cast<std::size_t>(C::tailTrimSamples);
    waveform.resize(waveform.size() > trim ? waveform.size() - trim : 0);
    return waveform;
}

}  // namespace vd::speech
