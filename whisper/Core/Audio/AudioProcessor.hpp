#pragma once

// The standard audio component. Everything after it works on one signal
// form: 32-bit float samples, one channel, 16,000 per second.
//
// File side (type-level, no state): open a file of any format, read a range
// of it in bounded pieces, fold its channels into one by the channel mode,
// resample to 16 kHz, copy buffers into sample lists, load several files
// at once, and cut or zero-fill a stretch to the model's window.
//
// Live side (per object): capture an input device from the sound server as
// 16 kHz mono, keep every captured sample with one energy entry per buffer
// of minBufferLength samples, and hand each buffer to a callback or a
// stream. Captured state is guarded: it is written on the capture thread
// and may be read or purged from any other.

#include "whisper/Core/Audio/AudioInputConfig.hpp"
#include "whisper/Core/Audio/AudioProcessing.hpp"
#include "whisper/Core/Models/Outcome.hpp"

#include "platform/media/AudioFile.hpp"
#include "platform/media/AudioFormat.hpp"
#include "platform/media/FormatConverter.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vd::audio {
class CaptureStream;
}

namespace vd::whisper {

// An audio file opened for reading whose read position can be set (moving
// back reopens the file, moving on reads ahead).
class AudioFileReader {
public:
    // Throws vd::media::MediaError when the file cannot be opened.
    explicit AudioFileReader(std::filesystem::path path);
    const vd::media::AudioFormat& processingFormat() const { return file_.processingFormat(); }
    std::int64_t length() const { return file_.length(); }
    std::int64_t framePosition() const { return file_.framePosition(); }
    void setFramePosition(std::int64_t frame);
    // Reads up to FRAMES frames at the position; 0 only at the end.
    std::uint32_t read(vd::media::PcmBuffer& buffer, std::uint32_t frames);
    const std::filesystem::path& path() const { return path_; }
    vd::media::AudioFile& file() { return file_; }

private:
    std::filesystem::path path_;
    vd::media::AudioFile file_;
};

struct EnergyEntry {
    float rel = 0;
    float avg = 0;
    float max = 0;
    float min = 0;
};

// A picture of samples (each 32-bit float sample is one 32-bit pixel):
// WIDTH × HEIGHT pixels, WIDTH × 4 bytes per row, premultiplied alpha first,
// little-endian.
struct WaveformImage {
    int width = 0;
    int height = 0;
    int bytesPerRow = 0;
    std::vector<std::uint8_t> pixels;
};

class AudioProcessor : public AudioProcessing {
public:
    AudioProcessor();
    // Stops a live recording.
    ~AudioProcessor() override;
    AudioProcessor(const AudioProcessor&) = delete;
    AudioProcessor& operator=(const AudioProcessor&) = delete;

    // ---- files ----

    // PATH's range [START, END) seconds (END absent: to the end of the
    // file) as 16 kHz mono. Throws WhisperError::loadAudioFailed ("Resource
    // path does not exist <path>", "Failed to read audio file: …", "Unable
    // to create audio buffer", "Failed to process audio buffer") or the
    // media layer's error when the file cannot be opened.
    static vd::media::PcmBuffer loadAudio(const std::string& path, const ChannelMode& mode = ChannelMode::sumChannels(),
                                          std::optional<double> startTime = 0.0,
                                          std::optional<double> endTime = std::nullopt,
                                          std::optional<std::uint32_t> maxReadFrameSize = std::nullopt);
    static vd::media::PcmBuffer loadAudio(AudioFileReader& file, const ChannelMode& mode = ChannelMode::sumChannels(),
                                          std::optional<double> startTime = 0.0,
                                          std::optional<double> endTime = std::nullopt,
                                          std::optional<std::uint32_t> maxReadFrameSize = std::nullopt);
    // FRAME_COUNT frames from the file's position as one channel (the
    // only CHANNEL_COUNT taken), read at most MAX_READ_FRAME_SIZE at a
    // time, each read folded by the channel mode, all resampled in one pass
    // through the shared mono reader; none (with an error line) on failure.
    static std::optional<vd::media::PcmBuffer> resampleAudio(AudioFileReader& file, double toSampleRate,
                                                             int channelCount, const ChannelMode& mode,
                                                             std::optional<std::int64_t> frameCount,
                                                             std::uint32_t maxReadFrameSize);
    // One channel by the channel mode; a sum keeps the peak of its loudest
    // selected channel.
    static std::optional<vd::media::PcmBuffer> convertToMono(const vd::media::PcmBuffer& buffer,
                                                             const ChannelMode& mode);
    static std::optional<vd::media::PcmBuffer> resampleAudio(const vd::media::PcmBuffer& buffer, double toSampleRate,
                                                             int channelCount);
    // Converts BUFFER with CONVERTER (whose input format is the buffer's).
    // Throws WhisperError::audioProcessingFailed.
    static vd::media::PcmBuffer resampleBuffer(const vd::media::PcmBuffer& buffer,
                                               vd::media::FormatConverter& converter);
    // Channel 0 of BUFFER, copied in pieces of CHUNK_SIZE frames; the copied
    // samples of the buffer are set to zero.
    static std::vector<float> convertBufferToArray(vd::media::PcmBuffer& buffer, std::uint32_t chunkSize);
    // The whole range as samples, read straight into the result.
    static std::vector<float> loadAudioAsFloatArray(const std::string& path,
                                                    const ChannelMode& mode = ChannelMode::sumChannels(),
                                                    std::optional<double> startTime = 0.0,
                                                    std::optional<double> endTime = std::nullopt);
    // Every path at once; one outcome per path, in path order.
    static std::vector<Outcome<std::vector<float>>> loadAudio(const std::vector<std::string>& paths,
                                                              const ChannelMode& mode = ChannelMode::sumChannels());
    static vd::media::PcmBuffer loadAudioAsync(const std::string& path);
    // A float32 model input of LENGTH samples from START_AT (zero-padded);
    // none with the error line "startIndex is outside the buffer size".
    static std::optional<vd::ml::MultiArray> padOrTrimAudio(const std::vector<float>& samples, std::int64_t startAt,
                                                            std::int64_t toLength, bool saveSegment = false);
    // None when the size is not usable or the samples are too few.
    static std::optional<WaveformImage> createWaveformImage(const std::vector<float>& samples, double width,
                                                            double height);

