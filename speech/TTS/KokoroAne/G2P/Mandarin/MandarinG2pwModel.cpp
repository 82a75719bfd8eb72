/*
 * Chooses the reading of polyphonic characters by running a model once per character in question.
 * disambiguate encodes the sentence once, runOne adds the mask, character and position of one
 * target, and MainlandBins folds the label scores into the readings the dictionary allows. A
 * position missing from the result means that the caller's default reading stands. The constructor
 * checks the model against the label catalogue and settles the sequence length that later
 * encodings use.
 */
#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinG2pwModel.hpp"

#include <cmath>
#include <limits>
#include <set>

#include "platform/ml/Model.hpp"
#include "platform/ml/MultiArrayOps.hpp"
#include "speech/TTS/KokoroAne/KokoroAneTypes.hpp"

namespace vd::speech {

namespace {

using Syllable = MandarinPinyinNormalizer::Syllable;
using Error = MandarinG2pwModel::InferenceError;
using Code = MandarinG2pwModel::InferenceErrorCode;

// `detail` is an output's name for missingOutput and a descriptive phrase for the other two codes.
std::string errorText(Code code, const std::string& detail) {
    switch (code) {
        case Code::missingOutput: return "g2pW model output '" + detail + "' is missing";
        case Code::shapeMismatch: return "g2pW shape mismatch: " + detail;
        case Code::signatureMismatch: return "g2pW model signature mismatch: " + detail;
    }
    return detail;
}

std::string featureName(MandarinG2pwModel::Feature feature) { return std::string(MandarinG2pwModel::name(feature)); }

// The catalogue spells some readings the Taiwan way; each maps to the
// mainland label whose reading the dictionary knows.
const std::map<std::string, std::map<std::string, std::string>>& taiwanReadings() {
    // Keyed by character, then by the catalogue's label: for 得 the label ㄉㄞ3 stands for ㄉㄟ3.
    static const std::map<std::string, std::map<std::string, std::string>> table = {
        {"得", {{"ㄉㄞ3", "ㄉㄟ3"}}},
    };
    return table;
}

// The phoneme string of a reading, without erhua: two spellings of one
// reading give the same key.
std::optional<std::string> keyOf(const Syllable& syllable) {
    // Empty when the syllable has no symbol; callers then treat the reading as one that matches
    // nothing.
    return MandarinBopomofoMap::encode(syllable.base, syllable.tone, false);
}

// One bin per reading the dictionary allows; every candidate label's score
// counts for one of them.
struct MainlandBins {
    // From label index to bin. Several labels may share a bin, and their scores are then added up.
    std::map<int, std::string> keyForLabel;
    // The label to answer with when a bin wins. The default bin may be missing here, since a win
    // for it gives no answer.
    std::map<std::string, std::string> labelForKey;
    std::string defaultKey;

    // Returns nothing where the model has no real choice to make: no readings, a default without a
    // symbol, a character not in the catalogue, no candidate sounding like the default, or all
    // candidates in one bin. The caller then skips the model run for that character.
    static std::optional<MainlandBins> make(const std::string& character, const std::vector<Syllable>& readings,
                                            const MandarinPolyphoneCatalog& catalog) {
        if (readings.empty()) return std::nullopt;
        MainlandBins bins;
        const auto defaultKey = keyOf(readings.front());
        if (!defaultKey) return std::nullopt;
        bins.defaultKey = *defaultKey;
        const auto* candidates = catalog.candidates(character);
        if (!candidates) return std::nullopt;

        std::set<std::string> allowed;
        for (const auto& reading : readings) {
            if (const auto key = keyOf(reading)) allowed.insert(*key);
            // The neutral tone of each reading is allowed as well: a dictionary entry in tone 2
            // also admits the same base in tone 5.
            Syllable neutral = reading;
            neutral.tone = 5;
            if (const auto key = keyOf(neutral)) allowed.insert(*key);
        }
        const auto taiwan = taiwanReadings().find(character);
        bool matchesDefault = false;
        for (const int index : *candidates) {
            const auto label = catalog.bopomofo(index);
            if (!label) continue;
            const auto decoded = MandarinBopomofoMap::decode(*label);
            const auto key = decoded ? keyOf(*decoded) : std::nullopt;
            std::optional<std::pair<std::string, std::string>> mainland;  // key, label
            // The spelling table is consulted just for labels the dictionary does not know as they
            // stand, so it cannot redirect a reading that is already allowed.
            if (!(key && allowed.contains(*key)) && taiwan != taiwanReadings().end()) {
                if (const auto mapped = taiwan->second.find(*label); mapped != taiwan->second.end()) {
                    const auto mainlandSyllable = MandarinBopomofoMap::decode(mapped->second);
                    if (const auto mainlandKey = mainlandSyllable ? keyOf(*mainlandSyllable) : std::nullopt)
                        mainland.emplace(*mainlandKey, mapped->second);
                }
            }
            if (key && allowed.contains(*key)) {
                bins.keyForLabel[index] = *key;
                // Assigned here but merely tried in the branch below, so a label that names the
                // reading directly beats a mapped one, whichever comes first in the catalogue.
                bins.labelForKey[*key] = *label;
            } else if (mainland) {
                bins.keyForLabel[index] = mainland->first;
                bins.labelForKey.try_emplace(mainland->first, mainland->second);
            } else {
                // A reading the dictionary lacks counts as a vote for the default, so the model
                // cannot bring in a pronunciation from outside the dictionary.
                bins.keyForLabel[index] = bins.defaultKey;
            }
            // The same base in another tone is enough. If not even that is found, catalogue and
            // dictionary disagree about the character and the scores say nothing about the
            // default.
            if ((key && *key == bins.defaultKey) || (decoded && decoded->base == readings.front().base))
                matchesDefault = true;
        }
        if (!matchesDefault) return std::nullopt;
        std::set<std::string> distinct;
        for (const auto& [index, key] : bins.keyForLabel) distinct.insert(key);
        if (distinct.size() < 2) return std::nullopt;
        return bins;
    }

