// Writing audio files with FFmpeg: AudioWriter's part of the codec module
// (see Codecs.hpp).

#include "platform/media/FfmpegCodecs.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <memory>
#include <string>

#include "platform/media/FfmpegAudioTrack.hpp"
#include "platform/media/OutputFile.hpp"

namespace vd::media {

namespace {

// "ipod" is FFmpeg's name for its M4A muxer. The return after the switch covers a value outside
// the enum.
const char* muxerName(AudioWriterSettings::Container c) {
    switch (c) {
        case AudioWriterSettings::Container::m4a: return "ipod";
        case AudioWriterSettings::Container::wav: return "wav";
        case AudioWriterSettings::Container::caf: return "caf";
    }
    return "wav";
}

// `track` keeps a reference to `*out`, so it is declared after it and therefore destroyed first.
class FfmpegAudioWriter final : public detail::AudioEncoder {
public:
    std::unique_ptr<detail::EncodedFile> out;
    std::unique_ptr<detail::AudioTrackEncoder> track;
    std::int64_t written = 0;
    bool finished = false;

    std::int64_t framesWritten() const override { return written; }

    void write(const float* interleaved, std::size_t frames) override {
        track->write(interleaved, frames);
        // Counted only once the track has taken the samples, so a write that throws adds nothing.
        // Frames still waiting in the track's FIFO are included.
        written += static_cast<std::int64_t>(frames);
    }

    void finish() override {
        if (finished) return;
        finished = true;
        // The track's last packets have to reach the file before it is ended.
        track->finish();
        out->end();
    }
};

}  // namespace

// The format starts out as AAC with planar floats, and the PCM cases replace codec and sample
// format. They leave `bitRate` at 0, which AudioTrackEncoder takes as not to be set.
std::unique_ptr<detail::AudioEncoder> detail::createFfmpegAudioWriter(const std::filesystem::path& path,
                                                                      const AudioWriterSettings& settings,
                                                                      const FileCreation& creation) {
    auto impl = std::make_unique<FfmpegAudioWriter>();
    impl->out = std::make_unique<detail::EncodedFile>(path, muxerName(settings.container));
    detail::EncodedFile& out = *impl->out;
    detail::AudioTrackFormat format;
    format.codecId = AV_CODEC_ID_AAC;
    format.sampleFormat = AV_SAMPLE_FMT_FLTP;
    format.sampleRate = settings.sampleRate;
    format.channels = settings.channels;
    switch (settings.codec) {
        case AudioWriterSettings::Codec::aac: format.bitRate = settings.bitRate; break;
        case AudioWriterSettings::Codec::pcm16:
            format.codecId = AV_CODEC_ID_PCM_S16LE;
            format.sampleFormat = AV_SAMPLE_FMT_S16;
            break;
        case AudioWriterSettings::Codec::float32:
            format.codecId = AV_CODEC_ID_PCM_F32LE;
            format.sampleFormat = AV_SAMPLE_FMT_FLT;
            break;
    }
    impl->track = std::make_unique<detail::AudioTrackEncoder>(out, format);
    // The track must have been added by now, as AudioTrackEncoder requires. The writer returned is
    // ready for write().
    out.begin(creation, nullptr);
    return impl;
}

}  // namespace vd::media
