// The LS-EEND front end: windows, masks and warm-up whatever the piece
// sizes, the running-mean normalisation against its numpy reference
// (reference/cmn.py), draining, snapshots and reset, and the chunk queue.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "platform/ml/MultiArrayOps.hpp"
#include "speech/Diarizer/LS-EEND/LSEENDFeatureProvider.hpp"
#include "tests/speech/Diarizer/LS-EEND/ToneLSEENDModel.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::speech::test {
namespace {

// Feeds audio to the feature provider, copies out each window it emits and compares the copies, so
// one run can be held against another after the provider has moved on. Equality is exact to the
// last float: cutting the audio differently, rolling back or resetting must not change even the
// rounding. Only the comparison with numpy allows a tolerance. The last test exercises the chunk
// queue alone, with numbers small enough to follow by hand.
struct Window {
    std::vector<float> mel;
    std::vector<float> mask;
    std::int64_t warmup = 0;
    bool operator==(const Window&) const = default;
};

// Takes windows until the provider returns null, so a later call yields only what has become ready
// since. Each input is copied to plain vectors before the next one is requested.
std::vector<Window> emitAll(LSEENDFeatureProvider& provider) {
    std::vector<Window> out;
    while (LSEENDInput* input = provider.emitNextChunk()) {
        out.push_back(
            {vd::ml::toFloats(input->melFeatures()), vd::ml::toFloats(input->decoderMask()), input->warmupFrames});
    }
    return out;
}

// Two tones and a little noise, at 8 kHz.
std::vector<float> testAudio(std::size_t count) {
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / 8000.0;
        // The tone switches between 300 and 2500 Hz every 4,000 samples, half a second, so the
        // spectrum and its running mean keep changing.
        const double tone = (i / 4000) % 2 == 0 ? std::sin(2 * M_PI * 300 * t) : std::sin(2 * M_PI * 2500 * t);
        out[i] = static_cast<float>(0.4 * tone) + noise(random);
    }
    return out;
}

TEST(LSEENDFeatureProviderTest, PiecesOfAnySizeGiveTheSameWindows) {
    // With chunks of 3, these delays cover no masking, masking inside the first chunk, and masking
    // that spills over: 5 gives 3 zeros in the first window and 2 in the second.
    for (const std::int64_t convDelay : {0, 2, 5}) {
        const auto m = toneMetadata(3, convDelay);
        const auto audio = testAudio(8000 * 3 + 123);

        LSEENDFeatureProvider whole(m);
        whole.enqueueAudio(audio);
        whole.drainRightContextWithSilence(true);
        const auto expected = emitAll(whole);
        ASSERT_GE(expected.size(), 10u);

        std::mt19937 random(static_cast<unsigned>(convDelay));
        LSEENDFeatureProvider pieces(m);
        std::vector<Window> got;
        std::size_t at = 0;
        while (at < audio.size()) {
            // About one piece in five is a single sample and the rest have 0 to 2,999, so empty
            // pieces occur too. The minimum stops the last one at the end of the audio.
            const std::size_t n = std::min<std::size_t>(random() % 5 == 0 ? 1 : random() % 3000, audio.size() - at);
            // The random flag leaves some pieces unanalysed when they are enqueued, so the result
            // must not depend on when the analysis happens either.
            pieces.enqueueAudio(std::span<const float>(audio).subspan(at, n), std::nullopt, random() % 2 == 0);
            at += n;
            for (auto& w : emitAll(pieces)) got.push_back(std::move(w));
        }
        // Drained with the opposite flag to the whole run, and the windows must still be equal.
        pieces.drainRightContextWithSilence(false);
        for (auto& w : emitAll(pieces)) got.push_back(std::move(w));
        EXPECT_EQ(got, expected) << "convDelay " << convDelay;

        // The mask hides the model's delay: convDelay zeros spread over the
        // first chunks, and the warm-up counts them.
        std::vector<float> masks;
        std::int64_t warmup = 0;
        for (const auto& w : expected) {
            masks.insert(masks.end(), w.mask.begin(), w.mask.end());
            warmup += w.warmup;
            EXPECT_EQ(w.warmup, std::count(w.mask.begin(), w.mask.end(), 0.0f));
        }
        EXPECT_EQ(warmup, convDelay);
        // Together with the total above, this puts every zero at the very start: the first
        // convDelay entries are zero and no later one is.
        EXPECT_EQ(std::count(masks.begin(), masks.begin() + convDelay, 0.0f), convDelay);
        // The left context of the first window is exact zeros.
        for (std::int64_t i = 0; i < m.contextSize * m.nMels; ++i) ASSERT_EQ(expected[0].mel[i], 0.0f);
    }
}

