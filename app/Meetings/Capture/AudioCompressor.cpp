/*
 * Re-encodes audio files block by block, with the two public operations differing only in the
 * settings they hand to one shared routine. That routine opens the source, sets up a converter and
 * a writer, lets the converter pull input blocks while it writes what comes out, then closes the
 * file and renames it into place. Failures to set up are told apart from failures during the work,
 * and a cancellation passes through as itself. No state is kept between calls; the partial path
 * derived from the destination is what two calls for the same destination would share.
 */
#include "app/Meetings/Capture/AudioCompressor.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "platform/media/AudioFile.hpp"
#include "platform/media/AudioWriter.hpp"
#include "platform/media/FormatConverter.hpp"

namespace vd::app {

namespace fs = std::filesystem;
using vd::media::AudioWriterSettings;
using vd::media::MediaError;

namespace {

using Error = AudioCompressor::CompressionError;

Error unreadable() { return Error(Error::Code::unreadableSource, ""); }

Error encodeFailed(const std::string& description) {
    return Error(Error::Code::encodeFailed, description.empty() ? "unknown error" : description);
}

// Uses the overload that reports through an error code, so a missing file is no problem and a
// failed removal in a catch block does not replace the exception being handled.
void removeQuietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// Reads SOURCE, converts it to the writer's rate and channels, and writes
// DESTINATION through its partial file.
void transcode(const fs::path& source, const fs::path& destination, const AudioWriterSettings& settings) {
    std::optional<vd::media::AudioFile> file;
    try {
        file.emplace(vd::media::AudioFile::openForReading(source));
    } catch (const MediaError&) {
        throw unreadable();
    }
    // The converter works towards float samples whatever the codec; the writer's settings decide
    // what they become in the file.
    const auto target =
        vd::media::AudioFormat::make(vd::media::SampleFormat::float32, settings.sampleRate, settings.channels, true);
    std::unique_ptr<vd::media::FormatConverter> converter;
    if (target) converter = vd::media::FormatConverter::make(file->processingFormat(), *target);
    // Also reached when the target format could not be made, since the converter then stays null.
    // Nothing has been written yet, so there is nothing to clean up.
    if (!converter) throw unreadable();

    const fs::path partial = AudioCompressor::partialPath(destination);
    // A partial file left by a run that was cut short would stand in the way of the exclusive
    // create below.
    removeQuietly(partial);
    std::unique_ptr<vd::media::AudioWriter> writer;
    try {
        writer = vd::media::AudioWriter::create(partial, settings, {.exclusive = true, .mode = 0600});
    } catch (const MediaError& e) {
        removeQuietly(partial);
        // An unsupported format is reported as the source's problem; other media errors go to the
        // caller unchanged.
        if (e.code() == MediaError::Code::unsupportedFormat) throw unreadable();
        throw;
    }

    try {
        constexpr std::uint32_t block = 8192;
        auto input = vd::media::PcmBuffer::make(file->processingFormat(), block);
        auto output = vd::media::PcmBuffer::make(*target, block);
        if (!input || !output) throw std::bad_alloc();
        bool ended = false;
        // The converter calls this whenever it needs input. The end is remembered in "ended", so
        // the file is not read again if the converter asks once more while it drains.
        const auto pull = [&](std::uint32_t,
                              vd::media::FormatConverter::InputStatus& status) -> const vd::media::PcmBuffer* {
            if (ended) {
                status = vd::media::FormatConverter::InputStatus::endOfStream;
                return nullptr;
            }
            // Cancellation is noticed once per input block: 8192 frames, about 0.17 s of audio at
            // 48 kHz.
            vd::exec::checkCurrent();
            if (file->read(*input, block) == 0) {
                ended = true;
                status = vd::media::FormatConverter::InputStatus::endOfStream;
                return nullptr;
            }
            status = vd::media::FormatConverter::InputStatus::haveData;
            return &*input;
        };
        for (;;) {
            std::string error;
            const auto status = converter->convert(*output, pull, error);
            if (status == vd::media::FormatConverter::Status::error) throw encodeFailed(error);
            // Written before the status is looked at, so frames handed over together with
            // endOfStream still reach the file.
            writer->write(output->floatChannelData(0), output->frameLength());
            if (status == vd::media::FormatConverter::Status::endOfStream) break;
        }
        writer->finish();
        // The writer must be gone before the rename, and in the handlers below before the removal,
        // so that nothing still holds the partial file.
        writer.reset();
    } catch (const vd::exec::CancelledError&) {
        writer.reset();
        removeQuietly(partial);
        throw;
    } catch (const Error&) {
        // CompressionError is a std::exception too: without this handler the last one would wrap
        // it, giving a message with the failure prefix twice.
        writer.reset();
        removeQuietly(partial);
        throw;
    } catch (const std::exception& e) {
        writer.reset();
        removeQuietly(partial);
        throw encodeFailed(e.what());
    }
    // One rename replaces the old destination: there is never a moment
    // without a complete file at that name.
    std::error_code ec;
    fs::rename(partial, destination, ec);
    // A failed move surfaces as a filesystem_error with both paths, not as a CompressionError.
    if (ec) throw fs::filesystem_error("cannot move the compressed audio into place", partial, destination, ec);
}

}  // namespace

AudioCompressor::CompressionError::CompressionError(Code code, const std::string& description)
    : std::runtime_error(code == Code::unreadableSource ? std::string("The audio file has no readable audio.")
                                                        : "Audio transcoding failed: " + description),
      code_(code),
      description_(description) {}

// The real extension stays last and the folder stays the same, which keeps the final rename within
// one directory.
fs::path AudioCompressor::partialPath(const fs::path& destination) {
    fs::path partial = destination;
    partial.replace_extension("partial" + destination.extension().string());
    return partial;
}

fs::path AudioCompressor::compress(const fs::path& source, Role role) {
    fs::path destination = source;
    destination.replace_extension("m4a");
    // Stands when the source cannot be opened here.
    int sourceRate = 16000;
    try {
        sourceRate = static_cast<int>(vd::media::AudioFile::openForReading(source).processingFormat().sampleRate());
    } catch (const MediaError&) {
        // The transcode reports the unreadable source.
    }
    AudioWriterSettings settings;
    settings.container = AudioWriterSettings::Container::m4a;
    settings.codec = AudioWriterSettings::Codec::aac;
    settings.channels = 1;
    // A 44100 Hz mix keeps its rate at 64 kbit/s, one of 96000 comes down to 48000 at 64, and one
    // of 8000 goes up to 16000 at 32. A track gets 16000 and 32 whatever its source.
    settings.sampleRate = role == Role::track ? 16000 : std::clamp(sourceRate, 16000, 48000);
    settings.bitRate = role == Role::track || sourceRate <= 16000 ? 32000 : 64000;
    transcode(source, destination, settings);
    return destination;
}

void AudioCompressor::decodeToWAV(const fs::path& source, const fs::path& destination) {
    AudioWriterSettings settings;
    settings.container = AudioWriterSettings::Container::wav;
    settings.codec = AudioWriterSettings::Codec::pcm16;
    settings.sampleRate = 16000;
    settings.channels = 1;
    transcode(source, destination, settings);
}

}  // namespace vd::app