    // The label of the winning bin, or nothing when the default wins.
    std::optional<std::string> pick(const std::vector<float>& scores) const {
        // std::string orders by unsigned bytes, which for UTF-8 is code point
        // order: the first key met keeps a tie.
        std::map<std::string, double> sums;
        // Sums decide, not the best single label. If two labels of the default bin score 0.3 and
        // 0.25 and another bin scores 0.4, the default wins with 0.55.
        for (const auto& [index, key] : keyForLabel) {
            if (index < 0 || static_cast<std::size_t>(index) >= scores.size()) continue;
            const float score = scores[static_cast<std::size_t>(index)];
            // One NaN would turn its bin's whole sum into NaN, and comparisons with NaN are false,
            // so the ranking would break.
            if (!std::isfinite(score)) continue;
            sums[key] += score;
        }
        if (sums.empty()) return std::nullopt;
        auto best = sums.begin();
        for (auto it = std::next(sums.begin()); it != sums.end(); ++it)
            if (it->second > best->second) best = it;
        if (best->first == defaultKey) return std::nullopt;
        const auto label = labelForKey.find(best->first);
        if (label == labelForKey.end()) return std::nullopt;
        return label->second;
    }
};

// The shape must account for exactly the values given: {1, 3} takes three. Otherwise this throws
// before an array is made.
ml::MultiArray makeArray(const std::vector<double>& values, const std::vector<std::int64_t>& shape,
                         ml::DataType dataType) {
    std::int64_t product = 1;
    for (const auto extent : shape) product *= extent;
    if (product != static_cast<std::int64_t>(values.size()))
        throw Error(Code::shapeMismatch, "expected " + std::to_string(product) + " elements for shape " +
                                             ml::shapeDescription(shape) + ", got " + std::to_string(values.size()));
    ml::MultiArray array(shape, dataType);
    for (std::size_t i = 0; i < values.size(); ++i) array.set(static_cast<std::int64_t>(i), values[i]);
    return array;
}

template <typename T>
ml::MultiArray makeArray(const std::vector<T>& values, const std::vector<std::int64_t>& shape, ml::DataType dataType) {
    // The vector of doubles selects the plain overload above, so this call does not recurse.
    return makeArray(std::vector<double>(values.begin(), values.end()), shape, dataType);
}

// The declared sequence length, if "input_ids" declares one.
std::optional<std::int64_t> validate(const ml::Model& model, std::size_t labelCount) {
    const auto& description = model.description();
    // Every input is checked before anything is read from it; the unguarded use of `ids` below
    // depends on this loop.
    for (const auto feature : MandarinG2pwModel::inputs()) {
        if (!description.input(featureName(feature)))
            throw Error(Code::signatureMismatch, "missing input '" + featureName(feature) + "'");
    }
    const auto* probs = description.output(featureName(MandarinG2pwModel::Feature::probs));
    if (!probs) throw Error(Code::signatureMismatch, "missing output 'probs'");
    // A flexible last extent (-1) is not a count of labels: the scores read
    // back then say how many there are.
    if (probs->shape && !probs->shape->empty() && probs->shape->back() >= 0 &&
        probs->shape->back() != static_cast<std::int64_t>(labelCount))
        throw Error(Code::signatureMismatch, "model emits " + std::to_string(probs->shape->back()) +
                                                 " labels but POLYPHONIC_CHARS.txt defines " +
                                                 std::to_string(labelCount));
    const auto* ids = description.input(featureName(MandarinG2pwModel::Feature::inputIds));
    // A flexible length (-1) counts as undeclared, and the constructor's own length is used
    // instead.
    if (ids->shape && !ids->shape->empty() && ids->shape->back() >= 0) return ids->shape->back();
    return std::nullopt;
}

}  // namespace

MandarinG2pwModel::InferenceError::InferenceError(InferenceErrorCode code, const std::string& detail)
    : std::runtime_error(errorText(code, detail)), code_(code) {}

// These strings are the names the model must declare, so changing one makes validate reject the
// model. A value outside the enumeration gives an empty name.
std::string_view MandarinG2pwModel::name(Feature feature) {
    switch (feature) {
        case Feature::inputIds: return "input_ids";
        case Feature::attentionMask: return "attention_mask";
        case Feature::tokenTypeIds: return "token_type_ids";
        case Feature::phonemeMask: return "phoneme_mask";
        case Feature::charIds: return "char_ids";
        case Feature::positionIds: return "position_ids";
        case Feature::probs: return "probs";
    }
    return {};
}

const std::vector<MandarinG2pwModel::Feature>& MandarinG2pwModel::inputs() {
    // The first three describe the sentence and are shared by all its targets; the last three are
    // set anew in runOne. `probs` is an output and stays out, or validate would demand it as an
    // input.
    static const std::vector<Feature> list = {Feature::inputIds,    Feature::attentionMask, Feature::tokenTypeIds,
                                              Feature::phonemeMask, Feature::charIds,       Feature::positionIds};
    return list;
}

MandarinG2pwModel::MandarinG2pwModel(std::shared_ptr<ml::Model> model, MandarinBertTokenizer tokenizer,
                                     MandarinPolyphoneCatalog catalog, int maxLength)
    : model_(std::move(model)), tokenizer_(std::move(tokenizer)), catalog_(std::move(catalog)), maxLength_(maxLength) {
    // The null test has to come before validate, which dereferences the model. The members are
    // used from here on, as the parameters have been moved from.
    if (!model_) throw std::invalid_argument("MandarinG2pwModel: no model");
    const auto declared = validate(*model_, catalog_.labels().size());
    if (declared) {
        // Encoding needs room for [CLS] and [SEP]; a length past int's range
        // could never be filled anyway.
        if (*declared < 2 || *declared > std::numeric_limits<int>::max())
            throw InferenceError(
                InferenceErrorCode::signatureMismatch,
                "input_ids declares " + std::to_string(*declared) + " tokens, no room for [CLS] and [SEP]");
        // A length declared by the model overrides the caller's, which is therefore checked just
        // when the model declares none.
        maxLength_ = static_cast<int>(*declared);
    } else if (maxLength_ < 2) {
        throw std::invalid_argument("MandarinG2pwModel: a length of " + std::to_string(maxLength_) +
                                    " leaves no room for [CLS] and [SEP]");
    }
}

std::shared_ptr<MandarinG2pwModel> MandarinG2pwModel::load(const std::filesystem::path& folder) {
    auto tokenizer = MandarinBertTokenizer::load(folder / std::string(KokoroAneConstants::g2pwVocabFile));
    auto catalog = MandarinPolyphoneCatalog::load(folder / std::string(KokoroAneConstants::g2pwPolyphonicCharsFile));
    ml::ModelConfiguration configuration;
    configuration.computeUnits = ml::ComputeUnits::cpuOnly;
    auto model = ml::loadModel(folder / std::string(KokoroAneConstants::g2pwModelBundle), configuration);
    // No length is passed, so the constructor's default applies unless the model declares its own.
    return std::make_shared<MandarinG2pwModel>(std::move(model), std::move(tokenizer), std::move(catalog));
}

// Marks the labels the character can have: candidates 1 and 3 out of five labels give 0, 1, 0, 1,
// 0. Indices outside the catalogue are ignored.
std::vector<float> MandarinG2pwModel::phonemeMask(const std::vector<int>& candidates, std::size_t labelCount) {
    std::vector<float> mask(labelCount, 0.0f);
    for (const int index : candidates)
        if (index >= 0 && static_cast<std::size_t>(index) < labelCount) mask[static_cast<std::size_t>(index)] = 1.0f;
    return mask;
}

// `sentence` is taken by value, so the three inputs set here do not leak into the caller's.
// `targetPosition` counts tokens, not characters.
std::vector<float> MandarinG2pwModel::runOne(ml::DictionaryFeatureProvider sentence, const std::vector<float>& mask,
                                             int charId, long long targetPosition) {
    sentence.set(featureName(Feature::phonemeMask),
                 makeArray(mask, {1, static_cast<std::int64_t>(mask.size())}, ml::DataType::float32));
    sentence.set(featureName(Feature::charIds), makeArray(std::vector<int>{charId}, {1}, ml::DataType::int32));
    sentence.set(featureName(Feature::positionIds),
                 makeArray(std::vector<long long>{targetPosition}, {1}, ml::DataType::int32));
    const auto output = model_->predict(sentence);
    const auto probs = output.multiArray(featureName(Feature::probs));
    // The model may still return a result without the output it declared, so this is tested on
    // every run.
    if (!probs) throw InferenceError(InferenceErrorCode::missingOutput, featureName(Feature::probs));
    return ml::toFloats(*probs);
}

// Keys of the result are positions in `chars`. An exception from one target discards the answers
// already found for the others, and the caller falls back for the whole sentence.
std::map<long long, std::string> MandarinG2pwModel::disambiguate(
    const std::vector<std::string>& chars, const std::vector<long long>& targets,
    const std::map<long long, std::vector<Syllable>>& dictReadings) {
    std::map<long long, std::string> answers;
    if (targets.empty()) return answers;
    // Held for the whole call, so threads sharing this model take turns by sentence and not by
    // single run.
    const std::lock_guard lock(mutex_);

    // The encoding has to hold exactly `maxLength_` entries per list; makeArray throws a shape
    // mismatch for any other number.
    const auto encoded = tokenizer_.encode(chars, maxLength_);
    const std::vector<std::int64_t> sentenceShape = {1, static_cast<std::int64_t>(maxLength_)};
    ml::DictionaryFeatureProvider sentence;
    sentence.set(featureName(Feature::inputIds), makeArray(encoded.inputIds, sentenceShape, ml::DataType::int32));
    sentence.set(featureName(Feature::attentionMask),
                 makeArray(encoded.attentionMask, sentenceShape, ml::DataType::int32));
    sentence.set(featureName(Feature::tokenTypeIds),
                 makeArray(encoded.tokenTypeIds, sentenceShape, ml::DataType::int32));

    const auto labelCount = catalog_.labels().size();
    for (const long long position : targets) {
        // Skips positions outside the text and those for which the encoding has no token, since
        // there would be nothing to point the model at.
        if (position < 0 || static_cast<std::size_t>(position) >= chars.size() ||
            static_cast<std::size_t>(position) >= encoded.tokenPositionForChar.size())
            continue;
        const auto& character = chars[static_cast<std::size_t>(position)];
        const auto* candidates = catalog_.candidates(character);
        const auto charId = catalog_.charIndex().find(character);
        if (!candidates || candidates->empty() || charId == catalog_.charIndex().end()) continue;

        std::optional<MainlandBins> bins;
        // With dictionary readings but no usable bins the model is not run at all. A position
        // without readings takes the plain best-label path below.
        if (const auto readings = dictReadings.find(position); readings != dictReadings.end()) {
            bins = MainlandBins::make(character, readings->second, catalog_);
            if (!bins) continue;
        }
        // The array holds the handles only: each run adds its own three.
        const auto scores = runOne(sentence, phonemeMask(*candidates, labelCount), charId->second,
                                   encoded.tokenPositionForChar[static_cast<std::size_t>(position)]);
        if (bins) {
            // No pick means the default bin won, and the position is left out of the answers.
            if (auto label = bins->pick(scores)) answers[position] = std::move(*label);
            continue;
        }
        // Starting from the first candidate gives an answer even if no score is usable. The strict
        // comparison skips NaN and lets the earlier candidate keep a tie: 0.2 for the first and
        // 0.6 for the second selects the second.
        int best = candidates->front();
        float bestScore = -std::numeric_limits<float>::infinity();
        for (const int index : *candidates) {
            if (index < 0 || static_cast<std::size_t>(index) >= scores.size()) continue;
            if (scores[static_cast<std::size_t>(index)] > bestScore) {
                best = index;
                bestScore = scores[static_cast<std::size_t>(index)];
            }
        }
        if (const auto label = catalog_.bopomofo(best)) answers[position] = *label;
    }
    return answers;
}

}  // namespace vd::speech
