// The polyphone model's two text files ("vocab.txt", "POLYPHONIC_CHARS.txt")
// over hostile text: each parses or fails with its bounded UTF-8 message;
// a parsed vocabulary encodes any sentence into arrays of the asked length
// whose character positions point inside them; and the model, answering
// with scores taken from the input (NaN and infinities included), chooses
// for every character of the sentence only labels of that character.
//
// Parts: vocab.txt; POLYPHONIC_CHARS.txt; the sentence; the scores (raw
// 32-bit floats).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "fuzz/support/FuzzSupport.hpp"
#include "platform/ml/Model.hpp"
#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinG2pwModel.hpp"
#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinText.hpp"

namespace {

// Answers every call with the same scores.
class ScoresModel : public vd::ml::Model {
public:
    // Describes a model with the inputs MandarinG2pwModel lists and a single output, "probs", the
    // same name predict answers under.
    explicit ScoresModel(std::vector<float> scores) : scores_(std::move(scores)) {
        for (const auto feature : vd::speech::MandarinG2pwModel::inputs())
            description_.inputs.push_back(
                {std::string(vd::speech::MandarinG2pwModel::name(feature)), std::nullopt, std::nullopt, {}, {}, {}});
        description_.outputs.push_back({"probs", std::nullopt, std::nullopt, {}, {}, {}});
    }
    const vd::ml::ModelDescription& description() const override { return description_; }
    const vd::ml::ModelConfiguration& configuration() const override { return configuration_; }
    // Ignores the features and returns one row holding all the scores. Its width is the number of
    // floats in the input, which need not match the number of labels in the catalogue and may be
    // zero.
    vd::ml::DictionaryFeatureProvider predict(const vd::ml::FeatureProvider&,
                                              const vd::ml::PredictionOptions& = {}) override {
        vd::ml::MultiArray out({1, static_cast<std::int64_t>(scores_.size())}, vd::ml::DataType::float32);
        for (std::size_t i = 0; i < scores_.size(); ++i) out.set(static_cast<std::int64_t>(i), scores_[i]);
        return vd::ml::DictionaryFeatureProvider({{"probs", out}});
    }

private:
    std::vector<float> scores_;
    vd::ml::ModelDescription description_;
    vd::ml::ModelConfiguration configuration_;
};

}  // namespace