TEST(LSEENDFeatureProviderTest, TheRunningMeanMatchesTheNumpyReference) {
    if (!vd::test::pythonHas({"numpy"})) GTEST_SKIP() << "numpy is missing";
    const auto m = toneMetadata(2, 1);
    const auto audio = testAudio(8000 * 2);
    LSEENDFeatureProvider provider(m);
    provider.enqueueAudio(audio, std::nullopt, true);
    const auto windows = emitAll(provider);
    ASSERT_FALSE(windows.empty());

    // Each window starts chunk × subsampling frames after the last one, at
    // the left context: its first chunk frames are the stream's in order.
    const std::int64_t bands = m.nMels;
    const std::int64_t step = m.chunkSize * m.subsampling;
    std::vector<float> stream;
    // Taking only the first step frames skips the overlap that the next window repeats, so no
    // frame enters the stream twice.
    for (const auto& w : windows) stream.insert(stream.end(), w.mel.begin(), w.mel.begin() + step * bands);
    // The first window opens with zero left context that is not audio. Dropping it lines frame 0
    // up with the first frame of the spectrogram computed below.
    stream.erase(stream.begin(), stream.begin() + m.contextSize * bands);
    const std::int64_t frames = static_cast<std::int64_t>(stream.size()) / bands;

    // The script needs frames that are not yet normalised, so they are computed here separately.
    // These settings have to agree with the provider's own, or the comparison would measure the
    // spectrogram and not the running mean.
    AudioMelSpectrogram::Config c;
    c.sampleRate = static_cast<int>(m.sampleRate);
    c.nMels = static_cast<int>(m.nMels);
    c.nFFT = static_cast<int>(m.nFFT());
    c.hopLength = static_cast<int>(m.hopLength);
    c.winLength = static_cast<int>(m.winLength);
    c.preemph = 0;
    c.padTo = 1;
    c.logFloor = 1e-10f;
    c.logFloorMode = AudioMelSpectrogram::LogFloorMode::clamped;
    c.windowPeriodic = true;
    AudioMelSpectrogram mel(c);
    // Half an FFT of zeros in front centres the first frame on sample 0. The prePadded mode goes
    // with this padding, and the frame count passed is the one the windows yielded.
    std::vector<float> padded(static_cast<std::size_t>(m.nFFT() / 2), 0.0f);
    padded.insert(padded.end(), audio.begin(), audio.end());
    const auto raw = mel.computeFlatTransposed(padded, 0, AudioMelSpectrogram::PaddingMode::prePadded, frames);

    vd::test::TempDir dir;
    vd::test::writeNpy(dir / "frames.npy", std::span<const float>(raw.mel).first(stream.size()), {frames, bands});
    vd::test::runPython(vd::test::sourceRoot() / "tests/speech/Diarizer/LS-EEND/reference/cmn.py",
                        {(dir / "frames.npy").string(), (dir / "out.npy").string()});
    const auto reference = vd::test::readNpy(dir / "out.npy").floats();
    EXPECT_LE(vd::test::maxAbsDifference(stream, reference), 1e-4);
}

