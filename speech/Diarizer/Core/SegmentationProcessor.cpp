/*
 * Feeds one audio chunk to a segmentation model and turns its class scores into per-speaker
 * activity. getSegments builds the input tensor, runs the model the caller passes in, and hands
 * the "segments" output to frameScores, which copies it into nested vectors. powersetConversion
 * then picks one class per frame and looks up its speakers in the table. The conversion uses no
 * member state, so it can be run on scores from elsewhere. The raw model output is returned beside
 * the activity.
 */
#include "speech/Diarizer/Core/SegmentationProcessor.hpp"

#include <algorithm>
#include <array>

#include "platform/dsp/VectorOps.hpp"
#include "speech/Diarizer/Core/DiarizerError.hpp"
#include "speech/Shared/MLMultiArrayExtensions.hpp"
#include "speech/Shared/ZeroCopyFeatureProvider.hpp"

namespace vd::speech {

namespace {

// The local speakers each powerset class marks active.
constexpr std::array<std::array<int, 2>, 7> powersetTable{{
    {-1, -1},  // silence
    {0, -1},
    {1, -1},
    {2, -1},
    {0, 1},
    {0, 2},
    {1, 2},
}};

// One batch of F frames of C scores from an output of shape [1, F, C].
std::vector<std::vector<std::vector<float>>> frameScores(const vd::ml::MultiArray& output) {
    const auto& shape = output.shape();
    // Negative sizes are refused here because the casts below would turn them into huge unsigned
    // counts.
    if (shape.size() != 3 || shape[1] < 0 || shape[2] < 0) {
        throw DiarizerError::processingFailed("Unexpected segments output shape " + vd::ml::shapeDescription(shape));
    }
    const auto frames = static_cast<std::size_t>(shape[1]);
    const auto classes = static_cast<std::size_t>(shape[2]);
    std::vector<std::vector<float>> batch(frames, std::vector<float>(classes, 0.0f));
    // Packed float32 scores are read through the pointer; anything else goes through get(), and
    // data stays null.
    const bool direct = output.dataType() == vd::ml::DataType::float32 && output.isContiguous();
    const float* data = direct ? output.dataAs<float>() : nullptr;
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t c = 0; c < classes; ++c) {
            // Frames lie one after another, so with 7 classes, frame 2 and class 3 sit at 2 * 7 +
            // 3 = 17.
            const std::size_t i = f * classes + c;
            batch[f][c] = direct ? data[i] : static_cast<float>(output.get(static_cast<std::int64_t>(i)));
        }
    }
    // The braces wrap the frames in an outer list of one batch; the size of the output's first
    // dimension is not looked at.
    return {std::move(batch)};
}

}  // namespace

SegmentationProcessor::SegmentationProcessor() : logger_("Segmentation") {}

SegmentationProcessor::Segments SegmentationProcessor::getSegments(std::span<const float> audioChunk,
                                                                   vd::ml::Model& segmentationModel,
                                                                   std::int64_t chunkSize) {
    auto input = memoryOptimizer_.createAlignedArray({1, 1, chunkSize}, vd::ml::DataType::float32);
    // first() requires a count no larger than the span, hence the minimum with the chunk's own
    // size.
    memoryOptimizer_.optimizedCopy(
        audioChunk.first(std::min<std::size_t>(audioChunk.size(), static_cast<std::size_t>(chunkSize))), input, 0,
        true);
    const ZeroCopyDiarizerFeatureProvider provider({{inputName, input}});
    prefetchToNeuralEngine(input);
    auto output = segmentationModel.predict(provider);
    const auto scores = output.multiArray(outputName);
    if (!scores) throw DiarizerError::processingFailed("Missing segments output from segmentation model");
    // Braced initialisers are evaluated left to right, so the scores are converted before output
    // is moved away. Keep that order if the members of Segments change.
    return {powersetConversion(frameScores(*scores)), std::move(output)};
}

SpeakerActivity SegmentationProcessor::powersetConversion(const std::vector<std::vector<std::vector<float>>>& scores) {
    SpeakerActivity out;
    out.reserve(scores.size());
    for (const auto& batch : scores) {
        std::vector<std::vector<float>> frames(batch.size(), std::vector<float>(3, 0.0f));
        for (std::size_t f = 0; f < batch.size(); ++f) {
            const auto& frame = batch[f];
            // Skipping leaves the row at three zeros, so frame numbers still match the input, and
            // maxIndex is never asked about an empty frame.
            if (frame.empty()) continue;
            const std::size_t best = vd::dsp::maxIndex(frame.data(), frame.size());
            // A class outside the table (a model with more classes) marks nobody.
            if (best >= powersetTable.size()) continue;
            // Class 4 is {0, 1} and gives the row 1, 1, 0; class 3 is {2, -1} and gives 0, 0, 1.
            // The -1 entries are padding and must not be used as an index.
            for (const int speaker : powersetTable[best]) {
                if (speaker >= 0) frames[f][static_cast<std::size_t>(speaker)] = 1.0f;
            }
        }
        out.push_back(std::move(frames));
    }
    return out;
}

}  // namespace vd::speech
