/*
 * Converts a word to phonemes with an encoder model and a decoder model that is run step by step.
 * shared hands out instances by directory through a registry, and building one reads no files. The
 * vocabulary and both models are loaded by loadLocked on the first loadIfNeeded or phonemize.
 * phonemize then maps characters to ids, encodes them once, picks one token per decoder step and
 * maps the tokens back to phoneme strings. One mutex guards the loaded state and is held through a
 * whole phonemize call, so calls on the same instance run one after another.
 */
#include "speech/TTS/G2P/G2PModel.hpp"

#include <array>
#include <limits>
#include <system_error>

#include "platform/json/Json.hpp"
#include "platform/ml/Model.hpp"
#include "platform/paths/Files.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"
#include "speech/Catalogue/ModelNames.hpp"
#include "speech/TTS/G2P/G2PSupport.hpp"
#include "speech/TTS/SSML/NumberWords.hpp"
#include "speech/TTS/SSML/TextUnits.hpp"

namespace vd::speech {

namespace {

namespace fs = std::filesystem;
using EnglishError = G2PModel::G2PModelError;
using vd::json::Json;

G2PSupport::Registry<G2PModel>& englishRegistry() {
    static G2PSupport::Registry<G2PModel> table;
    return table;
}

std::string englishMessage(EnglishError::Code code, const std::string& detail) {
    // The detail appears only in the two load messages; the prediction messages are fixed. The
    // return after the switch covers a code outside the listed values.
    switch (code) {
        case EnglishError::Code::vocabLoadFailed:
            return "Failed to load G2P " + std::string(ModelNames::G2P::vocabularyFile) + ": " + detail;
        case EnglishError::Code::modelLoadFailed: return "Failed to load G2P CoreML model: " + detail;
        case EnglishError::Code::encoderPredictionFailed: return "G2P encoder prediction failed.";
        case EnglishError::Code::decoderPredictionFailed: return "G2P decoder prediction failed.";
    }
    return "G2P failed.";
}

std::string quotedExcerpt(std::string_view text) { return "\"" + vd::text::excerpt(text, 48) + "\""; }

// An id of the vocabulary as the models take it: a 32-bit signed integer.
std::int32_t modelId(const Json& value, const std::string& where) {
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    // Unsigned values are read at full width first. Taken as a signed 64-bit number,
    // 18446744073709551615 could turn into -1 and pass the range check below.
    if (value.is_number_unsigned()) {
        const auto id = value.get<std::uint64_t>();
        if (id > static_cast<std::uint64_t>(kMax)) {
            throw EnglishError(EnglishError::Code::vocabLoadFailed, where + " is " + std::to_string(id) + ", outside the 32-bit ids");
        }
        return static_cast<std::int32_t>(id);
    }
    const auto id = value.get<std::int64_t>();
    if (id < kMin || id > kMax) {
        throw EnglishError(EnglishError::Code::vocabLoadFailed, where + " is " + std::to_string(id) + ", outside the 32-bit ids");
    }
    return static_cast<std::int32_t>(id);
}

}  // namespace

G2PModel::G2PModelError::G2PModelError(Code code, const std::string& detail)
    : std::runtime_error(englishMessage(code, detail)), code_(code) {}

std::shared_ptr<G2PModel> G2PModel::shared() { return shared(std::nullopt); }

std::shared_ptr<G2PModel> G2PModel::shared(const std::optional<fs::path>& directory) {
    // The key decides which callers share an instance, and with it the loaded models and their
    // lock.
    const std::string key = G2PSupport::registryKey(directory);
    return englishRegistry().lookup(key, [&] { return std::make_shared<G2PModel>(Token{}, directory); });
}

G2PModel::G2PModel(Token, std::optional<fs::path> directory)
    : logger_(G2PSupport::logSubsystem(), "G2PModel"), modelsDirectory_(std::move(directory)) {}

G2PModel::~G2PModel() = default;

bool G2PModel::isLoaded() const {
    const std::lock_guard lock(mutex_);
    // True only when loading got all the way through; a vocabulary whose models failed to load
    // still counts as not loaded.
    return graphemeToId_ && encoder_ && decoder_;
}

void G2PModel::loadIfNeeded() {
    const std::lock_guard lock(mutex_);
    loadLocked();
}

// The caller must hold mutex_. The vocabulary is stored before the models are loaded, so a model
// failure leaves it set while the instance stays unloaded; the next call then starts over and
// reads the vocabulary again.
void G2PModel::loadLocked() {
    if (graphemeToId_ && encoder_ && decoder_) return;
    const fs::path folder = G2PSupport::g2pFolder(modelsDirectory_);
    const fs::path vocabularyFile = folder / ModelNames::G2P::vocabularyFile;
    std::error_code error;
    if (!fs::exists(vocabularyFile, error)) {
        throw EnglishError(EnglishError::Code::vocabLoadFailed,
                    std::string(ModelNames::G2P::vocabularyFile) + " not found at " + vocabularyFile.string());
    }
    // A failed size query does not stop the load here; the read below then meets the file itself.
    if (const auto size = fs::file_size(vocabularyFile, error); !error && size > kMaxVocabularyBytes) {
        throw EnglishError(EnglishError::Code::vocabLoadFailed,
                    vocabularyFile.string() + " is larger than " + std::to_string(kMaxVocabularyBytes >> 20) + " MB");
    }
    const Json vocabulary = vd::json::parse(vd::paths::readFile(vocabularyFile));

    // True when the key holds an object whose values all pass the given test, an empty object
    // included. The loops below depend on it, as they read ids and phoneme strings without
    // checking types again.
    const auto objectOf = [&](const char* key, auto&& valueIsValid) {
        if (!vocabulary.is_object()) return false;
        const auto found = vocabulary.find(key);
        if (found == vocabulary.end() || !found->is_object()) return false;
        for (const auto& [name, value] : found->items()) {
            if (!valueIsValid(value)) return false;
        }
        return true;
    };
    if (!objectOf("grapheme_to_id", [](const Json& v) { return v.is_number_integer(); }) ||
        !objectOf("id_to_phoneme", [](const Json& v) { return v.is_string(); })) {
        throw EnglishError(EnglishError::Code::vocabLoadFailed, "invalid JSON structure");
    }

    std::unordered_map<std::string, std::int32_t> graphemes;
    for (const auto& [grapheme, id] : vocabulary.at("grapheme_to_id").items()) {
        // Only single characters can be looked up: the word is read one
        // character at a time.
        if (grapheme.empty() || TextUnits::characterStarts(grapheme).size() != 2) continue;
        graphemes[grapheme] = modelId(id, "\"grapheme_to_id\" entry " + quotedExcerpt(grapheme));
    }
    std::unordered_map<std::int32_t, std::string> phonemes;
    for (const auto& [key, phoneme] : vocabulary.at("id_to_phoneme").items()) {
        const auto id = NumberWords::readWholeNumber(key);
        // A key that is not a whole number is skipped, but a number outside the 32-bit range fails
        // the load.
        if (!id) continue;
        if (*id < std::numeric_limits<std::int32_t>::min() || *id > std::numeric_limits<std::int32_t>::max()) {
            throw EnglishError(EnglishError::Code::vocabLoadFailed,
                        "\"id_to_phoneme\" key " + quotedExcerpt(key) + " is outside the 32-bit ids");
        }
        phonemes[static_cast<std::int32_t>(*id)] = phoneme.get<std::string>();
    }
    // Work happens on copies, so an id out of range throws before any member changes. A key that
    // is absent or not an integer keeps the current value.
    std::int32_t bos = bosTokenId_;
    std::int32_t eos = eosTokenId_;
    std::int32_t unk = unkTokenId_;
    const std::array<std::pair<const char*, std::int32_t*>, 3> specialIds = {
        {{"bos_token_id", &bos}, {"eos_token_id", &eos}, {"unk_token_id", &unk}}};
    for (const auto& [key, target] : specialIds) {
        const auto found = vocabulary.find(key);
        if (found != vocabulary.end() && found->is_number_integer()) *target = modelId(*found, "\"" + std::string(key) + "\"");
    }
    graphemeToId_ = std::move(graphemes);
    idToPhoneme_ = std::move(phonemes);
    bosTokenId_ = bos;
    eosTokenId_ = eos;
    unkTokenId_ = unk;
    logger_.info("Loaded G2P vocab (" + std::to_string(graphemeToId_->size()) + " graphemes, " +
                 std::to_string(idToPhoneme_->size()) + " phonemes)");

    const fs::path encoderFolder = folder / ModelNames::G2P::encoderFile;
    const fs::path decoderFolder = folder / ModelNames::G2P::decoderFile;
    const std::array<std::pair<std::string_view, const fs::path*>, 2> modelFolders = {
        {{ModelNames::G2P::encoderFile, &encoderFolder}, {ModelNames::G2P::decoderFile, &decoderFolder}}};
    // Both folders are checked before either model is loaded, so a missing decoder is reported
    // without loading the encoder first.
    for (const auto& [name, path] : modelFolders) {
        if (!fs::exists(*path, error)) {
            throw EnglishError(EnglishError::Code::modelLoadFailed, std::string(name) + " not found at " + path->string());
        }
    }
    vd::ml::ModelConfiguration configuration;
    configuration.computeUnits = vd::ml::ComputeUnits::cpuOnly;
    encoder_ = vd::ml::loadModel(encoderFolder, configuration);
    decoder_ = vd::ml::loadModel(decoderFolder, configuration);
    logger_.info("Loaded G2P CoreML models");
}

// Returns nullopt when no phoneme comes out, or when loading fails in CI. Outside CI a load
// failure is rethrown, and a prediction failure throws in both settings.
std::optional<std::vector<std::string>> G2PModel::phonemize(const std::string& word) {
    const std::lock_guard lock(mutex_);
    try {
        loadLocked();
    } catch (const std::exception&) {
        if (!G2PSupport::runningInCI()) throw;
        logger_.warning("G2P unavailable in CI, returning nil for word: " + word);
        return std::nullopt;
    }
    if (!graphemeToId_ || !idToPhoneme_ || !encoder_ || !decoder_) return std::nullopt;

    // The encoder sees the start id, one id per character and the end id, so a three-character
    // word gives five ids. Characters missing from the vocabulary become the unknown id and keep
    // their place. An empty word still runs, with two ids.
    std::vector<std::int32_t> inputIds{bosTokenId_};
    TextUnits::forEachCharacter(word, [&](std::string_view character) {
        const auto found = graphemeToId_->find(std::string(character));
        inputIds.push_back(found == graphemeToId_->end() ? unkTokenId_ : found->second);
    });
    inputIds.push_back(eosTokenId_);

    // A placeholder that the encoder output replaces; each path that does not replace it throws.
    vd::ml::MultiArray hidden({1}, vd::ml::DataType::float32);
    try {
        const auto encoded = encoder_->predict(vd::ml::DictionaryFeatureProvider{{"input_ids", G2PSupport::int32Row(inputIds)}});
        auto states = encoded.multiArray("encoder_hidden_states");
        if (!states) throw EnglishError(EnglishError::Code::encoderPredictionFailed);
        // EnglishError is a std::runtime_error, so its handler must come first; otherwise a
        // missing output would also be caught and logged by the general one.
        hidden = *states;
    } catch (const EnglishError&) {
        throw;
    } catch (const std::exception& failure) {
        logger_.error(std::string("G2P encoder prediction failed: ") + failure.what());
        throw EnglishError(EnglishError::Code::encoderPredictionFailed);
    }

    std::vector<std::int32_t> tokens{bosTokenId_};
    // Each step feeds the whole sequence so far and appends the best-scoring token, so inputs grow
    // by one per step. Reaching kMaxDecodeSteps without the end token is no error: the tokens
    // gathered up to then are used.
    for (int step = 0; step < kMaxDecodeSteps; ++step) {
        const auto n = static_cast<std::int64_t>(tokens.size());
        std::vector<std::int32_t> positions(tokens.size());
        // Positions count from 2, so three tokens get 2, 3 and 4.
        for (std::size_t j = 0; j < positions.size(); ++j) positions[j] = static_cast<std::int32_t>(j + 2);
        vd::ml::MultiArray mask({1, n, n}, vd::ml::DataType::float32);
        auto* cells = mask.dataAs<float>();
        for (std::int64_t r = 0; r < n; ++r) {
            // Blocks each position from attending to later ones. With n = 3, row 0 has columns 1
            // and 2 blocked, row 1 has column 2, and row 2 none. The cells are addressed row by
            // row, and those on or below the diagonal are not written here.
            for (std::int64_t c = r + 1; c < n; ++c) cells[r * n + c] = -10000.0f;
        }
        std::optional<std::int32_t> next;
        try {
            const auto decoded = decoder_->predict(vd::ml::DictionaryFeatureProvider{
                {"decoder_input_ids", G2PSupport::int32Row(tokens)},
                {"encoder_hidden_states", hidden},
                {"position_ids", G2PSupport::int32Row(positions)},
                {"causal_mask", mask},
            });
            const auto logits = decoded.multiArray("logits");
            if (logits) next = G2PSupport::lastPositionArgmax(*logits, n);
        } catch (const std::exception& failure) {
            logger_.error(std::string("G2P decoder prediction failed: ") + failure.what());
            throw EnglishError(EnglishError::Code::decoderPredictionFailed);
        }
        // Reached when the decoder gave no "logits" or no token could be picked from them. It
        // stands outside the try block, so this case throws without a log entry.
        if (!next) throw EnglishError(EnglishError::Code::decoderPredictionFailed);
        if (*next == eosTokenId_) break;
        tokens.push_back(*next);
    }

    std::vector<std::string> phonemes;
    for (const std::int32_t id : tokens) {
        // The start id that seeded the sequence is dropped here with the other special ids and id
        // 0. An id without a phoneme entry is passed over silently, so the result can be shorter
        // than the token list.
        if (id == 0 || id == bosTokenId_ || id == eosTokenId_ || id == unkTokenId_) continue;
        if (const auto found = idToPhoneme_->find(id); found != idToPhoneme_->end()) phonemes.push_back(found->second);
    }
    if (phonemes.empty()) return std::nullopt;
    return phonemes;
}

}  // namespace vd::speech
