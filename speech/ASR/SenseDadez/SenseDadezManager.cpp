/*
 * Turns audio samples into text, tags and tag scores. transcribeDetailed does the work under the
 * mutex: the preprocessor makes features, runEncoder pads or cuts them to a frame count the
 * encoder takes, and the logits are then read twice, once as greedy CTC text whose tags are split
 * off, and once as softmax scores over the leading query rows. The tag candidates and accepted
 * frame counts are worked out once, at construction, from the loaded models.
 */
#include "speech/ASR/SenseDadez/SenseDadezManager.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "platform/ml/MultiArrayOps.hpp"
#include "platform/text/Regex.hpp"
#include "speech/Shared/ASRError.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CTC/CtcDecoders.hpp"
#include "speech/ASR/Shared/LogitsArgmax.hpp"
#include "speech/ASR/Shared/PaddedFeatures.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/AudioConverter.hpp"
#include "speech/Shared/MLMultiArrayExtensions.hpp"

namespace vd::speech {

namespace {

using vd::ml::DataType;
using vd::ml::MultiArray;

// Allocated once and never destroyed, so logging still works while other static objects are being
// torn down at exit.
const AppLogger& managerLogger() {
    static const AppLogger* logger = new AppLogger("SenseDadezManager");
    return *logger;
}

constexpr std::array<std::string_view, 9> emotionNames = {"HAPPY",     "SAD",       "ANGRY", "NEUTRAL",    "FEARFUL",
                                                          "DISGUSTED", "SURPRISED", "OTHER", "EMO_UNKNOWN"};
constexpr std::array<std::string_view, 11> eventNames = {
    "Speech", "BGM", "Laughter", "Applause", "Cry", "Sneeze", "Breath", "Cough", "Sing", "Speech_Noise", "Event_UNK"};
constexpr std::array<std::string_view, 6> knownLanguages = {"zh", "en", "yue", "ja", "ko", "nospeech"};

const vd::text::Regex& tagPattern() {
    static const vd::text::Regex pattern("<\\|([^|]*)\\|>");
    return pattern;
}

std::string trimSpacesAndTabs(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace

// The front entry is the most probable one, because score returns its list in falling order. Empty
// when no emotion was scored.
std::optional<SenseDadezTagScore> SenseDadezTranscription::emotion() const {
    if (scores.emotion.empty()) return std::nullopt;
    return scores.emotion.front();
}

std::optional<SenseDadezTagScore> SenseDadezTranscription::event() const {
    if (scores.event.empty()) return std::nullopt;
    return scores.event.front();
}

// Reduces the vocabulary to the tag ids worth scoring. A piece counts as a tag if it has the form
// <|name|> with a non-empty name: "<|HAPPY|>" has 9 characters, so the 5 from index 2 give
// "HAPPY".
SenseDadezTagScoring::Candidates::Candidates(const CtcVocabulary& vocabulary) {
    // Ordered by id so that a name two ids carry keeps the same one on every
    // run.
    std::map<std::int64_t, std::string> byId(vocabulary.begin(), vocabulary.end());
    std::map<std::string, std::int64_t> table;
    for (const auto& [id, piece] : byId) {
        if (piece.size() > 4 && piece.starts_with("<|") && piece.ends_with("|>")) {
            // emplace keeps the entry already there, so for a repeated name the lowest id wins.
            table.emplace(piece.substr(2, piece.size() - 4), id);
        }
    }
    // Candidates follow the order of the name list, which also decides ties later, since score
    // sorts stably. Names the vocabulary lacks are left out.
    for (std::string_view name : emotionNames) {
        if (const auto it = table.find(std::string(name)); it != table.end())
            emotion.push_back({it->second, it->first});
    }
    for (std::string_view name : eventNames) {
        if (const auto it = table.find(std::string(name)); it != table.end()) event.push_back({it->second, it->first});
    }
    for (const auto& [name, id] : table) {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // Languages are recognised by spelling, not from a list: a tag name without capitals is
        // taken, unless it contains "itn", which marks the text normalisation tags.
        if (lower == name && name.find("itn") == std::string::npos) language.push_back({id, name});
    }
    // The table runs in name order; sorting by id makes the order follow the vocabulary instead.
    std::sort(language.begin(), language.end(), [](const Candidate& a, const Candidate& b) { return a.id < b.id; });
}

std::vector<SenseDadezTagScore> SenseDadezTagScoring::score(std::span<const float> row,
                                                            const std::vector<Candidate>& candidates) {
    std::vector<std::pair<const Candidate*, float>> kept;
    for (const Candidate& c : candidates) {
        // An id outside the row is skipped, so a vocabulary larger than the model's output cannot
        // cause a read past the end.
        if (c.id < 0 || c.id >= static_cast<std::int64_t>(row.size())) continue;
        const float logit = row[static_cast<std::size_t>(c.id)];
        if (std::isfinite(logit)) kept.emplace_back(&c, logit);
    }
    if (kept.empty()) return {};
    // Subtracting the largest logit before exp keeps every exponent at or below 0, so nothing
    // overflows and the ratios stay the same. Logits 2 and 1 become 1 and 0.368, which gives
    // probabilities of about 0.73 and 0.27.
    float largest = kept.front().second;
    for (const auto& k : kept) largest = std::max(largest, k.second);
    std::vector<float> e;
    float sum = 0;
    for (const auto& k : kept) {
        e.push_back(std::exp(k.second - largest));
        sum += e.back();
    }
    if (!(sum > 0)) return {};
    std::vector<SenseDadezTagScore> scores;
    for (std::size_t i = 0; i < kept.size(); ++i) scores.push_back({kept[i].first->tag, e[i] / sum});
    std::stable_sort(scores.begin(), scores.end(), [](const SenseDadezTagScore& a, const SenseDadezTagScore& b) {
        return a.probability > b.probability;
    });
    return scores;
}

// Copies the stretches between tag matches and collects the names. "<|en|><|HAPPY|> hello" gives
// the tags "en" and "HAPPY", the text "hello" and the language "en".
SenseDadezTaggedText splitSenseDadezTags(std::string_view rawText) {
    SenseDadezTaggedText result;
    std::string text;
    std::size_t copied = 0;
    tagPattern().forEachMatch(rawText, [&](const vd::text::Regex::Match& match) {
        result.tags.emplace_back(match.text(1));
        // copied is the end of the previous tag, so this appends just the text between the two
        // tags. Offsets are in bytes, matching substr.
        text.append(rawText.substr(copied, match[0].byteBegin - copied));
        copied = match[0].byteEnd;
        return true;
    });
    text.append(rawText.substr(std::min(copied, rawText.size())));
    result.text = trimSpacesAndTabs(text);
    for (const std::string& tag : result.tags) {
        if (std::find(knownLanguages.begin(), knownLanguages.end(), tag) != knownLanguages.end()) {
            result.language = tag;
            break;
        }
    }
    // With no known language among the tags, the first tag is reported as it stands; without tags
    // the language stays unset.
    if (!result.language && !result.tags.empty()) result.language = result.tags.front();
    return result;
}

std::vector<int> collapseCtcIds(std::span<const int> ids, int blankId) {
    std::vector<int> out;
    int previous = -1;
    for (int id : ids) {
        if (id != blankId && id != previous) out.push_back(id);
        // Blanks update previous too, so a blank between equal ids keeps both: with blank 0, the
        // ids 5 5 0 5 collapse to 5 5.
        previous = id;
    }
    return out;
}

// The last two members read models_, not the moved-from parameter, and rely on models_ being
// declared before them. The encoder pointer must not be null, as it is dereferenced here.
SenseDadezManager::SenseDadezManager(SenseDadezModels models, std::int32_t language, std::int32_t textNorm)
    : models_(std::move(models)),
      language_(language),
      textNorm_(textNorm),
      tagCandidates_(models_.vocabulary),
      encoderFrameCounts_(acceptedFrameCounts(*models_.encoder)) {}

std::unique_ptr<SenseDadezManager> SenseDadezManager::load(SenseDadezEncoderPrecision precision,
                                                           const DownloadProgressHandler& progressHandler,
                                                           const std::optional<std::filesystem::path>& modelsRoot,
                                                           const vd::exec::CancelToken& cancel) {
    return std::make_unique<SenseDadezManager>(
        SenseDadezModels::downloadAndLoad(precision, progressHandler, modelsRoot, cancel));
}

// Looks for the frame counts in order of precision: enumerated shapes, then a fully fixed shape,
// then the default shape. Shape ranges give no finite list, so they fall back to the configured
// buckets, as does a model without a "speech" input.
std::vector<int> SenseDadezManager::acceptedFrameCounts(const vd::ml::Model& encoder) {
    const std::vector<int> buckets(SenseDadezConfig::buckets.begin(), SenseDadezConfig::buckets.end());
    const vd::ml::FeatureDescription* speech = encoder.description().input("speech");
    if (speech == nullptr) return buckets;
    std::vector<std::vector<std::int64_t>> shapes;
    if (!speech->enumeratedShapes.empty()) {
        shapes = speech->enumeratedShapes;
    } else if (!speech->shapeRanges.empty()) {
        return buckets;
    } else if (speech->shape && std::none_of(speech->shape->begin(), speech->shape->end(),
                                             [](std::int64_t extent) { return extent < 0; })) {
        shapes.push_back(*speech->shape);
    } else if (speech->defaultShape) {
        shapes.push_back(*speech->defaultShape);
    } else {
        return buckets;
    }
    std::vector<int> counts;
    for (const auto& shape : shapes) {
        // Only three-dimensional shapes with a positive middle extent count; that extent is the
        // number of frames, so {1, 500, n} adds 500.
        if (shape.size() == 3 && shape[1] > 0) counts.push_back(static_cast<int>(shape[1]));
    }
    // runEncoder depends on the ascending order: it takes the last entry as the limit and the
    // first one large enough as the best fit.
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    return counts.empty() ? buckets : counts;
}

// Takes no lock itself, because transcribeDetailed locks the non-recursive mutex.
std::string SenseDadezManager::transcribe(std::span<const float> audio) { return transcribeDetailed(audio).text; }

std::string SenseDadezManager::transcribe(const std::filesystem::path& audioFile) {
    // The file is converted before the lock is taken, so it does not hold up other transcriptions.
    const std::vector<float> samples = AudioConverter().resampleAudioFile(audioFile);
    return transcribe(samples);
}

SenseDadezTranscription SenseDadezManager::transcribeDetailed(std::span<const float> audio) {
    std::lock_guard lock(mutex_);
    SenseDadezTranscription result;
    // No samples make no frame; the models are not asked about nothing.
    if (audio.empty()) return result;
    const MultiArray features = runPreprocessor(audio);
    // Axis 1 counts the frames, and runEncoder reads it without a check of its own. No frames give
    // an empty result, not an error.
    if (features.rank() < 2 || features.shape()[1] <= 0) return result;
    const auto [logits, validRows] = runEncoder(features);
    if (logits.rank() < 3) {
        throw ASRError::processingFailed("SenseDadez output `ctc_logits` has " + std::to_string(logits.rank()) +
                                         " dimensions, needs 3");
    }
    const SenseDadezTaggedText tagged = splitSenseDadezTags(decodeRaw(logits, validRows));
    result.text = tagged.text;
    result.language = tagged.language;
    result.tags = tagged.tags;
    const auto rows = LogitsArgmax::leadingRows(logits, SenseDadezConfig::numQueryTokens);
    // Rows 0, 1 and 2 hold the language, emotion and event queries. With fewer rows the scores
    // stay empty, but the text is still returned.
    if (rows.size() >= 3) {
        result.scores.language = SenseDadezTagScoring::score(rows[0], tagCandidates_.language);
        result.scores.emotion = SenseDadezTagScoring::score(rows[1], tagCandidates_.emotion);
        result.scores.event = SenseDadezTagScoring::score(rows[2], tagCandidates_.event);
    }
    return result;
}

MultiArray SenseDadezManager::runPreprocessor(std::span<const float> audio) {
    MultiArray waveform({1, static_cast<std::int64_t>(audio.size())}, DataType::float32);
    float* data = waveform.dataAs<float>();
    for (std::size_t i = 0; i < audio.size(); ++i) data[i] = audio[i] * SenseDadezConfig::waveformScale;
    const auto outputs = models_.preprocessor->predict(vd::ml::DictionaryFeatureProvider({{"waveform", waveform}}));
    auto features = outputs.multiArray("features");
    if (!features) throw ASRError::processingFailed("SenseDadez preprocessor produced no `features`");
    return std::move(*features);
}

// Returns the logits and the number of rows that carry real content: the frames kept plus the
// query rows placed ahead of them.
std::pair<MultiArray, std::int64_t> SenseDadezManager::runEncoder(const MultiArray& features) {
    const std::int64_t frames = features.shape()[1];
    const std::int64_t limit = encoderFrameCounts_.empty() ? SenseDadezConfig::maxFrames : encoderFrameCounts_.back();
    std::int64_t valid = frames;
    if (frames > limit) {
        managerLogger().warning("Audio exceeds max length; truncating " + std::to_string(frames) + " \u2192 " +
                                std::to_string(limit) + " frames");
        valid = limit;
    }
    // Picks the smallest accepted count that holds the valid frames. With counts 100 and 200, 130
    // frames go into 200, while 250 are cut to 200 first.
    std::int64_t bucket = limit;
    for (int count : encoderFrameCounts_) {
        if (count >= valid) {
            bucket = count;
            break;
        }
    }
    const std::int64_t needed = valid * SenseDadezConfig::featureDim;
    // The shape alone does not prove that enough values are there, so the count is checked before
    // padding reads them.
    if (features.count() < needed) {
        throw ASRError::processingFailed("SenseDadez output `features` has " + std::to_string(features.count()) +
                                         " values, needs " + std::to_string(needed));
    }
    const MultiArray speech = paddedFeatures(features, needed, bucket, SenseDadezConfig::featureDim);
    // The encoder gets the valid length, not the padded one, so that it can tell audio from
    // padding.
    const auto outputs =
        models_.encoder->predict(vd::ml::DictionaryFeatureProvider({{"speech", speech},
                                                                    {"speech_lengths", int32Scalar(valid)},
                                                                    {"language", int32Scalar(language_)},
                                                                    {"textnorm", int32Scalar(textNorm_)}}));
    auto logits = outputs.multiArray("ctc_logits");
    if (!logits) throw ASRError::processingFailed("SenseDadez encoder produced no `ctc_logits`");
    return {std::move(*logits), valid + SenseDadezConfig::numQueryTokens};
}

std::string SenseDadezManager::decodeRaw(const MultiArray& logits, std::int64_t validFrames) const {
    // Stops at the valid rows so that padding is not decoded into text, and never goes beyond the
    // rows the logits have.
    const std::int64_t rows = std::max<std::int64_t>(0, std::min(logits.shape()[1], validFrames));
    const std::vector<int> ids = LogitsArgmax::argmaxPerFrame(logits, rows);
    return decodeCtcTokenIds(collapseCtcIds(ids, SenseDadezConfig::blankId), models_.vocabulary);
}

}  // namespace vd::speech
