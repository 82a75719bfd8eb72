/*
 * Loads the Sortformer model, from a local folder or by way of a download, and runs one window at
 * a time through it. The input arrays are allocated once, with sizes taken from the config, and
 * refilled by each runMainModel call, so two calls on one object must not overlap. Outputs are
 * looked up under alternative names and element types and returned as floats. The sizes a model
 * was exported with can be read from its metadata, to compare with the config.
 */
#include "speech/Diarizer/Sortformer/SortformerModels.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/exec/Elapsed.hpp"
#include "platform/ml/MultiArrayOps.hpp"
#include "platform/sys/ProcessInfo.hpp"
#include "speech/Catalogue/ModelNames.hpp"
#include "speech/Diarizer/Sortformer/SortformerError.hpp"
#include "speech/Diarizer/Sortformer/SortformerLog.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/ModelSet/ModelSet.hpp"

namespace vd::speech {

namespace fs = std::filesystem;
using vd::ml::ComputeUnits;
using vd::ml::DataType;
using vd::ml::MultiArray;

namespace {

// Allocated once and never deleted, so logging still works while other static objects are being
// destroyed at exit.
const AppLogger& modelsLogger() {
    static const AppLogger* logger = new AppLogger("SortformerModels");
    return *logger;
}

// An optional sign and one or more digits, within 64 bits.
std::optional<std::int64_t> parseDecimal(const std::string& text) {
    std::size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    // An empty string or a lone sign has no digits and is refused.
    if (at == text.size()) return std::nullopt;
    // Accumulated as a negative number, which reaches the minimum too.
    std::int64_t value = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c < '0' || c > '9') return std::nullopt;
        // Each digit is subtracted: "-12" goes 0, -1, -12. Either step overflowing refuses the
        // text instead of wrapping.
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_sub_overflow(value, c - '0', &value)) {
            return std::nullopt;
        }
    }
    if (negative) return value;
    // The minimum has no positive counterpart, so "9223372036854775808" gets through the loop
    // without overflow but must be refused here; negating it would be undefined.
    if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    return -value;
}

// Saturates instead of wrapping: 3000000000 becomes 2147483647, not a negative length.
std::int32_t toInt32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// An output of another element type counts as absent, which lets the caller go on to its next
// candidate instead of reading the elements wrongly.
std::optional<MultiArray> outputOf(const vd::ml::FeatureProvider& outputs, const char* name, DataType type) {
    const auto value = outputs.featureValue(name);
    if (!value) return std::nullopt;
    auto array = value->multiArrayValue();
    if (!array || array->dataType() != type) return std::nullopt;
    return array;
}

// The first of NAMES holding TYPES, trying every name with the first type
// before the next type.
std::optional<MultiArray> firstOutput(const vd::ml::FeatureProvider& outputs,
                                      std::initializer_list<std::pair<const char*, DataType>> candidates) {
    for (const auto& [name, type] : candidates) {
        if (auto array = outputOf(outputs, name, type)) return array;
    }
    return std::nullopt;
}

const char* variantCaseName(ModelNames::Sortformer::Variant variant) {
    using V = ModelNames::Sortformer::Variant;
    switch (variant) {
        case V::fastV2: return "fastV2";
        case V::fastV2_1: return "fastV2_1";
        case V::balancedV2: return "balancedV2";
        case V::balancedV2_1: return "balancedV2_1";
        case V::highContextV2: return "highContextV2";
        case V::highContextV2_1: return "highContextV2_1";
        case V::efficientV2_1: return "efficientV2_1";
    }
    // Reached only by a value that no case lists. Leaving out a default lets the compiler warn
    // when a new variant is not handled above.
    return "fastV2_1";
}

}  // namespace

// Members are initialised in the order the class declares them, whatever the order here, so
// memoryOptimizer must stay declared ahead of the arrays it allocates. The leading 1 in the three
// larger shapes is the batch size. The config passed here fixes how much of each input a later run
// can hold.
SortformerModels::SortformerModels(const SortformerConfig& config, std::shared_ptr<vd::ml::Model> main,
                                   double compilationDuration)
    : mainModel(std::move(main)),
      compilationDuration(compilationDuration),
      memoryOptimizer(std::make_shared<ANEMemoryOptimizer>()),
      chunkArray(
          memoryOptimizer->createAlignedArray({1, config.chunkMelFrames(), config.melFeatures()}, DataType::float32)),
      chunkLengthArray(memoryOptimizer->createAlignedArray({1}, DataType::int32)),
      fifoArray(memoryOptimizer->createAlignedArray({1, config.fifoLen, config.preEncoderDims()}, DataType::float32)),
      fifoLengthArray(memoryOptimizer->createAlignedArray({1}, DataType::int32)),
      spkcacheArray(
          memoryOptimizer->createAlignedArray({1, config.spkcacheLen, config.preEncoderDims()}, DataType::float32)),
      spkcacheLengthArray(memoryOptimizer->createAlignedArray({1}, DataType::int32)) {}

