// The streaming session on scripted models that place end of speech,
// failures and cache exhaustion where a case needs them: frame counts after
// end of speech, indices across texts and chunks, ordering, cancellation,
// errors, and the noise carried from text to text.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "speech/TTS/PocketTTS/Pipeline/PocketTtsSessionFields.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "speech/TTS/PocketTTS/PocketTtsError.hpp"
#include "tests/speech/TTS/PocketTTS/Assets/PackFiles.hpp"

namespace {

using vd::ml::DataType;
using vd::ml::DictionaryFeatureProvider;
using vd::ml::MultiArray;
using vd::speech::PocketTTSError;
using vd::speech::PocketTtsLayerKeys;
using vd::speech::PocketTtsSession;
using Frame = vd::speech::PocketTtsSynthesizer::AudioFrame;

// A float32 array of shape {1}, the form in which the scripted models return positions and logits.
MultiArray scalar(float value) {
    MultiArray a({1}, DataType::float32);
    a.dataAs<float>()[0] = value;
    return a;
}

// Reads the first value without checks: the feature must be present and hold float32 values.
float firstOf(const vd::ml::FeatureProvider& in, const std::string& name) {
    return in.featureValue(name)->multiArrayValue()->dataAs<float>()[0];
}

// A model answering from a function; thread-safe call counting.
class FnModel : public vd::ml::Model {
public:
    // Must be set before the first prediction, as calling an empty function throws. The call
    // number counts from 0 for each model.
    std::function<DictionaryFeatureProvider(const vd::ml::FeatureProvider&, int call)> answer;
    std::atomic<int> calls{0};
    const vd::ml::ModelDescription& description() const override { return desc_; }
    const vd::ml::ModelConfiguration& configuration() const override { return config_; }
    DictionaryFeatureProvider predict(const vd::ml::FeatureProvider& in, const vd::ml::PredictionOptions&) override {
        // The increment hands over the old value, so the first prediction sees call 0.
        return answer(in, calls++);
    }

private:
    vd::ml::ModelDescription desc_;
    vd::ml::ModelConfiguration config_;
};

// Four scripted models and the session fields that connect them. The conditioning and flow answers
// capture this rig's address, so it must stay where it is and outlive its session; the tests
// declare it first for that.
struct SessionRig {
    std::shared_ptr<FnModel> cond = std::make_shared<FnModel>();
    std::shared_ptr<FnModel> flow = std::make_shared<FnModel>();
    std::shared_ptr<FnModel> decoder = std::make_shared<FnModel>();
    std::shared_ptr<FnModel> mimi = std::make_shared<FnModel>();
    // Far below the end-of-speech threshold, so by default speech never ends by itself.
    std::function<float(int step)> logit = [](int) { return -10.0f; };
    // Counts on through all chunks and texts of a session, so the step given to logit does not
    // start over with a new text.
    std::atomic<int> flowSteps{0};
    std::string endsAt;  // with endPosition: the voice sits where this text's conditioning ends there
    std::int64_t endPosition = 0;

    SessionRig() {
        // Passes the cache through unchanged and moves the position by one, which is all the
        // session needs to see to track how full the cache is.
        cond->answer = [this](const vd::ml::FeatureProvider& in, int) {
            return DictionaryFeatureProvider{{"c0", *in.featureValue("cache0")},
                                             {"p0", scalar(firstOf(in, "position0") + 1)}};
        };
        // Steps the position like the conditioning model and takes the logit from the script. What
        // "t" holds does not matter, since the decoder answers from the noise alone.
        flow->answer = [this](const vd::ml::FeatureProvider& in, int) {
            const int step = flowSteps++;
            return DictionaryFeatureProvider{{"c0", *in.featureValue("cache0")},
                                             {"p0", scalar(firstOf(in, "position0") + 1)},
                                             {"t", MultiArray({1, 1, 1024}, DataType::float32)},
                                             {"e", scalar(logit(step))}};
        };
        // The latent is the noise, so frames show the seeded draws.
        decoder->answer = [](const vd::ml::FeatureProvider& in, int) {
            return DictionaryFeatureProvider{{"latent_final", *in.featureValue("latent_init")}};
        };
        // Sample 0 repeats the latent's first value. As the decoder returns its noise, that is a
        // seeded draw, which the noise test reads back from the frames.
        mimi->answer = [](const vd::ml::FeatureProvider& in, int call) {
            MultiArray audio({1, 1, 1920}, DataType::float32);
            audio.dataAs<float>()[0] = firstOf(in, "latent");
            audio.dataAs<float>()[1] = static_cast<float>(call);
            return DictionaryFeatureProvider{{"audio", audio}};
        };
    }

