/*
 * Turns one chunk of token ids, a style row and a speed into audio by passing each model's outputs
 * to the next. The constructor finds the static bucket sizes, then loads or compiles each model
 * into a map by string key; run() looks models up there through a Run object that converts inputs,
 * checks for cancellation and records times. The steps go text encoding, durations, pause forcing,
 * alignment and prosody, then either the fast vocoder or the noise, vocoder and tail chain. The
 * frame count summed from the durations fixes every later array length and the final sample count.
 */
#include "speech/TTS/KokoroAne/V3/KokoroAneV3Pipeline.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <set>
#include <system_error>
#include <utility>

#include "platform/crypto/Uuid.hpp"
#include "platform/ml/DataType.hpp"
#include "speech/TTS/KokoroAne/KokoroAneError.hpp"
#include "speech/TTS/KokoroAne/Pipeline/KokoroAneArrays.hpp"
#include "speech/TTS/KokoroAne/Pipeline/KokoroAneSynthesis.hpp"
#include "speech/TTS/KokoroAne/V3/KokoroAneV3Assets.hpp"
#include "speech/TTS/KokoroAne/V3/KokoroAneV3Error.hpp"

namespace vd::speech {

namespace fs = std::filesystem;
using vd::ml::ComputeUnits;
using vd::ml::DataType;
using vd::ml::MultiArray;
namespace Arrays = KokoroAneV3Arrays;

namespace {

// A style row is two halves of this size: run() takes the first as timbre and the last as the
// prosody style.
constexpr int styleHalf = 128;
constexpr int styleValues = 2 * styleHalf;
// Values per token in the encoder's "bert_dur" output, used to cut a padded bucket's output back
// to the real tokens.
constexpr int bertWidth = 768;
constexpr int maxTokenId = 177;
constexpr int minTokens = 2;
// Must equal twice KokoroAneV3NativeSource::bins, as spectrum() returns 11 magnitude rows followed
// by 11 phase rows.
constexpr int harmonicRows = 22;
// The largest finite Float16; the speed travels to the models at that width.
constexpr float maxHalf = 65504.0F;
// Above this a predicted duration is a broken model, not a slow voice.
constexpr float maxDuration = 2000.0F;
// 2^-10, the weight the source generator's upsampling inputs expect.
constexpr float upsampleWeight = 0.0009765625F;

// Spells out the limits that validateRun takes from constants, so a change to those constants has
// to be repeated in this text.
const char* const invalidRunInput = "Expected 2...512 valid tokens, finite 256-value style and positive speed";

// Builds the keys of the base models: "postAlbert" becomes "PostAlbert", the spelling run() asks
// for. The cast to unsigned char matters because toupper is undefined for negative char values.
std::string capitalised(std::string_view raw) {
    std::string key(raw);
    if (!key.empty()) key[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
    return key;
}

// Cuts a fixed nine characters without looking at them, so the bundle name has to end in
// ".mlmodelc": "Foo.mlmodelc" gives "Foo". openModel then adds either extension to the stem.
std::string stemOf(KokoroAneStage stage) {
    std::string bundle(stage.bundleName());
    return bundle.substr(0, bundle.size() - std::string_view(".mlmodelc").size());
}

ComputeUnits unitsOf(const KokoroAneComputeUnits& units, KokoroAneStage stage) {
    switch (stage) {
        case KokoroAneStage::albert: return units.albert;
        case KokoroAneStage::postAlbert: return units.postAlbert;
        case KokoroAneStage::alignment: return units.alignment;
        case KokoroAneStage::prosody: return units.prosody;
        case KokoroAneStage::noise: return units.noise;
        case KokoroAneStage::vocoder: return units.vocoder;
        case KokoroAneStage::tail: return units.tail;
    }
    // Each named stage returns inside the switch; this line gives a defined result for a value
    // outside them.
    return units.tail;
}

// Asks about the entry itself and not what it links to, so a dangling link counts as present and
// openModel clears it away before rebuilding. The error code form reports trouble without
// throwing.
bool pathPresent(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Drops errors because it runs in a destructor and on fallback paths, where a failed deletion must
// not replace the result or the error already under way.
void removeQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// Loads the compiled bundle of STEM, compiling its package first when the
// bundle is missing or does not load. The compiled copy lands under a
// unique staging name and is renamed into place, so a second process
// compiling the same model at the same moment finds either nothing or a
// whole bundle.
std::shared_ptr<vd::ml::Model> openModel(const fs::path& folder, const std::string& stem, ComputeUnits units,
                                         bool lowPrecision) {
    const fs::path compiled = folder / (stem + ".mlmodelc");
    const fs::path package = folder / (stem + ".mlpackage");
    vd::ml::ModelConfiguration configuration;
    configuration.computeUnits = units;
    configuration.allowLowPrecisionAccumulationOnGPU = lowPrecision;

    if (KokoroAneV3Assets::isCompiledBundle(compiled)) {
        try {
            return vd::ml::loadModel(compiled, configuration);
        } catch (...) {
            removeQuietly(compiled);
            if (!pathPresent(package)) throw;
        }
    } else if (pathPresent(compiled)) {
        // Half written by an interrupted compile: rebuilt below.
        removeQuietly(compiled);
    }
    if (!pathPresent(package)) throw KokoroAneV3Error::missingModel(stem);

    const fs::path temporary = vd::ml::compileModel(package);
    // The identifier comes after ".mlmodelc", so the staging folder's extension is no longer that
    // of a bundle and buckets() skips it if it lists the folder in the middle of a copy.
    fs::path staging = compiled;
    staging += "." + vd::crypto::Uuid::random().uuidString();
    // Removes both folders on every way out, including a copy that throws halfway. After a
    // successful rename the staging path no longer exists and its removal does nothing.
    struct Cleanup {
        fs::path staging;
        fs::path temporary;
        ~Cleanup() {
            removeQuietly(staging);
            removeQuietly(temporary);
        }
    } cleanup{staging, temporary};
    // Copying first puts the bundle beside its final place, since a rename cannot cross file
    // systems and the compiler's output may lie on another one.
    fs::copy(temporary, staging, fs::copy_options::recursive);
    std::error_code moved;
    fs::rename(staging, compiled, moved);
    // Another loader may have put its bundle there first; that one serves.
    if (moved && !KokoroAneV3Assets::isCompiledBundle(compiled))
        throw fs::filesystem_error("cannot move the compiled model into place", staging, compiled, moved);
    return vd::ml::loadModel(compiled, configuration);
}

// Both helpers keep the shape and change only the element type. The Float16 form is also what
// resizeTime insists on.
MultiArray single(const MultiArray& array) { return Arrays::float32Array(array.shape(), array); }
MultiArray half(const MultiArray& array) { return Arrays::float16Array(array.shape(), array); }

// A model output with fewer (or more) values than the shape built from it
// is refused before anything is read past its end.
void requireCount(const std::string& name, std::size_t have, std::size_t want) {
    if (have != want)
        throw KokoroAneV3Error::invalidInput("Model output '" + name + "' holds " + std::to_string(have) +
                                             " values, expected " + std::to_string(want));
}

// A copy of A whose last (time) axis is cut or zero-padded to LENGTH.
MultiArray resizeTime(const MultiArray& a, std::int64_t length) {
    const auto& shape = a.shape();
    // The batch axis must be 1 because the loop below never steps along it, and the type must be
    // Float16 because values are copied as raw 16-bit patterns without conversion.
    if ((shape.size() != 2 && shape.size() != 3) || shape[0] != 1 || a.dataType() != DataType::float16 ||
        a.strides().size() != shape.size() || length < 1)
        throw KokoroAneV3Error::invalidInput("Invalid resize shape");
    std::vector<std::int64_t> resized = shape;
    resized.back() = length;
    MultiArray out = KokoroAneArrays::makeArray(resized, DataType::float16);
    const bool rank3 = shape.size() == 3;
    const std::int64_t channels = rank3 ? shape[1] : 1;
    // A rank 2 array is treated as a single channel, so the channel stride is never needed and
    // stays 0.
    const std::int64_t channelStride = rank3 ? a.strides()[1] : 0;
    const std::int64_t timeStride = a.strides().back();
    const std::int64_t kept = std::min(length, shape.back());
    const auto* source = a.dataAs<const std::uint16_t>();
    auto* destination = out.dataAs<std::uint16_t>();
    // Reads go through the source's strides, as a model output may have gaps between rows, while
    // writes assume a packed result. Cutting {1, 4, 10} to length 6 keeps 6 values per channel,
    // and channel 2, time 3 lands at 2 * 6 + 3 = 15. Positions past the kept part are not written
    // here, so the zero padding rests on what makeArray fills in.
    for (std::int64_t c = 0; c < channels; ++c)
        for (std::int64_t t = 0; t < kept; ++t)
            destination[c * length + t] = source[c * channelStride + t * timeStride];
    return out;
}

void validateRun(std::span<const std::int32_t> ids, std::span<const float> style, float speed) {
    const bool idsValid =
        ids.size() >= static_cast<std::size_t>(minTokens) &&
        ids.size() <= static_cast<std::size_t>(KokoroAneConstants::maxInputTokens) &&
        std::all_of(ids.begin(), ids.end(), [](std::int32_t id) { return id >= 0 && id <= maxTokenId; });
    const bool styleValid = style.size() == static_cast<std::size_t>(styleValues) &&
                            std::all_of(style.begin(), style.end(), [](float v) { return std::isfinite(v); });
    // The finite check also turns away NaN. The upper limit is there because a speed well beyond
    // it would become infinite once stored as Float16.
    const bool speedValid = std::isfinite(speed) && speed > 0 && speed <= maxHalf;
    if (!idsValid || !styleValid || !speedValid) throw KokoroAneV3Error::invalidInput(invalidRunInput);
}

std::vector<float> ones(std::size_t count) { return std::vector<float>(count, 1.0F); }

}  // namespace

// One run's view of the models: predictions with element-type conversion,
// the cancellation check and the timing table.
struct KokoroAneV3Pipeline::Run {
    // Holds references to the pipeline and the caller's token, so a Run must not outlive the run()
    // call that made it. Timings are gathered here because run() is const and leaves the pipeline
    // unchanged.
    const KokoroAneV3Pipeline& pipeline;
    const vd::exec::CancelToken& cancel;
    std::map<std::string, double> timings;

    // Takes the inputs by value because arrays of the wrong width are replaced in place before
    // they reach the provider. The key serves both to find the model and to name its timing entry.
    vd::ml::DictionaryFeatureProvider predict(const std::string& key, std::map<std::string, MultiArray> inputs) {
        const auto found = pipeline.models_.find(key);
        if (found == pipeline.models_.end()) throw KokoroAneV3Error::missingModel(key);
        vd::ml::Model& model = *found->second;
        // Started before the conversions, so the recorded time covers them as well as the
        // prediction.
        const auto start = std::chrono::steady_clock::now();
        vd::ml::DictionaryFeatureProvider provider;
        for (auto& [name, array] : inputs) {
            const vd::ml::FeatureDescription* declared = model.description().input(name);
            // An input the model does not declare, or declares without an element type, is passed
            // on as it is. Declared types other than the two float widths, such as those of the id
            // arrays, are left alone too.
            if (declared != nullptr && declared->dataType) {
                if (*declared->dataType == DataType::float16 && array.dataType() != DataType::float16)
                    array = half(array);
                else if (*declared->dataType == DataType::float32 && array.dataType() != DataType::float32)
                    array = single(array);
            }
            provider.set(name, array);
        }
        // Checked after the conversions and right before the model call, so a cancelled run starts
        // no further prediction; one already running is not interrupted from here.
        cancel.throwIfCancelled();
        vd::ml::DictionaryFeatureProvider result = model.predict(provider);
        timings[key] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        return result;
    }
};

namespace {

MultiArray output(const vd::ml::DictionaryFeatureProvider& outputs, const std::string& name) {
    auto array = outputs.multiArray(name);
    if (!array) throw KokoroAneV3Error::missingOutput(name);
    return *array;
}

}  // namespace

KokoroAneV3Pipeline::KokoroAneV3Pipeline(const fs::path& baseDirectory, const fs::path& fastDirectory,
                                         const fs::path& decoderDirectory, const KokoroAneComputeUnits& computeUnits) {
    // Listing the buckets comes first, so a folder without any fails before a model is loaded or
    // compiled.
    albertBuckets_ = buckets(fastDirectory, "KokoroAlbert_");
    if (albertBuckets_.empty()) throw KokoroAneV3Error::missingModel("Static buckets");
    // Base models follow the caller's compute units stage by stage, while the static encoder
    // buckets below are fixed to the CPU and Neural Engine whatever the caller chose.
    for (KokoroAneStage stage : KokoroAneStage::allCases())
        models_[capitalised(stage.rawValue())] =
            openModel(baseDirectory, stemOf(stage), unitsOf(computeUnits, stage), true);
    for (int n : albertBuckets_)
        models_["Albert_" + std::to_string(n)] =
            openModel(fastDirectory, "KokoroAlbert_" + std::to_string(n), ComputeUnits::cpuAndNeuralEngine, false);
    // Returning here leaves source_ and decoderBuckets_ empty, which is how run() knows to take
    // the noise, vocoder and tail chain.
    if (computeUnits.tail != ComputeUnits::cpuAndGPU) return;

    source_.emplace(fastDirectory / "native-source.json");
    decoderBuckets_ = buckets(decoderDirectory, "KokoroDecoderPre_");
    if (decoderBuckets_.empty()) throw KokoroAneV3Error::missingModel("Static buckets");
    for (int n : decoderBuckets_)
        models_["Decoder_" + std::to_string(n)] = openModel(decoderDirectory, "KokoroDecoderPre_" + std::to_string(n),
                                                            ComputeUnits::cpuAndNeuralEngine, false);
    models_["SourceGenerator"] = openModel(fastDirectory, "KokoroSourceGenerator", ComputeUnits::cpuAndGPU, false);
}

KokoroAneV3Pipeline::~KokoroAneV3Pipeline() = default;

// The returned pointer shares ownership, so the model stays alive even if the pipeline is
// destroyed first.
std::shared_ptr<vd::ml::Model> KokoroAneV3Pipeline::model(const std::string& key) const {
    const auto found = models_.find(key);
    return found == models_.end() ? nullptr : found->second;
}

std::vector<int> KokoroAneV3Pipeline::buckets(const fs::path& folder, const std::string& prefix) {
    // The set merges a size found both as package and as compiled bundle, and keeps the sizes
    // ascending. run() depends on that order: its first match is the smallest bucket that fits.
    std::set<int> sizes;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const fs::path& path = entry.path();
        const std::string extension = path.extension().string();
        if (extension != ".mlpackage" && extension != ".mlmodelc") continue;
        if (!path.filename().string().starts_with(prefix)) continue;
        // For "KokoroAlbert_64.mlpackage" and the prefix "KokoroAlbert_" this leaves "64".
        const std::string rest = path.stem().string().substr(prefix.size());
        int value = 0;
        // Parsing must use up the whole rest: "64x" stops before the x and is skipped, and a
        // number too large for int comes back as an error.
        const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value, 10);
        // A size is a positive count; anything else names no bucket.
        if (rest.empty() || error != std::errc() || end != rest.data() + rest.size() || value < 1) continue;
        sizes.insert(value);
    }
    return {sizes.begin(), sizes.end()};
}

KokoroAneV3Pipeline::Result KokoroAneV3Pipeline::run(std::span<const std::int32_t> inputIds,
                                                     std::span<const float> style, float speed,
                                                     const std::vector<KokoroAnePauses::Span>& pauses,
                                                     const vd::exec::CancelToken& cancel) const {
    // Comes before any array is built, as the slicing of the style into halves below needs its
    // full 256 values.
    validateRun(inputIds, style, speed);
    Run run{*this, cancel, {}};
    const auto q = static_cast<std::int64_t>(inputIds.size());
    // Timbre goes to the decoder, noise and vocoder side; the prosody half goes to PostAlbert and
    // Prosody.
    const std::span<const float> timbre = style.first(styleHalf);
    const std::span<const float> prosodyStyle = style.last(styleHalf);

    const MultiArray ids = Arrays::int32Array({1, q}, inputIds);
    const std::vector<std::int32_t> unmasked(static_cast<std::size_t>(q), 1);
    const MultiArray mask = Arrays::int32Array({1, q}, unmasked);
    const MultiArray styleS = Arrays::float16Array({1, styleHalf}, prosodyStyle);
    const MultiArray styleTimbre = Arrays::float16Array({1, styleHalf}, timbre);
    const float speedValue[] = {speed};
    const MultiArray speedArray = Arrays::float16Array({1}, speedValue);

    // Text encoder: the smallest static bucket that fits, padded with id 0
    // under a zero mask; the flexible model only when none fits.
    const auto bucket = std::find_if(albertBuckets_.begin(), albertBuckets_.end(), [&](int n) { return n >= q; });
    // Whichever encoder runs, the later stages work on the q real tokens only. Padding exists just
    // inside the static branch and is cut off before it returns.
    const MultiArray bertDur = [&] {
        if (bucket == albertBuckets_.end()) {
            const auto outputs = run.predict("Albert", {{"input_ids", ids}, {"attention_mask", mask}});
            return half(output(outputs, "bert_dur"));
        }
        const std::int64_t n = *bucket;
        std::vector<std::int32_t> paddedIds(inputIds.begin(), inputIds.end());
        paddedIds.resize(static_cast<std::size_t>(n), 0);
        std::vector<std::int32_t> paddedMask(static_cast<std::size_t>(n), 0);
        std::fill_n(paddedMask.begin(), q, 1);
        const auto outputs =
            run.predict("Albert_" + std::to_string(n), {{"input_ids", Arrays::int32Array({1, n}, paddedIds)},
                                                        {"attention_mask", Arrays::int32Array({1, n}, paddedMask)}});
        std::vector<float> values = Arrays::readFloats(output(outputs, "bert_dur"));
        // The real tokens come first, so a plain truncation drops the padding. With 50 ids in a
        // bucket of 64, the output holds 64 * 768 = 49152 values and the first 50 * 768 = 38400
        // are kept.
        const auto want = static_cast<std::size_t>(q * bertWidth);
        // A surplus is normal here because of the padding, so only a shortfall is refused.
        if (values.size() < want) requireCount("bert_dur", values.size(), want);
        values.resize(want);
        return Arrays::float16Array({1, q, bertWidth}, values);
    }();

    const auto post = run.predict("PostAlbert", {{"bert_dur", bertDur},
                                                 {"input_ids", ids},
                                                 {"attention_mask", mask},
                                                 {"style_s", styleS},
                                                 {"speed", speedArray}});
    const std::vector<float> predicted = Arrays::readFloats(output(post, "duration"));
    std::vector<std::int32_t> durations;
    durations.reserve(predicted.size());
    for (float value : predicted) {
        // Negative zero passes; anything else below zero, NaN or above the
        // cap means the model is broken, so nothing is clamped.
        if (!std::isfinite(value) || value < 0 || value > maxDuration)
            throw KokoroAneV3Error::invalidInput("Invalid predicted durations");
        // Rounds halves away from zero and gives each token at least one frame: 2.5 becomes 3,
        // while 0.4 rounds to 0 and is raised to 1.
        durations.push_back(std::max<std::int32_t>(1, static_cast<std::int32_t>(std::round(value))));
    }

    // Pause forcing can change the durations, so the frame sum, its limits and the alignment input
    // have to come after it.
    const std::vector<KokoroAnePauses::Range> silenced = KokoroAnePauses::apply(pauses, durations);
    std::int64_t frames = 0;
    for (std::int32_t d : durations) frames += d;
    // Raised as KokoroAneError and not the v3 error used by the other checks here, so a caller can
    // tell a chunk that is too long from invalid input. The cap also keeps the F0 curve, at two
    // values per frame, within the native source's limit of 4000.
    if (frames > KokoroAneConstants::maxAcousticFrames)
        throw KokoroAneError::acousticFramesExceedCap(frames, KokoroAneConstants::maxAcousticFrames);
    if (frames < 2) throw KokoroAneV3Error::invalidInput("Expected at least 2 acoustic frames");
    requireCount("duration", durations.size(), static_cast<std::size_t>(q));

    const MultiArray d = half(output(post, "d"));
    const MultiArray tEn = half(output(post, "t_en"));
    const auto aligned =
        run.predict("Alignment", {{"pred_dur", Arrays::int32Array({1, q}, durations)}, {"d", d}, {"t_en", tEn}});
    // Converted at once because the fast path hands this array to resizeTime, which accepts
    // Float16 only.
    const MultiArray asr = half(output(aligned, "asr"));
    const MultiArray en = half(output(aligned, "en"));

    const auto prosody = run.predict("Prosody", {{"en", en}, {"style_s", styleS}});
    MultiArray f0 = output(prosody, "F0");
    MultiArray n = output(prosody, "N");
    // Has to happen before the Float16 copies are made and before the native source reads F0, so
    // that both vocoder paths get the silenced curves. The work is done on flat float lists, and
    // the original shapes are put back afterwards.
    if (!silenced.empty()) {
        std::vector<float> f0Values = Arrays::readFloats(f0);
        std::vector<float> nValues = Arrays::readFloats(n);
        KokoroAnePauses::silence(f0Values, nValues, silenced, durations);
        f0 = Arrays::float32Array(f0.shape(), f0Values);
        n = Arrays::float32Array(n.shape(), nValues);
    }
    const MultiArray f0Half = half(f0);
    const MultiArray nHalf = half(n);

    Result result;
    result.acousticFrames = static_cast<int>(frames);
    const auto decoder =
        std::find_if(decoderBuckets_.begin(), decoderBuckets_.end(), [&](int c) { return c >= frames; });
    // A chunk longer than the largest decoder bucket falls back to the noise, vocoder and tail
    // chain even when the fast vocoder is loaded.
    result.usedFastVocoder = decoder != decoderBuckets_.end() && source_.has_value();

    std::optional<MultiArray> xPre;
    if (result.usedFastVocoder) {
        const std::int64_t c = *decoder;
        const auto sourceStart = std::chrono::steady_clock::now();
        const std::vector<float> pitch = Arrays::readFloats(f0);
        // The harmonic array's length below is computed from the frame count, so a curve of
        // another length would not match its shape.
        requireCount("F0", pitch.size(), static_cast<std::size_t>(2 * frames));
        const std::vector<float> spectrum = source_->spectrum(source_->waveform(pitch));
        // Two F0 values per frame at 300 samples each make 600 samples, and a hop of 5 turns those
        // into 120 columns, plus one at the end. For 150 frames that is 300 values, 90000 samples
        // and 18001 columns.
        const MultiArray har = Arrays::float32Array({1, harmonicRows, 120 * frames + 1}, spectrum);
        run.timings["NativeSource"] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sourceStart).count();

        // Ones mark the real frames and zeros the padding up to the bucket size. The F0 and N
        // curves carry two values per frame, hence their padding to 2 * c.
        std::vector<float> decoderMask(static_cast<std::size_t>(c), 0.0F);
        std::fill_n(decoderMask.begin(), frames, 1.0F);
        const auto decoded =
            run.predict("Decoder_" + std::to_string(c), {{"asr", resizeTime(asr, c)},
                                                         {"F0_curve", resizeTime(f0Half, 2 * c)},
                                                         {"N_pred", resizeTime(nHalf, 2 * c)},
                                                         {"style_timbre", styleTimbre},
                                                         {"mask", Arrays::float16Array({1, 1, c}, decoderMask)}});
        // Cuts the bucket's padding off again, so the source generator works at the chunk's true
        // length: 150 frames in a bucket of 200 keep 300 steps. A "features" output that is not
        // Float16 is refused by resizeTime.
        const MultiArray features = resizeTime(output(decoded, "features"), 2 * frames);

        // The constructor loads this model whenever it sets up the native source, so the lookup
        // succeeds on this path.
        const vd::ml::Model& generator = *models_.at("SourceGenerator");
        std::map<std::string, MultiArray> inputs;
        // Two generator interfaces are supported and told apart by whether "ref_s" is declared.
        // That one takes the whole style row and a mask per resolution; the other takes only the
        // timbre half. The masks are all ones because the padding is already gone; for 150 frames
        // their lengths are 300, 3000 and 18001, the last matching the harmonic columns.
        if (generator.description().input("ref_s") != nullptr) {
            inputs = {
                {"x_pre", features},
                {"har", har},
                {"ref_s", Arrays::float32Array({1, styleValues}, style)},
                {"mask", Arrays::float32Array({1, 1, 2 * frames}, ones(static_cast<std::size_t>(2 * frames)))},
                {"mask_x10", Arrays::float32Array({1, 1, 20 * frames}, ones(static_cast<std::size_t>(20 * frames)))},
                {"mask_x60",
                 Arrays::float32Array({1, 1, 120 * frames + 1}, ones(static_cast<std::size_t>(120 * frames + 1)))}};
        } else {
            inputs = {{"features", features}, {"har", har}, {"style_timbre", styleTimbre}};
        }
        // Checked apart from the interface choice above, so either kind of generator can ask for
        // weights. Finding "weights_x10" stands for both inputs.
        if (const auto* weights = generator.description().input("weights_x10")) {
            // The declared layout decides; a shape too short to say either
            // way gets the masks' layout.
            const bool channelsFirst = !weights->shape || weights->shape->size() < 2 || (*weights->shape)[1] == 1;
            for (const auto& [name, length] : {std::pair<std::string, std::int64_t>{"weights_x10", 20 * frames},
                                               std::pair<std::string, std::int64_t>{"weights_x60", 120 * frames + 1}}) {
                const std::vector<float> values(static_cast<std::size_t>(length), upsampleWeight);
                const std::vector<std::int64_t> shape =
                    channelsFirst ? std::vector<std::int64_t>{1, 1, length} : std::vector<std::int64_t>{1, length, 1};
                inputs.insert_or_assign(name, Arrays::float16Array(shape, values));
            }
        }
        const auto generated = run.predict("SourceGenerator", std::move(inputs));
        // A generator may deliver finished samples under either name. Failing both, it must give
        // "x_pre", and setting xPre is what makes the Tail model run below.
        if (auto audio = generated.multiArray("audio")) {
            result.samples = Arrays::readFloats(*audio);
        } else if (auto wave = generated.multiArray("waveform")) {
            result.samples = Arrays::readFloats(*wave);
        } else {
            xPre = output(generated, "x_pre");
        }
    } else {
        // The path without the native source: the Noise model derives two source signals from F0
        // and timbre, and the Vocoder combines them with the aligned features and both curves. Its
        // result always needs the Tail.
        const auto noise = run.predict(
            "Noise", {{"F0_curve", single(f0)}, {"style_timbre", Arrays::float32Array({1, styleHalf}, timbre)}});
        const MultiArray source0 = half(output(noise, "x_source_0"));
        const MultiArray source1 = half(output(noise, "x_source_1"));
        const auto vocoded = run.predict("Vocoder", {{"asr", asr},
                                                     {"F0_curve", f0Half},
                                                     {"N_pred", nHalf},
                                                     {"style_timbre", styleTimbre},
                                                     {"x_source_0", source0},
                                                     {"x_source_1", source1}});
        xPre = output(vocoded, "x_pre");
    }
    if (xPre) {
        const auto tail = run.predict("Tail", {{"x_pre", single(*xPre)}});
        result.samples = Arrays::readFloats(output(tail, "audio"));
    }

    // Holds for whichever path made the samples: 150 frames must give exactly 90000 finite values.
    // This backs the promise made on Result::samples.
    if (result.samples.size() != static_cast<std::size_t>(frames * KokoroAneConstants::samplesPerFrame) ||
        !std::all_of(result.samples.begin(), result.samples.end(), [](float v) { return std::isfinite(v); }))
        throw KokoroAneV3Error::invalidInput("Invalid audio output");
    // Moved only now that all checks have passed; a run that fails earlier throws and hands back
    // no partial result.
    result.predictedDurations = std::move(durations);
    result.timings = std::move(run.timings);
    return result;
}

}  // namespace vd::speech
