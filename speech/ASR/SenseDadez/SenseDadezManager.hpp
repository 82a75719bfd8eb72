#pragma once

// SenseDadez recognition: 16 kHz mono samples to text, the tags the model
// writes into its output (language, emotion, event, text normalisation),
// and softmax scores over the vocabulary's language, emotion and event
// tags read from the encoder's leading query rows. Calls are serialised and
// run on the caller's thread.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/ml/MultiArray.hpp"
#include "speech/ASR/SenseDadez/SenseDadezModels.hpp"

namespace vd::speech {

struct SenseDadezTagScore {
    std::string tag;
    float probability = 0;
    bool operator==(const SenseDadezTagScore&) const = default;
};

// Each list sorted by falling probability.
struct SenseDadezTagScores {
    std::vector<SenseDadezTagScore> language;
    std::vector<SenseDadezTagScore> emotion;
    std::vector<SenseDadezTagScore> event;
    bool operator==(const SenseDadezTagScores&) const = default;
    static SenseDadezTagScores empty() { return {}; }
};

struct SenseDadezTranscription {
    std::string text;
    std::optional<std::string> language;
    // Tag names in the order they appear in the raw text.
    std::vector<std::string> tags;
    SenseDadezTagScores scores;

    std::optional<SenseDadezTagScore> emotion() const;
    std::optional<SenseDadezTagScore> event() const;
};

struct SenseDadezTagScoring {
    struct Candidate {
        std::int64_t id = 0;
        std::string tag;
        bool operator==(const Candidate&) const = default;
    };
    struct Candidates {
        std::vector<Candidate> language;
        std::vector<Candidate> emotion;
        std::vector<Candidate> event;
        explicit Candidates(const CtcVocabulary& vocabulary);
    };
    // Softmax of ROW over the CANDIDATES whose id is in the row and whose
    // logit is finite, sorted by falling probability (stable).
    static std::vector<SenseDadezTagScore> score(std::span<const float> row, const std::vector<Candidate>& candidates);
};

// The raw text split into its tags ("<|name|>", in order) and the text
// without them, trimmed of spaces and tabs.
struct SenseDadezTaggedText {
    std::vector<std::string> tags;
    std::string text;
    std::optional<std::string> language;
};
SenseDadezTaggedText splitSenseDadezTags(std::string_view rawText);

// Non-blank ids that differ from the previous row's id (blanks included).
std::vector<int> collapseCtcIds(std::span<const int> ids, int blankId);

class SenseDadezManager {
public:
    SenseDadezManager(SenseDadezModels models, std::int32_t language = SenseDadezConfig::defaultLanguage,
                      std::int32_t textNorm = SenseDadezConfig::defaultTextNorm);

    static std::unique_ptr<SenseDadezManager> load(
        SenseDadezEncoderPrecision precision = SenseDadezEncoderPrecision::fp16,
        const DownloadProgressHandler& progressHandler = {},
        const std::optional<std::filesystem::path>& modelsRoot = std::nullopt,
        const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    SenseDadezTranscription transcribeDetailed(std::span<const float> audio);
    std::string transcribe(std::span<const float> audio);
    std::string transcribe(const std::filesystem::path& audioFile);

    // The frame counts the encoder takes, ascending: its enumerated "speech"
    // shapes (or its one fixed shape), else the buckets.
    static std::vector<int> acceptedFrameCounts(const vd::ml::Model& encoder);

    const std::vector<int>& encoderFrameCounts() const { return encoderFrameCounts_; }
    // The raw text of LOGITS over their first VALID_FRAMES rows.
    std::string decodeRaw(const vd::ml::MultiArray& logits, std::int64_t validFrames) const;

private:
    vd::ml::MultiArray runPreprocessor(std::span<const float> audio);
    std::pair<vd::ml::MultiArray, std::int64_t> runEncoder(const vd::ml::MultiArray& features);

    SenseDadezModels models_;
    std::int32_t language_;
    std::int32_t textNorm_;
    SenseDadezTagScoring::Candidates tagCandidates_;
    std::vector<int> encoderFrameCounts_;
    std::mutex mutex_;
};

}  // namespace vd::speech
