// Whole texts through a store loaded from a pack of random-weight models of
// the real architecture (six layers, the echo Mimi decoder): the stream's
// chunk and frame numbering and carried decoder state, the same frames as a
// session, seeds, the joined result with its WAV image, de-essing against
// scipy's lfilter over the filters' coefficients, the errors and the
// cancellation of a whole-text synthesis.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <thread>

#include "platform/exec/CancelToken.hpp"
#include "speech/Shared/AudioWAV.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsSynthesis.hpp"
#include "speech/TTS/PocketTTS/PocketTtsError.hpp"
#include "tests/speech/TTS/PocketTTS/Pipeline/PocketTtsTestSupport.hpp"
#include "tests/speech/TTS/PocketTTS/Pipeline/TinyFlowLm.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"

namespace {

namespace fs = std::filesystem;
namespace S = vd::speech::PocketTtsSynthesizer;
using vd::speech::PocketTTSError;
using vd::speech::PocketTtsLanguage;
using vd::speech::PocketTtsModelPlacement;
using vd::speech::PocketTtsModelStore;
using Frame = S::AudioFrame;

// Two short sentences. With a limit of 4 in the streaming calls they split into at least two
// chunks, which the numbering checks need.
constexpr const char* kText = "Ab ab. Ab.";

// Reads until next() returns an empty optional. This uses the stream up, so a test that needs the
// frames twice keeps the vector.
std::vector<Frame> drain(vd::speech::PocketTtsFrameStream& stream) {
    std::vector<Frame> frames;
    while (auto frame = stream.next()) frames.push_back(std::move(*frame));
    return frames;
}

std::vector<float> joined(const std::vector<Frame>& frames) {
    std::vector<float> out;
    for (const auto& f : frames) out.insert(out.end(), f.samples.begin(), f.samples.end());
    return out;
}

class PocketSynthesis : public ::testing::Test {
protected:
    // Writing the pack and loading models is slow, so it is done once for the suite. The home
    // directory must come first because the pack's path lies inside it.
    static void SetUpTestSuite() {
        home_ = new vd::test::TempHome();
        pack_ = home_->path() / "Models" / "pocket-tts" / "v2.1" / "english_2026-10";
        vd::test::pocket::writeTinyPack(pack_);
    }
    static void TearDownTestSuite() {
        delete home_;
        home_ = nullptr;
    }

    // One loaded store per placement for the whole suite.
    static PocketTtsModelStore* store(PocketTtsModelPlacement placement = PocketTtsModelPlacement::gpu) {
        static std::map<PocketTtsModelPlacement, std::unique_ptr<PocketTtsModelStore>> stores;
        // A placement seen for the first time gets a null pointer here, which the check below
        // fills. Later tests with the same placement share the loaded store, so they must not
        // change it.
        auto& s = stores[placement];
        if (!s) {
            PocketTtsModelStore::Sources sources;
            // Stands in for the step that provides the models: it ignores its arguments and
            // returns the pack on disk, so nothing is fetched.
            sources.ensureModels = [](auto, const auto&, auto, auto, const auto&) { return pack_; };
            s = std::make_unique<PocketTtsModelStore>(PocketTtsLanguage::english, home_->path(),
                                                      vd::speech::PocketTtsPrecision::fp16, placement,
                                                      vd::speech::PocketTtsComputeUnits{}, sources);
            s->loadIfNeeded();
        }
        return s.get();
    }

    // Built anew for each call. The tests that compare two runs sample by sample depend on getting
    // the same prompt every time.
    static vd::speech::PocketTtsDadezData voice() {
        vd::speech::PocketTtsDadezData v;
        v.promptLength = 3;
        // One row of 1024 values for each of the three prompt positions; the array's length has to
        // agree with promptLength.
        v.audioPrompt = vd::test::pocket::gaussian(3 * 1024, 4);
        return v;
    }

    static inline vd::test::TempHome* home_ = nullptr;
    static inline fs::path pack_;
};

TEST_F(PocketSynthesis, StreamsChunksInOrderAsASessionWouldSpeakThem) {
    auto s = store();
    const S::Context context{s};
    // After the voice come the temperature, left to its default, the seed 7 and the chunk limit 4.
    // The session below must get the same three, or its frames could not match.
    auto stream = S::synthesizeStreaming(context, kText, voice(), std::nullopt, 7, 4, PocketTtsLanguage::english);
    const auto frames = drain(stream);
    ASSERT_FALSE(frames.empty());
    // The total is known from the first frame on, and every later frame must repeat it.
    const auto chunkCount = frames.front().chunkCount;
    EXPECT_GE(chunkCount, 2);
    std::int64_t chunk = 0, index = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto& f = frames[i];
        // A new chunk may only be the next one, and its frame numbers start again at 0. A skipped
        // or repeated chunk fails the check inside.
        if (f.chunkIndex != chunk) {
            EXPECT_EQ(f.chunkIndex, chunk + 1);
            chunk = f.chunkIndex;
            index = 0;
        }
        EXPECT_EQ(f.frameIndex, index++);
        EXPECT_EQ(f.chunkCount, chunkCount);
        // Unset for this placement, where the frames do not come from a session; the last test
        // shows the other case.
        EXPECT_FALSE(f.utteranceIndex);
        ASSERT_EQ(f.samples.size(), 1920u);
        // The decoder's state carries from frame to frame and chunk to chunk.
        EXPECT_EQ(f.samples[32], static_cast<float>(i));
    }
    // Together with the steps of one, ending on the last index proves that every announced chunk
    // was spoken.
    EXPECT_EQ(chunk, chunkCount - 1);