// Tests the two parsers one after the other, then joins their results in a model whose scores come
// from the input. A parser that fails leaves its optional empty and does not stop the other from
// being tried; the model stage needs both.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vd::speech;
    vd::fuzz::prepareProcess();
    const auto parts = vd::fuzz::splitParts(vd::fuzz::asText(data, size));
    const auto part = [&](std::size_t i) { return i < parts.size() ? parts[i] : std::string_view(); };

    const std::string_view sentenceText = parts.size() > 2 ? part(2) : std::string_view("他还得 长大了");
    std::vector<std::string> sentence;
    const auto bounds = mandarinCharacterBoundaries(sentenceText);
    // Neighbouring byte offsets enclose one character: offsets 0, 3, 6 give two characters of
    // three bytes each. Writing i + 1 on the left avoids subtracting from an unsigned size, which
    // would wrap if bounds were empty.
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i)
        sentence.emplace_back(sentenceText.substr(bounds[i], bounds[i + 1] - bounds[i]));

    std::optional<MandarinBertTokenizer> tokenizer;
    try {
        tokenizer.emplace(MandarinBertTokenizer::parseVocab(part(0)));
        // The length follows from the input size and lies in 2...41: 85 bytes give 2 + 5 = 7.
        // Short lengths make sentences that do not fit common.
        const int length = 2 + static_cast<int>(size % 40);
        const auto encoded = tokenizer->encode(sentence, length);
        const auto n = static_cast<std::size_t>(length);
        if (encoded.inputIds.size() != n || encoded.attentionMask.size() != n || encoded.tokenTypeIds.size() != n)
            vd::fuzz::fail("encoded arrays not of the asked length");
        // Fewer positions than characters are allowed, since a sentence can be longer than the
        // arrays.
        if (encoded.tokenPositionForChar.size() > sentence.size()) vd::fuzz::fail("more positions than characters");
        // Slot 0 may not belong to a character: with length 7, positions 1 to 6 pass.
        for (const auto position : encoded.tokenPositionForChar)
            if (position < 1 || position >= length) vd::fuzz::fail("a character position outside the arrays");
    } catch (const MandarinBertTokenizer::LoadError& e) {
        vd::fuzz::checkMessage(e.what(), "vocab error");
    }

    std::optional<MandarinPolyphoneCatalog> catalog;
    try {
        catalog.emplace(part(1));
        for (const auto& [character, candidates] : catalog->candidatesByChar()) {
            for (const int index : candidates) {
                // The range is tested before the index is used to look up a digit form.
                if (index < 0 || static_cast<std::size_t>(index) >= catalog->labels().size())
                    vd::fuzz::fail("a candidate outside the labels");
                // Broken bytes in the file may reach a label, so well-formed output is asked for
                // only when the whole file is well-formed.
                if (!vd::fuzz::isUtf8(*catalog->bopomofoDigitForm(index)) && vd::fuzz::isUtf8(part(1)))
                    vd::fuzz::fail("a digit form that is not UTF-8");
            }
        }
    } catch (const MandarinPolyphoneCatalog::LoadError& e) {
        vd::fuzz::checkMessage(e.what(), "catalogue error");
    }
    if (!tokenizer || !catalog) return 0;

    // Division drops up to three trailing bytes: 10 bytes give two floats, and 8 bytes are copied.
    std::vector<float> scores(part(3).size() / 4);
    // Copying avoids reading floats through a pointer that may not be aligned for them. The guard
    // is there because with no scores both pointers may be null, which memcpy does not allow even
    // for zero bytes.
    if (!scores.empty()) std::memcpy(scores.data(), part(3).data(), scores.size() * 4);
    // This length is separate from the tokenizer test's and lies in 2...65: 85 bytes give 2 + 21 =
    // 23 here, against 7 above.
    MandarinG2pwModel model(std::make_shared<ScoresModel>(scores), *tokenizer, *catalog,
                            2 + static_cast<int>(size % 64));
    std::vector<long long> targets;
    std::map<long long, std::vector<MandarinPinyinNormalizer::Syllable>> readings;
    for (std::size_t i = 0; i < sentence.size(); ++i) {
        // Every character is a target, also those the catalogue does not hold.
        targets.push_back(static_cast<long long>(i));
        // Every other target reads its catalogue labels as its dictionary
        // readings, last first.
        const auto* candidates = catalog->candidates(sentence[i]);
        // Skipped characters stay targets but get no entry in readings, so the model meets targets
        // both with and without dictionary readings.
        if (!candidates || i % 2 == 1) continue;
        auto& list = readings[static_cast<long long>(i)];
        // Labels that do not decode to a syllable are left out, so a list can be shorter than the
        // candidates, or empty.
        for (auto it = candidates->rbegin(); it != candidates->rend(); ++it)
            if (const auto syllable = MandarinBopomofoMap::decode(catalog->labels()[static_cast<std::size_t>(*it)]))
                list.push_back(*syllable);
    }
    // Each answer is checked against the catalogue entry of the character at its position, so a
    // label that belongs to another character counts as a failure.
    for (const auto& [position, label] : model.disambiguate(sentence, targets, readings)) {
        const auto* candidates = catalog->candidates(sentence[static_cast<std::size_t>(position)]);
        bool known = label == "ㄉㄟ3";  // the mainland reading a Taiwan label answers with
        for (const int index : *candidates)
            known = known || catalog->labels()[static_cast<std::size_t>(index)] == label;
        if (!known) vd::fuzz::fail("an answer that is none of the character's labels");
    }
    return 0;
}
