// The online diarizer's work on one chunk: segmentation, one overlap-free
// mask and embedding per local speaker, matching against the speaker
// database, and the timed segments and chunk embeddings that follow.

#include <algorithm>
#include <cmath>

#include "speech/Diarizer/Core/DiarizerError.hpp"
#include "platform/exec/Elapsed.hpp"
#include "speech/Diarizer/Core/DiarizerManager.hpp"
#include "speech/Speaker/VDSPOperations.hpp"

namespace vd::speech {

namespace {

// The first frame sets the number of local speakers; a shorter frame reads as silence for the ones
// it lacks.
float valueAt(const std::vector<float>& frame, std::size_t speaker) {
    return speaker < frame.size() ? frame[speaker] : 0.0f;
}

}  // namespace

// A local speaker index is only a column of this chunk's segmentation. assignSpeaker links it to
// an id of the speaker database, and an empty id marks a local speaker that was left out; segments
// and chunk embeddings both skip it. The caller owns chunkBuffer, so its storage can be reused
// from one chunk to the next.
DiarizerManager::ChunkResult DiarizerManager::processChunkWithSpeakerTracking(
    std::span<const float> chunk, std::int64_t chunkIndex, double chunkOffset, const DiarizerModels& models,
    std::int64_t chunkSize, std::vector<float>& chunkBuffer) {
    ChunkResult result;
    const auto t0 = std::chrono::steady_clock::now();
    const auto size = static_cast<std::size_t>(chunkSize);
    if (chunkBuffer.size() != size) chunkBuffer.assign(size, 0.0f);
    // Clearing comes before copying, so a chunk shorter than chunkSize is padded with zeros and no
    // samples of an earlier chunk remain. A longer chunk is cut to chunkSize.
    std::fill(chunkBuffer.begin(), chunkBuffer.end(), 0.0f);
    std::copy_n(chunk.begin(), std::min(size, chunk.size()), chunkBuffer.begin());
    const std::span<const float> buffer(chunkBuffer.data(), size);

    const auto activity =
        segmentationProcessor_.getSegments(buffer, *models.segmentationModel, modelWindowSamples).segments;
    result.timings.segmentation = vd::exec::secondsSince(t0);

    const auto t1 = std::chrono::steady_clock::now();
    // This throw and the next come before assignSpeaker is reached, so a chunk that fails here
    // assigns no speakers.
    if (!embeddingExtractor) throw DiarizerError::notInitialized();
    if (activity.empty() || activity.front().empty()) {
        throw DiarizerError::processingFailed("Segmentation produced no frames");
    }
    const auto& frames = activity.front();
    const std::size_t localSpeakers = frames.front().size();

    // Frames where two or more local speakers talk at once would blend
    // their voices, so every mask leaves them out.
    std::vector<std::vector<float>> masks(localSpeakers, std::vector<float>(frames.size(), 0.0f));
    for (std::size_t i = 0; i < frames.size(); ++i) {
        float sum = 0;
        for (const float v : frames[i]) sum += v;
        // Two speakers at 1 sum to 2, and the frame stays zero in every mask; a single speaker at
        // 1 passes with its own value.
        if (sum >= 2.0f) continue;
        for (std::size_t l = 0; l < localSpeakers; ++l) masks[l][i] = valueAt(frames[i], l);
    }
    const auto embeddings = embeddingExtractor->getEmbeddings(buffer, masks, config_.minActiveFramesCount);
    result.timings.embeddingExtraction = vd::exec::secondsSince(t1);

    const auto t2 = std::chrono::steady_clock::now();
    // Unlike the masks, these totals include overlapped frames, so they measure how much each
    // speaker talks, not how much clean audio went into the embedding.
    std::vector<float> activities(localSpeakers, 0.0f);
    for (const auto& frame : frames) {
        for (std::size_t l = 0; l < localSpeakers; ++l) activities[l] += valueAt(frame, l);
    }
    std::vector<std::string> speakerIds(localSpeakers);
    for (std::size_t l = 0; l < localSpeakers && l < embeddings.size(); ++l) {
        // The negated comparison also skips a NaN total. A total exactly at the minimum is skipped
        // as well; createTimedSegments lets such a speaker through its own minimum, but finds no
        // id and makes no segment.
        if (!(activities[l] > config_.minActiveFramesCount) || !AudioValidation::validateEmbedding(embeddings[l])) {
            continue;
        }
        // The total in frames times the frame step gives seconds of speech.
        const float speech = activities[l] * static_cast<float>(frameStepSeconds);
        if (const auto speaker = speakerManager.assignSpeaker(embeddings[l], speech)) speakerIds[l] = speaker->id();
    }
    result.timings.speakerClustering = vd::exec::secondsSince(t2);

    result.segments = createTimedSegments(activity, chunkOffset, embeddings, speakerIds, activities);

    if (config_.exposeChunkEmbeddings) {
        for (std::size_t l = 0; l < localSpeakers && l < embeddings.size(); ++l) {
            if (speakerIds[l].empty()) continue;
            // The span runs from the first to the last active frame, pauses included. Adding 1
            // makes the end exclusive: activity in frames 10 to 19 ends at 20 frame steps after
            // the chunk's offset.
            std::optional<std::size_t> first;
            std::size_t last = 0;
            for (std::size_t i = 0; i < frames.size(); ++i) {
                if (valueAt(frames[i], l) > 0) {
                    if (!first) first = i;
                    last = i;
                }
            }
            if (!first) continue;
            result.chunkEmbeddings.push_back(
                {.speakerId = speakerIds[l],
                 .chunkIndex = chunkIndex,
                 .speakerIndex = static_cast<std::int64_t>(l),
                 .startTimeSeconds = chunkOffset + static_cast<double>(*first) * frameStepSeconds,
                 .endTimeSeconds = chunkOffset + static_cast<double>(last + 1) * frameStepSeconds,
                 .embedding256 = embeddings[l],
                 .rho128 = {}});
        }
    }
    return result;
}

// Scans one local speaker at a time and turns each unbroken run of active frames into at most one
// segment. Segments of different speakers may overlap in time, since each column is judged
// separately.
std::vector<TimedSpeakerSegment> DiarizerManager::createTimedSegments(
    const SpeakerActivity& binarizedSegments, double windowStart, const std::vector<std::vector<float>>& embeddings,
    const std::vector<std::string>& speakerIds, const std::vector<float>& speakerActivities) const {
    std::vector<TimedSpeakerSegment> segments;
    if (binarizedSegments.empty() || binarizedSegments.front().empty()) return segments;
    const auto& frames = binarizedSegments.front();
    const std::size_t frameCount = frames.size();
    const std::size_t localSpeakers = frames.front().size();

    // endFrame is exclusive and lies after startFrame, so the division below is by at least 1. The
    // id and embedding are checked before use because a local speaker may have neither.
    const auto close = [&](std::size_t speaker, std::size_t startFrame, std::size_t endFrame) {
        if (speaker >= speakerIds.size() || speakerIds[speaker].empty() || speaker >= embeddings.size()) return;
        const double start = windowStart + static_cast<double>(startFrame) * frameStepSeconds;
        const double end = windowStart + static_cast<double>(endFrame) * frameStepSeconds;
        if (static_cast<float>(end - start) < config_.minSpeechDuration) return;
        const auto& embedding = embeddings[speaker];
        const float norm = std::sqrt(VDSPOperations::sumOfSquares(embedding));
        // The norm factor rises linearly and stops at 1: an embedding of norm 5 halves the score,
        // and any norm from 10 up leaves it unchanged.
        const float quality =
            speakerActivities[speaker] / static_cast<float>(endFrame - startFrame) * std::min(norm / 10.0f, 1.0f);
        segments.emplace_back(TimedSpeakerSegment::Fields{.speakerId = speakerIds[speaker],
                                                          .embedding = embedding,
                                                          .startTimeSeconds = static_cast<float>(start),
                                                          .endTimeSeconds = static_cast<float>(end),
                                                          .qualityScore = quality});
    };

    for (std::size_t j = 0; j < localSpeakers && j < speakerActivities.size(); ++j) {
        if (speakerActivities[j] < config_.minActiveFramesCount) continue;
        bool inRun = false;
        std::size_t runStart = 0;
        for (std::size_t i = 0; i < frameCount; ++i) {
            bool othersLoud = false;
            for (std::size_t k = 0; k < frames[i].size(); ++k) {
                if (k != j && frames[i][k] > 0.3f) othersLoud = true;
            }
            // While another speaker is above 0.3 in the same frame, half the usual level is
            // enough. A value of 0.2 counts as speech during such overlap but as silence when the
            // speaker is alone.
            const float threshold = othersLoud ? 0.15f : 0.3f;
            const float value = valueAt(frames[i], j);
            // A NaN frame neither opens nor closes a run, so a run already open continues across
            // it.
            if (std::isnan(value)) continue;
            const bool active = value > threshold;
            if (active && !inRun) {
                inRun = true;
                runStart = i;
            } else if (!active && inRun) {
                close(j, runStart, i);
                inRun = false;
            }
        }
        // A run still open after the last frame ends at frameCount, the exclusive end of the
        // window.
        if (inRun) close(j, runStart, frameCount);
    }
    // Segments were collected speaker by speaker, so they need ordering by time. The stable sort
    // keeps equal start times in local speaker order.
    std::stable_sort(segments.begin(), segments.end(),
                     [](const auto& a, const auto& b) { return a.startTimeSeconds < b.startTimeSeconds; });
    return segments;
}

}  // namespace vd::speech