// Uses this machine's memory; the overload takes the size as an argument, so the choice can be
// worked out for any machine.
ComputeUnits SortformerModels::recommendedComputeUnits(const SortformerConfig& config) {
    return recommendedComputeUnits(config, vd::sys::physicalMemoryBytes());
}

ComputeUnits SortformerModels::recommendedComputeUnits(const SortformerConfig& config,
                                                       std::uint64_t physicalMemoryBytes) {
    using V = ModelNames::Sortformer::Variant;
    const auto& variant = config.modelVariant();
    // Counted in units of 2^30 bytes: 8589934592 bytes give exactly 8.0, which is not below the
    // limit and keeps all units, while 6442450944 bytes give 6.0 and can fall back to the CPU.
    const double gib = static_cast<double>(physicalMemoryBytes) / static_cast<double>(1ull << 30);
    // All the conditions must hold: a high-context variant, fp16 precision and little memory. The
    // variant is tested first because it is optional; a config that matches no variant goes on to
    // the general answer.
    if (variant && (*variant == V::highContextV2 || *variant == V::highContextV2_1) &&
        config.precision == ModelNames::Sortformer::ModelPrecision::fp16 && gib < 8.0) {
        modelsLogger().warning(std::string("Loading large fp16 ") + variantCaseName(*variant) + " head on a " +
                               sortformer::fixedDecimals(gib, 1) +
                               "GB device with .cpuOnly to avoid the multi-minute ANE compile hang. Use "
                               "SortformerConfig.precision = .palettized for an ANE-friendly ~330MB build, or pass "
                               "computeUnits explicitly to override.");
        return ComputeUnits::cpuOnly;
    }
    return ComputeUnits::all;
}

vd::ml::ModelConfiguration SortformerModels::defaultConfiguration() {
    vd::ml::ModelConfiguration configuration;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    // What counts is whether CI is set, not its value, so CI=false also leaves the GPU out.
    configuration.computeUnits = std::getenv("CI") != nullptr ? ComputeUnits::cpuAndNeuralEngine : ComputeUnits::all;
    return configuration;
}

// The numbers are those of Core ML's MLComputeUnits, spelled out so that logged values do not
// depend on how this enum is ordered.
int SortformerModels::computeUnitsRawValue(ComputeUnits units) {
    switch (units) {
        case ComputeUnits::cpuOnly: return 0;
        case ComputeUnits::cpuAndGPU: return 1;
        case ComputeUnits::all: return 2;
        case ComputeUnits::cpuAndNeuralEngine: return 3;
    }
    return 2;
}

SortformerModels SortformerModels::load(const SortformerConfig& config, const fs::path& mainModelPath,
                                        std::optional<ComputeUnits> computeUnits) {
    const auto& log = modelsLogger();
    log.info("Loading Sortformer models from local paths (combined pipeline mode)");
    const auto start = std::chrono::steady_clock::now();
    // The folder is the model on this platform; the step keeps its line.
    log.info("Compiling main model...");
    // Units given by the caller win over the recommendation.
    const auto configuration = ModelSet::on(computeUnits.value_or(recommendedComputeUnits(config)));
    auto model = vd::ml::loadModel(mainModelPath, configuration);
    log.info("Loaded main Sortformer model (computeUnits=" +
             std::to_string(computeUnitsRawValue(configuration.computeUnits)) + ")");
    // The time is both logged and stored in the result as compilationDuration, so it must be taken
    // after the model has loaded.
    const double elapsed = vd::exec::secondsSince(start);
    log.info("Models loaded in " + sortformer::fixedDecimals(elapsed, 2) + "s");
    return SortformerModels(config, std::move(model), elapsed);
}

SortformerModels SortformerModels::loadFromHuggingFace(const SortformerConfig& config,
                                                       const std::optional<fs::path>& cacheDirectory,
                                                       std::optional<ComputeUnits> computeUnits,
                                                       const DownloadProgressHandler& progressHandler,
                                                       std::optional<vd::exec::CancelToken> cancel) {
    const auto& log = modelsLogger();
    log.info("Loading Sortformer models from HuggingFace...");
    const auto start = std::chrono::steady_clock::now();
    const fs::path root = cacheDirectory.value_or(ModelLocation::defaultRoot());
    // The bundle's file name comes from the variant, so a config without one is refused before the
    // model set is asked for anything.
    if (!config.modelVariant()) throw SortformerError::modelLoadFailed("Unsupported Sortformer configuration");
    // The same variant maps to a file name per precision, so config.precision decides which build
    // is fetched.
    const std::string bundle = config.modelVariant()->fileName(config.precision);
    log.info("Downloading Sortformer models from HuggingFace from bundle: " + bundle + "...");
    const auto units = computeUnits.value_or(recommendedComputeUnits(config));
    // Cancellation follows the caller's token first, then the calling thread's current one. With
    // neither, a new token is passed, which nothing in this function cancels.
    auto model =
        ModelSet(catalogue::family(Repo::sortformer), root)
            .loadModel(bundle, units, bundle, progressHandler,
                       cancel ? *cancel : vd::exec::CancelToken::current().value_or(vd::exec::CancelToken()),
                       [](const std::string&) {
                           // The text handed to this callback is dropped, so the error it builds
                           // has the same message whatever the cause.
                           return SortformerError::modelLoadFailed("Failed to load Sortformer models from HuggingFace");
                       });
    const double elapsed = vd::exec::secondsSince(start);
    log.info("Sortformer models loaded from HuggingFace in " + sortformer::fixedDecimals(elapsed, 2) + "s");
    return SortformerModels(config, std::move(model), elapsed);
}

