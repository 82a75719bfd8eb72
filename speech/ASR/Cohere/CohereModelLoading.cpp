// Loading a Cohere Transcribe model set and reading the decoder's cache
// geometry from its declared inputs.

#include <algorithm>
#include <charconv>
#include <system_error>

#include "platform/json/Json.hpp"

#include "platform/ml/MultiArrayOps.hpp"
#include "platform/paths/Files.hpp"
#include "speech/ASR/Cohere/CohereModelFiles.hpp"
#include "speech/ASR/Cohere/CoherePipeline.hpp"

namespace vd::speech {

namespace fs = std::filesystem;
using vd::ml::ComputeUnits;

namespace {

// A vocabulary of 16,384 pieces is well under a megabyte; anything near
// this is not one.
constexpr std::uintmax_t kMaxVocabularyBytes = 64ull << 20;
constexpr std::int64_t kMaxCacheSlots = 8192;

// Reads a vocabulary key as a whole decimal int and gives nothing for any other text, which
// loadVocabulary takes as a sign to skip the entry.
std::optional<int> decimalKey(std::string_view key) {
    // from_chars accepts a leading minus but no plus, so one plus is taken off first: "+7" gives
    // 7, and a lone "+" is left empty and refused.
    if (!key.empty() && key.front() == '+') key.remove_prefix(1);
    if (key.empty()) return std::nullopt;
    int value = 0;
    const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), value);
    // The end check refuses trailing text: "12a" parses 12 but stops at the "a". A number too
    // large for int sets the error code instead.
    if (error != std::errc() || end != key.data() + key.size()) return std::nullopt;
    return value;
}

}  // namespace

std::string_view CoherePipeline::DecoderVariant::name() const {
    switch (value_) {
        case v3: return "v3";
        case v2: return "v2";
        case v1: return "v1";
    }
    // Reached only when the value is none of the enumerators, as after a cast from an odd integer;
    // compiledFileName() falls back to v3 in the same way, so the two agree.
    return "v3";
}

std::optional<CoherePipeline::DecoderVariant> CoherePipeline::DecoderVariant::fromName(std::string_view name) {
    // Comparing with name() keeps the spellings in one place. A new variant must be added to this
    // list too, or its name will not be recognised.
    for (DecoderVariant variant : {DecoderVariant(v3), DecoderVariant(v2), DecoderVariant(v1)}) {
        if (variant.name() == name) return variant;
    }
    return std::nullopt;
}

std::string_view CoherePipeline::DecoderVariant::compiledFileName() const {
    namespace names = ModelNames::CohereTranscribe;
    switch (value_) {
        case v3: return names::decoderCacheExternalV3CompiledFile;
        case v2: return names::decoderCacheExternalV2CompiledFile;
        case v1: return names::decoderCacheExternalCompiledFile;
    }
    return names::decoderCacheExternalV3CompiledFile;
}

std::string CoherePipeline::describe(ComputeUnits units) {
    switch (units) {
        case ComputeUnits::cpuOnly: return "cpu-only";
        case ComputeUnits::cpuAndGPU: return "cpu-gpu";
        case ComputeUnits::all: return "all";
        case ComputeUnits::cpuAndNeuralEngine: return "cpu-ane";
    }
    return "unknown";
}

