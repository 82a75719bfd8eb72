/*
 * Fetches and loads the diarization model with its side tables, then runs it on one chunk at a
 * time and hands back plain float vectors. loadFromHuggingFace drops a cache with the wrong stamp,
 * fetches what is absent and passes on to load, which builds the object. The constructor allocates
 * the input arrays and output buffers once and predictions reuse them, so one object serves one
 * prediction at a time. run gives the model the streaming state as separate inputs, while runSplit
 * projects the chunk itself and packs cache, fifo and chunk into a single input. Both then go
 * through predict, resultOrBacking and floats.
 */
#include "speech/Diarizer/Nemotron3/Nemotron3Models.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <limits>
#include <set>
#include <system_error>

#include "platform/dsp/VectorOps.hpp"
#include "platform/exec/CancelToken.hpp"
#include "platform/exec/Elapsed.hpp"
#include "platform/ml/DataType.hpp"
#include "platform/paths/Files.hpp"
#include "speech/Catalogue/ModelNames.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/CompiledOrPackage.hpp"
#include "speech/Shared/Download/ModelCache.hpp"
#include "speech/Shared/ModelSet/ModelSet.hpp"
#include "speech/Shared/NumberFormat.hpp"

namespace vd::speech {

namespace fs = std::filesystem;
using vd::ml::DataType;
using vd::ml::MultiArray;

namespace {

constexpr std::int64_t projectionRows = 1024;
constexpr std::int64_t projectionColumns = 512;
// 1024 · 512 values of 4 bytes, 2,097,152 in all; readProjection accepts no other file size.
constexpr std::uintmax_t projectionBytes = projectionRows * projectionColumns * 4;
// Given to unused packed positions in runSplit. It is large enough to push them out of the
// attention, yet still finite as a 16-bit float, whose lowest value is −65504.
constexpr float maskedBias = -30000.0f;
// A marker longer than this is not ours.
constexpr std::uintmax_t markerLimit = 256;

// Allocated once and deliberately never deleted, so it can still be used while other static
// objects are being destroyed.
const AppLogger& modelsLogger() {
    static const AppLogger* logger = new AppLogger("Nemotron3Models");
    return *logger;
}

// Saturates instead of wrapping: 5,000,000,000 becomes 2,147,483,647, not an unrelated smaller
// length.
std::int32_t toInt32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// Text made only of white space gives an empty string, as the two ends then meet.
std::string trimmed(const std::string& text) {
    const auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    std::size_t begin = 0, end = text.size();
    while (begin < end && isSpace(text[begin])) ++begin;
    while (end > begin && isSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// The marker's trimmed stamp, or nothing when it is missing, too long or
// not plain text (such bytes are not worth a log line).
std::optional<std::string> readMarker(const fs::path& file) {
    try {
        const std::string stamp = trimmed(vd::paths::readRegularFile(file, markerLimit));
        // Read as unsigned so that bytes above 0x7f compare as large values. The stamp may end up
        // in a log line, so control characters are kept out here.
        for (const unsigned char c : stamp) {
            if (c < 0x20 || c > 0x7e) return std::nullopt;
        }
        return stamp;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// BYTES must hold at least count · 4 bytes; what follows them is ignored. The copy through memcpy
// needs no alignment of the source, and a big-endian machine swaps each value afterwards.
std::vector<float> littleEndianFloats(const std::string& bytes, std::size_t count) {
    std::vector<float> values(count);
    static_assert(sizeof(float) == 4);
    std::memcpy(values.data(), bytes.data(), count * 4);
    if constexpr (std::endian::native == std::endian::big) {
        for (auto& v : values) {
            std::uint32_t bits;
            std::memcpy(&bits, &v, 4);
            bits = __builtin_bswap32(bits);
            std::memcpy(&v, &bits, 4);
        }
    }
    return values;
}

// A directory, a missing file and a failed query all give nothing, so callers need one check and
// no exception handling.
std::optional<std::uintmax_t> regularFileSize(const fs::path& file) {
    std::error_code error;
    if (!fs::is_regular_file(file, error)) return std::nullopt;
    const auto size = fs::file_size(file, error);
    if (error) return std::nullopt;
    return size;
}

std::vector<float> readSilenceEmbedding(const Nemotron3Config& config, const fs::path& assets) {
    const fs::path file = assets / ModelNames::Nemotron3::silenceEmbeddingFile;
    const auto missing = [&] {
        return Nemotron3Error::modelLoadFailed("Missing " + std::string(ModelNames::Nemotron3::silenceEmbeddingFile) +
                                               " in " + assets.string());
    };
    // The count comes from the size, so a huge file is refused unread.
    const auto size = regularFileSize(file);
    if (!size) throw missing();
    // Whole floats only: up to three stray bytes at the end are tolerated. For 512 dimensions,
    // 2048 to 2051 bytes pass and 2052 are refused.
    const auto count = static_cast<std::int64_t>(*size / 4);
    if (count != config.preEncoderDims()) {
        throw Nemotron3Error::modelLoadFailed(std::string(ModelNames::Nemotron3::silenceEmbeddingFile) + " has " +
                                              std::to_string(count) + " floats, expected " +
                                              std::to_string(config.preEncoderDims()));
    }
    std::string bytes;
    try {
        bytes = vd::paths::readRegularFile(file, *size + 3);
    } catch (const std::exception&) {
        throw missing();
    }
    // Counted again on what was really read, because the file can change between the size query
    // and the read, and the conversion below copies count floats unconditionally.
    if (bytes.size() / 4 != static_cast<std::size_t>(count)) {
        throw Nemotron3Error::modelLoadFailed(std::string(ModelNames::Nemotron3::silenceEmbeddingFile) + " has " +
                                              std::to_string(bytes.size() / 4) + " floats, expected " +
                                              std::to_string(config.preEncoderDims()));
    }
    return littleEndianFloats(bytes, static_cast<std::size_t>(count));
}

std::vector<float> readProjection(const fs::path& assets) {
    const fs::path file = assets / ModelNames::Nemotron3::preEncodeProjectionFile;
    const auto refused = [&] {
        return Nemotron3Error::modelLoadFailed("Split-graph mode requires " +
                                               std::string(ModelNames::Nemotron3::preEncodeProjectionFile) +
                                               " ([1024,512] fp32) in " + assets.string());
    };
    const auto size = regularFileSize(file);
    // Unlike the silence embedding, this table must match to the byte. A missing file, a wrong
    // size and a failed read give the same message, since the remedy is the same.
    if (!size || *size != projectionBytes) throw refused();
    std::string bytes;
    try {
        bytes = vd::paths::readRegularFile(file, projectionBytes);
    } catch (const std::exception&) {
        throw refused();
    }
    if (bytes.size() != projectionBytes) throw refused();
    return littleEndianFloats(bytes, projectionRows * projectionColumns);
}

// The buffer for output NAME: the type MODEL declares for it, else 16-bit
// float.
MultiArray outputBacking(const vd::ml::Model& model, const std::string& name, std::vector<std::int64_t> shape) {
    const auto* declared = model.description().output(name);
    // The model may not list the output, or may list it without a type; both cases fall back.
    const DataType type = declared && declared->dataType ? *declared->dataType : DataType::float16;
    return MultiArray(std::move(shape), type);
}

// Copies ROWS rows of COLUMNS values, ROW_STRIDE apart in SOURCE, densely.
void copyRows(const float* source, float* destination, std::int64_t rows, std::int64_t columns,
              std::int64_t rowStride) {
    // With 4 columns and a stride of 8, row 2 is read from position 16 and written to position 8,
    // which closes the gaps between the rows.
    for (std::int64_t r = 0; r < rows; ++r) {
        std::memcpy(destination + r * columns, source + r * rowStride, static_cast<std::size_t>(columns) * 4);
    }
}

// The slow way, one element at a time, which leaves type and layout to the array itself. floats
// falls back on it whenever a block copy would not fit.
std::vector<float> floatsViaSubscript(const MultiArray& array, std::int64_t count) {
    std::vector<float> out(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) out[static_cast<std::size_t>(i)] = static_cast<float>(array.get(i));
    return out;
}

}  // namespace

// The output buffers are typed from *model, the member, because the parameter has already been
// moved from at that point. MODEL_ must therefore not be null.
Nemotron3Models::Nemotron3Models(const Nemotron3Config& config, std::shared_ptr<vd::ml::Model> model_,
                                 std::vector<float> silenceEmbedding_,
                                 std::optional<std::vector<float>> preEncodeProjection_, double compilationDuration_)
    : model(std::move(model_)),
      silenceEmbedding(std::move(silenceEmbedding_)),
      preEncodeProjection(std::move(preEncodeProjection_)),
      compilationDuration(compilationDuration_),
      memoryOptimizer(std::make_shared<ANEMemoryOptimizer>()),
      chunkArray(
          memoryOptimizer->createAlignedArray({1, config.chunkMelFrames(), config.melFeatures()}, DataType::float32)),
      chunkLengthArray(memoryOptimizer->createAlignedArray({1}, DataType::int32)),
      spkcacheArray(
          memoryOptimizer->createAlignedArray({1, config.spkcacheLen, config.preEncoderDims()}, DataType::float32)),
      spkcacheLengthArray(memoryOptimizer->createAlignedArray({1}, DataType::int32)),
      fifoArray(memoryOptimizer->createAlignedArray({1, config.fifoLen, config.preEncoderDims()}, DataType::float32)),
      fifoLengthArray(memoryOptimizer->createAlignedArray({1}, DataType::int32)),
      predsBacking(outputBacking(*model, "speaker_preds", {1, config.packedFrames(), config.numSpeakers()})),
      hiresBacking(outputBacking(*model, "speaker_preds_10ms",
                                 {1, config.packedFrames() * config.upsampleFactor(), config.numSpeakers()})),
      predictionOptions(std::make_shared<vd::ml::PredictionOptions>()) {
    config.validate();
    // Each mode gets only its own arrays. runSplit takes the absence of the split ones as the sign
    // that it was called in the wrong mode. In split mode the chunk embeddings are computed on
    // this side, so no buffer is set aside for them.
    if (config.splitGraph) {
        packedArray =
            memoryOptimizer->createAlignedArray({1, config.packedFrames(), config.preEncoderDims()}, DataType::float32);
        attnBiasArray = MultiArray({1, 1, 1, config.packedFrames()}, DataType::float32);
        outputMaskArray = MultiArray({1, config.packedFrames(), 1}, DataType::float32);
    } else {
        embsBacking =
            outputBacking(*model, "chunk_pre_encode_embs", {1, config.chunkEncFrames(), config.preEncoderDims()});
    }
    // The names here have to match those run and runSplit ask for, since resultOrBacking looks the
    // buffers up by name.
    predictionOptions->outputBackings.emplace("speaker_preds", predsBacking);
    predictionOptions->outputBackings.emplace("speaker_preds_10ms", hiresBacking);
    if (embsBacking) predictionOptions->outputBackings.emplace("chunk_pre_encode_embs", *embsBacking);
}

// Keeps the folder only if its marker holds exactly the expected version. A folder without a
// readable marker counts as stale and is removed whole.
void Nemotron3Models::discardStaleCache(const fs::path& repositoryFolder) {
    std::error_code error;
    // Looks at the path itself, not at what a link points to. A link or a plain file in this place
    // is thus no directory, has no stamp and is removed.
    const auto status = fs::symlink_status(repositoryFolder, error);
    if (error || !fs::exists(status)) return;
    const auto stamp = fs::is_directory(status)
                           ? readMarker(repositoryFolder / ModelNames::Nemotron3::weightsVersionFile)
                           : std::nullopt;
    if (stamp && *stamp == ModelNames::Nemotron3::weightsVersion) return;
    modelsLogger().info("Cached Nemotron 3 models are from " + (stamp ? *stamp : std::string("an earlier release")) +
                        "; replacing with " + std::string(ModelNames::Nemotron3::weightsVersion) + ".");
    // remove_all removes a symbolic link itself and never descends through
    // one, so nothing outside the folder is touched.
    fs::remove_all(repositoryFolder);
}

// Downloads only what is absent and then loads. The steps depend on their order: first the stale
// check, then the model bundle, the side files, the marker and the load.
Nemotron3Models Nemotron3Models::loadFromHuggingFace(const Nemotron3Config& config,
                                                     const std::optional<fs::path>& cacheDirectory,
                                                     vd::ml::ComputeUnits computeUnits,
                                                     const DownloadProgressHandler& progressHandler,
                                                     std::optional<vd::exec::CancelToken> cancel) {
    // Comes first, so a bad configuration is refused before anything on disk is deleted or
    // fetched.
    config.validate();
    // The caller's token wins, then the one current for this thread of work, and failing both a
    // fresh one.
    const vd::exec::CancelToken token =
        cancel ? *cancel : vd::exec::CancelToken::current().value_or(vd::exec::CancelToken());
    const fs::path base = cacheDirectory.value_or(ModelLocation::defaultRoot());
    const Repo repo = Repo::nemotron3Diarization;
    const fs::path repoFolder = base / repo.folderName();
    const std::string relative = config.hubSubdirectory() + "/" + config.modelFileName;
    const fs::path bundle = repoFolder / relative;

    // Has to run before the completeness test below, which looks at whether the bundle is whole
    // and not at its version; an old but complete bundle would otherwise be kept.
    discardStaleCache(repoFolder);

    std::error_code error;
    // A bundle without its program or a weight file it names cannot load:
    // fetched again (the files already whole are kept).
    const ModelSet set(
        catalogue::family(repo), base,
        ModelSet::Naming{.logger = modelsLogger(),
                         .downloading = "Downloading " + relative + " from " + repo.remotePath() + "..."});
    set.fill([&] { return ModelCache::isCompleteCompiledModel(bundle); },
             [&] { set.fetchSubfolder(relative, progressHandler, token); });

    std::set<std::string> missing;
    // The silence embedding is needed in both modes, the projection table only in split mode. A
    // cache filled without split mode may thus lack the table, which is why these files are
    // checked apart from the bundle.
    std::vector<std::string> sideFiles{std::string(ModelNames::Nemotron3::silenceEmbeddingFile)};
    if (config.splitGraph) sideFiles.emplace_back(ModelNames::Nemotron3::preEncodeProjectionFile);
    for (const auto& name : sideFiles) {
        // A query that fails counts as missing, which at worst costs another download.
        if (!fs::exists(repoFolder / name, error)) missing.insert(name);
    }
    if (!missing.empty()) {
        // The predicate is true for each path not in the missing set, so files that are already
        // there and unrelated ones are told apart from the wanted ones. It holds its own copy of
        // the set.
        set.fetchSubfolder("", {}, token, [missing](const std::string& path) { return missing.count(path) == 0; });
    }

    try {
        // Written after both fetches, so one that throws ends the load before the folder is
        // stamped.
        vd::paths::writeFileAtomically(repoFolder / ModelNames::Nemotron3::weightsVersionFile,
                                       std::string(ModelNames::Nemotron3::weightsVersion) + "\n");
    } catch (const std::exception&) {
        // Without the marker the next load downloads again; this one goes on.
    }
    return load(config, bundle, repoFolder, computeUnits);
}

// For a folder that holds both the model and its side files.
Nemotron3Models Nemotron3Models::load(const Nemotron3Config& config, const fs::path& directory,
                                      vd::ml::ComputeUnits computeUnits) {
    return load(config, directory / config.modelFileName, directory, computeUnits);
}

Nemotron3Models Nemotron3Models::load(const Nemotron3Config& config, const fs::path& modelURL,
                                      const fs::path& assetsDirectory, vd::ml::ComputeUnits computeUnits) {
    config.validate();
    // Covers the model and the side files together, and the total is also what ends up as
    // compilationDuration.
    const auto start = std::chrono::steady_clock::now();
    vd::ml::ModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    const fs::path parent = modelURL.parent_path();
    std::string name = modelURL.filename().string();
    // The loader is given a bare name here, so "x.mlmodelc" becomes "x". A file name with another
    // extension is passed on whole.
    if (modelURL.extension() == ".mlmodelc") name = modelURL.stem().string();
    auto model = loadCompiledOrPackage(parent, name, configuration);
    if (!model) {
        throw Nemotron3Error::modelLoadFailed("Neither " + config.modelFileName + " nor its .mlpackage found at " +
                                              parent.string());
    }
    // Read after the model, so an absent model is reported before an absent side file.
    auto silence = readSilenceEmbedding(config, assetsDirectory);
    std::optional<std::vector<float>> projection;
    if (config.splitGraph) projection = readProjection(assetsDirectory);
    const double elapsed = vd::exec::secondsSince(start);
    modelsLogger().info("Loaded Nemotron 3 diarization model in " + formatFixed(elapsed, 2) + "s");
    return Nemotron3Models(config, std::move(model), std::move(silence), std::move(projection), elapsed);
}

// Tries with the preset output buffers and, if that fails, once more without them. The buffers
// stay off for later calls, so a model that rejects them costs one failed attempt and not one per
// chunk. An error from the second attempt goes to the caller.
vd::ml::DictionaryFeatureProvider Nemotron3Models::predict(const vd::ml::FeatureProvider& inputs) {
    try {
        return model->predict(inputs, *predictionOptions);
    } catch (const vd::exec::CancelledError&) {
        // Passed on at once; treated like other errors, a cancellation would start a second
        // prediction and switch the buffers off.
        throw;
    } catch (const std::exception& error) {
        // Without buffers there is nothing left to change, so a retry would only repeat the
        // failure.
        if (predictionOptions->outputBackings.empty()) throw;
        modelsLogger().warning(std::string("Output backings rejected (") + error.what() + "); retrying without them");
        predictionOptions->outputBackings.clear();
    }
    return model->predict(inputs, *predictionOptions);
}

// Prefers the array the model returned and turns to the preset buffer when the output is not
// listed. Once predict has dropped the buffers, an absent output is an error carrying the MISSING
// text.
MultiArray Nemotron3Models::resultOrBacking(const vd::ml::DictionaryFeatureProvider& outputs, const std::string& name,
                                            const char* missing) const {
    if (const auto value = outputs.featureValue(name)) {
        if (auto array = value->multiArrayValue()) return *array;
    }
    const auto backing = predictionOptions->outputBackings.find(name);
    if (backing != predictionOptions->outputBackings.end()) return backing->second;
    throw Nemotron3Error::inferenceFailed(missing);
}

// The complete graph: chunk, speaker cache and fifo go in with their lengths, and the chunk's
// embeddings come back beside the two sets of predictions. STATE is only read; changing it is the
// caller's next step.
Nemotron3Models::Output Nemotron3Models::run(std::span<const float> chunk, std::int64_t chunkLength,
                                             const Nemotron3StreamingState& state, const Nemotron3Config& config) {
    Output out;
    auto mark = std::chrono::steady_clock::now();
    memoryOptimizer->optimizedCopy(chunk, chunkArray, 0, true);
    memoryOptimizer->optimizedCopy(state.spkcache, spkcacheArray, 0, true);
    memoryOptimizer->optimizedCopy(state.fifo, fifoArray, 0, true);
    // The arrays have a fixed size, so these lengths are what tells the model where real frames
    // end and filling begins.
    chunkLengthArray.set(0, toInt32(chunkLength));
    spkcacheLengthArray.set(0, toInt32(state.spkcacheLength));
    fifoLengthArray.set(0, toInt32(state.fifoLength));
    const vd::ml::DictionaryFeatureProvider inputs{
        {"chunk", chunkArray},       {"chunk_lengths", chunkLengthArray},
        {"spkcache", spkcacheArray}, {"spkcache_lengths", spkcacheLengthArray},
        {"fifo", fifoArray},         {"fifo_lengths", fifoLengthArray},
    };
    out.inputPrepSeconds = vd::exec::secondsSince(mark);

    mark = std::chrono::steady_clock::now();
    const auto outputs = predict(inputs);
    out.predictSeconds = vd::exec::secondsSince(mark);

    mark = std::chrono::steady_clock::now();
    // floats builds a new vector, so the result stays valid when the next prediction writes into
    // the same buffer.
    out.predictions = floats(resultOrBacking(outputs, "speaker_preds", "Missing speaker_preds output"));
    out.highResPredictions =
        floats(resultOrBacking(outputs, "speaker_preds_10ms", "Missing speaker_preds_10ms output"));
    out.chunkEmbeddings =
        floats(resultOrBacking(outputs, "chunk_pre_encode_embs", "Missing chunk_pre_encode_embs output"));
    const std::int64_t factor = config.subsamplingFactor();
    // Rounded up, so a partly filled encoder frame counts: with a factor of 8, 60 mel frames give
    // 8. A negative length counts as 0.
    out.chunkLength = (std::max<std::int64_t>(chunkLength, 0) + factor - 1) / factor;
    out.readbackSeconds = vd::exec::secondsSince(mark);
    return out;
}

// Does the first projection here and hands the model one packed sequence with masks. The results
// have the same layout as those of run, so the caller treats both alike.
Nemotron3Models::Output Nemotron3Models::runSplit(std::span<const float> chunk, std::int64_t chunkLength,
                                                  const Nemotron3StreamingState& state, const Nemotron3Config& config) {
    if (!packedArray || !attnBiasArray || !outputMaskArray || !preEncodeProjection) {
        throw Nemotron3Error::invalidState("runSplit called on a non-split configuration");
    }
    Output out;
    auto mark = std::chrono::steady_clock::now();
    const std::int64_t dims = config.preEncoderDims();
    const std::int64_t rows = config.chunkEncFrames();
    const std::int64_t rowWidth = config.subsamplingFactor() * config.melFeatures();
    // The multiplication trusts these sizes. With other ones it would read past the end of the
    // table or pair the wrong rows and columns.
    if (rowWidth != projectionRows || dims != projectionColumns) {
        throw Nemotron3Error::invalidState("the projection table is [1024,512], the chunk rows are " +
                                           std::to_string(rowWidth) + " wide");
    }
    const std::int64_t factor = config.subsamplingFactor();
    // Rounded up as in run, and held to the rows a chunk can have, since the embeddings are
    // allocated for exactly that many.
    const std::int64_t valid =
        std::min<std::int64_t>((std::max<std::int64_t>(chunkLength, 0) + factor - 1) / factor, rows);
    // Only the valid rows are projected: nothing reads the others, which
    // stay zero (a last chunk's padding would cost a whole chunk's product).
    // The frame-major chunk is already rows of eight mel frames; it is read
    // in place unless it is shorter than those rows.
    out.chunkEmbeddings.assign(static_cast<std::size_t>(rows * dims), 0.0f);
    const auto needed = static_cast<std::size_t>(valid * rowWidth);
    std::vector<float> padded;
    const float* rowsIn = chunk.data();
    // A short chunk happens when the caller passes only its real frames. With a row width of 1024,
    // two rows need 2048 values; if 1500 arrive, the other 548 are zeros and not a read past the
    // end.
    if (chunk.size() < needed) {
        padded.assign(needed, 0.0f);
        std::copy(chunk.begin(), chunk.end(), padded.begin());
        rowsIn = padded.data();
    }
    // On the threads the model's predictions are given: its configuration's
    // count, else the layer's for a large model (the encoder is one). The
    // product's tiles, so its values, are the same at any count.
    const auto& chosen = model->configuration().threadCount;
    // A configured count of 0 or less is raised to 1.
    const int threads = chosen ? std::max(1, *chosen) : vd::ml::intraOpThreadCount();
    // VALID rows of 1024 values times the 1024 by 512 table give VALID rows of 512, written to the
    // front of chunkEmbeddings.
    vd::dsp::splitMatrixMultiply(rowsIn, preEncodeProjection->data(), out.chunkEmbeddings.data(),
                                 static_cast<std::size_t>(valid), static_cast<std::size_t>(dims),
                                 static_cast<std::size_t>(rowWidth), threads);
    // Lengths outside the configured capacity are pulled back, so the state cannot claim more rows
    // than its share of the packed array.
    const std::int64_t cacheFrames = std::clamp<std::int64_t>(state.spkcacheLength, 0, config.spkcacheLen);
    const std::int64_t fifoFrames = std::clamp<std::int64_t>(state.fifoLength, 0, config.fifoLen);
    const std::int64_t packed = config.packedFrames();
    // Must not exceed packedFrames, because the three parts are written one after another into a
    // vector of that many rows.
    const std::int64_t n = cacheFrames + fifoFrames + valid;

    std::vector<float> packedValues(static_cast<std::size_t>(packed * dims), 0.0f);
    auto at = packedValues.begin();
    const auto take = [&](std::span<const float> from, std::int64_t frames) {
        const auto count =
            static_cast<std::size_t>(std::min<std::int64_t>(frames * dims, static_cast<std::int64_t>(from.size())));
        // Copies what the source has and then moves on by the full frame count, leaving zeros for
        // the rest. For 3 frames of 512 from a source of 1024 values, 1024 are copied and 512
        // skipped, so the next part still starts on its proper row.
        at = std::copy_n(from.begin(), count, at);
        at += static_cast<std::ptrdiff_t>(frames * dims) - static_cast<std::ptrdiff_t>(count);
    };
    // The order cache, fifo, chunk is the order of the rows in the predictions as well. The parts
    // follow each other without gaps, so a cache that is not full moves the others forward.
    take(state.spkcache, cacheFrames);
    take(state.fifo, fifoFrames);
    take(out.chunkEmbeddings, valid);
    memoryOptimizer->optimizedCopy(packedValues, *packedArray, 0, true);
    // Real rows come first, so one boundary serves both masks. With 10 cache, 5 fifo and 8 chunk
    // rows, positions 0 to 22 get bias 0 and mask 1, and the rest are shut out.
    for (std::int64_t i = 0; i < packed; ++i) {
        attnBiasArray->set(i, i < n ? 0.0 : maskedBias);
        outputMaskArray->set(i, i < n ? 1.0 : 0.0);
    }
    const vd::ml::DictionaryFeatureProvider inputs{
        {"packed", *packedArray}, {"attn_bias", *attnBiasArray}, {"output_mask", *outputMaskArray}};
    out.inputPrepSeconds = vd::exec::secondsSince(mark);

    mark = std::chrono::steady_clock::now();
    const auto outputs = predict(inputs);
    out.predictSeconds = vd::exec::secondsSince(mark);

    mark = std::chrono::steady_clock::now();
    out.predictions = floats(resultOrBacking(outputs, "speaker_preds", "Missing speaker_preds output"));
    out.highResPredictions =
        floats(resultOrBacking(outputs, "speaker_preds_10ms", "Missing speaker_preds_10ms output"));
    // The same count the projection used, so it matches the filled rows of chunkEmbeddings; the
    // rows after them are zero.
    out.chunkLength = valid;
    out.readbackSeconds = vd::exec::secondsSince(mark);
    return out;
}

// Returns the values densely in logical order, whatever padding the array has between rows. Block
// copies handle the usual layouts, and anything else goes through floatsViaSubscript.
std::vector<float> Nemotron3Models::floats(const MultiArray& array) {
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    std::int64_t count = 1;
    for (const auto extent : shape) count *= extent;
    if (count <= 0) return {};
    // A block copy needs neighbouring values in a row to lie side by side. An array without
    // dimensions has no strides and takes the slow way too.
    if (strides.empty() || strides.back() != 1) return floatsViaSubscript(array, count);

    std::int64_t rows = 0, columns = 0, rowStride = 0;
    const std::size_t rank = shape.size();
    // True when only the last two dimensions can exceed 1, so the array is a single table whose
    // rows may lie apart. Shape {1, 5, 8} with a row stride of 16 gives 5 rows of 8.
    bool leadingOnes = rank >= 2;
    for (std::size_t d = 0; leadingOnes && d + 2 < rank; ++d) leadingOnes = shape[d] == 1;
    if (leadingOnes) {
        rows = shape[rank - 2];
        columns = shape[rank - 1];
        rowStride = strides[rank - 2];
    } else if (strides == MultiArray::contiguousStrides(shape)) {
        // More real dimensions but no gaps: the whole array can be copied as one long row.
        rows = 1;
        columns = count;
        rowStride = count;
    } else {
        return floatsViaSubscript(array, count);
    }
    // Rows that overlap or run backwards do not suit the span computed below, which assumes that
    // each row starts after the previous one ends.
    if (rowStride < columns) return floatsViaSubscript(array, count);

    std::vector<float> out(static_cast<std::size_t>(count));
    // The first element of the rows (leading dimensions are all 1).
    const std::int64_t first = array.offsetOf(0);
    switch (array.dataType()) {
        case DataType::float32: copyRows(array.dataAs<float>() + first, out.data(), rows, columns, rowStride); break;
        case DataType::float16: {
            // Ends with the last value of the last row, not with its padding: 5 rows of 8 at
            // stride 16 span 4 · 16 + 8 = 72 values, not 80. The gaps in between are converted too
            // and dropped by copyRows.
            const std::int64_t span = (rows - 1) * rowStride + columns;
            std::vector<float> wide(static_cast<std::size_t>(span));
            vd::ml::halfToFloat(array.dataAs<std::uint16_t>() + first, wide.data(), wide.size());
            copyRows(wide.data(), out.data(), rows, columns, rowStride);
            break;
        }
        // Other element types are converted one by one.
        default: return floatsViaSubscript(array, count);
    }
    return out;
}

}  // namespace vd::speech
