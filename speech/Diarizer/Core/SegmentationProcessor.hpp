#pragma once

// Runs the online diarizer's powerset segmentation model on one chunk of
// 16 kHz audio. The model scores seven classes per frame (silence, each of
// three local speakers alone, each pair of them); the best class of each
// frame becomes three 0/1 activity values.

#include <cstdint>
#include <span>
#include <vector>

#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/Model.hpp"
#include "speech/Shared/ANEMemoryOptimizer.hpp"
#include "speech/Shared/AppLogger.hpp"

namespace vd::speech {

// [batch][frame][local speaker]: 1.0 where the speaker is active.
using SpeakerActivity = std::vector<std::vector<std::vector<float>>>;

class SegmentationProcessor {
public:
    // Input "audio" [1, 1, chunkSize] in, output "segments" [1, F, C] out.
    static constexpr const char* inputName = "audio";
    static constexpr const char* outputName = "segments";

    struct Segments {
        SpeakerActivity segments;
        vd::ml::DictionaryFeatureProvider featureProvider;
    };

    SegmentationProcessor();

    // Feeds the first CHUNK_SIZE samples (zero-padded when fewer) to the
    // model and converts its scores. Throws the model's and the allocator's
    // errors, and DiarizerError::processingFailed for a missing or
    // malformed "segments" output.
    Segments getSegments(std::span<const float> audioChunk, vd::ml::Model& segmentationModel, std::int64_t chunkSize);

    // The activity of every frame of [batch][frame][class] scores: the best
    // class (the first of equal maxima) marks its speakers; a class beyond
    // the seven of the table marks none.
    static SpeakerActivity powersetConversion(const std::vector<std::vector<std::vector<float>>>& scores);

private:
    AppLogger logger_;
    ANEMemoryOptimizer memoryOptimizer_;
};

}  // namespace vd::speech
