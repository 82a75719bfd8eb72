// The small-pack session over scripted functions: texts in order with
// their utterance, chunk and frame indices, end of speech with its tail,
// the frame estimate and the cache's capacity, the fade-in, the seeded
// noise, text clean-up, cancellation and errors.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "speech/TTS/PocketTTS/Pipeline/PocketTtsFlowDecoder.hpp"
#include "speech/TTS/PocketTTS/PocketTtsError.hpp"
#include "speech/TTS/PocketTTS/Small/PocketTtsSmallSession.hpp"
#include "tests/speech/TTS/PocketTTS/Small/ScriptedModels.hpp"
#include "tests/support/FakeModelHub.hpp"

namespace {

namespace small = vd::test::small;
using vd::ml::DictionaryFeatureProvider;
using vd::speech::PocketTTSError;
using vd::speech::PocketTtsSmallSession;
using vd::speech::SeededRNG;
using Frame = vd::speech::PocketTtsSynthesizer::AudioFrame;
using small::floatArray;
using small::valuesOf;

struct Spoken {
    std::vector<Frame> frames;
    std::optional<std::string> error;  // the payload of the error that ended them
};

Spoken drain(PocketTtsSmallSession& session) {
    Spoken out;
    try {
        while (auto frame = session.next()) out.frames.push_back(std::move(*frame));
    } catch (const PocketTTSError& e) {
        out.error = e.payload();
    }
    return out;
}

class SmallSession : public ::testing::Test {
protected:
    std::unique_ptr<PocketTtsSmallSession> make(std::uint64_t seed = 1, float temperature = 0.5f,
                                                std::function<std::string(std::string_view)> normalizer = {}) {
        PocketTtsSmallSession::Fields fields;
        fields.engine = holder->engine();
        fields.engine->resetToZero();
        fields.dadezSnapshot =
            std::make_shared<const vd::speech::PocketTtsSmallEngine::Fp16Snapshot>(fields.engine->captureSnapshot());
        fields.constants = holder->constants;
        fields.temperature = temperature;
        fields.rng = SeededRNG(seed);
        fields.textNormalizer = std::move(normalizer);
        auto session = std::make_unique<PocketTtsSmallSession>(std::move(fields));
        session->start();
        return session;
    }
    Spoken speak(const std::vector<std::string>& texts) {
        auto session = make();
        for (const auto& text : texts) session->enqueue(text);
        session->finish();
        return drain(*session);
    }
    // End of speech from step STEP of every chunk on.
    void eosFromStep(int step) {
        holder->eosLogit = [this, step](float position) { return position >= chunkStart + step ? 10.0f : -10.0f; };
        holder->prefill->answer = [this](const small::Inputs& in) {
            chunkStart = static_cast<float>(in.at("position").get(0) + in.at("valid_len").get(0));
            return DictionaryFeatureProvider{};
        };
    }

    // A pack of another geometry (the scripts are set again after it).
    void rebuild(const small::Geometry& g) { holder = std::make_unique<small::ScriptedPack>(g); }