    std::optional<vd::ml::MultiArray> padOrTrim(const std::vector<float>& samples, std::int64_t startAt,
                                                std::int64_t toLength) override;

    // ---- live capture ----

    // Input devices of the sound server; empty (with an error line) when it
    // cannot be asked.
    static std::vector<AudioDevice> getAudioDevices();
    // Whether recording is possible: a sound server answers.
    static bool recordPermission();
    bool requestRecordPermission() override { return recordPermission(); }

    std::vector<float> audioSamples() const override;
    void purgeAudioSamples(std::int64_t keepingLast) override;
    std::vector<EnergyEntry> audioEnergy() const;
    std::vector<float> relativeEnergy() const override;
    int relativeEnergyWindow() const override;
    void setRelativeEnergyWindow(int window) override;
    int minBufferLength() const;
    void setMinBufferLength(int length);
    bool isInputSuppressed() const;
    void setInputSuppressed(bool suppressed);
    void setAudioBufferCallback(AudioBufferCallback callback);
    bool isRecording() const;

    void startRecordingLive(std::optional<AudioDeviceID> inputDeviceID = std::nullopt,
                            AudioBufferCallback callback = nullptr) override;
    std::shared_ptr<SampleStream> startStreamingRecordingLive(
        std::optional<AudioDeviceID> inputDeviceID = std::nullopt) override;
    void pauseRecording() override;
    void stopRecording() override;
    void resumeRecordingLive(std::optional<AudioDeviceID> inputDeviceID = std::nullopt,
                             AudioBufferCallback callback = nullptr) override;

    // Appends SAMPLES, measures their energy against the quietest of the
    // last 20 entries and hands them to the callback.
    void processBuffer(const std::vector<float>& samples);

    // ---- energy ----

    static float calculateAverageEnergy(const std::vector<float>& samples);
    static EnergyEntry calculateEnergy(const std::vector<float>& samples);
    // The level of SAMPLES between a reference level (0) and full scale (1);
    // −60 dB without a reference.
    static float calculateRelativeEnergy(const std::vector<float>& samples, std::optional<float> reference);
    // Whether any energy value in the window of the newest
    // NEXT_BUFFER_IN_SECONDS (one value per 0.1 s) exceeds the threshold,
    // leaving out the newest ten values once the window holds more than 20.
    static bool isDadezDetected(const std::vector<float>& energy, float nextBufferInSeconds, float silenceThreshold);
    static std::vector<bool> calculateDadezActivityInChunks(const std::vector<float>& samples, std::int64_t chunkCount,
                                                            std::int64_t frameLengthSamples,
                                                            std::int64_t frameOverlapSamples, float energyThreshold);
    static std::vector<std::pair<std::int64_t, std::int64_t>> calculateNonSilentChunks(
        const std::vector<float>& samples);

private:
    struct Engine;
    std::unique_ptr<Engine> setupEngine(std::optional<AudioDeviceID> inputDeviceID);
    void onCapturedFrames(const float* samples, std::size_t frames);

    // The tie a stream's termination holds to its processor: cleared when
    // the processor goes, so a later termination does nothing.
    struct Lifeline {
        std::mutex mutex;
        AudioProcessor* owner = nullptr;
    };
    std::shared_ptr<Lifeline> lifeline_;

    mutable std::mutex mutex_;
    // Guards starting and stopping; never held while captured audio is
    // processed.
    mutable std::mutex engineMutex_;
    std::unique_ptr<Engine> audioEngine_;
    std::optional<AudioDeviceID> lastInputDevice_;
    std::vector<float> audioSamples_;
    std::vector<EnergyEntry> audioEnergy_;
    std::vector<float> pending_;
    int relativeEnergyWindow_ = 20;
    AudioBufferCallback audioBufferCallback_;
    int minBufferLength_ = 1600;
    bool isInputSuppressed_ = false;
};

}  // namespace vd::whisper
