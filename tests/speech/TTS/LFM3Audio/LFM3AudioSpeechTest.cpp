/*
 * Drives speech synthesis through the real manager with a scripted backbone and small depth and
 * codec models, so that frame counts, feeds, audio and failures can be worked out by hand. The
 * script puts a number in the first value of a hidden state, the depth rule turns it into twelve
 * codes or the end of audio, and the codec turns each frame into 1920 samples that reach the
 * listener on another thread. The backbone records what it is fed, which lets the tests check the
 * order of calls as well as the result. The table files are shared by the tests, while manager,
 * backbone and runtime are made anew for each rig.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/exec/CancelToken.hpp"
#include "platform/exec/Executor.hpp"
#include "platform/ml/DataType.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioConfig.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioError.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioManager.hpp"
#include "speech/AudioLanguageModel.hpp"
#include "speech/TTS/LFM3Audio/LFM3AudioSpeech.hpp"
#include "tests/speech/ASR/LFM3Audio/TinyParts.hpp"
#include "tests/speech/TTS/LFM3Audio/TinySpeech.hpp"
#include "tests/support/FailureText.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/MediaProbe.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::speech {
namespace {

using Json = nlohmann::json;
using Ids = std::vector<std::int32_t>;
namespace fs = std::filesystem;

constexpr float kEndOfAudio = 1000.0f;  // a hidden state whose frame ends the audio

// A backbone driven by a script. A hidden state's first value says which
// frame the depth decoder makes (the end of audio at 1000); tokens are
// answered from TOKENS (then 125014).
class SpeakingBackbone : public LFM3AudioLanguageModel {
public:
    // One recorded call of the backbone. Either ids or row is filled, depending on the kind of
    // rows fed, so an empty row tells a token feed from a frame fed back.
    struct Feed {
        Ids ids;                         // a token feed
        std::vector<LFM3AudioHalf> row;  // an embedding feed
        bool wantsHidden = false;
        std::set<std::int32_t> suppress;
    };

    void reset() override { ++resets; }
    void prepare(std::int64_t) override {}
    // The feed is recorded before the scripted failure can throw, so a failing call still counts
    // in feeds. Hidden states and tokens advance separate counters, which lets a script list the
    // two apart even when audio and text alternate.
    LFM3AudioFeedResult feed(const LFM3AudioRows& rows, const LFM3AudioWant& want) override {
        Feed feed;
        if (const auto* t = std::get_if<LFM3AudioRows::Tokens>(&rows.value)) feed.ids = t->ids;
        if (const auto* e = std::get_if<LFM3AudioRows::Embeddings>(&rows.value)) feed.row = e->values;
        if (const auto* t = std::get_if<LFM3AudioWant::Token>(&want.value)) feed.suppress = t->suppress;
        feed.wantsHidden = std::holds_alternative<LFM3AudioWant::Hidden>(want.value);
        const auto index = feeds.size();
        feeds.push_back(feed);
        if (failAt && index == *failAt) throw LFM3AudioError::processingFailed("scripted backbone failure");
        if (pause.count() > 0 && !feed.row.empty()) std::this_thread::sleep_for(pause);
        LFM3AudioFeedResult result;
        if (feed.wantsHidden) {
            result.hidden.assign(2048, 0);
            // Past the end of the script the last hidden value repeats, so a script should end in
            // the end-of-audio value unless the frame limit stops it first. The list must not be
            // empty when a hidden state is asked for, since back() needs an element.
            const float value = hiddenAt < hidden.size() ? hidden[hiddenAt] : hidden.back();
            ++hiddenAt;
            // Half floats hold whole numbers up to 2048 exactly, so frame numbers up to 500 and
            // the mark 1000 survive the conversion unchanged.
            result.hidden[0] = vd::ml::floatToHalf(value);
        } else {
            result.token = tokenAt < tokens.size() ? tokens[tokenAt] : 125014;
            ++tokenAt;
        }
        return result;
    }

    std::vector<float> hidden;
    Ids tokens;
    std::size_t hiddenAt = 0;
    std::size_t tokenAt = 0;
    std::optional<std::size_t> failAt;
    std::chrono::milliseconds pause{0};  // after each frame fed back, as a slow backbone
    std::vector<Feed> feeds;
    int resets = 0;
};

// A depth decoder of the bundle form over a callback.
class ScriptedDepth : public LFM3AudioDepthModel {
public:
    explicit ScriptedDepth(std::function<LFM3AudioFrameCodes(const std::vector<LFM3AudioHalf>&)> codes)
        : codes_(std::move(codes)) {}
    LFM3AudioFrameCodes frame(const std::vector<LFM3AudioHalf>& hidden, const LFM3AudioDepthFrame&,
                              const std::vector<LFM3AudioHalf>& present) override {
        // The mask is kept before the callback runs, so a frame whose codes are later refused has
        // its mask recorded too.
        presents.push_back(present);
        return codes_(hidden);
    }
    std::vector<std::vector<LFM3AudioHalf>> presents;

private:
    std::function<LFM3AudioFrameCodes(const std::vector<LFM3AudioHalf>&)> codes_;
};

// Codebook i's code for a hidden state of first value V (below 1000).
int scriptedCode(float v, int codebook) { return (static_cast<int>(v) * 13 + codebook * 101) % 2016; }

// The codec, its head and the two tables on disk. The temporary directory is declared first
// because the paths and files below are made inside it.
struct Files {
    vd::test::TempDir dir;
    fs::path codec;
    fs::path tables;
    fs::path codebook;
    LFM3AudioCodecHead head;

    Files() {
        codec = dir / "CodecDecoder-fp16.mlmodelc";
        test::writeTinyCodec(codec);
        head = test::tinyCodecHead(dir / "codec_head.f32.bin");
        tables = dir / "depth_tables.f16.bin";
        test::writeSparseHalfTable(tables, LFM3AudioDepthDecoder::tableBytes, 1024, {});
        // The end-of-audio rows mark column 0; code 7 of codebook 0 column 1.
        codebook = dir / "codebook_embedding.f16.bin";
        // A row's index is codebook * 2017 + code, as each codebook has codes 0 to 2016. Codebook
        // 1's end row is therefore 1 * 2017 + 2016 = 4033. Summing the twelve end rows gives 12 in
        // column 0, the value by which the tests recognise an end-of-audio frame fed back.
        std::map<std::int64_t, std::vector<float>> rows;
        for (int i = 0; i < 12; ++i) rows[i * 2017 + 2016] = {1.0f};
        rows[7] = {0.0f, 1.0f};
        test::writeSparseHalfTable(codebook, LFM3AudioCodebookEmbedding::tableBytes, 2048, rows);
    }
};

const Files& files() {
    // Written on first use and kept until the process ends, so the large tables are made once and
    // the files stay in place for the models that map them.
    static const Files* shared = new Files();
    return *shared;
}

// Fresh models over the shared files. An empty rule selects the scripted codes, and a test that
// needs other logits replaces depthPass in the result.
LFM3AudioSpeechModels speechModels(test::CodeRule rule = {}) {
    const auto& f = files();
    LFM3AudioSpeechModels models;
    // The scripted codes stay within 0 to 2015 because of the remainder, so only a value of 1000
    // or more yields the end code 2016. Value 3 in codebook 2 gives 3 * 13 + 2 * 101 = 241.
    if (!rule) rule = [](float v, int codebook) { return v >= kEndOfAudio ? 2016 : scriptedCode(v, codebook); };
    models.depth =
        LFM3AudioSpeechModels::CoreMLDepth{test::depthIn(), test::depthPass(rule), MappedData::map(f.tables)};
    models.codec = test::openCodec(f.codec);
    models.codebook = MappedData::map(f.codebook);
    models.codecHead = f.head;
    return models;
}

// A manager with its scripted backbone. The backbone pointer does not own anything: the manager
// holds the object, so the pointer is good only while the manager lives.
struct Rig {
    vd::test::TempDir dir;
    SpeakingBackbone* backbone = nullptr;
    std::unique_ptr<LFM3AudioManager> manager;
    std::unique_ptr<LFM3AudioTokenizer> tokenizer;

    // Pass a runtime to look at its history afterwards; without one the rig makes its own. With
    // withSpeech false the speech argument is ignored and the manager gets no speech parts.
    explicit Rig(std::shared_ptr<LFM3AudioSpeechRuntime> speech = nullptr, bool withSpeech = true) {
        Json added = Json::array();
        // The ids that the scripts and expectations use as special tokens are added to the tiny
        // byte tokenizer.
        for (const std::int64_t id : {124900, 125012, 125014, 125031, 125032})
            added.push_back({{"content", "<|s" + std::to_string(id) + "|>"}, {"id", id}, {"special", true}});
        const auto path = test::writeByteTokenizer(dir / "tokenizer.json", added);
        // A second tokenizer from the same file stays with the rig, so a test can encode the
        // expected prompt after the first one has moved into the manager.
        tokenizer = std::make_unique<LFM3AudioTokenizer>(path);
        LFM3AudioManager::Parts parts;
        parts.tokenizer = std::make_unique<LFM3AudioTokenizer>(path);
        auto scripted = std::make_unique<SpeakingBackbone>();
        // Taken before the move below; moving a unique_ptr leaves the object where it is, so the
        // address remains right.
        backbone = scripted.get();
        parts.languageModel = std::move(scripted);
        std::map<int, std::shared_ptr<vd::ml::Model>> encoders;
        for (const int n : {12, 96, 375}) encoders[n] = std::make_shared<test::QuietEncoder>(n);
        parts.encoder = std::make_unique<LFM3AudioCoreMLEncoder>(encoders);
        if (withSpeech) {
            parts.includesSpeech = true;
            parts.speech = speech ? speech : std::make_shared<LFM3AudioSpeechRuntime>(speechModels(), nullptr);
        }
        manager = std::make_unique<LFM3AudioManager>(std::move(parts));
    }
    // N audio frames, then the end of audio, then TOKENS.
    void script(int frames, Ids tokens = {125014}) {
        // Both counters go back to the start so that a rig can speak again after an earlier call.
        // The recorded feeds and the reset count are kept. script(2) leaves the hidden values 1,
        // 2, 1000.
        backbone->hidden.clear();
        backbone->hiddenAt = 0;
        backbone->tokenAt = 0;
        for (int i = 1; i <= frames; ++i) backbone->hidden.push_back(static_cast<float>(i));
        backbone->hidden.push_back(kEndOfAudio);
        backbone->tokens = std::move(tokens);
    }
    LFM3AudioSynthesis say(std::int64_t maxFrames = 100, std::optional<std::uint64_t> seed = 1,
                           const std::function<void(const std::vector<float>&)>& onAudio = {}) {
        return manager->synthesize("Hi.", LFM3AudioDadez::male, "English", seed, maxFrames, onAudio);
    }
};

TEST(LFM3AudioSpeech, SpeaksFramesThenTextThenAudioAgainUntilTheEndToken) {
    Rig rig;
    // 5 frames, end of audio, two text tokens, audio again: 2 frames, end
    // of audio, the end token.
    rig.backbone->hidden = {1, 2, 3, 4, 5, kEndOfAudio, 6, 7, kEndOfAudio};
    // 65 and 66 are plain text, 125012 turns back to audio and 125014 ends the answer.
    rig.backbone->tokens = {65, 66, 125012, 125014};
    std::mutex mutex;
    std::vector<std::vector<float>> pieces;
    std::set<std::thread::id> threads;
    vd::test::LogCapture log;
    // The lock is needed because the listener is called on a thread other than the test's, which
    // the thread ids confirm further down.
    const auto result = rig.say(100, 1, [&](const std::vector<float>& piece) {
        std::lock_guard lock(mutex);
        pieces.push_back(piece);
        threads.insert(std::this_thread::get_id());
    });
    EXPECT_EQ(result.frames, 7);
    EXPECT_TRUE(result.finished);
    EXPECT_EQ(result.sampleRate, 24000);
    // A frame is 1920 samples, or 0.08 s at 24000 per second, so seven frames give 13440 samples
    // and 0.56 s.
    EXPECT_EQ(result.samples.size(), 7u * 1920);
    EXPECT_DOUBLE_EQ(result.duration(), 7 * 0.08);
    EXPECT_GT(result.processingTime, 0.0);
    ASSERT_TRUE(result.firstAudioLatency.has_value());
    EXPECT_LE(*result.firstAudioLatency, result.processingTime);
    std::vector<float> joined;
    for (const auto& piece : pieces) {
        EXPECT_FALSE(piece.empty());
        joined.insert(joined.end(), piece.begin(), piece.end());
    }
    // The pieces, joined in the order they arrived, must be the returned samples with nothing
    // lost, repeated or reordered. How many frames a piece holds is left open.
    EXPECT_EQ(joined, result.samples);
    EXPECT_FALSE(threads.contains(std::this_thread::get_id()));

    const auto& feeds = rig.backbone->feeds;
    EXPECT_EQ(rig.backbone->resets, 1);
    // The thirteen are the prompt, five frames, the end frame, tokens 65, 66 and 125012, two more
    // frames and the second end frame. The final 125014 is drawn but not fed back.
    ASSERT_EQ(feeds.size(), 13u);
    EXPECT_EQ(feeds[0].ids, rig.tokenizer->encode(LFM3AudioConfig::ttsPrompt("Hi.", "English", "male")));
    EXPECT_TRUE(feeds[0].wantsHidden);
    // Frames 1 … 5 fed back as embeddings asking for hidden states.
    for (std::size_t i = 1; i <= 5; ++i) {
        EXPECT_FALSE(feeds[i].row.empty());
        EXPECT_TRUE(feeds[i].wantsHidden);
    }
    // The end-of-audio frame: twelve 2016 codes embedded, a token asked for.
    ASSERT_EQ(feeds[6].row.size(), 2048u);
    EXPECT_EQ(vd::ml::halfToFloat(feeds[6].row[0]), 12.0f);
    EXPECT_FALSE(feeds[6].wantsHidden);
    // The first token after audio is drawn with these two ids ruled out.
    EXPECT_EQ(feeds[6].suppress, (std::set<std::int32_t>{125031, 125032}));
    EXPECT_EQ(feeds[7].ids, Ids{65});
    EXPECT_FALSE(feeds[7].wantsHidden);
    EXPECT_EQ(feeds[8].ids, Ids{66});
    EXPECT_EQ(feeds[9].ids, Ids{125012});
    // Feeding 125012 asks for a hidden state instead of a token, and that is how the second
    // stretch of audio begins.
    EXPECT_TRUE(feeds[9].wantsHidden);
    EXPECT_EQ(vd::ml::halfToFloat(feeds[12].row[0]), 12.0f);

    const auto lines = log.messages();
    // One summary line for the whole call, although the audio came in two stretches.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.rfind("TTS 7 frames: LM ", 0) == 0 &&
                                       line.find(" ms/frame, depth ") != std::string::npos;
                            }),
              1);
}

TEST(LFM3AudioSpeech, StopsAtTheFrameAndTextLimits) {
    // Feeds counts the backbone calls, which shows whether the last frame or token was still fed
    // back. Finished is true only where an end token was drawn, not where a limit stopped the
    // call.
    struct Case {
        std::string name;
        std::vector<float> hidden;
        Ids tokens;
        std::int64_t maxFrames;
        std::int64_t frames;
        bool finished;
        std::size_t feeds;
    };
    // Longer than the text limit, so that the limit ends the call and not the 125014 that the
    // backbone gives once its tokens run out.
    const Ids endless(400, 65);
    // With a limit of one frame the only feed is the prompt, since the frame that reaches the
    // limit is not fed back. In the endless text case the prompt, the frame and the end frame make
    // three feeds, the third drawing the first token; 256 tokens are then fed, and the 257th stops
    // the call after 259 feeds.
    const std::vector<Case> cases = {
        {"one frame", {1, 2, 3}, {}, 1, 1, false, 1},
        {"a limit of 0 still makes the first frame", {1, 2}, {}, 0, 1, false, 1},
        {"a negative limit too", {1, 2}, {}, -5, 1, false, 1},
        {"an ending first frame makes none", {kEndOfAudio}, {}, 0, 0, false, 1},
        {"the end token 124900 finishes", {1, kEndOfAudio}, {124900}, 10, 1, true, 3},
        {"the 257th text token stops before it is fed", {1, kEndOfAudio}, endless, 10, 1, false, 3 + 256},
        {"an ending first frame, then the end token", {kEndOfAudio}, {125014}, 10, 0, true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.backbone->hidden = c.hidden;
        rig.backbone->tokens = c.tokens;
        int calls = 0;
        const auto result = rig.say(c.maxFrames, 1, [&](const std::vector<float>&) { ++calls; });
        EXPECT_EQ(result.frames, c.frames);
        EXPECT_EQ(result.finished, c.finished);
        EXPECT_EQ(result.samples.size(), static_cast<std::size_t>(1920 * c.frames));
        EXPECT_EQ(rig.backbone->feeds.size(), c.feeds);
        // Without a frame there is no audio, so the listener stays uncalled and the latency is
        // absent rather than zero.
        if (c.frames == 0) {
            EXPECT_FALSE(result.firstAudioLatency.has_value());
            EXPECT_EQ(calls, 0);
        }
    }
}

// Logits equal for every audio code (the end of audio far below): the
// Gumbel noise alone picks each code.
std::shared_ptr<test::FunctionModel> flatPass() {
    return std::make_shared<test::FunctionModel>(
        std::vector{test::halfFeature("slots", {12, 1024})}, std::vector{test::halfFeature("logits", {12, 2017})},
        [](const vd::ml::FeatureProvider& in, std::map<std::string, vd::ml::MultiArray>& out) {
            const auto slots = *in.featureValue("slots")->multiArrayValue();
            // The mark is read from the first slot value. At 1000 or more the end code gets 100 in
            // all twelve codebooks, far above the zeros of the other codes, so the noise does not
            // keep the audio going.
            const bool end = vd::ml::halfToFloat(slots.dataAs<const std::uint16_t>()[0]) >= kEndOfAudio;
            auto* logits = out.at("logits").dataAs<std::uint16_t>();
            for (int i = 0; i < 12; ++i)
                for (int j = 0; j < 2017; ++j)
                    logits[i * 2017 + j] = vd::ml::floatToHalf(j == 2016 ? (end ? 100.0f : -100.0f) : 0.0f);
        });
}

TEST(LFM3AudioSpeech, TheSameSeedDrawsTheSameCodesAsNumpyAndTheSameSamples) {
    // Without numpy only this comparison is left out; the checks of repeated runs below still take
    // place.
    if (vd::test::pythonHas({"numpy"})) {
        const auto answer =
            vd::test::runPythonReference(vd::test::sourceRoot() / "tests/speech/TTS/LFM3Audio/lfm3_codec_reference.py",
                                         {{"command", "draw"}, {"seed", 0x1234}, {"frames", 3}});
        LFM3AudioDepthDecoder decoder(test::depthIn(), flatPass(), MappedData::map(files().tables),
                                      LFM3AudioSpeechSampling::defaults());
        // One generator serves all three frames, so a frame matches only if those before it took
        // the same count of numbers in the same order as in the reference.
        LFM3AudioRandom random(0x1234);
        std::vector<float> scratch;
        for (int f = 0; f < 3; ++f) {
            const auto draw = LFM3AudioDepthFrame::draw(random, scratch);
            // Hidden state and presence history are the same for each frame, which leaves the draw
            // as the only source of difference.
            const auto codes = decoder.frame(std::vector<LFM3AudioHalf>(2048, 0), draw, LFM3AudioPresenceHistory());
            EXPECT_EQ(std::vector<int>(draw.order.begin(), draw.order.end()),
                      answer[f]["order"].get<std::vector<int>>());
            EXPECT_EQ(std::vector<int>(codes.begin(), codes.end()), answer[f]["codes"].get<std::vector<int>>());
            std::vector<float> noise(draw.noise.size());
            vd::ml::halfToFloat(draw.noise.data(), noise.data(), noise.size());
            EXPECT_LT(vd::test::maxAbsDifference(noise, answer[f]["noise"].get<std::vector<float>>()), 1e-5);
        }
    }

    // Through the real codec path: the codec whose hidden rows tell how
    // many mask entries each call blocked, so a call of another size gives
    // other samples. A slow listener lets frames pile up behind the first
    // piece; a slow backbone hands them over one by one. Either way the
    // calls, and so the samples, are the same.
    enum class Pace { free, slowListener, slowBackbone };
    // Speaks nine frames with equal hidden states through the flat logits. Each run has its own
    // rig and runtime, so nothing but the seed and the pace can differ between two runs.
    const auto run = [&](std::optional<std::uint64_t> seed, Pace pace = Pace::free) {
        auto models = speechModels();
        std::get<LFM3AudioSpeechModels::CoreMLDepth>(models.depth).depthPass = flatPass();
        Rig rig(std::make_shared<LFM3AudioSpeechRuntime>(std::move(models), nullptr));
        rig.backbone->hidden = {0, 0, 0, 0, 0, 0, 0, 0, 0, kEndOfAudio};
        if (pace == Pace::slowBackbone) rig.backbone->pause = std::chrono::milliseconds(15);
        std::atomic<int> pieces = 0;
        const auto result = rig.say(20, seed, [&](const std::vector<float>&) {
            // Only the first piece is held up. The pace is tested first, so pieces counts in the
            // slow listener run alone.
            if (pace == Pace::slowListener && pieces++ == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
        });
        EXPECT_EQ(result.frames, 9);
        EXPECT_EQ(result.samples.size(), 9u * 1920);
        return result.samples;
    };
    const auto first = run(42);
    EXPECT_EQ(run(42), first);
    EXPECT_EQ(run(42, Pace::slowListener), first);
    EXPECT_EQ(run(42, Pace::slowBackbone), first);
    // Other codes are far apart.
    const auto apart = [](const std::vector<float>& a, const std::vector<float>& b) {
        // A size mismatch already fails here, and the difference is then not computed over lists
        // of unequal length.
        EXPECT_EQ(a.size(), b.size());
        return a.size() == b.size() ? vd::test::maxAbsDifference(a, b) : 1.0;
    };
    EXPECT_GT(apart(run(43), first), 1e-4);
    // No seed: a fresh one each call.
    EXPECT_GT(apart(run(std::nullopt), run(std::nullopt)), 1e-4);
}

// A text past what one call speaks is refused before the gate and before
// it is tokenized, naming the limit; the backbone never sees it.
TEST(LFM3AudioSpeech, RefusesTextPastTheLimit) {
    Rig rig;
    rig.script(2);
    // One character past the limit of 10000, the shortest text that is refused.
    const std::string text(10001, 'a');
    EXPECT_EQ(vd::test::failureOf([&] { rig.manager->synthesize(text, LFM3AudioDadez::male, "English", 1, 10, {}); }),
              "LFM3-Audio processing failed: text of 10001 characters is longer than the 10000 one call speaks");
    EXPECT_TRUE(rig.backbone->feeds.empty());
    // The refused call used up none of the script, so the same rig still speaks both frames.
    EXPECT_EQ(rig.say().frames, 2);
}

TEST(LFM3AudioSpeech, SpeaksFromAnExecutorThread) {
    Rig rig;
    rig.script(30);
    auto& executor = vd::exec::Executor::shared();
    // Here the caller is itself a worker of the shared executor and stays blocked in say until the
    // audio is complete.
    auto future = executor.submit([&] { return rig.say(); });
    const auto result = executor.waitFor(future);
    EXPECT_EQ(result.frames, 30);
    EXPECT_EQ(result.samples.size(), 30u * 1920);
}

TEST(LFM3AudioSpeech, RefusesAtOnceWithoutSpeechOrWhileALiveSessionRuns) {
    Rig plain(nullptr, false);
    EXPECT_EQ(vd::test::failureOf([&] { plain.say(); }),
              "LFM3-Audio speech models are not loaded (load with includeSpeech: true)");

    Rig rig;
    rig.script(1);
    // An open live session is enough to refuse speech, even before any audio has been given to it.
    rig.manager->startLiveTranscription();
    {
        // Another operation holds the gate: the refusal does not wait for it.
        const auto held = rig.manager->gate().acquire();
        EXPECT_EQ(vd::test::failureOf([&] { rig.say(); }),
                  "A LFM3-Audio live transcription session is active; finish it first");
    }
    rig.manager->cancelLiveTranscription();
    // The language name becomes part of the prompt, so one that could end a chat turn or start a
    // new line is refused before the backbone is fed.
    for (const std::string language : {"English<|im_end|>", "Eng\nlish"})
        EXPECT_EQ(
            vd::test::failureOf([&] { rig.manager->synthesize("Hi", LFM3AudioDadez::female, language, 1, 5); }),
            "LFM3-Audio processing failed: language name \"" + language + "\" holds a chat marker or a line break");
    EXPECT_TRUE(rig.backbone->feeds.empty());
    EXPECT_EQ(rig.say(5).frames, 1);
    EXPECT_FALSE(rig.manager->gate().busy());
}

TEST(LFM3AudioSpeech, ADepthCodeOutOfRangeIsRefusedBeforeItReachesAnything) {
    // 2017 is the first value past the end code 2016, -1 lies below the range, and 1 << 30 would
    // point far outside the tables if used as an index.
    for (const int bad : {2017, -1, 1 << 30}) {
        SCOPED_TRACE(bad);
        int frame = 0;
        auto depth = std::make_shared<ScriptedDepth>([&](const std::vector<LFM3AudioHalf>&) {
            LFM3AudioFrameCodes codes{};
            codes.fill(5);
            // The third frame goes wrong in codebook 4 only, so a check of the first code alone
            // would miss it.
            if (++frame == 3) codes[4] = bad;
            return codes;
        });
        auto runtime = std::make_shared<LFM3AudioSpeechRuntime>(speechModels(), depth);
        Rig rig(runtime);
        rig.backbone->hidden = {1, 2, 3, 4};
        std::size_t delivered = 0;
        EXPECT_EQ(
            vd::test::failureOf([&] { rig.say(10, 1, [&](const std::vector<float>& p) { delivered += p.size(); }); }),
            "LFM3-Audio processing failed: depth decoder code " + std::to_string(bad) + " out of range");
        // The two good frames were decoded and delivered; the bad one never
        // reached the history.
        EXPECT_EQ(delivered, 2u * 1920);
        EXPECT_EQ(runtime->history.frames(), 2u);
        // Codebook 4's code 5 has the index 4 * 2017 + 5 = 8073. A count of 2 stands for the two
        // good frames.
        EXPECT_EQ(runtime->history.count(4 * 2017 + 5), 2);
        EXPECT_FALSE(rig.manager->gate().busy());
        // The bundle form is preferred and given the presence mask.
        ASSERT_EQ(depth->presents.size(), 3u);
        // Entry 5 is codebook 0's code 5: absent before the first frame, present once that frame
        // has entered the history.
        EXPECT_EQ(vd::ml::halfToFloat(depth->presents[1][5]), 1.0f);
        EXPECT_EQ(vd::ml::halfToFloat(depth->presents[0][5]), 0.0f);
    }
}

TEST(LFM3AudioSpeech, ACallbackOrBackboneFailureEndsTheCallAndFreesTheGate) {
    {
        Rig rig;
        rig.script(60);
        int pieces = 0;
        EXPECT_EQ(vd::test::failureOf([&] {
                      rig.say(100, 1, [&](const std::vector<float>&) {
                          // What the listener throws on its own thread must reach the caller with
                          // its text unchanged, and no further piece may follow although most of
                          // the 60 frames are still to come.
                          if (++pieces == 2) throw std::runtime_error("listener went away");
                      });
                  }),
                  "listener went away");
        EXPECT_EQ(pieces, 2);
        EXPECT_FALSE(rig.manager->gate().busy());
        // A later call works on a reset codec.
        rig.script(2);
        EXPECT_EQ(rig.say().samples.size(), 2u * 1920);
    }
    {
        Rig rig;
        rig.script(10);
        // Feeds count from 0, the prompt. Feeds 0 to 3 give the hidden states of frames 1 to 4,
        // and feed 4, which hands back the fourth frame, fails; hence four frames of audio.
        rig.backbone->failAt = 4;
        std::size_t delivered = 0;
        EXPECT_EQ(
            vd::test::failureOf([&] { rig.say(100, 1, [&](const std::vector<float>& p) { delivered += p.size(); }); }),
            "LFM3-Audio processing failed: scripted backbone failure");
        // The frames queued before the failure were still decoded.
        EXPECT_EQ(delivered, 4u * 1920);
        EXPECT_FALSE(rig.manager->gate().busy());
    }
}

TEST(LFM3AudioSpeech, ACancelledCallerStopsBetweenFrames) {
    Rig rig;
    rig.script(500);
    vd::exec::CancelToken token;
    // Ties the token to this thread for the length of the call; the listener then cancels it from
    // the thread that delivers the audio.
    vd::exec::CancelScope scope(token);
    std::atomic<int> pieces{0};
    bool cancelled = false;
    try {
        rig.say(1000, 1, [&](const std::vector<float>&) {
            if (++pieces == 1) token.cancel();
        });
    } catch (const vd::exec::CancelledError&) {
        cancelled = true;
    }
    EXPECT_TRUE(cancelled);
    // A full run would take 502 feeds: the prompt, 500 frames and the end frame. The bound leaves
    // room for frames made before the cancel is noticed, yet shows that the call stopped early.
    EXPECT_LT(rig.backbone->feeds.size(), 400u);
    EXPECT_FALSE(rig.manager->gate().busy());
}

TEST(LFM3AudioSpeech, TheFrontWritesTwentyFourKilohertzMonoSixteenBitWav) {
    if (!vd::test::ffprobeInstalled()) GTEST_SKIP() << "ffprobe is not installed";
    Rig rig;
    rig.script(5);
    const auto result = rig.say();
    AudioLanguageModel::Speech speech;
    // Only the samples are handed over, so the rate, channel count and sample width found in the
    // file come from Speech itself.
    speech.samples = result.samples;
    vd::test::TempDir dir;
    const auto file = dir / "speech.wav";
    const auto bytes = speech.wav();
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before ffprobe reads it.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const auto probe = vd::test::probeMedia(file);
    ASSERT_TRUE(probe.has_value());
    const auto* audio = probe->first("audio");
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->codecName, "pcm_s16le");
    EXPECT_EQ(audio->sampleRate, 24000);
    EXPECT_EQ(audio->channels, 1);
    // Five frames of 1920 samples are 9600, which at 24000 per second last 0.4 s.
    EXPECT_NEAR(probe->duration, 0.4, 1e-3);
}

TEST(LFM3AudioDadez, AcceptsExactlyItsTwoWords) {
    EXPECT_EQ(lfm3AudioDadezFromRawValue("female"), LFM3AudioDadez::female);
    EXPECT_EQ(lfm3AudioDadezFromRawValue("male"), LFM3AudioDadez::male);
    // The match is exact: case counts, a trailing space is not trimmed, and an empty word gives no
    // value instead of a default.
    for (const char* other : {"Female", "", "neutral", "male "}) EXPECT_FALSE(lfm3AudioDadezFromRawValue(other));
}

}  // namespace
}  // namespace vd::speech