    // Each chunk conditioned afresh on the voice speaks as a session that
    // conditioned the voice once.
    auto session = S::makeSession(context, voice(), std::nullopt, 7, PocketTtsLanguage::english, 4);
    session->enqueue(kText);
    // Tells the session that no more text will come, so the loop on next() can reach its end.
    session->finish();
    std::vector<Frame> spoken;
    while (auto f = session->next()) spoken.push_back(std::move(*f));
    // An assertion and not an expectation, because the loop below indexes both vectors with one
    // counter.
    ASSERT_EQ(spoken.size(), frames.size());
    double worst = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(spoken[i].chunkIndex, frames[i].chunkIndex);
        // Only the first 32 samples are compared, as the decoder echoes the latent there. The
        // largest difference over all frames is kept so that a single bound covers the text.
        worst = std::max(worst, vd::test::maxAbsDifference(std::span(frames[i].samples).first(32),
                                                           std::span(spoken[i].samples).first(32)));
    }
    EXPECT_LE(worst, 1e-4);
}

TEST_F(PocketSynthesis, ASeedRepeatsTheSamplesAndNoSeedDrawsAnew) {
    auto s = store();
    const S::Context context{s};
    const auto run = [&](std::optional<std::uint64_t> seed) {
        return S::synthesize(context, "Ab ab.", voice(), 0.7f, seed, false, 50, PocketTtsLanguage::english).samples;
    };
    // The second run has to match bit for bit, although both use the same store: nothing of the
    // first run may stay behind in it.
    EXPECT_EQ(run(11), run(11));
    EXPECT_NE(run(std::nullopt), run(std::nullopt));
}

TEST_F(PocketSynthesis, AWholeTextIsItsStreamJoinedWithItsWavImage) {
    auto s = store();
    const S::Context context{s};
    auto stream = S::synthesizeStreaming(context, kText, voice(), std::nullopt, 5, 4, PocketTtsLanguage::english);
    const auto frames = drain(stream);
    // The false is the de-essing switch. It must be off here, because the stream's frames are
    // unfiltered and the samples are compared for equality.
    const auto result = S::synthesize(context, kText, voice(), std::nullopt, 5, false, 4, PocketTtsLanguage::english);
    EXPECT_EQ(result.frameCount, static_cast<std::int64_t>(frames.size()));
    EXPECT_EQ(result.samples.size(), frames.size() * 1920);
    EXPECT_EQ(result.samples, joined(frames));
    // The WAV image is made from the very samples that are returned, at 24000 Hz, so the two parts
    // of the result cannot disagree.
    EXPECT_EQ(result.audio, vd::speech::AudioWAV::data(result.samples, 24000, true));
    EXPECT_FALSE(result.eosStep);
}