    // Builds new fields on every call, with one cache layer and the names the scripted answers
    // use. A test may change them before start() moves them into the session.
    PocketTtsSession::Fields fields(std::uint64_t seed = 1) {
        PocketTtsSession::Fields f;
        PocketTtsLayerKeys keys;
        keys.cacheKeys = {"c0"};
        keys.positionKeys = {"p0"};
        // Copied before the next two names are set, so the conditioning keys hold only the cache
        // and position, the two outputs that model returns.
        f.condLayerKeys = keys;
        keys.transformerOut = "t";
        keys.eosLogit = "e";
        f.flowlmLayerKeys = keys;
        f.condModel = cond;
        f.stepModel = flow;
        f.flowModel = decoder;
        f.mimiModel = mimi;
        f.mimiKeys.audioOutput = "audio";
        f.dadezKVSnapshot = vd::speech::PocketTtsSynthesizer::emptyKVCacheState(1, false);
        // A zero start embedding of 32 values, five text rows of 1024 and no start token.
        auto constants = std::make_shared<vd::speech::PocketTtsConstantsBundle>(vd::speech::PocketTtsConstantsBundle{
            std::vector<float>(32, 0.0f), std::vector<float>(5 * 1024, 0.5f),
            vd::speech::SentencePieceTokenizer(vd::test::tinyTokenizerModel()), std::nullopt});
        f.constants = constants;
        f.bosEmb = vd::speech::PocketTtsSynthesizer::createBosEmbedding(constants->bosEmbedding);
        f.temperature = 0.7f;
        f.rng = vd::speech::SeededRNG(seed);
        // Moves the voice's position so that the given text's conditioning ends at endPosition.
        // Each token takes one position, so a text of 6 tokens and an end of 512 would put the
        // voice at 506. The text is normalized first, because the count must match what the
        // session encodes.
        if (!endsAt.empty()) {
            const auto prepared = vd::speech::PocketTtsSynthesizer::normalizeText(endsAt, false, f.language);
            const auto tokens = static_cast<float>(constants->tokenizer.encode(prepared.text).size());
            f.dadezKVSnapshot->positions[0].dataAs<float>()[0] = static_cast<float>(endPosition) - tokens;
        }
        return f;
    }

    // Returns a session that is already running; texts may be enqueued at once.
    std::unique_ptr<PocketTtsSession> start(PocketTtsSession::Fields f) {
        auto session = PocketTtsSession::create(std::move(f));
        session->start();
        return session;
    }
};

// Collects frames until next() returns nothing, so the session must be finished, cancelled or
// bound to fail, or this waits on. An error from next() passes through and the frames gathered so
// far are lost.
std::vector<Frame> drain(PocketTtsSession& session) {
    std::vector<Frame> frames;
    while (auto frame = session.next()) frames.push_back(std::move(*frame));
    return frames;
}

TEST(PocketTtsSession, KeepsFramesAfterEndOfSpeechByTheTextsStart) {
    // End of speech at step 10 keeps that step's frame, two more and the text's own extra ones: 11
    // + 2 + 1 = 13 for five words, 11 + 2 + 3 = 15 for the short text.
    struct Case {
        const char* text;
        std::size_t frames;  // end of speech at step 10
    };
    // Five words keep one frame after end of speech, a short sentence start three.
    for (const Case& c : {Case{"Ab ab ab ab ab.", 13}, Case{"Ab ab.", 15}}) {
        // A new rig for each case, so that step 10 is counted from the start of its own text.
        SessionRig rig;
        // Exactly -4 is no end of speech; just above it is.
        rig.logit = [](int step) { return step == 10 ? -3.999f : -4.0f; };
        auto session = rig.start(rig.fields());
        session->enqueue(c.text);
        session->finish();
        const auto frames = drain(*session);
        ASSERT_EQ(frames.size(), c.frames) << c.text;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].frameIndex, static_cast<std::int64_t>(i));
            EXPECT_EQ(frames[i].samples.size(), 1920u);
            EXPECT_EQ(frames[i].utteranceIndex, 0);
        }
        // The step that ends the chunk is run but not decoded.
        EXPECT_EQ(rig.flowSteps, static_cast<int>(c.frames) + 1);
        // One audio decoding per frame handed out, so the ending step reaches no later model.
        EXPECT_EQ(rig.mimi->calls, static_cast<int>(c.frames));
    }
}