// All or nothing: one missing key or one value that is not a plain integer, such as "6.0", gives
// no result, so a caller never compares against a half-filled config. Signs and ranges are not
// checked here.
std::optional<SortformerModels::EmbeddedConfig> SortformerModels::embeddedConfig() const {
    const auto& metadata = mainModel->description().creatorDefinedMetadata;
    std::int64_t values[5];
    const char* keys[5] = {"chunk_len", "chunk_left_context", "chunk_right_context", "fifo_len", "spkcache_len"};
    for (int i = 0; i < 5; ++i) {
        const auto entry = metadata.find(keys[i]);
        if (entry == metadata.end()) return std::nullopt;
        const auto value = parseDecimal(entry->second);
        if (!value) return std::nullopt;
        values[i] = *value;
    }
    // The values are placed by position, so the order of the keys above must match the order of
    // EmbeddedConfig's fields.
    return EmbeddedConfig{values[0], values[1], values[2], values[3], values[4]};
}

// The config argument plays no part, since the array sizes were settled at construction. A missing
// output, under any accepted name and type, is thrown as inferenceFailed.
SortformerModels::MainModelOutput SortformerModels::runMainModel(std::span<const float> chunk, std::int64_t chunkLength,
                                                                 std::span<const float> spkcache,
                                                                 std::int64_t spkcacheLength,
                                                                 std::span<const float> fifo, std::int64_t fifoLength,
                                                                 const SortformerConfig&) {
    // Each input cut to its array, the rest of the array zero.
    memoryOptimizer->optimizedCopy(chunk, chunkArray, 0, true);
    // The arrays still hold the previous window's data, so the zero fill matters whenever this
    // input is shorter than the last: without it, old frames would remain behind the new ones.
    memoryOptimizer->optimizedCopy(fifo, fifoArray, 0, true);
    memoryOptimizer->optimizedCopy(spkcache, spkcacheArray, 0, true);
    // Zero padding looks like data to the model, so the lengths tell it how many frames of each
    // input are real. An empty cache or FIFO is a length of 0 with an array of zeros.
    chunkLengthArray.set(0, toInt32(chunkLength));
    fifoLengthArray.set(0, toInt32(fifoLength));
    spkcacheLengthArray.set(0, toInt32(spkcacheLength));

    // These keys are the model's own input names and must match the exported model exactly.
    const vd::ml::DictionaryFeatureProvider inputs{
        {"chunk", chunkArray},       {"chunk_lengths", chunkLengthArray},
        {"fifo", fifoArray},         {"fifo_lengths", fifoLengthArray},
        {"spkcache", spkcacheArray}, {"spkcache_lengths", spkcacheLengthArray},
    };
    const auto outputs = mainModel->predict(inputs);

    // Float32 as exported; half precision as a Core ML program may keep it.
    const auto predictions = firstOutput(outputs, {{"speaker_preds_out", DataType::float32},
                                                   {"speaker_preds", DataType::float32},
                                                   {"speaker_preds_out", DataType::float16},
                                                   {"speaker_preds", DataType::float16}});
    if (!predictions) throw SortformerError::inferenceFailed("Missing speaker_preds or speaker_preds_out");

    std::optional<std::int64_t> length;
    for (const char* name : {"chunk_pre_encoder_lengths_out", "chunk_pre_encoder_lengths"}) {
        const auto lengths = outputOf(outputs, name, DataType::int32);
        // An empty array is passed over like a missing one, so the second name still gets its
        // turn.
        if (lengths && lengths->count() > 0) {
            length = static_cast<std::int64_t>(lengths->get(0));
            break;
        }
    }
    // Tests for presence, not value: a reported length of 0 is a valid answer and goes through.
    if (!length) {
        throw SortformerError::inferenceFailed("Missing chunk_pre_encoder_lengths or chunk_pre_encoder_lengths_out");
    }

    const auto embeddings = firstOutput(outputs, {{"chunk_pre_encoder_embs_out", DataType::float32},
                                                  {"chunk_pre_encoder_embs", DataType::float32},
                                                  {"chunk_pre_encoder_embs_out", DataType::float16},
                                                  {"chunk_pre_encoder_embs", DataType::float16}});
    if (!embeddings) throw SortformerError::inferenceFailed("Missing chunk_pre_encoder_embs_out");

    // Half-precision outputs are widened here, so callers handle float32 whichever type was found.
    return MainModelOutput{vd::ml::toFloats(*predictions), vd::ml::toFloats(*embeddings), *length};
}

}  // namespace vd::speech