std::int64_t CoherePipeline::maxExtent(const vd::ml::FeatureDescription& feature, int dimension) {
    const auto& shape =
        feature.defaultShape ? *feature.defaultShape : feature.shape.value_or(std::vector<std::int64_t>{});
    // This bound check makes shape[d] valid in both fallbacks further down, and a feature that
    // declares no shape at all gives 0 here.
    if (dimension < 0 || static_cast<std::size_t>(dimension) >= shape.size()) return 0;
    const auto d = static_cast<std::size_t>(dimension);
    // Enumerated shapes come before ranges. Shapes [1, 8, 108, 128] and [1, 8, 256, 128] give 256
    // for dimension 2; a candidate with too few dimensions is passed over, and if none has this
    // one the declared size is used.
    if (!feature.enumeratedShapes.empty()) {
        std::optional<std::int64_t> largest;
        for (const auto& candidate : feature.enumeratedShapes) {
            if (d < candidate.size()) largest = std::max(largest.value_or(candidate[d]), candidate[d]);
        }
        return largest.value_or(shape[d]);
    }
    // An unbounded range names no largest size; the declared one stands.
    if (d < feature.shapeRanges.size() && feature.shapeRanges[d].upper >= 0) return feature.shapeRanges[d].upper;
    return shape[d];
}

int CoherePipeline::probeCacheLength(const vd::ml::Model& decoder, DecoderVariant variant, const std::string& path) {
    const auto& description = decoder.description();
    const vd::ml::FeatureDescription* cache = description.input("k_cache_0");
    // Callers may rely on this check: once the probe returns, k_cache_0 exists and has a shape of
    // four dimensions.
    if (!cache || !cache->shape || cache->shape->size() != 4) {
        throw CohereAsrError::decodingFailed("Decoder at " + path +
                                             " is not cache-external (missing rank-4 k_cache_0).");
    }
    // Dimension 2 of the cache holds the slots. Taking the largest accepted size lets a decoder
    // with flexible shapes run at its full length.
    const std::int64_t slots = maxExtent(*cache, 2);
    if (slots < 1) {
        throw CohereAsrError::decodingFailed("Decoder at " + path + " declares an empty KV cache (k_cache_0 shape " +
                                             vd::ml::shapeDescription(*cache->shape) + ").");
    }
    // Far past any decoder's context: the 16 caches of a larger one would
    // take gigabytes.
    if (slots > kMaxCacheSlots) {
        throw CohereAsrError::decodingFailed("Decoder at " + path + " declares " + std::to_string(slots) +
                                             " KV cache slots (k_cache_0 shape " +
                                             vd::ml::shapeDescription(*cache->shape) + ").");
    }
    // The narrowing cannot overflow, since slots lies between 1 and kMaxCacheSlots by now.
    const int n = static_cast<int>(slots);
    // The v1 mask grows with each step, so it has no fixed length to hold against the cache.
    if (!variant.usesStaticSelfMask()) return n;
    const vd::ml::FeatureDescription* mask = description.input("attention_mask");
    // The last dimension of the mask must equal the slot count: a 108-slot cache goes with a mask
    // of [1, 1, 1, 108]. A mask that is absent or has no shape counts as a mismatch, which also
    // catches a decoder loaded under the wrong variant when its mask differs.
    const bool matches = mask && mask->shape && !mask->shape->empty() &&
                         maxExtent(*mask, static_cast<int>(mask->shape->size()) - 1) == slots;
    if (!matches) {
        throw CohereAsrError::decodingFailed("Decoder at " + path +
                                             ": static attention_mask length does not match the " + std::to_string(n) +
                                             "-slot KV cache (variant " + std::string(variant.name()) + ").");
    }
    return n;
}

CoherePipeline::Vocabulary CoherePipeline::loadVocabulary(const fs::path& vocabDir) {
    const fs::path file = vocabDir / ModelNames::CohereTranscribe::vocab;
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    // The size is tested before the file is read, so an oversized one never reaches memory or the
    // parser. If the size cannot be had, the test is passed over and the read decides.
    if (!error && size > kMaxVocabularyBytes) {
        throw CohereAsrError::modelNotFound("Invalid vocab.json format (" + std::to_string(size) + " bytes at " +
                                            file.string() + ")");
    }
    const nlohmann::json json = vd::json::parse(vd::paths::readFile(file));
    if (!json.is_object()) throw CohereAsrError::modelNotFound("Invalid vocab.json format");
    // All values are checked before any is stored, so one that is not a string rejects the file
    // even under a key that would be skipped.
    for (const auto& [key, value] : json.items()) {
        if (!value.is_string()) throw CohereAsrError::modelNotFound("Invalid vocab.json format");
    }
    Vocabulary vocabulary;
    for (const auto& [key, value] : json.items()) {
        // Different spellings of one number, such as "7" and "07", share an id, and the one met
        // later replaces the earlier. Negative keys are kept as they parse.
        if (const auto id = decimalKey(key)) vocabulary[*id] = value.get<std::string>();
    }
    cohereLogger().info("Loaded vocabulary with " + std::to_string(vocabulary.size()) + " tokens");
    return vocabulary;
}

