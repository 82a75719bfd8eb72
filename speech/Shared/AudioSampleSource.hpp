#pragma once

// Random-access views of mono float samples at the model rate, from which a
// caller copies only the window it works on: one over an array in memory,
// one over a memory-mapped file (a 16-bit PCM WAV used in place, or a raw
// 32-bit float file made by AudioSourceFactory).
//
// Sources are values over immutable bytes; any number of threads may copy
// from one source at once.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "speech/Shared/MappedData.hpp"

namespace vd::speech {

class AudioSampleSource {
public:
    virtual ~AudioSampleSource() = default;
    virtual std::size_t sampleCount() const = 0;
    // Copies at most `count` samples starting at sample `offset` to
    // `destination`. A negative offset counts as 0; nothing is copied when
    // count <= 0, the source is empty or the offset is at or past the end.
    virtual void copySamples(float* destination, std::ptrdiff_t offset, std::ptrdiff_t count) const = 0;
    // All samples, when the source holds them in memory as floats (scans
    // then read them in place); empty otherwise.
    virtual std::span<const float> floatSamples() const { return {}; }
};

class ArrayAudioSampleSource final : public AudioSampleSource {
public:
    explicit ArrayAudioSampleSource(std::vector<float> samples) : owned_(std::move(samples)), samples_(owned_) {}
    // A source over the caller's samples, which must outlive it: long audio
    // handed over as an array is read in place rather than copied whole.
    static std::shared_ptr<const ArrayAudioSampleSource> borrowing(std::span<const float> samples) {
        return std::shared_ptr<const ArrayAudioSampleSource>(new ArrayAudioSampleSource(Borrowed{}, samples));
    }
    ArrayAudioSampleSource(const ArrayAudioSampleSource&) = delete;
    ArrayAudioSampleSource& operator=(const ArrayAudioSampleSource&) = delete;

    std::span<const float> samples() const noexcept { return samples_; }
    std::span<const float> floatSamples() const override { return samples_; }
    std::size_t sampleCount() const override { return samples_.size(); }
    void copySamples(float* destination, std::ptrdiff_t offset, std::ptrdiff_t count) const override;

private:
    struct Borrowed {};
    ArrayAudioSampleSource(Borrowed, std::span<const float> samples) : samples_(samples) {}

    std::vector<float> owned_;
    std::span<const float> samples_;
};

class DiskBackedAudioSampleSource final : public AudioSampleSource {
public:
    // pcm16: little-endian signed 16-bit samples from dataOffset on;
    // float32: the whole of the bytes are little-endian 32-bit floats.
    struct Encoding {
        enum class Kind { pcm16, float32 };
        Kind kind = Kind::float32;
        std::size_t dataOffset = 0;
        static Encoding pcm16(std::size_t dataOffset) { return {Kind::pcm16, dataOffset}; }
        static Encoding float32() { return {Kind::float32, 0}; }
    };

    // A float32 source over the bytes; it owns `fileURL` (removed by
    // cleanup()) when one is given. sampleCount = bytes / 4.
    DiskBackedAudioSampleSource(std::shared_ptr<const MappedData> mappedData,
                                std::optional<std::filesystem::path> fileURL);
    DiskBackedAudioSampleSource(std::shared_ptr<const MappedData> mappedData, Encoding encoding,
                                std::optional<std::filesystem::path> temporaryFileURL, std::size_t sampleCount);

    const std::shared_ptr<const MappedData>& mappedData() const noexcept { return mappedData_; }
    const Encoding& encoding() const noexcept { return encoding_; }
    const std::optional<std::filesystem::path>& temporaryFileURL() const noexcept { return temporaryFileURL_; }
    std::size_t sampleCount() const override { return sampleCount_; }
    void copySamples(float* destination, std::ptrdiff_t offset, std::ptrdiff_t count) const override;
    std::span<const float> floatSamples() const override;

    // Removes the temporary file the source owns, if any (failures are
    // ignored). The mapped bytes stay readable until the last copy goes.
    void cleanup() const;

private:
    std::shared_ptr<const MappedData> mappedData_;
    Encoding encoding_;
    std::optional<std::filesystem::path> temporaryFileURL_;
    std::size_t sampleCount_;
};

// Where the samples of a WAV file that can be used in place lie.
struct PcmWavLayout {
    std::size_t dataOffset = 0;
    std::size_t sampleCount = 0;

    // A layout when the bytes are a 16-bit PCM mono WAV at `sampleRate`
    // (plain or extensible format); nothing otherwise.
    static std::optional<PcmWavLayout> parse(std::span<const std::uint8_t> data, int sampleRate);
};

}  // namespace vd::speech
