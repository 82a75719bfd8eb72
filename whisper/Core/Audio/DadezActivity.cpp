/*
 * Cuts long audio at silent places into chunks that can be transcribed separately, then moves the
 * results back onto the timeline of the whole audio. A detector subclass turns samples into one
 * flag per fixed-length frame, and the base class derives sample ranges, times and the longest
 * silent run from those flags. The chunker walks each seek clip, asks the detector where to cut,
 * and stores each chunk's start sample with its audio. Results are later matched to chunks by list
 * position, so both lists must stay in the same order. The chunking side counts 16,000 samples per
 * second, whatever rate the detector was given.
 */
#include "whisper/Core/Audio/DadezActivity.hpp"

#include "whisper/Core/Audio/AudioProcessor.hpp"
#include "whisper/ThessicCore/Logging.hpp"
#include "whisper/Utilities/WhisperError.hpp"

#include "platform/exec/CancelToken.hpp"
#include "platform/text/CFormat.hpp"

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace vd::whisper {

DadezActivityDetector::DadezActivityDetector(std::int64_t sampleRate, std::int64_t frameLengthSamples,
                                             std::int64_t frameOverlapSamples)
    : sampleRate_(sampleRate), frameLengthSamples_(frameLengthSamples), frameOverlapSamples_(frameOverlapSamples) {
    // Later arithmetic divides by the rate and the frame length, so zero must be refused here. An
    // overlap of zero is allowed.
    if (sampleRate <= 0 || frameLengthSamples <= 0 || frameOverlapSamples < 0)
        throw std::invalid_argument("A dadez-activity detector needs a positive rate and frame length");
}

// The base class has no detection of its own, so methods built on the flags, such as
// calculateActiveChunks, work only on a subclass that overrides this.
std::vector<bool> DadezActivityDetector::dadezActivity(const std::vector<float>&) const {
    throw std::logic_error("`dadezActivity` must be implemented by subclass");
}

// Runs the detection on the calling thread and returns when it is done.
std::vector<bool> DadezActivityDetector::dadezActivityAsync(const std::vector<float>& samples) const {
    return dadezActivity(samples);
}

// Joins neighbouring active frames into half-open sample ranges. With frames of 1600 and 4000
// samples, the flags {true, true, true} give one range that grows from (0, 1600) to (0, 3200) to
// (0, 4000), the last end being clipped to the sample count.
std::vector<std::pair<std::int64_t, std::int64_t>> DadezActivityDetector::calculateActiveChunks(
    const std::vector<float>& samples) const {
    const auto flags = dadezActivity(samples);
    const auto total = static_cast<std::int64_t>(samples.size());
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        if (!flags[i]) continue;
        const auto index = static_cast<std::int64_t>(i);
        const std::int64_t start = index * frameLengthSamples_;
        const std::int64_t end = std::min(total, (index + 1) * frameLengthSamples_);
        if (i > 0 && flags[i - 1] && !ranges.empty()) ranges.back().second = end;
        else ranges.emplace_back(start, end);
    }
    return ranges;
}

// Gives the time at which the frame starts: index 10 with frames of 1600 samples at 16,000 per
// second is 1.0 s.
float DadezActivityDetector::dadezActivityIndexToSeconds(std::int64_t index) const {
    return static_cast<float>(index * frameLengthSamples_) / static_cast<float>(sampleRate_);
}

// Returns the longest run of false flags as half-open frame indexes, or none if every flag is true
// or there are none. {true, false, false, true, false} gives (1, 3).
std::optional<std::pair<std::int64_t, std::int64_t>> DadezActivityDetector::findLongestSilence(
    const std::vector<bool>& flags) const {
    std::optional<std::pair<std::int64_t, std::int64_t>> best;
    std::int64_t runStart = -1;
    // Goes one step past the last flag, where silent is false, so that a run reaching the end is
    // closed and compared too.
    for (std::size_t i = 0; i <= flags.size(); ++i) {
        const bool silent = i < flags.size() && !flags[i];
        if (silent && runStart < 0) runStart = static_cast<std::int64_t>(i);
        if (!silent && runStart >= 0) {
            const auto end = static_cast<std::int64_t>(i);
            // The strict comparison keeps the earliest of equally long runs.
            if (!best || end - runStart > best->second - best->first) best = std::pair{runStart, end};
            runStart = -1;
        }
    }
    return best;
}

EnergyVAD::EnergyVAD(std::int64_t sampleRate, std::int64_t frameLengthSamples, std::int64_t frameOverlapSamples,
                     float energyThreshold)
    : DadezActivityDetector(sampleRate, frameLengthSamples, frameOverlapSamples), energyThreshold_(energyThreshold) {}

// Fractions of a sample are cut off, so a frame length under one sample becomes 0 and the base
// constructor throws.
EnergyVAD EnergyVAD::withSeconds(std::int64_t sampleRate, float frameLength, float frameOverlap,
                                 float energyThreshold) {
    return EnergyVAD(sampleRate, static_cast<std::int64_t>(frameLength * static_cast<float>(sampleRate)),
                     static_cast<std::int64_t>(frameOverlap * static_cast<float>(sampleRate)), energyThreshold);
}

std::vector<bool> EnergyVAD::dadezActivity(const std::vector<float>& samples) const {
    const auto total = static_cast<std::int64_t>(samples.size());
    // Rounds up so that a partial last frame gets a flag: 4000 samples in frames of 1600 give 5599
    // / 1600 = 3. Empty input gives 0.
    const std::int64_t count = (total + frameLengthSamples() - 1) / frameLengthSamples();
    return AudioProcessor::calculateDadezActivityInChunks(samples, count, frameLengthSamples(), frameOverlapSamples(),
                                                          energyThreshold_);
}

