#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "app/Meetings/Capture/EchoCanceller.hpp"
#include "shims/EchoCanceller/EchoCanceller.h"
#include "tests/app/Meetings/Capture/CaptureTestSupport.hpp"

using vd::app::AcousticEchoCanceller;

namespace {

std::unique_ptr<AcousticEchoCanceller> make48k() {
    auto aec = AcousticEchoCanceller::make(48000);
    EXPECT_TRUE(aec);
    return aec;
}

std::vector<float> frames(std::size_t count, float value = 0.01f) { return std::vector<float>(count * 480, value); }

}  // namespace

TEST(EchoCancellerInterface, ServesTheLibrarysRatesOnly) {
    for (int rate : {8000, 16000, 32000, 48000}) {
        apm_handle* h = apm_create(rate);
        EXPECT_NE(h, nullptr) << rate;
        apm_destroy(h);
    }
    for (int rate : {0, 100, 22050, 44100, 96000}) EXPECT_EQ(apm_create(rate), nullptr) << rate;
    const int16_t frame[480] = {};
    int16_t out[480];
    EXPECT_EQ(apm_analyze_reverse(nullptr, frame), -1);
    EXPECT_EQ(apm_process(nullptr, frame, out), -1);
    apm_destroy(nullptr);
    EXPECT_EQ(AcousticEchoCanceller::make(44100), nullptr);
    EXPECT_EQ(make48k()->frameSize(), 480u);
}

TEST(EchoCanceller, SamplesCrossToSixteenBitsAndBack) {
    struct Case {
        float in;
        int16_t out;
    };
    for (const Case& c : {Case{1.0f, 32767}, Case{-1.0f, -32767}, Case{2.0f, 32767}, Case{-2.0f, -32768},
                          Case{0.5f, 16383}, Case{std::nanf(""), 32767}}) {
        EXPECT_EQ(AcousticEchoCanceller::toInt16(c.in), c.out) << c.in;
    }
    EXPECT_FLOAT_EQ(AcousticEchoCanceller::toFloat(16384), 0.5f);
}

// Reference too quiet to be the far end speaking: nothing is held for the
// echo's delay to be found.
constexpr float hush = 0.002f;

// Reference analysed ahead of the microphone would shift the library's
// idea of the echo's delay.
TEST(EchoCanceller, TheReferenceGoesInBesideItsMicrophoneFrameAndItsBacklogIsCapped) {
    auto a = make48k();
    a->addReference(frames(40, hush));
    EXPECT_EQ(a->counters().referenceFrames, 1);
    EXPECT_EQ(a->counters().referencePending, 39u * 480);
    EXPECT_EQ(a->cancel(frames(3)).size(), 3u * 480);
    EXPECT_EQ(a->counters().referenceFrames, 4);

    auto b = make48k();
    b->addReference(frames(600, hush));
    EXPECT_EQ(b->counters().referenceFrames, 100);  // 1 analysed, 99 skipped
    EXPECT_EQ(b->counters().referencePending, 500u * 480);
}

TEST(EchoCanceller, AMicrophoneFrameWaitsUpToOneSecondForItsReference) {
    auto a = make48k();
    for (int i = 1; i <= 99; ++i) ASSERT_TRUE(a->cancel(frames(1)).empty()) << i;
    EXPECT_EQ(a->cancel(frames(1)).size(), 480u);  // the 100th
    EXPECT_EQ(a->cancel(frames(1)).size(), 480u);
    EXPECT_EQ(a->counters().unreferencedMicFrames, 2);
    EXPECT_EQ(a->summary(), "aec: mic held max 1000ms, 2 frames without reference, 0 failed");

    // Until the far end is first heard, a frame waits for its reference and
    // ten frames (100 ms) after it, so that an echo a little ahead of its
    // reference is still caught by the first hold.
    auto b = make48k();
    b->addReference(frames(10, hush));
    EXPECT_TRUE(b->cancel(frames(1)).empty());
    b->addReference(frames(1, hush));
    EXPECT_EQ(b->cancel(frames(1)).size(), 480u);  // the first; the second waits
    EXPECT_EQ(b->counters().micFrames, 1);
    EXPECT_EQ(b->counters().unreferencedMicFrames, 0);
}

// The far end's first sound holds the microphone while the echo's delay is
// looked for; a microphone that never hears the call is let go after 2 s,
// and is not held again.
TEST(EchoCanceller, TheCallsFirstSoundHoldsTheMicrophoneOnceForUpToTwoSeconds) {
    auto a = make48k();
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::size_t out = 0;
    for (int i = 1; i <= 199; ++i) {
        std::vector<float> loud(480);
        for (auto& s : loud) s = noise(rng);
        a->addReference(loud);
        out += a->cancel(frames(1)).size();
    }
    EXPECT_EQ(out, 0u) << "released before the hold ran out";
    a->addReference(frames(1, 0.3f));
    EXPECT_EQ(a->cancel(frames(1)).size(), 200u * 480) << "the held frames all go at once";
    EXPECT_FALSE(a->counters().echoDelayMs);
    a->addReference(frames(1, 0.3f));
    EXPECT_EQ(a->cancel(frames(1)).size(), 480u) << "held again";
}

TEST(EchoCanceller, FlushProcessesWholeFramesAndReturnsTheRestUnprocessed) {
    auto a = make48k();
    std::vector<float> chunk(1000, 0.25f);
    EXPECT_TRUE(a->cancel(chunk).empty());
    const auto out = a->flush();
    ASSERT_EQ(out.size(), 1000u);
    for (std::size_t i = 960; i < 1000; ++i) EXPECT_FLOAT_EQ(out[i], 8191.0f / 32768.0f);
    EXPECT_EQ(a->counters().unreferencedMicFrames, 0);
    EXPECT_EQ(a->counters().micPending, 0u);
    EXPECT_TRUE(a->flush().empty());
}

// The far end's speech played by the loudspeakers comes back into the
// microphone, delayed and quieter; the canceller removes most of it.
TEST(EchoCanceller, RemovesTheEchoOfTheReference) {
    auto a = make48k();
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    const std::size_t total = 48000 * 6;
    const std::size_t delay = 48 * 40;  // 40 ms through the room
    std::vector<float> far(total);
    for (auto& s : far) s = noise(rng);
    std::vector<float> out;
    for (std::size_t at = 0; at < total; at += 960) {
        std::vector<float> ref(far.begin() + static_cast<std::ptrdiff_t>(at),
                               far.begin() + static_cast<std::ptrdiff_t>(at + 960));
        std::vector<float> mic(960);
        for (std::size_t i = 0; i < 960; ++i) mic[i] = at + i >= delay ? 0.5f * far[at + i - delay] : 0.0f;
        a->addReference(ref);
        const auto cleaned = a->cancel(mic);
        out.insert(out.end(), cleaned.begin(), cleaned.end());
    }
    ASSERT_GE(out.size(), total - 960);
    const double echo = 0.5 * vd::test::rmsOf(far, total - 48000, total);
    const double left = vd::test::rmsOf(out, out.size() - 48000, out.size());
    EXPECT_LT(left, echo * 0.3) << "echo return loss too small";  // at least ~10 dB
}
