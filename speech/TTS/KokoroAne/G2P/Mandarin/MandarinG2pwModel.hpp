#pragma once

// The polyphone model: a BERT classifier that, for one character of a
// sentence, scores every reading of the label catalogue. The front end asks
// it about each character whose single-character dictionary entry lists two
// or more readings; the scores are gathered into one bin per reading the
// dictionary allows, so a label that spells a Taiwan reading can only
// confirm or override the mainland one, never smuggle it in.
//
// One model object serves every copy of a front end: its calls are
// serialised and block the caller.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"
#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinSyllables.hpp"

namespace vd::ml {
class Model;
class DictionaryFeatureProvider;
}  // namespace vd::ml

namespace vd::speech {

class MandarinG2pwModel {
public:
    enum class Feature { inputIds, attentionMask, tokenTypeIds, phonemeMask, charIds, positionIds, probs };
    static std::string_view name(Feature feature);
    // Every input the model is given, in the order they are checked.
    static const std::vector<Feature>& inputs();

    enum class InferenceErrorCode { missingOutput, shapeMismatch, signatureMismatch };
    class InferenceError : public std::runtime_error {
    public:
        InferenceError(InferenceErrorCode code, const std::string& detail);
        InferenceErrorCode code() const noexcept { return code_; }

    private:
        InferenceErrorCode code_;
    };

    using Syllable = MandarinPinyinNormalizer::Syllable;

    // Checks MODEL against the catalogue's label count (the six inputs and
    // "probs" declared, "probs" as wide as the catalogue) and keeps the
    // four. The sequence length is the one "input_ids" declares, else
    // MAX_LENGTH. Throws InferenceError (signatureMismatch), also for a
    // declared length below 2 (no room for [CLS] and [SEP]);
    // std::invalid_argument for such a MAX_LENGTH.
    MandarinG2pwModel(std::shared_ptr<ml::Model> model, MandarinBertTokenizer tokenizer,
                      MandarinPolyphoneCatalog catalog, int maxLength = MandarinBertTokenizer::defaultMaxLength);

    // The model's resource folder as downloaded: "vocab.txt",
    // "POLYPHONIC_CHARS.txt" and the model folder "g2pw.mlmodelc", loaded to
    // run on the CPU. Throws the readers', the model layer's or the
    // constructor's error.
    static std::shared_ptr<MandarinG2pwModel> load(const std::filesystem::path& folder);

    // For each target position of CHARS (the whole sentence), the catalogue
    // label the model chooses, where it differs from the dictionary's
    // default. DICT_READINGS holds a target's dictionary readings (its
    // default first); a target without them is answered by the best of its
    // candidate labels. Targets outside the encoded window, unknown to the
    // catalogue or without two readings to choose from are left out.
    // Throws InferenceError or ml::ModelError; the whole call fails then.
    std::map<long long, std::string> disambiguate(const std::vector<std::string>& chars,
                                                  const std::vector<long long>& targets,
                                                  const std::map<long long, std::vector<Syllable>>& dictReadings);

    // LABEL_COUNT zeros with 1 at each candidate index below LABEL_COUNT.
    static std::vector<float> phonemeMask(const std::vector<int>& candidates, std::size_t labelCount);

    const MandarinBertTokenizer& tokenizer() const { return tokenizer_; }
    const MandarinPolyphoneCatalog& catalog() const { return catalog_; }
    int maxLength() const { return maxLength_; }

private:
    // One prediction: SENTENCE (its three arrays) with the target's mask,
    // character id and token position added; the scores of "probs".
    std::vector<float> runOne(ml::DictionaryFeatureProvider sentence, const std::vector<float>& mask, int charId,
                              long long targetPosition);

    std::shared_ptr<ml::Model> model_;
    MandarinBertTokenizer tokenizer_;
    MandarinPolyphoneCatalog catalog_;
    int maxLength_;
    std::mutex mutex_;
};

}  // namespace vd::speech