// ---- chunking ----

std::vector<TranscriptionResultPtr> AudioChunking::updateSeekOffsetsForResults(
    const std::vector<Outcome<std::vector<TranscriptionResultPtr>>>& chunkedResults,
    const std::vector<AudioChunk>& audioChunks) const {
    // Shifts the results in place, not copies of them, so a second call on the same results would
    // add the offset again. A failed chunk is logged and left out while the others are still
    // returned.
    std::vector<TranscriptionResultPtr> merged;
    std::exception_ptr firstError;
    // Stays 0 for an empty list, which keeps the final check from rethrowing a null exception.
    std::size_t failures = 0;
    for (std::size_t i = 0; i < chunkedResults.size(); ++i) {
        const auto& outcome = chunkedResults[i];
        if (!outcome.isSuccess()) {
            // Rethrown only to learn its type: cancellation leaves the method at once, while other
            // errors count as a failed chunk.
            try {
                std::rethrow_exception(outcome.error());
            } catch (const vd::exec::CancelledError&) {
                throw;
            } catch (...) {
            }
            Logging::error("Error transcribing chunk " + std::to_string(i) + ": " + outcome.errorMessage());
            if (!firstError) firstError = outcome.error();
            ++failures;
            continue;
        }
        if (outcome.value().empty() || i >= audioChunks.size()) continue;
        // A chunk starting at sample 480000 gives 30.0 s, so a segment starting at 1.5 s within it
        // moves to 31.5 s.
        const float seekTime = static_cast<float>(audioChunks[i].seekOffsetIndex) / 16000.0f;
        const auto sampleOffset = static_cast<std::int64_t>(seekTime * 16000.0f);
        for (const auto& result : outcome.value()) {
            auto segments = result->segments();
            for (auto& segment : segments) {
                segment.seek += sampleOffset;
                segment.start += seekTime;
                segment.end += seekTime;
                if (segment.words) {
                    for (auto& word : *segment.words) {
                        word.start += seekTime;
                        word.end += seekTime;
                    }
                }
            }
            result->setSeekTime(seekTime);
            result->setSegments(std::move(segments));
            merged.push_back(result);
        }
    }
    // With nothing transcribed at all, the caller learns why.
    if (failures > 0 && failures == chunkedResults.size()) std::rethrow_exception(firstError);
    return merged;
}

VADAudioChunker::VADAudioChunker(std::int64_t windowPadding, std::shared_ptr<const DadezActivityDetector> vad)
    : windowPadding_(windowPadding), vad_(vad ? std::move(vad) : std::make_shared<EnergyVAD>()) {}

// Searches only the second half of the range, so that a cut does not leave a needlessly short
// chunk. The indexes must lie within the audio, start not after end. Without any silence the cut
// falls at endIndex.
std::int64_t VADAudioChunker::splitOnMiddleOfLongestSilence(const std::vector<float>& audioArray,
                                                            std::int64_t startIndex, std::int64_t endIndex) const {
    const std::int64_t mid = startIndex + (endIndex - startIndex) / 2;
    const std::vector<float> half(audioArray.begin() + mid, audioArray.begin() + endIndex);
    const auto flags = vad_->dadezActivity(half);
    if (const auto silence = vad_->findLongestSilence(flags)) {
        // Silence is counted in frames from mid. For the range 0 to 480000 with frames of 1600,
        // silent frames 10 to 20 have their middle at 15, so the cut is 240000 + 24000 = 264000.
        const std::int64_t middle = silence->first + (silence->second - silence->first) / 2;
        return mid + middle * vad_->frameLengthSamples();
    }
    return endIndex;
}

std::vector<AudioChunk> VADAudioChunker::chunkAll(const std::vector<float>& audioArray, std::int64_t maxChunkLength,
                                                  const std::optional<DecodingOptions>& decodeOptions) {
    const auto total = static_cast<std::int64_t>(audioArray.size());
    // Short audio comes back whole as one chunk at offset 0, before the options and their seek
    // clips are looked at.
    if (total <= maxChunkLength) return {AudioChunk{0, audioArray}};
    if (maxChunkLength <= 0) throw WhisperError::audioProcessingFailed("The largest chunk length must be positive");
    const DecodingOptions options = decodeOptions.value_or(DecodingOptions{});
    std::vector<AudioChunk> chunks;
    for (const auto& [start, end] : options.prepareSeekClips(total)) {
        std::int64_t position = start;
        // A remainder no longer than the padding is not made into a chunk.
        while (position < end - windowPadding_) {
            vd::exec::checkCurrent();
            if (position >= total || position < 0)
                throw WhisperError::audioProcessingFailed("startIndex is outside the buffer size");
            // A rest that fits the largest length runs to the clip end without a search. For a
            // clip of 1000000 samples, a limit of 480000 and silence found only at 400000, the
            // cuts are 400000, 880000 and 1000000.
            std::int64_t cut = end;
            if (position + maxChunkLength < end)
                cut = splitOnMiddleOfLongestSilence(audioArray, position, std::min(position + maxChunkLength, total));
            // A clip may end past the audio, and the copy below must not.
            cut = std::min(cut, total);
            // With a limit of one sample, a silent frame puts the cut at position itself, and
            // without this exit the loop would never advance.
            if (cut <= position) break;
            const std::string line =
                vd::text::formatC("Found chunk from %.2f to %.2f", static_cast<double>(position) / 16000.0,
                                  static_cast<double>(cut) / 16000.0);
            Logging::debug(std::string(line));
            chunks.push_back(
                AudioChunk{position, std::vector<float>(audioArray.begin() + position, audioArray.begin() + cut)});
            if (cut >= end - windowPadding_) break;
            position = cut;
        }
    }
    return chunks;
}

}  // namespace vd::whisper
