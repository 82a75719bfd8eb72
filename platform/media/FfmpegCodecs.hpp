/*
 * Declares the functions behind the Codecs interface, to which FfmpegCodecs forwards its calls and
 * which hand back an open object or, for the probe, a finished result.
 */
#pragma once

// Internal to the codec module: its parts, one per kind of file.

#include "platform/media/Codecs.hpp"

namespace vd::media::detail {

std::unique_ptr<Decoder> openFfmpegAudioFile(const std::filesystem::path& path);
std::unique_ptr<Decoder> openFfmpegAudioFile(AudioFile::ByteSource read, const std::string& name);
// The file has already been begun when this returns; finish() on the result completes it.
std::unique_ptr<AudioEncoder> createFfmpegAudioWriter(const std::filesystem::path& path,
                                                      const AudioWriterSettings& settings,
                                                      const FileCreation& creation);
std::unique_ptr<MovieEncoder> createFfmpegVideoWriter(const std::filesystem::path& path,
                                                      const VideoWriterSettings& settings,
                                                      const FileCreation& creation);
std::unique_ptr<MovieDecoder> openFfmpegVideoReader(const std::filesystem::path& path);
MediaInfo probeFfmpegMedia(const std::filesystem::path& path);
// A negative `stream` picks the best audio stream. Throws MediaError(unsupportedFormat) when the
// chosen one is missing, not audio or has no decoder.
std::unique_ptr<AudioStreamDecoder> openFfmpegAudioStream(const std::filesystem::path& path, int stream, int sampleRate,
                                                          int channels);
std::unique_ptr<TempoStage> createFfmpegTempo(int sampleRate, int channels, double tempo);

}  // namespace vd::media::detail