TEST(PocketTtsSession, NumbersTextsAndChunksAndSkipsBlankTexts) {
    SessionRig rig;
    rig.logit = [](int) { return 0.0f; };  // end of speech at once: 2 + frames after it
    auto fields = rig.fields();
    // Small enough to split the text into several chunks, which the chunk indices need.
    fields.maxTokensPerChunk = 4;
    const std::string text = "Ab ab ab ab ab, ab ab ab ab ab.";
    // The expected count comes from the chunker itself with the same limit, so the test checks the
    // session's numbering, not where the text is cut.
    const auto chunks = vd::speech::PocketTtsSynthesizer::chunkTextWithMetadata(text, fields.constants->tokenizer, 4, 4,
                                                                                0, fields.language, 512);
    ASSERT_GE(chunks.size(), 2u);
    auto session = rig.start(std::move(fields));
    session->enqueue(text);
    // Blank text gives no frames and takes no index: the text after it is expected as utterance 1,
    // not 2.
    session->enqueue(" \n\t ");
    session->enqueue(text);
    session->finish();
    // Comes after finish() and must be ignored; a third utterance would break the comparison
    // below.
    session->enqueue("Never spoken.");
    std::vector<std::pair<std::int64_t, std::int64_t>> starts;
    for (const auto& frame : drain(*session)) {
        EXPECT_EQ(frame.chunkCount, static_cast<std::int64_t>(chunks.size()));
        // Frame indices start again at 0 in every chunk, so index 0 marks a chunk's start and
        // gives one entry per chunk.
        if (frame.frameIndex == 0) starts.emplace_back(*frame.utteranceIndex, frame.chunkIndex);
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> expected;
    for (std::int64_t u = 0; u < 2; ++u)
        for (std::int64_t c = 0; c < static_cast<std::int64_t>(chunks.size()); ++c) expected.emplace_back(u, c);
    EXPECT_EQ(starts, expected);

    // With nothing enqueued, finishing ends the frames at once and no model step is run.
    SessionRig idle;
    auto empty = idle.start(idle.fields());
    empty->finish();
    EXPECT_FALSE(empty->next());
    EXPECT_EQ(idle.flowSteps, 0);
}

TEST(PocketTtsSession, TheCacheLimitFailsTheChunkAndTheEstimateEndsItQuietly) {
    SessionRig full;
    full.endsAt = "Ab ab.";
    // Conditioning fills the cache to its last position, so not even the first generation step has
    // room.
    full.endPosition = 512;
    auto session = full.start(full.fields());
    session->enqueue("Ab ab.");
    // The session is not finished here; the error alone has to end the wait for frames.
    try {
        drain(*session);
        ADD_FAILURE() << "no error";
    } catch (const PocketTTSError& e) {
        EXPECT_EQ(e.payload(),
                  "PocketTTS generation exhausted the KV cache before completing the text: conditioning ended at "
                  "position 512, capacity 512");
    }

    // Never an end of speech (a NaN logit is none): the estimate, (1 word +
    // 2) × 12.5, ends it.
    SessionRig quiet;
    quiet.logit = [](int) { return std::nanf(""); };
    auto estimate = quiet.start(quiet.fields());
    estimate->enqueue("Ab.");
    estimate->finish();
    // (1 + 2) × 12.5 is 37.5, cut down to 37 whole frames. Running out of the estimate is a normal
    // end and throws nothing.
    EXPECT_EQ(drain(*estimate).size(), 37u);

    // Room for the end of speech but not for the frames after it.
    SessionRig tight;
    tight.endsAt = "Ab ab ab ab ab.";
    // Leaves 512 - 508 = 4 positions, enough for steps 0 to 3. End of speech at step 2 asks for
    // three more frames, steps 2 to 4 and beyond the limit, so the chunk fails although speech had
    // ended.
    tight.endPosition = 508;
    tight.logit = [](int step) { return step == 2 ? 0.0f : -10.0f; };
    auto cut = tight.start(tight.fields());
    cut->enqueue("Ab ab ab ab ab.");
    EXPECT_THROW(drain(*cut), PocketTTSError);
}

TEST(PocketTtsSession, AFailingChunkEndsTheFramesWithItsError) {
    SessionRig rig;
    rig.logit = [](int) { return 0.0f; };
    const int firstTextSteps = 4;  // end of speech at once, one frame after it: 3 frames and the ending step
    // The first text decodes in calls 0 to 2, so call 3 is the first frame of the second text.
    rig.decoder->answer = [](const vd::ml::FeatureProvider& in, int call) {
        if (call == 3) throw std::runtime_error("decoder broke");
        return DictionaryFeatureProvider{{"latent_final", *in.featureValue("latent_init")}};
    };
    auto session = rig.start(rig.fields());
    session->enqueue("Ab ab ab ab ab.");
    session->enqueue("Ab ab ab ab ab.");
    session->enqueue("Ab ab ab ab ab.");
    // Counted here and not with drain(), which would lose the count when the error is thrown.
    std::size_t frames = 0;
    try {
        while (session->next()) ++frames;
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "decoder broke");
    }
    // The first text's frames still arrive before the error does.
    EXPECT_EQ(frames, 3u);
    // The second text ran one flow step before its decoder threw.
    EXPECT_EQ(rig.flowSteps, firstTextSteps + 1);  // the third text never ran
    // Enqueuing on a failed session must be harmless: it neither throws nor brings the error up
    // again.
    session->enqueue("Too late.");
}