TEST_F(PocketSynthesis, DeEssingIsTheRumbleFilterThenTheShelfAsScipyRunsThem) {
    if (!vd::test::pythonHas({"numpy", "scipy"})) GTEST_SKIP() << "python3-numpy and python3-scipy are needed";
    auto s = store();
    const S::Context context{s};
    const auto plain = S::synthesize(context, "Ab.", voice(), std::nullopt, 3, false, 50, PocketTtsLanguage::english);
    // The same request with only the de-essing switch turned on. The shared seed makes the
    // unfiltered audio identical, so the filters are the only difference.
    const auto deEssed = S::synthesize(context, "Ab.", voice(), std::nullopt, 3, true, 50, PocketTtsLanguage::english);
    ASSERT_EQ(deEssed.samples.size(), plain.samples.size());
    const auto dir = home_->path();
    // The unfiltered samples are handed to Python through a file, so both sides filter exactly the
    // same input.
    vd::test::writeNpy(dir / "plain.npy", std::span<const float>(plain.samples),
                       {static_cast<std::int64_t>(plain.samples.size())});
    // A one-pole high-pass at 80 Hz from the second sample on (the first
    // kept), then the cookbook high shelf at 6 kHz, -3 dB, over every sample.
    vd::test::runPythonSource(R"(
import sys, numpy as np
from scipy.signal import lfilter
d = sys.argv[1]
x = np.load(d + "/plain.npy").astype(np.float64)
two_pi, rate = 6.2831855, 24000.0
rc, dt = 1.0 / (two_pi * 80.0), 1.0 / rate
a = rc / (rc + dt)
y = x.copy()
y[1:] = lfilter([a], [1.0, -a], np.diff(x))
A = 10.0 ** (-3.0 / 40.0)
w0 = two_pi * 6000.0 / rate
alpha = np.sin(w0) / 1.414
s, c = 2.0 * np.sqrt(A) * alpha, np.cos(w0)
b = [A * ((A + 1) + (A - 1) * c + s), -2 * A * ((A - 1) + (A + 1) * c), A * ((A + 1) + (A - 1) * c - s)]
den = [(A + 1) - (A - 1) * c + s, 2 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - s]
np.save(d + "/deessed.npy", lfilter(b, den, y))
)",
                              {dir.string()});
    // The high-pass keeps sample 0 but starts its recursion from zero at sample 1, with a factor
    // of about 0.9795. An input of 1, 1, 1 therefore gives 1, 0, 0 before the shelf, and not a
    // slow decay from 1.
    const auto reference = vd::test::readNpy(dir / "deessed.npy").floats();
    float peak = 0;
    for (float v : reference) peak = std::max(peak, std::fabs(v));
    // The bound grows with the loudest reference sample because rounding errors grow with the
    // signal: a peak of 32 allows 3.2e-4. It never drops below 1e-5.
    EXPECT_LE(vd::test::maxAbsDifference(deEssed.samples, reference), 1e-5 * std::max(1.0f, peak));
    // Guards against a switch that is ignored on both paths or filters that leave the signal as it
    // was.
    EXPECT_NE(deEssed.samples, plain.samples);
}

TEST_F(PocketSynthesis, RefusesBadRequestsBeforeOrWhileGenerating) {
    auto s = store();
    const S::Context context{s};
    const auto english = PocketTtsLanguage::english;
    using vd::test::pocket::processingMessage;
    // Thrown by the call itself: no stream is handed out.
    EXPECT_FALSE(
        processingMessage([&] { S::synthesizeStreaming(context, kText, voice(), 0.7f, 1, 0, english); }).empty());
    // An empty context has no store. The call must say so at once and not leave it to the first
    // next().
    EXPECT_EQ(processingMessage([&] { S::synthesizeStreaming(S::Context{}, kText, voice(), 0.7f, 1, 50, english); }),
              "PocketTtsSynthesizer requires a model store context.");
    // The overload that takes a voice by name checks the context first, since looking up the voice
    // would need the store.
    EXPECT_EQ(processingMessage([&] { S::synthesize(S::Context{}, kText, "alba", 0.7f, 1, false, 50, english); }),
              "PocketTtsSynthesizer requires a model store context.");
    // A temperature the noise cannot take fails the synthesis, no audio.
    for (float bad : {-0.1f, NAN})
        EXPECT_FALSE(
            processingMessage([&] { S::synthesize(context, kText, voice(), bad, 1, false, 50, english); }).empty());
}

TEST_F(PocketSynthesis, ACancelledWholeTextReportsTheCancellation) {
    auto s = store();
    const S::Context context{s};
    vd::exec::CancelToken before;
    // The token is cancelled before the call, so the synthesis has to notice it without any other
    // thread being involved.
    before.cancel();
    EXPECT_THROW(S::synthesize(context, kText, voice(), 0.7f, 1, false, 50, PocketTtsLanguage::english, before),
                 vd::exec::CancelledError);

    // Cancelled while frames come: never a shorter result passed off as whole.
    std::string longText;
    // Sixty sentences with a chunk limit of 4 give enough work to be still running when the
    // cancellation arrives after 100 ms.
    for (int i = 0; i < 60; ++i) longText += "Ab ab ab ab ab ab. ";
    vd::exec::CancelToken during;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        during.cancel();
    });
    EXPECT_THROW(S::synthesize(context, longText, voice(), 0.7f, 1, false, 4, PocketTtsLanguage::english, during),
                 vd::exec::CancelledError);
    // Needed on every path: destroying a thread that is still joinable ends the program, and the
    // thread uses the local token. The check above is an expectation, so a failure there still
    // gets here.
    canceller.join();
}

TEST_F(PocketSynthesis, TheStatePlacementStreamsFromAStatefulSession) {
    // Asking for this placement loads a second store from the same pack, next to the one the other
    // tests share.
    auto s = store(PocketTtsModelPlacement::aneState);
    const S::Context context{s};
    auto stream = S::synthesizeStreaming(context, "Ab ab.", voice(), std::nullopt, 2, 50, PocketTtsLanguage::english);
    const auto frames = drain(stream);
    ASSERT_FALSE(frames.empty());
    // Every frame carries the index 0, since the whole text is the first and only utterance of the
    // session behind the stream.
    for (const auto& f : frames) EXPECT_EQ(f.utteranceIndex, 0);
}

}  // namespace