CoherePipeline::LoadedModels CoherePipeline::loadModels(const fs::path& encoderDir, const fs::path& decoderDir,
                                                        const fs::path& vocabDir, DecoderVariant decoderVariant,
                                                        std::optional<ComputeUnits> computeUnits,
                                                        std::optional<ComputeUnits> encoderComputeUnits,
                                                        std::optional<ComputeUnits> decoderComputeUnits) {
    // The shared choice only fills gaps: with computeUnits all and decoderComputeUnits cpuOnly,
    // the encoder gets all and the decoder cpuOnly.
    const ComputeUnits base = computeUnits.value_or(ComputeUnits::cpuAndNeuralEngine);
    vd::ml::ModelConfiguration encoderConfiguration;
    encoderConfiguration.computeUnits = encoderComputeUnits.value_or(base);
    vd::ml::ModelConfiguration decoderConfiguration;
    decoderConfiguration.computeUnits = decoderComputeUnits.value_or(base);

    const fs::path encoderPath = encoderDir / ModelNames::CohereTranscribe::encoderCompiledFile;
    const fs::path decoderPath = decoderDir / decoderVariant.compiledFileName();
    std::error_code error;
    // Checked before the encoder is loaded, so a folder without this variant's decoder fails early
    // and with a message that names the variant.
    if (!fs::exists(decoderPath, error)) {
        throw CohereAsrError::modelNotFound("Decoder not found at " + decoderPath.string() +
                                            " (variant: " + std::string(decoderVariant.name()) + ").");
    }

    const AppLogger& logger = cohereLogger();
    logger.info("Loading encoder from " + encoderPath.string() + " (" + describe(encoderConfiguration.computeUnits) +
                ")");
    LoadedModels models;
    models.encoder = vd::ml::loadModel(encoderPath, encoderConfiguration);
    logger.info("Loading decoder from " + decoderPath.string() + " (" + describe(decoderConfiguration.computeUnits) +
                ")");
    models.decoder = vd::ml::loadModel(decoderPath, decoderConfiguration);

    // Needs the loaded decoder, as the length comes from its description. If this throws, the
    // shared pointers in models release both models.
    models.cacheLength = probeCacheLength(*models.decoder, decoderVariant, decoderPath.string());
    const vd::ml::FeatureDescription* cache = models.decoder->description().input("k_cache_0");
    // The probe has already made sure that the cache input exists; float16 stands in when the
    // input declares no number format.
    models.cacheDataType = cache && cache->dataType ? *cache->dataType : vd::ml::DataType::float16;
    logger.info("Decoder " + std::string(decoderVariant.name()) + ": " + std::to_string(models.cacheLength) +
                "-slot KV cache");

    // Held as a shared constant map, so copies of the model set read one vocabulary and none can
    // alter it.
    models.vocabulary = std::make_shared<const Vocabulary>(loadVocabulary(vocabDir));
    models.decoderVariant = decoderVariant;
    // The units recorded are the resolved ones passed to loadModel, not the optional arguments.
    models.encoderComputeUnits = encoderConfiguration.computeUnits;
    models.decoderComputeUnits = decoderConfiguration.computeUnits;
    return models;
}

}  // namespace vd::speech
