/*
 * Turns a word into phoneme characters with an encoder run once and a decoder run once per output
 * token. The registry hands out one model per root, and the first phonemize or
 * ensureModelsAvailable call loads the pair. The word travels as bytes: prompt and word become
 * shifted byte ids, the decoder's ids are shifted back, and the resulting UTF-8 is split into
 * characters. One mutex covers loading and prediction, so calls on the same model run one after
 * another.
 */
#include "speech/TTS/G2P/MultilingualG2PModel.hpp"

#include <array>
#include <system_error>

#include "platform/ml/Model.hpp"
#include "platform/text/Text.hpp"
#include "speech/Catalogue/ModelNames.hpp"
#include "speech/TTS/G2P/G2PSupport.hpp"
#include "speech/TTS/SSML/TextUnits.hpp"

namespace vd::speech {

namespace {

namespace fs = std::filesystem;
using MultilingualError = MultilingualG2PError;

// The function-local static is built on first use and its construction is thread-safe. The table
// holds weak pointers only, so it never prolongs a model's life.
G2PSupport::Registry<MultilingualG2PModel>& multilingualRegistry() {
    static G2PSupport::Registry<MultilingualG2PModel> table;
    return table;
}

std::string multilingualMessage(MultilingualError::Code code, const std::string& detail) {
    switch (code) {
        case MultilingualError::Code::modelLoadFailed: return "Failed to load multilingual G2P CoreML model: " + detail;
        case MultilingualError::Code::encoderPredictionFailed: return "Multilingual G2P encoder prediction failed.";
        case MultilingualError::Code::decoderPredictionFailed: return "Multilingual G2P decoder prediction failed.";
    }
    // Reached only by a value outside the enum.
    return "Multilingual G2P failed.";
}

}  // namespace

MultilingualG2PError::MultilingualG2PError(Code code, const std::string& detail)
    : std::runtime_error(multilingualMessage(code, detail)), code_(code) {}

std::shared_ptr<MultilingualG2PModel> MultilingualG2PModel::shared() { return shared(std::nullopt); }

std::shared_ptr<MultilingualG2PModel> MultilingualG2PModel::shared(const std::optional<fs::path>& directory) {
    const std::string key = G2PSupport::registryKey(directory);
    // The constructor runs under the registry's lock, which stays brief because it loads nothing.
    // Token is private, so outside code cannot name it to build a second model for the same root.
    return multilingualRegistry().lookup(key, [&] { return std::make_shared<MultilingualG2PModel>(Token{}, directory); });
}

MultilingualG2PModel::MultilingualG2PModel(Token, std::optional<fs::path> directory)
    : logger_(G2PSupport::logSubsystem(), "MultilingualG2PModel"), modelsDirectory_(std::move(directory)) {}

MultilingualG2PModel::~MultilingualG2PModel() = default;

bool MultilingualG2PModel::isLoaded() const {
    // Waits for a word that is being decoded, as phonemize holds the same mutex to its end.
    const std::lock_guard lock(mutex_);
    return encoder_ && decoder_;
}

void MultilingualG2PModel::ensureModelsAvailable() {
    const std::lock_guard lock(mutex_);
    loadLocked();
}

// The caller must hold mutex_. That mutex is not recursive, which is why phonemize calls this
// method and not ensureModelsAvailable.
void MultilingualG2PModel::loadLocked() {
    if (encoder_ && decoder_) return;
    const fs::path folder = G2PSupport::g2pFolder(modelsDirectory_);
    const fs::path encoderFolder = folder / ModelNames::MultilingualG2P::encoderFile;
    const fs::path decoderFolder = folder / ModelNames::MultilingualG2P::decoderFile;
    const std::array<std::pair<std::string_view, const fs::path*>, 2> modelFolders = {
        {{ModelNames::MultilingualG2P::encoderFile, &encoderFolder},
         {ModelNames::MultilingualG2P::decoderFile, &decoderFolder}}};
    // Both folders are checked before either model is loaded, so a missing decoder is reported
    // without first loading the encoder. A path that cannot be examined counts as missing, because
    // the error code form of exists does not throw.
    std::error_code error;
    for (const auto& [name, path] : modelFolders) {
        if (!fs::exists(*path, error)) {
            throw MultilingualError(MultilingualError::Code::modelLoadFailed, std::string(name) + " not found at " + path->string());
        }
    }
    vd::ml::ModelConfiguration configuration;
    configuration.computeUnits = vd::ml::ComputeUnits::cpuOnly;
    // If the decoder fails to load after the encoder did, encoder_ stays set but decoder_ is null.
    // The test at the top then fails, and the next call loads both again.
    encoder_ = vd::ml::loadModel(encoderFolder, configuration);
    decoder_ = vd::ml::loadModel(decoderFolder, configuration);
    logger_.info("Loaded multilingual G2P CoreML models from " + folder.string());
}

std::optional<std::vector<std::string>> MultilingualG2PModel::phonemize(const std::string& word,
                                                                         MultilingualG2PLanguage language) {
    const std::lock_guard lock(mutex_);
    try {
        loadLocked();
    } catch (const std::exception&) {
        if (!G2PSupport::runningInCI()) throw;
        logger_.warning("Multilingual G2P unavailable in CI, returning nil for word: " + word);
        return std::nullopt;
    }
    if (!encoder_ || !decoder_) return std::nullopt;

    const std::string text = language.prefix() + word;
    std::vector<std::int32_t> inputIds;
    inputIds.reserve(text.size());
    // Ids below byteOffset are not bytes, so "a" (97) becomes 100. The unsigned cast matters where
    // char is signed: byte 0xC3 must become 195 + 3 = 198, not -61 + 3 = -58.
    for (const char byte : text) inputIds.push_back(static_cast<unsigned char>(byte) + byteOffset);
    const vd::ml::MultiArray ids = G2PSupport::int32Row(inputIds);
    // All ones, as the single row has no padding to mask out.
    const vd::ml::MultiArray attention = G2PSupport::int32Row(std::vector<std::int32_t>(inputIds.size(), 1));

    // A placeholder that outlives the try block; it is replaced by the encoder's states before the
    // decoder sees it.
    vd::ml::MultiArray hidden({1}, vd::ml::DataType::float32);
    try {
        const auto encoded =
            encoder_->predict(vd::ml::DictionaryFeatureProvider{{"input_ids", ids}, {"attention_mask", attention}});
        auto states = encoded.multiArray("last_hidden_state");
        if (!states) throw MultilingualError(MultilingualError::Code::encoderPredictionFailed);
        hidden = *states;
    } catch (const MultilingualError&) {
        // The error thrown just above for missing states passes through unchanged; the next
        // handler would log it and wrap it a second time.
        throw;
    } catch (const std::exception& failure) {
        logger_.error(std::string("Multilingual G2P encoder prediction failed: ") + failure.what());
        throw MultilingualError(MultilingualError::Code::encoderPredictionFailed);
    }

    // Decoding starts from the pad token, so the list is always one longer than what has been
    // decoded.
    std::vector<std::int32_t> decoderIds{padTokenId};
    // Without an end token the loop stops after maxDecodeSteps tokens and keeps what it has; that
    // is not treated as an error.
    for (int step = 0; step < maxDecodeSteps; ++step) {
        const auto n = static_cast<std::int64_t>(decoderIds.size());
        std::optional<std::int32_t> next;
        try {
            // Each step feeds the whole sequence so far, and the last of its n positions predicts
            // the next token. The work per step thus grows with the output.
            const auto decoded = decoder_->predict(vd::ml::DictionaryFeatureProvider{
                {"decoder_input_ids", G2PSupport::int32Row(decoderIds)},
                {"encoder_hidden_states", hidden},
                {"encoder_attention_mask", attention},
            });
            const auto logits = decoded.multiArray("logits");
            if (logits) next = G2PSupport::lastPositionArgmax(*logits, n);
        } catch (const std::exception& failure) {
            logger_.error(std::string("Multilingual G2P decoder prediction failed: ") + failure.what());
            throw MultilingualError(MultilingualError::Code::decoderPredictionFailed);
        }
        // None here means the output had no "logits" or they had an unusable shape.
        if (!next) throw MultilingualError(MultilingualError::Code::decoderPredictionFailed);
        if (*next == eosTokenId) break;
        decoderIds.push_back(*next);
    }

    std::string bytes;
    // Starts at 1 to skip the pad token. Ids that stand for no byte are dropped: 100 gives 97
    // ("a"), while 2 gives -1 and 300 gives 297, both out of range.
    for (std::size_t i = 1; i < decoderIds.size(); ++i) {
        const std::int32_t value = decoderIds[i] - byteOffset;
        if (value >= 0 && value <= 255) bytes.push_back(static_cast<char>(value));
    }
    // One broken sequence rejects the whole word. This can happen when the step limit cuts a
    // multi-byte character in half.
    if (bytes.empty() || !vd::text::isValidUtf8(bytes)) return std::nullopt;
    std::vector<std::string> characters;
    TextUnits::forEachCharacter(bytes, [&](std::string_view character) {
        if (!vd::text::trimBlanks(character).empty()) characters.emplace_back(character);
    });
    // The list can be empty yet present, when the decoded text held only blanks. Callers must tell
    // that apart from none.
    return characters;
}

}  // namespace vd::speech
