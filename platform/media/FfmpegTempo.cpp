// Speed with the pitch kept: TempoFilter's part of the codec module (see
// Codecs.hpp), a graph of FFmpeg's buffer source, atempo and buffer sink.

#include "platform/media/FfmpegCodecs.hpp"
#include "platform/media/FfmpegText.hpp"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace vd::media {

namespace {

using detail::ffmpegErrorText;

// Samples enter by push(), pass through the filter graph and are gathered by collect() in READY,
// from which pull() serves them. Input and output are interleaved floats with the same rate and
// channel count; only the number of frames changes.
struct FfmpegTempo final : detail::TempoStage {
    int rate = 0;
    int channels = 0;
    AVFilterGraph* graph = nullptr;
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
    AVFrame* frame = nullptr;
    std::vector<float> ready;  // pulled from the sink, not yet handed out
    std::size_t readyAt = 0;   // floats of READY handed out
    // The next push's timestamp, in frames since the last build().
    std::int64_t pts = 0;

    // The graph owns its filters, so source and sink are not freed on their own.
    ~FfmpegTempo() override {
        av_frame_free(&frame);
        avfilter_graph_free(&graph);
    }

    static MediaError failure(const std::string& what, int rc) {
        return MediaError(MediaError::Code::unsupportedFormat,
                          "The speed filter " + what + (rc < 0 ? ": " + ffmpegErrorText(rc) : std::string()));
    }

    // Makes a fresh graph for TEMPO. Samples inside the old graph and those not yet pulled are
    // discarded, and timestamps start again at 0. Needs rate and channels to be set.
    void build(double tempo) {
        avfilter_graph_free(&graph);
        ready.clear();
        readyAt = 0;
        pts = 0;
        graph = avfilter_graph_alloc();
        if (!graph) throw std::bad_alloc();
        AVChannelLayout layout{};
        av_channel_layout_default(&layout, channels);
        char layoutName[64] = {};
        av_channel_layout_describe(&layout, layoutName, sizeof layoutName);
        av_channel_layout_uninit(&layout);
        // For 48000 Hz stereo this reads
        // "sample_rate=48000:sample_fmt=flt:time_base=1/48000:channel_layout=stereo". A time base
        // of one frame lets push() use its frame count as the timestamp.
        const std::string sourceArgs = "sample_rate=" + std::to_string(rate) + ":sample_fmt=flt:time_base=1/" +
                                       std::to_string(rate) + ":channel_layout=" + layoutName;
        AVFilterContext* tempoStage = nullptr;
        int rc = avfilter_graph_create_filter(&source, avfilter_get_by_name("abuffer"), "in", sourceArgs.c_str(),
                                              nullptr, graph);
        // From here each step runs only if the one before succeeded, so rc keeps the first error
        // for the single check at the end.
        if (rc >= 0) {
            rc = avfilter_graph_create_filter(&tempoStage, avfilter_get_by_name("atempo"), "tempo",
                                              ("tempo=" + std::to_string(tempo)).c_str(), nullptr, graph);
        }
        if (rc >= 0) {
            rc = avfilter_graph_create_filter(&sink, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr,
                                              graph);
        }
        if (rc >= 0) {
            // Holds the sink to interleaved floats; collect() reads just the first plane and would
            // miss channels in a planar format.
            static const AVSampleFormat formats[] = {AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_NONE};
            rc = av_opt_set_int_list(sink, "sample_fmts", formats, AV_SAMPLE_FMT_NONE, AV_OPT_SEARCH_CHILDREN);
        }
        if (rc >= 0) rc = avfilter_link(source, 0, tempoStage, 0);
        if (rc >= 0) rc = avfilter_link(tempoStage, 0, sink, 0);
        // Checks the links and settles the formats, so it must follow all the linking.
        if (rc >= 0) rc = avfilter_graph_config(graph, nullptr);
        if (rc < 0) throw failure("cannot be made", rc);
    }

    void reset(double tempo) override { build(tempo); }

    // Copies the samples into a frame of its own, so the caller's memory is free again on return.
    void push(const float* interleaved, std::size_t frames) override {
        if (frames == 0) return;
        AVFrame* in = av_frame_alloc();
        if (!in) throw std::bad_alloc();
        in->format = AV_SAMPLE_FMT_FLT;
        in->sample_rate = rate;
        av_channel_layout_default(&in->ch_layout, channels);
        in->nb_samples = static_cast<int>(frames);
        in->pts = pts;
        // Sizes the buffer from the format, layout and sample count set above. The timestamps
        // count input frames: pushes of 1024 and 512 get 0 and 1024, and the next one 1536.
        int rc = av_frame_get_buffer(in, 0);
        if (rc >= 0) {
            std::memcpy(in->data[0], interleaved, sizeof(float) * frames * static_cast<std::size_t>(channels));
            pts += static_cast<std::int64_t>(frames);
            rc = av_buffersrc_add_frame_flags(source, in, 0);
        }
        // Done before the check so that a failure does not leak the frame; on success the source
        // has already taken over its contents.
        av_frame_free(&in);
        if (rc < 0) throw failure("failed", rc);
        collect();
    }

    // Moves what the sink has to READY.
    void collect() {
        // Samples handed out are dropped here, once a push, rather than in pull(), which would
        // move the rest down on each call.
        if (readyAt > 0) {
            ready.erase(ready.begin(), ready.begin() + static_cast<std::ptrdiff_t>(readyAt));
            readyAt = 0;
        }
        for (;;) {
            const int rc = av_buffersink_get_frame(sink, frame);
            // EAGAIN is the normal way out: the filter needs more input before it gives more.
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
            if (rc < 0) throw failure("failed", rc);
            const auto* samples = reinterpret_cast<const float*>(frame->data[0]);
            ready.insert(ready.end(), samples, samples + frame->nb_samples * channels);
            av_frame_unref(frame);
        }
    }

    // Hands out whole frames already gathered and never runs the filter, so 0 means push more.
    // With 10 floats in READY, 4 handed out and 2 channels, at most 3 frames are returned.
    std::size_t pull(float* interleaved, std::size_t frames) override {
        const std::size_t n = std::min(frames, (ready.size() - readyAt) / static_cast<std::size_t>(channels));
        std::memcpy(interleaved, ready.data() + readyAt, sizeof(float) * n * static_cast<std::size_t>(channels));
        readyAt += n * static_cast<std::size_t>(channels);
        return n;
    }
};

}  // namespace

std::unique_ptr<detail::TempoStage> detail::createFfmpegTempo(int sampleRate, int channels, double tempo) {
    auto impl = std::make_unique<FfmpegTempo>();
    // Set before build(), which reads both for the graph's format.
    impl->rate = sampleRate;
    impl->channels = channels;
    // One frame serves every collect(), which empties it after each use.
    impl->frame = av_frame_alloc();
    if (!impl->frame) throw std::bad_alloc();
    impl->build(tempo);
    return impl;
}

}  // namespace vd::media