    std::unique_ptr<small::ScriptedPack> holder = std::make_unique<small::ScriptedPack>(small::Geometry());
    float chunkStart = 0;
    vd::test::SpeechLogCapture log;
};

TEST_F(SmallSession, SpeaksTextsInOrderWithTheirIndices) {
    eosFromStep(3);
    const auto spoken = speak({"The quick fox jumps over the lazy dog.", " \n\t ", "She paints three wooden chairs."});
    ASSERT_FALSE(spoken.error) << *spoken.error;
    std::vector<std::int64_t> utterances, frameIndices;
    for (const auto& frame : spoken.frames) {
        ASSERT_TRUE(frame.utteranceIndex);
        utterances.push_back(*frame.utteranceIndex);
        frameIndices.push_back(frame.frameIndex);
        EXPECT_EQ(frame.chunkIndex, 0);
        EXPECT_EQ(frame.chunkCount, 1);
        EXPECT_EQ(frame.samples.size(), 240u);
    }
    // End of speech at step 3, a tail of 1 + 2: frames 0 to 5 of each text;
    // the blank text is no utterance.
    EXPECT_EQ(utterances, (std::vector<std::int64_t>{0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(frameIndices, (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5}));
    // Seven steps per text: the frame at step 6 is made and dropped.
    EXPECT_EQ(holder->generate->calls().size(), 14u);
    EXPECT_EQ(log.count("Small chunk 0 EOS at step 3"), 2u);
    EXPECT_EQ(log.withPrefix("Small session enqueued").size(), 2u);
}

TEST_F(SmallSession, KeepsTheTailAfterEndOfSpeech) {
    eosFromStep(20);
    const auto spoken = speak({"The quick fox jumps over the lazy dog."});
    ASSERT_FALSE(spoken.error);
    EXPECT_EQ(spoken.frames.size(), 23u);  // steps 0 to 22
    EXPECT_EQ(holder->generate->calls().size(), 24u);

    // Below the pack's minimum an end-of-speech logit counts for nothing.
    auto arch = holder->constants->arch;
    holder->constants->arch.minFramesBeforeEos = 5;
    eosFromStep(0);
    EXPECT_EQ(speak({"The quick fox jumps over the lazy dog."}).frames.size(), 8u);  // EOS at 5, + 3
    // A short text keeps 3 frames of its own; a tail of 0 or less drops the
    // end-of-speech frame itself.
    holder->constants->arch = arch;
    EXPECT_EQ(speak({"Quick fox."}).frames.size(), 2u + 5u);
    holder->constants->arch.eosTailExtra = -1;
    EXPECT_EQ(speak({"The quick fox jumps over the lazy dog."}).frames.size(), 2u);
    // A huge tail never overflows: the estimate ends the chunk.
    holder->constants->arch.eosTailExtra = INT64_MAX;
    EXPECT_EQ(speak({"Quick fox."}).frames.size(), 50u);
}

TEST_F(SmallSession, StopsAtTheCacheOrTheEstimate) {
    small::Geometry g;
    g.kvCacheLen = 512;
    rebuild(g);
    // The prefill ends at 500: a budget of 12 frames for an estimate of 37.
    holder->prefill->answer = [](const small::Inputs&) {
        return DictionaryFeatureProvider{{"new_position", floatArray({1}, {500})}};
    };
    holder->eosLogit = [](float position) { return position >= 508 ? 10.0f : -10.0f; };
    holder->constants->arch.eosTailExtra = 0;  // a tail of 3 for a short text
    auto spoken = speak({"Dog."});
    EXPECT_FALSE(spoken.error);
    EXPECT_EQ(spoken.frames.size(), 11u);      // EOS at step 8, + 3 within the 12
    holder->constants->arch.eosTailExtra = 2;  // + 5 is past them
    EXPECT_TRUE(speak({"Dog."}).error);
    EXPECT_EQ(
        log.count("Small chunk 0: '        Dog.' (" +
                  std::to_string(holder->constants->tokenizer.encode("        Dog.").size()) + " tokens, KV at 500)"),
        2u);

    holder->eosLogit = {};
    spoken = speak({"Dog.", "Cat."});
    EXPECT_EQ(spoken.frames.size(), 12u);
    EXPECT_EQ(spoken.error,
              "PocketTTS generation exhausted the KV cache before completing the text: conditioning ended "
              "at position 500, capacity 512");
    // The later text is not spoken.
    for (const auto& frame : spoken.frames) EXPECT_EQ(frame.utteranceIndex, 0);

    // A prefill that fills the cache leaves no frame at all.
    holder->prefill->answer = [](const small::Inputs&) {
        return DictionaryFeatureProvider{{"new_position", floatArray({1}, {512})}};
    };
    spoken = speak({"Dog."});
    EXPECT_TRUE(spoken.frames.empty());
    EXPECT_TRUE(spoken.error && spoken.error->starts_with("PocketTTS generation exhausted the KV cache"));

    // The estimate below the budget: its frames, and only a warning.
    holder->prefill->answer = {};
    spoken = speak({"Dog."});
    EXPECT_FALSE(spoken.error);
    EXPECT_EQ(spoken.frames.size(), 37u);
    EXPECT_EQ(log.count("Small chunk 0 reached the frame limit (37) without EOS"), 1u);
}

TEST_F(SmallSession, FadesInTheFirstFrameOfEveryChunkOnly) {
    eosFromStep(2);
    std::string text;
    for (int i = 0; i < 12; ++i) text += "The quick fox jumps over the lazy dog. ";
    const auto spoken = speak({text});
    ASSERT_FALSE(spoken.error);
    const auto ramp = holder->constants->arch.fadeInRamp();
    ASSERT_EQ(ramp.size(), 120u);
    std::int64_t chunks = 0;
    for (const auto& frame : spoken.frames) {
        chunks = frame.chunkCount;
        if (frame.frameIndex == 0) {
            for (std::size_t i = 2; i < ramp.size(); ++i) EXPECT_FLOAT_EQ(frame.samples[i], 0.25f * ramp[i]);
            EXPECT_EQ(frame.samples[120], 0.25f);
        } else {
            EXPECT_EQ(frame.samples[2], 0.25f);
        }
    }
    EXPECT_GT(chunks, 1);
    // One utterance: the codec's phase runs on across its chunks.
    const auto calls = holder->generate->calls();
    for (std::size_t k = 0; k < calls.size(); ++k) {
        const auto phase = valuesOf(calls[k].at("phase"));
        const auto at = std::find(phase.begin(), phase.end(), 1.0f) - phase.begin();
        EXPECT_EQ(at, holder->constants->state.mimiPhase(static_cast<std::int64_t>(k))) << k;
    }
    // Every chunk starts again from the voice, at its position.
    std::int64_t restarts = 0;
    for (const auto& call : holder->prefill->calls()) restarts += call.at("position").get(0) == 0;
    EXPECT_EQ(restarts, chunks);
}

TEST_F(SmallSession, DrawsTheSameNoiseForTheSameSeed) {
    eosFromStep(4);
    const auto noises = [&](std::uint64_t seed) {
        auto session = make(seed);
        session->enqueue("The quick fox jumps over the lazy dog.");
        session->finish();
        drain(*session);
        std::vector<std::vector<float>> out;
        for (const auto& call : holder->generate->calls()) out.push_back(valuesOf(call.at("latent_init")));
        return out;
    };
    const auto first = noises(42);
    const auto again = noises(42);
    ASSERT_EQ(again.size(), 2 * first.size());
    EXPECT_EQ(std::vector(again.begin() + static_cast<std::ptrdiff_t>(first.size()), again.end()), first);
    // The published draws: SplitMix64 seeding, bounded 2^24 + 1 draws,
    // Box–Muller in single precision, times √temperature.
    SeededRNG rng(42);
    std::vector<float> expected(8);
    vd::speech::PocketTtsSynthesizer::flowNoise(0.5f, rng, expected);
    EXPECT_EQ(first[0], expected);
    EXPECT_NE(noises(43)[first.size() * 2], first[0]);
}

TEST_F(SmallSession, CleansTextsOrHandsThemToTheNormaliser) {
    eosFromStep(0);
    speak({"It\u2019s late \u2014 go \u2013 now \u2018ok\u2019\n"});
    EXPECT_EQ(log.count("Small session enqueued 'It's late , go , now 'ok'', 1 chunk(s)"), 1u);
    auto session = make(1, 0.5f, [](std::string_view text) { return "  Read: " + std::string(text) + " \n"; });
    session->enqueue("It\u2019s late");
    session->finish();
    drain(*session);
    EXPECT_EQ(log.count("Small session enqueued 'Read: It\u2019s late', 1 chunk(s)"), 1u);
}

TEST_F(SmallSession, RefusesABadTemperatureBeforeAnyDraw) {
    for (const float temperature : {-0.5f, std::nanf("")}) {
        auto session = make(1, temperature);
        session->enqueue("Dog.");
        session->finish();
        const auto spoken = drain(*session);
        EXPECT_TRUE(spoken.frames.empty());
        ASSERT_TRUE(spoken.error);
        EXPECT_TRUE(spoken.error->starts_with("PocketTTS temperature must be a number of 0 or more")) << *spoken.error;
    }
    EXPECT_TRUE(holder->generate->calls().empty());
}

TEST_F(SmallSession, StopsWhenItsConsumerGoesOrItIsCancelled) {
    // Never ends by itself: no end of speech, a long text.
    std::string text;
    for (int i = 0; i < 20; ++i) text += "The quick fox jumps over the lazy dog. ";
    // What the whole text makes when nobody stops it.
    auto whole = make();
    whole->enqueue(text);
    whole->finish();
    const auto before = holder->generate->calls().size();
    drain(*whole);
    const auto wholeCalls = holder->generate->calls().size() - before;

    const auto start = holder->generate->calls().size();
    auto session = make();
    session->enqueue(text);
    ASSERT_TRUE(session->next());
    session->closeFrames();
    session->cancel();
    session->cancel();
    const auto calls = holder->generate->calls().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(holder->generate->calls().size(), calls);
    // Frames pile up unbounded while the consumer is away, so how far it got
    // depends on the machine; it must not have gone on to the end.
    EXPECT_LT(calls - start, wholeCalls);
    session->enqueue("Dropped.");
    EXPECT_EQ(holder->generate->calls().size(), calls);

    // Cancelled while producing: the frames end without an error.
    auto other = make();
    other->enqueue(text);
    ASSERT_TRUE(other->next());
    other->cancel();
    const auto rest = drain(*other);
    EXPECT_FALSE(rest.error);
    // A session dropped mid-text waits for its task and goes.
    auto dropped = make();
    dropped->enqueue(text);
    dropped.reset();
}

}  // namespace