TEST(PocketTtsSession, CancelStopsAfterTheCurrentFrameWithoutError) {
    SessionRig rig;
    std::mutex gate;
    // Taken before the session exists, so the third frame cannot slip through the gate early.
    std::unique_lock hold(gate);
    rig.mimi->answer = [&](const vd::ml::FeatureProvider&, int call) {
        if (call == 2) std::lock_guard wait(gate);  // the third frame waits for the test
        return DictionaryFeatureProvider{{"audio", MultiArray({1, 1, 1920}, DataType::float32)}};
    };
    auto session = rig.start(rig.fields());
    session->enqueue("Ab ab ab ab ab ab ab ab ab ab.");
    ASSERT_TRUE(session->next());
    ASSERT_TRUE(session->next());
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        hold.unlock();
    });
    session->cancel();
    release.join();
    std::size_t rest = 0;
    while (session->next()) ++rest;
    EXPECT_LE(rest, 1u);  // the frame under way when cancelled
    // Read once the frames have ended, so that a text enqueued after the cancel can be seen to add
    // no steps.
    const int steps = rig.flowSteps;
    session->enqueue("Ab.");
    EXPECT_EQ(rig.flowSteps, steps);
}

TEST(PocketTtsSession, TheNoiseCarriesOnAndASeedRepeatsIt) {
    // Returns the first noise value of each frame: the scripted decoder hands the noise on as the
    // latent, and the audio model copies its first value into sample 0.
    const auto firstSamples = [](std::uint64_t seed, int texts) {
        SessionRig rig;
        rig.logit = [](int) { return 0.0f; };
        auto session = rig.start(rig.fields(seed));
        for (int i = 0; i < texts; ++i) session->enqueue("Ab ab ab ab ab.");
        session->finish();
        std::vector<float> values;
        for (const auto& frame : drain(*session)) values.push_back(frame.samples[0]);
        return values;
    };
    const auto once = firstSamples(7, 2);
    // Three frames for each of the two texts, so the halves compared below are one text each.
    ASSERT_EQ(once.size(), 6u);
    // Compared exactly, since the same seed must repeat the same draws and not merely come close.
    EXPECT_EQ(once, firstSamples(7, 2));
    EXPECT_NE(once, firstSamples(8, 2));
    // The same text a second time draws on.
    EXPECT_NE(std::vector<float>(once.begin(), once.begin() + 3), std::vector<float>(once.begin() + 3, once.end()));

    // A temperature that is no number fails before any draw.
    SessionRig rig;
    auto fields = rig.fields();
    fields.temperature = std::nanf("");
    auto session = rig.start(std::move(fields));
    session->enqueue("Ab.");
    EXPECT_THROW(drain(*session), PocketTTSError);
    // The error came before the decoder was given any noise.
    EXPECT_EQ(rig.decoder->calls, 0);
}

}  // namespace
