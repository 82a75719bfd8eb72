// The codec module's entry: what the media layer opens on the first file.

#include "platform/media/FfmpegCodecs.hpp"

namespace vd::media::detail {
namespace {

// Holds no state of its own and only forwards to the module's functions, so the one instance below
// can serve all callers; what belongs to an open file lives in the object returned for it.
class FfmpegCodecs final : public Codecs {
public:
    std::unique_ptr<Decoder> openAudioFile(const std::filesystem::path& path) override {
        return openFfmpegAudioFile(path);
    }
    std::unique_ptr<Decoder> openAudioFile(AudioFile::ByteSource read, const std::string& name) override {
        // The byte source arrives by value and is moved on, so the decoder takes it over without a
        // copy.
        return openFfmpegAudioFile(std::move(read), name);
    }
    std::unique_ptr<AudioEncoder> createAudioWriter(const std::filesystem::path& path,
                                                    const AudioWriterSettings& settings,
                                                    const FileCreation& creation) override {
        return createFfmpegAudioWriter(path, settings, creation);
    }
    std::unique_ptr<MovieEncoder> createVideoWriter(const std::filesystem::path& path,
                                                    const VideoWriterSettings& settings,
                                                    const FileCreation& creation) override {
        return createFfmpegVideoWriter(path, settings, creation);
    }
    std::unique_ptr<MovieDecoder> openVideoReader(const std::filesystem::path& path) override {
        return openFfmpegVideoReader(path);
    }
    MediaInfo probe(const std::filesystem::path& path) override { return probeFfmpegMedia(path); }
    std::unique_ptr<AudioStreamDecoder> openAudioStream(const std::filesystem::path& path, int stream, int sampleRate,
                                                        int channels) override {
        return openFfmpegAudioStream(path, stream, sampleRate, channels);
    }
    std::unique_ptr<TempoStage> createTempo(int sampleRate, int channels, double tempo) override {
        return createFfmpegTempo(sampleRate, channels, tempo);
    }
};

}  // namespace
}  // namespace vd::media::detail

// C linkage keeps the name unmangled, so it can be looked up as `kCodecsEntryName`; the two must
// stay the same. Default visibility exports it from the shared module.
extern "C" __attribute__((visibility("default"))) vd::media::detail::Codecs* vd_media_codecs(int interfaceVersion) {
    // Checked before an object is handed out: a caller built with interface 4 gets null from a
    // module built with 5.
    if (interfaceVersion != vd::media::detail::kCodecsInterfaceVersion) return nullptr;
    // Made on the first matching call and owned by the module. Callers borrow the pointer and must
    // not delete it.
    static vd::media::detail::FfmpegCodecs codecs;
    return &codecs;
}