TEST(LSEENDFeatureProviderTest, SnapshotsAndResetReturnToEarlierMoments) {
    const auto m = toneMetadata(2, 3);
    const auto audio = testAudio(8000);
    LSEENDFeatureProvider provider(m);
    // That is 80 × 37 + 128 = 3,088 samples, or 0.386 s at 8 kHz.
    EXPECT_EQ(provider.flushSampleCount(), 80 * (7 + 3 * 10) + 128);
    EXPECT_EQ(provider.emitNextChunk(), nullptr);

    provider.enqueueAudio(std::span<const float>(audio).first(4000), std::nullopt, true);
    const std::int64_t ready = provider.readyChunks();
    EXPECT_GT(ready, 0);
    provider.enqueueAudio(std::span<const float>(audio).subspan(4000), std::nullopt, false);
    // Audio not yet analysed does not count.
    EXPECT_EQ(provider.readyChunks(), ready);

    // Two snapshots of the same moment, because each rollback below consumes one by move. They are
    // taken while the second half of the audio is enqueued but not analysed.
    auto snapshot = provider.takeSnapshot();
    auto again = provider.takeSnapshot();
    const auto expected = emitAll(provider);
    ASSERT_FALSE(expected.empty());
    // What a prediction would do to the live state.
    LSEENDInput* input = nullptr;
    // emitAll has emptied the provider, so more audio is needed to get an input whose state can be
    // altered.
    provider.enqueueAudio(audio, std::nullopt, true);
    ASSERT_TRUE(input = provider.emitNextChunk());
    // Copying the state still shares its arrays: the fill through live is read back through input
    // after the first rollback.
    LSEENDState live = input->state();
    vd::ml::fill(live.encRetScale, 7.0);

    // Keeping the state: the queues and the mean go back, the state not.
    provider.rollback(std::move(snapshot), true);
    EXPECT_EQ(emitAll(provider), expected);
    EXPECT_EQ(vd::ml::toFloats(input->state().encRetScale), (std::vector<float>{7, 7}));
    provider.rollback(std::move(again), false);
    // The zeros return although the live arrays were overwritten after the snapshot, so a snapshot
    // must hold state values of its own.
    EXPECT_EQ(vd::ml::toFloats(input->state().encRetScale), (std::vector<float>{0, 0}));
    EXPECT_EQ(emitAll(provider), expected);

    provider.reset();
    provider.enqueueAudio(audio, std::nullopt, true);
    const auto fresh = emitAll(provider);
    ASSERT_FALSE(fresh.empty());
    EXPECT_EQ(fresh.front(), expected.front());
    // A delay of 3 over chunks of 2 masks the whole first window, and the third masked frame falls
    // in the second.
    EXPECT_EQ(fresh.front().mask, (std::vector<float>{0, 0}));
    EXPECT_EQ(fresh.front().warmup, 2);
}

TEST(StreamingChunkQueueTest, ChunksOverlapByTheirContext) {
    // Chunks of 3 frames of 2 floats, context 1 left and 2 right.
    StreamingChunkQueue queue(3, 1, 2, 2);
    // (1 + 3 + 2) frames × 2 floats = 12. The 2 unread floats are the zero left context, present
    // before any audio.
    EXPECT_EQ(queue.paddedChunkFloats, 12);
    EXPECT_EQ(queue.unreadFloats(), 2);
    std::vector<float> values(14);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i + 1);
    queue.append(values);
    // 2 + 14 = 16 floats are held. A chunk reads 12 but advances by only 3 × 2 = 6, so a second
    // would need 18.
    EXPECT_EQ(queue.readyChunks(), 1);
    const auto first = queue.popNextChunk();
    ASSERT_TRUE(first);
    EXPECT_EQ(std::vector<float>(first->begin(), first->end()),
              (std::vector<float>{0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_FALSE(queue.popNextChunk());
    queue.append(0.5f, 10);
    const auto rest = queue.popAllChunks();
    ASSERT_TRUE(rest);
    // 10 left + 10 appended = 20 floats, enough for two chunks. They come as one run that holds
    // their shared context once: 2 × 6 + 6 = 18, with 20 - 12 = 8 still unread.
    EXPECT_EQ(rest->size(), 2u * 6 + 6);
    EXPECT_EQ(rest->front(), 5.0f);
    EXPECT_EQ(queue.unreadFloats(), 8);
    queue.reset();
    EXPECT_EQ(queue.unreadFloats(), 2);
    // The zero left context is put back by the reset and counts as content, so a fresh queue is
    // not empty.
    EXPECT_FALSE(queue.isEmpty());
}

}  // namespace
}  // namespace vd::speech::test
