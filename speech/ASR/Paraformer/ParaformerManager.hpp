#pragma once

// Paraformer recognition: 16 kHz mono samples to text, or to segments of
// one piece or word each with start and end times. One manager holds one
// loaded model set; its calls are serialised and run on the caller's thread.

#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/ml/MultiArray.hpp"
#include "speech/ASR/Paraformer/ParaformerModels.hpp"

namespace vd::speech {

struct TimestampedSegment {
    // Seconds from the start of the audio.
    double startTime = 0;
    double endTime = 0;
    std::string text;

    bool operator==(const TimestampedSegment&) const = default;
};

class ParaformerManager {
public:
    explicit ParaformerManager(ParaformerModels models);

    static std::unique_ptr<ParaformerManager> load(
        ParaformerPrecision precision = ParaformerPrecision::fp16, const DownloadProgressHandler& progressHandler = {},
        const std::optional<std::filesystem::path>& modelsRoot = std::nullopt,
        const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    // The text of the first 512 feature frames of AUDIO (samples in
    // [-1, 1]); empty when no token fires. Model failures, and outputs
    // missing or smaller than the contract, throw ASRError::processingFailed.
    std::string transcribe(std::span<const float> audio);
    // The same for a file of any format the media layer reads; its
    // conversion errors pass through.
    std::string transcribe(const std::filesystem::path& audioFile);
    std::vector<TimestampedSegment> transcribeWithTimestamps(std::span<const float> audio);
    std::vector<TimestampedSegment> transcribeWithTimestamps(const std::filesystem::path& audioFile);

    // The indices at which a running sum of ALPHAS reaches THRESHOLD; each
    // fire takes 1 (not the threshold) off the sum. Weights that are not a
    // number add nothing.
    static std::vector<int> cifWoHiddenFireIndices(std::span<const float> alphas, float threshold);
    // Root mean square of each full block of sampleRate × hopSec samples.
    static std::vector<float> energyEnvelope(std::span<const float> audio, int sampleRate, double hopSec);
    // Centred moving average over WINDOW values (unchanged unless
    // 1 < WINDOW < count).
    static std::vector<float> smooth(const std::vector<float>& values, int window);
    // The value at index q × (count − 1) of the sorted values; 0 when empty.
    static float percentile(std::vector<float> values, float q);

    // The segments of decoder LOGITS for TOKEN_COUNT slots, timed from the
    // predictor's ALPHAS and AUDIO's energy. Never throws for odd input.
    std::vector<TimestampedSegment> decodeWithTimestamps(const vd::ml::MultiArray& logits, int tokenCount,
                                                         std::span<const float> alphas,
                                                         std::span<const float> audio) const;
    // The text of decoder LOGITS for TOKEN_COUNT slots.
    std::string decode(const vd::ml::MultiArray& logits, int tokenCount) const;

private:
    struct Decoded {
        std::optional<vd::ml::MultiArray> logits;
        int tokenCount = 0;
        std::vector<float> alphas;
    };
    Decoded run(std::span<const float> audio);
    vd::ml::MultiArray runPreprocessor(std::span<const float> audio);
    vd::ml::MultiArray runEncoder(const vd::ml::MultiArray& features, int validLen, int bucket);
    std::vector<float> runCifAlphas(const vd::ml::MultiArray& encOut, int validLen);
    vd::ml::MultiArray runDecoder(const std::vector<std::vector<float>>& encRows, int validLen,
                                  const std::vector<std::vector<float>>& embeds, int tokenCount);

    ParaformerModels models_;
    std::mutex mutex_;
};

}  // namespace vd::speech
