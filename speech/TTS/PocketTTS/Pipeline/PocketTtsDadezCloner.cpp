/*
 * Turns a recording into a voice prompt for the synthesiser and keeps such prompts as files. A
 * file goes through loadAudio(), which decodes only its start to mono 24 kHz; raw samples enter
 * one step later, and both meet in cloneFrom(). That pads the clip to the encoder's fixed input,
 * runs the model, keeps the rows that cover real audio and, when a projection is given, sends them
 * through reproject(). saveDadez() and loadDadez() share one byte layout, so a change to one needs
 * the matching change in the other.
 */
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsDadezCloner.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/dsp/VectorOps.hpp"
#include "platform/media/AudioFile.hpp"
#include "platform/ml/DataType.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/MultiArrayOps.hpp"
#include "platform/paths/Files.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/AudioConverter.hpp"
#include "speech/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "speech/TTS/PocketTTS/PocketTtsError.hpp"
#include "speech/Shared/NumberFormat.hpp"

namespace vd::speech::PocketTtsDadezCloner {
namespace {

namespace fs = std::filesystem;
constexpr std::int64_t kWidth = PocketTtsConstants::embeddingDim;
constexpr std::int64_t kLatent = PocketTtsConstants::latentDim;
constexpr std::size_t kProjectionValues = static_cast<std::size_t>(kWidth * kLatent);
// Four bytes per float: 1024 × 4 = 4,096 bytes a frame, so the longest voice file, 125 frames,
// takes 512,000 bytes.
constexpr std::uintmax_t kFrameBytes = static_cast<std::uintmax_t>(kWidth) * 4;

const AppLogger& clonerLogger() {
    static const AppLogger instance("PocketTtsDadezCloner");
    return instance;
}

// noreturn lets the checks below use a value straight after testing it with fail(), and lets
// loadAudio() end its catch block without a return.
[[noreturn]] void fail(const std::string& message) { throw PocketTTSError::processingFailed(message); }

// Reads at most LIMIT_FRAMES frames of FILE, averaged to one channel, at
// the file's own rate: a long recording costs no more than its start.
std::vector<float> readMonoPrefix(vd::media::AudioFile& file, std::int64_t limitFrames) {
    const auto& format = file.processingFormat();
    const int channels = format.channelCount();
    constexpr std::uint32_t kBlock = 8192;
    auto block = vd::media::PcmBuffer::make(format, kBlock);
    if (!block) fail("Failed to create target audio format");
    std::vector<float> mono;
    // A negative reported length would turn into a huge size_t, so it counts as 0. This only
    // reserves memory; the loop decides how much is really read.
    mono.reserve(
        static_cast<std::size_t>(std::min<std::int64_t>(limitFrames, std::max<std::int64_t>(file.length(), 0))));
    while (static_cast<std::int64_t>(mono.size()) < limitFrames) {
        // The last request shrinks to what is left: a limit of 10,000 frames asks for 8,192 and
        // then 1,808.
        const auto want = static_cast<std::uint32_t>(
            std::min<std::int64_t>(kBlock, limitFrames - static_cast<std::int64_t>(mono.size())));
        const auto got = file.read(*block, want);
        if (got == 0) break;
        const std::size_t start = mono.size();
        // The new frames must start at zero because each channel is added onto them.
        mono.resize(start + got, 0.0f);
        const auto stride = block->floatStride();
        for (int c = 0; c < channels; ++c) {
            const float* samples = block->floatChannelData(c);
            // Neighbouring samples of one channel lie stride floats apart, so the same loop reads
            // interleaved and separate channels.
            for (std::uint32_t i = 0; i < got; ++i) mono[start + i] += samples[i * stride];
        }
        // Turns the sum into the mean: stereo samples 0.5 and 0.25 add up to 0.75 and become
        // 0.375. Only frames from start on are scaled, since earlier blocks already were.
        if (channels > 1) {
            const float scale = 1.0f / static_cast<float>(channels);
            for (std::size_t i = start; i < mono.size(); ++i) mono[i] *= scale;
        }
    }
    return mono;
}

}  // namespace

LoadedAudio loadAudio(const fs::path& path) {
    // The whole body sits in the try, so the fail() for an empty recording also leaves with the
    // "Failed to load audio file" prefix.
    try {
        auto file = vd::media::AudioFile::openForReading(path);
        const double rate = file.processingFormat().sampleRate();
        // A little past ten seconds, so the resampler's filter has the input
        // it needs for the last kept output samples.
        const auto limit = static_cast<std::int64_t>(std::ceil((maxDurationSeconds + 0.05) * rate));
        const auto mono = readMonoPrefix(file, limit);
        // The container's length may be smaller than what was decoded, so the larger one counts: a
        // length of 0 with 48,000 frames read at 48 kHz gives 1.0 s. For a long recording this
        // stays the full length, not the ten seconds kept.
        const auto frames = std::max<std::int64_t>(file.length(), static_cast<std::int64_t>(mono.size()));
        LoadedAudio loaded;
        loaded.durationSeconds = static_cast<double>(frames) / rate;
        const AudioConverter converter(static_cast<double>(sampleRate), false);
        loaded.samples = converter.resample(mono, rate);
        // Cuts off the extra 0.05 s read for the filter: about 241,200 resampled values become
        // 240,000.
        if (static_cast<std::int64_t>(loaded.samples.size()) > encoderInputSamples)
            loaded.samples.resize(static_cast<std::size_t>(encoderInputSamples));
        if (loaded.samples.empty()) fail("Audio file contains no samples");
        return loaded;
    } catch (const std::exception& e) {
        fail(std::string("Failed to load audio file: ") + e.what());
    }
}

namespace {

PocketTtsDadezData cloneFrom(std::span<const float> samples, double durationSeconds, vd::ml::Model& encoder,
                             const std::optional<SpeakerProjection>& projection) {
    // Tested on the duration handed in, which for a file is the whole recording's, before the
    // encoder is run.
    if (durationSeconds < minDurationSeconds)
        fail("Audio too short for dadez cloning: " + formatFixed(durationSeconds, 1) + "s (minimum 1.0s required)");
    const auto n = std::min<std::int64_t>(static_cast<std::int64_t>(samples.size()), encoderInputSamples);
    clonerLogger().info("Encoding " + std::to_string(n) + " samples (" + formatFixed(durationSeconds, 1) +
                        "s) padded/truncated to " + std::to_string(encoderInputSamples));
    vd::ml::MultiArray audio({1, 1, encoderInputSamples}, vd::ml::DataType::float32);
    float* input = audio.dataAs<float>();
    // The encoder takes a fixed 240,000 samples; a shorter clip is followed by silence instead of
    // undefined values.
    std::fill(input, input + encoderInputSamples, 0.0f);
    std::copy_n(samples.data(), n, input);
    const auto outputs = encoder.predict(vd::ml::DictionaryFeatureProvider{{"audio", audio}});
    const auto conditioning = outputs.multiArray("conditioning");
    if (!conditioning) fail("Failed to get conditioning output from encoder");
    // The rank must be known to be 3 before shape()[1] and shape()[2] are read.
    if (conditioning->rank() != 3)
        fail("Encoder conditioning has " + std::to_string(conditioning->rank()) + " dimensions, expected 3");
    const auto encoderFrames = conditioning->shape()[1];
    const auto width = conditioning->shape()[2];
    // Rounds up, so a started frame counts, and leaves out rows that cover only padding: 24,000
    // samples give (24,000 + 1,919) / 1,920 = 13 frames. A full clip gives 125, the most a voice
    // file may hold.
    const auto frames = std::min((n + frameSize - 1) / frameSize, encoderFrames);
    clonerLogger().info("Encoded to " + std::to_string(encoderFrames) + " frames, using " + std::to_string(frames));
    auto values = extractConditioning(*conditioning, frames, width);
    if (static_cast<std::int64_t>(values.size()) != frames * width)
        fail("Conditioning extraction mismatch: got " + std::to_string(values.size()) + ", expected " +
             std::to_string(frames * width));
    // Without a projection the rows stay as the encoder made them, whatever their width;
    // reproject() works only on rows of 1024.
    if (projection) {
        if (width != kWidth)
            fail("Encoder conditioning width " + std::to_string(width) + " cannot be reprojected (expected 1024)");
        values = reproject(values, frames, *projection);
    }
    PocketTtsDadezData dadez;
    dadez.audioPrompt = std::move(values);
    dadez.promptLength = frames;
    return dadez;
}

}  // namespace

PocketTtsDadezData cloneDadez(const fs::path& file, vd::ml::Model& encoder,
                              const std::optional<SpeakerProjection>& projection) {
    const auto loaded = loadAudio(file);
    return cloneFrom(loaded.samples, loaded.durationSeconds, encoder, projection);
}

PocketTtsDadezData cloneDadez(std::span<const float> samples, vd::ml::Model& encoder,
                              const std::optional<SpeakerProjection>& projection) {
    // The duration follows from the count: 36,000 samples are 1.5 s, and fewer than 24,000 are
    // refused as too short.
    return cloneFrom(samples, static_cast<double>(samples.size()) / static_cast<double>(sampleRate), encoder,
                     projection);
}

std::vector<float> extractConditioning(const vd::ml::MultiArray& array, std::int64_t frames, std::int64_t embDim) {
    const auto& shape = array.shape();
    // Negative counts are refused before the product below is cast to size_t. The width must match
    // exactly, while surplus rows are allowed and left out.
    if (shape.size() != 3 || shape[0] < 1 || frames < 0 || embDim < 0 || shape[1] < frames || shape[2] != embDim)
        fail("Encoder conditioning of shape " + vd::ml::shapeDescription(shape) + " does not hold " +
             std::to_string(frames) + " rows of " + std::to_string(embDim));
    const auto count = static_cast<std::size_t>(frames * embDim);
    std::vector<float> out(count);
    if (count == 0) return out;
    // Batch 0's rows lie at the start of a dense array: one block copy.
    if (array.isContiguous()) {
        if (array.dataType() == vd::ml::DataType::float32) {
            // The width equals the last dimension, so the first frames × embDim floats are exactly
            // the wanted rows: 13 rows are the first 13,312 values.
            std::memcpy(out.data(), array.data(), count * sizeof(float));
            return out;
        }
        if (array.dataType() == vd::ml::DataType::float16) {
            vd::ml::halfToFloat(static_cast<const std::uint16_t*>(array.data()), out.data(), count);
            return out;
        }
    }
    // Arrays with gaps between elements, or of another element type, are read one by one through
    // their indices, which is slower but independent of the memory layout.
    std::size_t i = 0;
    for (std::int64_t f = 0; f < frames; ++f)
        for (std::int64_t d = 0; d < embDim; ++d) out[i++] = static_cast<float>(array.get({0, f, d}));
    return out;
}

std::vector<float> reproject(std::span<const float> conditioning, std::int64_t frames,
                             const SpeakerProjection& projection) {
    // Both sizes are checked up front because matrixMultiply() gets bare pointers and could not
    // notice a short matrix.
    if (projection.encoderRecoverPinv.size() != kProjectionValues || projection.targetProj.size() != kProjectionValues)
        fail("Speaker projection holds " + std::to_string(projection.encoderRecoverPinv.size()) + " and " +
             std::to_string(projection.targetProj.size()) + " values, expected 32768 each");
    if (frames < 0 || conditioning.size() != static_cast<std::size_t>(frames * kWidth))
        fail("Conditioning of " + std::to_string(conditioning.size()) + " values is not " + std::to_string(frames) +
             " rows of 1024");
    const auto rows = static_cast<std::size_t>(frames);
    std::vector<float> latent(rows * kLatent);
    std::vector<float> out(rows * kWidth);
    if (rows == 0) return out;
    // The last two arguments are the output width and the shared inner width: rows × 1024 times
    // 1024 × 32 gives rows × 32. For 13 rows, 13,312 values shrink to 416.
    vd::dsp::matrixMultiply(conditioning.data(), projection.encoderRecoverPinv.data(), latent.data(), rows, kLatent,
                            kWidth);
    // The trailing true multiplies by the transpose of targetProj, bringing 32 values per row back
    // to 1024. The size check cannot tell a 1024 × 32 matrix from a 32 × 1024 one, so this flag
    // has to match how the matrix is stored.
    vd::dsp::matrixMultiply(latent.data(), projection.targetProj.data(), out.data(), rows, kWidth, kLatent, true);
    return out;
}

void saveDadez(const PocketTtsDadezData& dadez, const fs::path& file) {
    // The range test comes first, so the product after it is formed only for 1 to 125 frames and
    // can neither overflow nor be negative.
    if (dadez.promptLength < 1 || dadez.promptLength > maxDadezFrames ||
        dadez.audioPrompt.size() != static_cast<std::size_t>(dadez.promptLength * kWidth))
        fail("Cannot save dadez of " + std::to_string(dadez.audioPrompt.size()) + " values as " +
             std::to_string(dadez.promptLength) + " frames: a dadez file holds 1 to 125 frames of 1024 values");
    std::string bytes(dadez.audioPrompt.size() * 4, '\0');
    for (std::size_t i = 0; i < dadez.audioPrompt.size(); ++i) {
        std::uint32_t bits;
        std::memcpy(&bits, &dadez.audioPrompt[i], 4);
        // Shifting writes the lowest byte first on any host: 1.0f has the bits 0x3F800000 and
        // becomes 00 00 80 3F.
        for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<char>((bits >> (8 * b)) & 0xFF);
    }
    vd::paths::writeFileAtomically(
        file, bytes, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    clonerLogger().info("Saved dadez to " + file.filename().string() + " (" + std::to_string(bytes.size() / 1024) +
                        " KB)");
}

PocketTtsDadezData loadDadez(const fs::path& file) {
    // The size decides before anything is read, so a huge file costs nothing.
    const std::uintmax_t size = fs::file_size(file);
    // Sizes 0 to 3 need their own test: size / 4 is 0 there, which would pass the remainder test
    // and give a voice with no frames.
    if (size < 4 || (size / 4) % static_cast<std::uintmax_t>(kWidth) != 0)
        fail("Invalid dadez file size: " + std::to_string(size) + " bytes (not divisible by embedding dim 1024)");
    const auto frames = size / kFrameBytes;
    if (frames > static_cast<std::uintmax_t>(maxDadezFrames))
        fail("Dadez file too large: " + std::to_string(frames) + " frames (max 125)");
    const auto bytes = vd::paths::readRegularFile(file, size);
    // The loop below indexes bytes by the size taken earlier, so a file that shrank in between
    // must stop here.
    if (bytes.size() != size) fail("Dadez file " + file.filename().string() + " changed while it was read");
    PocketTtsDadezData dadez;
    dadez.audioPrompt.resize(static_cast<std::size_t>(frames * kWidth));
    for (std::size_t i = 0; i < dadez.audioPrompt.size(); ++i) {
        // Rebuilds the value lowest byte first. The cast to unsigned char matters: where char is
        // signed, a byte such as 0x80 would otherwise widen to 0xFFFFFF80 and spoil the higher
        // bits.
        std::uint32_t bits = 0;
        for (int b = 0; b < 4; ++b)
            bits |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[4 * i + b])) << (8 * b);
        std::memcpy(&dadez.audioPrompt[i], &bits, 4);
    }
    // The file has no header, so the frame count comes from its size alone.
    dadez.promptLength = static_cast<std::int64_t>(frames);
    clonerLogger().info("Loaded dadez from " + file.filename().string() + ": " + std::to_string(frames) + " frames (" +
                        std::to_string(size / 1024) + " KB)");
    return dadez;
}

}  // namespace vd::speech::PocketTtsDadezCloner
