// The audio-processing library's C++ interface stays in this file.

#include "shims/EchoCanceller/EchoCanceller.h"

#include <webrtc/common.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <cstring>
#include <memory>
#include <new>

struct apm_handle {
    std::unique_ptr<webrtc::AudioProcessing> apm;
    int rate = 0;
    std::size_t frame = 0;
    int delayMs = 0;
    // Frames are large (the library's fixed-size buffer), so each handle
    // keeps one per direction instead of putting them on the caller's stack.
    webrtc::AudioFrame capture;
    webrtc::AudioFrame reverse;
};

namespace {

bool supportedRate(int rate) { return rate == 8000 || rate == 16000 || rate == 32000 || rate == 48000; }

void load(webrtc::AudioFrame& frame, const int16_t* samples, std::size_t count, int rate) {
    frame.sample_rate_hz_ = rate;
    frame.num_channels_ = 1;
    frame.samples_per_channel_ = count;
    frame.interleaved_ = true;
    std::memcpy(frame.data_, samples, count * sizeof(int16_t));
}

}  // namespace

extern "C" {

apm_handle* apm_create(int sample_rate) {
    if (!supportedRate(sample_rate)) return nullptr;
    try {
        webrtc::Config config;
        // The caller measures the echo's delay and reports it: the
        // library's own delay search only looks about a quarter of a second
        // back and, left on, overrides the reported delay, while a sound
        // server, a loopback and a room together often delay the echo more.
        // The longer filter tolerates a reported delay some way off.
        config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(false));
        config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
        // The library turns its experimental gain control on by default;
        // the capture applies a gain of its own.
        config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
        std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
        if (!apm) return nullptr;
        using Layout = webrtc::AudioProcessing::ChannelLayout;
        if (apm->Initialize(sample_rate, sample_rate, sample_rate, Layout::kMono, Layout::kMono, Layout::kMono) !=
            webrtc::AudioProcessing::kNoError)
            return nullptr;
        if (apm->high_pass_filter()->Enable(true) != webrtc::AudioProcessing::kNoError) return nullptr;
        webrtc::EchoCancellation* aec = apm->echo_cancellation();
        // The gentlest of the suppressor's levels: a stronger one takes
        // more of the user's words said over the far end, while the echo
        // the filter leaves is what the caller keeps small.
        if (aec->enable_drift_compensation(false) != webrtc::AudioProcessing::kNoError ||
            aec->Enable(true) != webrtc::AudioProcessing::kNoError ||
            aec->set_suppression_level(webrtc::EchoCancellation::kLowSuppression) != webrtc::AudioProcessing::kNoError)
            return nullptr;
        auto* handle = new (std::nothrow) apm_handle;
        if (!handle) return nullptr;
        handle->apm = std::move(apm);
        handle->rate = sample_rate;
        handle->frame = static_cast<std::size_t>(sample_rate / 100);
        return handle;
    } catch (...) {
        return nullptr;
    }
}

void apm_destroy(apm_handle* handle) { delete handle; }

int apm_analyze_reverse(apm_handle* handle, const int16_t* frame) {
    if (!handle || !frame) return -1;
    try {
        load(handle->reverse, frame, handle->frame, handle->rate);
        // The processed reverse frame is not needed; it stays in the scratch frame.
        return handle->apm->ProcessReverseStream(&handle->reverse);
    } catch (...) {
        return -1;
    }
}

int apm_process(apm_handle* handle, const int16_t* frame, int16_t* out) {
    if (!handle || !frame || !out) return -1;
    try {
        load(handle->capture, frame, handle->frame, handle->rate);
        handle->apm->set_stream_delay_ms(handle->delayMs);
        const int result = handle->apm->ProcessStream(&handle->capture);
        if (result == webrtc::AudioProcessing::kNoError)
            std::memcpy(out, handle->capture.data_, handle->frame * sizeof(int16_t));
        return result;
    } catch (...) {
        return -1;
    }
}

int apm_set_stream_delay(apm_handle* handle, int delay_ms) {
    if (!handle) return -1;
    if (delay_ms < 0 || delay_ms > 500) return -2;
    handle->delayMs = delay_ms;
    return 0;
}

}  // extern "C"
