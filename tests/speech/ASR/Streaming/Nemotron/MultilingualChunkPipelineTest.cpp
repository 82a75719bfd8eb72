// The multilingual Nemotron recogniser end to end over scripted tiny sets:
// audio intake and chunking, the level gate, the mel splice, the encoder
// run ahead, every decode arrangement and the speculative-blank search,
// token times and languages, partial text, finish(), and the refusal of
// outputs it would read out of range.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/exec/CancelToken.hpp"
#include "platform/ml/MultiArrayOps.hpp"
#include "speech/Shared/ASRError.hpp"
#include "speech/Shared/ASRTypes.hpp"
#include "speech/ASR/Parakeet/Streaming/Nemotron/NemotronGreedyStep.hpp"
#include "speech/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"
#include "speech/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "speech/MultilingualStreaming.hpp"
#include "tests/speech/ASR/Streaming/Nemotron/ScriptedMultilingualSet.hpp"
#include "tests/support/FailureText.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using Manager = StreamingNemotronMultilingualAsrManager;
using multilingual_test::runsOf;
using multilingual_test::scriptedArrangements;
using multilingual_test::ScriptedSet;
using multilingual_test::writeScriptedSet;
using vd::ml::DataType;
using vd::ml::MultiArray;
using vd::test::failureOf;
using vd::test::ScopedEnv;
using vd::test::SpeechLogCapture;
using vd::test::TempDir;

// At 640 samples for 4 mel frames, one frame takes 160 samples; the gate test further down keeps
// the same ratio with 8960 samples for 56 frames.
constexpr std::size_t chunk = 640;  // 4 mel frames of the tiny sets

// A constant level is enough here, because the scripted encoder answers by the order of its runs
// and not by what the samples hold.
std::vector<float> speech(std::size_t chunks) { return std::vector<float>(chunks * chunk, 0.5f); }

// Equality compares the start times as exact doubles, so expected values are written the way the
// code derives them, as a frame number times 0.08, rather than as rounded decimals.
struct Decoded {
    std::vector<std::int64_t> ids;
    std::vector<double> starts;
    bool operator==(const Decoded&) const = default;
};

Decoded timingsOf(const std::vector<TokenTiming>& timings) {
    Decoded out;
    for (const auto& timing : timings) {
        out.ids.push_back(timing.tokenId);
        out.starts.push_back(timing.startTime);
    }
    return out;
}

// Loading also runs the encoder once as a warm-up. Tests that count runs, or that name a run by
// its number, have to add that one: the first chunk is encoded by run 2.
std::unique_ptr<Manager> loaded(const fs::path& folder) {
    auto manager = std::make_unique<Manager>();
    manager->loadModels(folder);
    return manager;
}

// ---- pure pieces -------------------------------------------------------------------

// [1, F, N] with element (f, j) = 100 f + j + BASE.
MultiArray melOf(std::int64_t bands, std::int64_t frames, double base = 0, bool strided = false) {
    // These strides lay the bands out next to each other, so element (f, j) sits at f + j * bands.
    // With 3 bands and 7 frames, (1, 2) is in slot 7, while a row-by-row read would look in slot 1
    // * 7 + 2 = 9 and find another value.
    MultiArray mel = strided ? MultiArray({1, bands, frames}, DataType::float32, {bands * frames * 2, 1, bands})
                             : MultiArray({1, bands, frames}, DataType::float32);
    for (std::int64_t f = 0; f < bands; ++f)
        for (std::int64_t j = 0; j < frames; ++j) mel.set({0, f, j}, 100.0 * f + j + base);
    return mel;
}

// The spliced input has 6 columns: 2 for frames carried from the previous chunk and 4 for the
// chunk itself. The chunk mel is made with 3 bands and the result must have 2, so a surplus band
// is dropped. Comparing band 1 rather than band 0 exposes a mix-up of bands as well as of columns,
// since its values start at 100.
TEST(NemotronMultilingualSplice, PlacesCarriedFramesThenTheChunkAndZerosTheRest) {
    struct Case {
        const char* what;
        std::int64_t cacheFrames;  // -1: no cache
        std::int64_t chunkFrames;
        bool strided;
        std::vector<double> row1;  // band 1 of the spliced [1, 2, 6] (pre 2)
    };
    // In the long case the chunk has 7 frames and room for 6 - 2 = 4, so 100 to 103 stay and 104
    // to 106 are cut. In the short-cache case the single carried frame goes to column 0 and column
    // 1 stays zero; it is not moved up against the chunk.
    const Case cases[] = {
        {"first chunk: zeros ahead", -1, 4, false, {0, 0, 100, 101, 102, 103}},
        {"short cache from column 0", 1, 4, false, {1100, 0, 100, 101, 102, 103}},
        {"long chunk cut, strided source", 2, 7, true, {1100, 1101, 100, 101, 102, 103}},
        {"short chunk leaves a zero tail", 2, 2, false, {1100, 1101, 100, 101, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<MultiArray> cache;
        // The base of 1000 tells carried frames from chunk frames: band 1 of the cache reads 1100,
        // 1101, band 1 of the chunk 100, 101 and so on. A negative count leaves the optional
        // empty, as on a stream's first chunk.
        if (c.cacheFrames >= 0) cache = melOf(2, c.cacheFrames, 1000);
        const auto out = spliceNemotronMel(melOf(3, c.chunkFrames, 0, c.strided), cache, 2, 6, 2);
        ASSERT_EQ(out.shape(), (std::vector<std::int64_t>{1, 2, 6}));
        std::vector<double> row;
        for (std::int64_t j = 0; j < 6; ++j) row.push_back(out.get({0, 1, j}));
        EXPECT_EQ(row, c.row1);
    }
    // The carried frames are the chunk's last ones, all of a short chunk.
    const auto carried = carriedNemotronMel(melOf(2, 5, 0, true), 2, 2);
    // Of 5 frames the last two are 3 and 4, which gives 3, 4 for band 0 and 103, 104 for band 1.
    // The source is strided, so the copy has to go through the strides.
    EXPECT_EQ(vd::ml::toFloats(carried), (std::vector<float>{3, 4, 103, 104}));
    // A chunk with fewer frames than are to be carried yields a narrower cache instead of a padded
    // one, which is how the one-frame cache of the table above can arise.
    EXPECT_EQ(carriedNemotronMel(melOf(2, 1), 2, 2).shape(), (std::vector<std::int64_t>{1, 2, 1}));
    // A mel without the leading batch dimension is refused before any element is read, and the
    // message quotes the shape it had.
    EXPECT_NE(failureOf([] {
                  (void)spliceNemotronMel(MultiArray({2, 3}, DataType::float32), {}, 2, 6, 2);
              }).find("unusable shape [2, 3]"),
              std::string::npos);
}

TEST(NemotronMultilingualTokenChoice, ReadsThroughStridesWidensHalvesAndTakesTheFirstOfTies) {
    // Logits 5 wide: ties at 1 and 3.
    const std::vector<double> values = {0.5, 2.0, -1.0, 2.0, 1.0};
    MultiArray plain({1, 1, 1, 5}, DataType::float32);
    MultiArray half({1, 1, 1, 5}, DataType::float16);
    // Every other slot: a contiguous read would see the padding's 9.
    MultiArray strided({1, 1, 1, 5}, DataType::float32, {10, 10, 10, 2});
    for (std::int64_t i = 0; i < 5; ++i) {
        plain.set(i, values[i]);
        // The five values are all exact in half precision, so the tie between positions 1 and 3
        // survives the conversion.
        half.set(i, values[i]);
        strided.set(i, values[i]);
        // Slot 2 * i + 1 is the gap behind logical element i. It is written through the raw
        // pointer because set() follows the strides and cannot reach it; the last gap, slot 9,
        // still lies within the ten slots the strides span.
        strided.dataAs<float>()[2 * i + 1] = 9.0f;
    }
    EXPECT_EQ(nemotronArgmax(plain), 1);
    EXPECT_EQ(nemotronArgmax(half), 1);
    EXPECT_EQ(nemotronArgmax(strided), 1);
    // With no classes there is no largest score to name, so an empty last dimension is an error
    // and not id 0.
    EXPECT_EQ(failureOf([] {
                  (void)nemotronArgmax(MultiArray({1, 0}, DataType::float32));
              }),
              "ASR processing failed: Model output \"logits\" has an unusable shape [1, 0]");
}

// The choice depends on which slots are filled and on two flags. The model without its own encoder
// projection counts only when a projection is available. A bias needs scores to act on, so it
// moves the choice from the arg-max model to one that returns logits, and falls back to arg-max if
// no such model is there. The bare arrangement needs both decoder and joint; a decoder alone gives
// none.
TEST(NemotronMultilingualTokenChoice, ArrangementFollowsTheModelsAndTheBias) {
    struct Case {
        const char* what;
        std::vector<std::string> models;
        bool projection;
        bool bias;
        Manager::Arrangement expected;
    };
    using A = Manager::Arrangement;
    const Case cases[] = {
        {"projected first", {"noencproj", "argmax"}, true, false, A::projectedFused},
        {"no projection from the encoder", {"noencproj", "argmax"}, false, false, A::argmaxFused},
        {"arg-max without a bias", {"argmax", "joint_fused"}, false, false, A::argmaxFused},
        {"scores with a bias", {"argmax", "joint_fused"}, false, true, A::fused},
        {"bare pair with a bias", {"argmax", "decoder", "joint"}, false, true, A::bare},
        {"arg-max when nothing else can", {"argmax"}, false, true, A::argmaxFused},
        {"decoder alone", {"decoder"}, false, false, A::none},
    };
    TempDir dir;
    const fs::path folder = writeScriptedSet(dir.path() / "any", ScriptedSet{{{-1}}}, {"joint"});
    // One loaded model stands in each slot the case names: the choice looks at whether a slot is
    // filled and does not run the model, so its contents do not matter.
    const auto any = vd::ml::loadModel(folder / "joint.mlmodelc", {});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NemotronMultilingualModelSlots slots;
        for (const auto& name : c.models) {
            if (name == "noencproj") slots.decoderJointNoEncProj = any;
            if (name == "argmax") slots.decoderJointArgmax = any;
            if (name == "joint_fused") slots.decoderJoint = any;
            if (name == "decoder") slots.decoder = any;
            if (name == "joint") slots.joint = any;
        }
        EXPECT_EQ(Manager::chooseArrangement(slots, c.projection, c.bias), c.expected);
    }
}

// Tidying raises the first character and appends a full stop unless the text already ends in
// terminal punctuation. The language picks the stop and is matched with regard to case: zh and
// ja-JP get the three-byte one, while ZH gets the plain dot. Text of nothing but spaces comes back
// untouched.
TEST(NemotronMultilingualFinish, TidiesTerminalPunctuation) {
    struct Case {
        std::string text;
        std::optional<std::string> language;
        std::string expected;
    };
    // Raising the first character can change the length of the text, as in the last case where one
    // letter becomes SS, so it cannot be done in place byte by byte. A text that opens with a bare
    // combining mark has no letter to raise and just gets its stop.
    const Case cases[] = {
        {"hello world", std::nullopt, "Hello world."},
        {"hello world", "zh", "Hello world\xE3\x80\x82"},
        {"hello world", "ja-JP", "Hello world\xE3\x80\x82"},
        {"hello world", "ZH", "Hello world."},
        {" hi ", std::nullopt, "Hi."},
        {"   ", std::nullopt, "   "},
        {"what?", std::nullopt, "What?"},
        {"so\xE2\x80\xA6", std::nullopt, "So\xE2\x80\xA6"},
        {"\xE5\xA5\xBD\xEF\xBC\x81", "zh", "\xE5\xA5\xBD\xEF\xBC\x81"},
        {"\xC3\xBC"
         "ber",
         "de",
         "\xC3\x9C"
         "ber."},
        // A combining first character keeps its base and mark together.
        {"e\xCC\x81t\xC3\xA9", "fr", "E\xCC\x81t\xC3\xA9."},
        {"\xCC\x81x", std::nullopt, "\xCC\x81x."},
        {"\xC3\x9F"
         "e",
         std::nullopt, "SSe."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Manager::tidyTerminalPunctuation(c.text, c.language), c.expected) << c.text;
    }
}

// ---- decoding ------------------------------------------------------------------------

// Three frames a chunk: "<de>" then "hallo" in frame 1 of chunk 0, "welt"
// in frame 2 of chunk 2, nothing in chunk 1; "<en>" later keeps "de".
ScriptedSet spokenScript() { return ScriptedSet{{{-1, 130, -1}, {-1, -1, -1}, {-1, -1, 1}, {2, -1, 0}}}; }

// The arrangements differ in which models they call but must agree on the result, so one set of
// expectations serves them all, with and without the encoder run ahead. What differs is the window
// statistics, which stay at zero outside the speculative arrangement.
TEST(NemotronMultilingualDecode, EveryArrangementDecodesTheSameTokensTimesAndLanguage) {
    for (const bool prefetch : {true, false}) {
        // The optional lives for one pass of the outer loop, so the setting is in place before a
        // manager is built and stays until the last arrangement of that pass is done.
        std::optional<ScopedEnv> noPrefetch;
        if (!prefetch) noPrefetch.emplace("CORVELAUDIO_DISABLE_TRIPLE_STAGE", "");
        for (const auto& [label, models] : scriptedArrangements()) {
            SCOPED_TRACE(label + (prefetch ? " with the encoder run ahead" : " without"));
            TempDir dir;
            auto asr = loaded(writeScriptedSet(dir.path() / "set", spokenScript(), models));
            std::vector<std::string> partials;
            asr->setPartialCallback([&](const std::string& text) { partials.push_back(text); });
            asr->process(speech(4));
            EXPECT_EQ(asr->processedChunks(), 4);
            const auto [text, timings] = asr->finishWithTokenTimings();
            EXPECT_EQ(text, "hallo welt hallo");
            // The tags take no time; frames count from the stream's start.
            EXPECT_EQ(timingsOf(timings), (Decoded{{0, 1, 0}, {0.08, 8 * 0.08, 11 * 0.08}}));
            // A timing keeps the vocabulary piece as it is, with its word-start mark. The joined
            // text turns that mark into a space and drops the one at the front.
            EXPECT_EQ(timings[0].token, "\xE2\x96\x81hallo");
            EXPECT_DOUBLE_EQ(timings[1].endTime, timings[1].startTime + 0.08);
            EXPECT_FLOAT_EQ(timings[1].confidence, 1.0f);
            // The 5 counts the language tags too: <de>, hallo, welt, <en>, hallo. That is why it
            // is larger than the number of timings, which is 3. The language stays at the first
            // tag seen.
            EXPECT_EQ(asr->lastDecodeStats(), (Manager::DecodeStats{5, "de", 4}));
            // One publication per chunk that emitted, the whole text each time.
            EXPECT_EQ(partials, (std::vector<std::string>{"hallo", "hallo welt", "hallo welt hallo"}));
            // Four chunks of three frames each; the silent chunk moves the base like the others.
            EXPECT_EQ(asr->absoluteFrameBase(), 12);
            const auto stats = asr->statistics();
            if (label == "speculative") {
                // K = 2: every window judged is counted as blank or hit.
                EXPECT_GT(stats.specWindowsTotal, 0);
                EXPECT_EQ(stats.specWindowsTotal, stats.specWindowsAllBlank + stats.specWindowsHitNonBlank);
                // Hits count frames that emit, not tokens: frame 1 of chunk 0, frame 2 of chunk 2,
                // and frames 0 and 2 of chunk 3. The tag and the word that share frame 1 make one
                // hit between them, so 5 tokens give 4 hits.
                EXPECT_EQ(stats.specWindowsHitNonBlank, 4);
            } else {
                EXPECT_EQ(stats.specWindowsTotal, 0);
            }
        }
    }
}

// The scripted frame would go on emitting, so the decoder has to leave it after ten tokens;
// without that limit a model that never answers blank would hold the loop on one frame. All ten
// carry the start time of frame 0.
TEST(NemotronMultilingualDecode, AFrameStopsAtTenTokensInEveryArrangement) {
    for (const auto& [label, models] : scriptedArrangements()) {
        SCOPED_TRACE(label);
        TempDir dir;
        auto asr = loaded(writeScriptedSet(dir.path() / "set", ScriptedSet{{{50, -1, -1}}}, models));
        asr->process(speech(1));
        const auto timings = asr->getTokenTimings();
        ASSERT_EQ(timings.size(), 10u);
        for (const auto& timing : timings) EXPECT_EQ(timing.startTime, 0.0);
    }
}

// A window judges up to K frames at once on the guess that they are blank. If all are, the search
// jumps past them; if one is not, its token is emitted and judging resumes at the frame after it,
// since later rows were scored with a context that no longer holds.
TEST(NemotronMultilingualDecode, SpeculativeWindowsSkipBlankFramesWithFewerJointCalls) {
    struct Case {
        const char* what;
        std::vector<double> frames;
        std::int64_t windows, allBlank, hits;
    };
    // K = 2 over 5 frames.
    const Case cases[] = {
        {"all blank: two whole windows and the rest", {-1, -1, -1, -1, -1}, 3, 3, 0},
        {"hit at row 1 re-judges the frame after it", {-1, 0, -1, -1, -1}, 3, 2, 1},
        {"hit at row 0", {0, -1, -1, -1, -1}, 3, 2, 1},
        {"hit on the last frame", {-1, -1, -1, -1, 1}, 3, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // This relies on the speculative arrangement being the last entry of the list, as do the
        // other tests that take back().
        const auto models = scriptedArrangements().back().second;
        auto asr = loaded(writeScriptedSet(dir.path() / "set", ScriptedSet{{c.frames}}, models));
        const double before = runsOf(asr->models().jointNoEncProjBatched);
        asr->process(speech(1));
        const auto stats = asr->statistics();
        EXPECT_EQ(stats.specWindowsTotal, c.windows);
        EXPECT_EQ(stats.specWindowsAllBlank, c.allBlank);
        EXPECT_EQ(stats.specWindowsHitNonBlank, c.hits);
        // One model run between the two readings is not a judged window, hence the 1 taken off.
        // What remains shows that a window costs exactly one batched call.
        EXPECT_EQ(runsOf(asr->models().jointNoEncProjBatched) - before - 1, c.windows);
        // Each emitting frame in these scripts gives a single token, so tokens and hits agree
        // here; they would not with a frame that emits two.
        EXPECT_EQ(asr->getTokenTimings().size(), static_cast<std::size_t>(c.hits));
    }
    // Switched off, the greedy loop decodes the same tokens.
    ScopedEnv off("CORVELAUDIO_ENABLE_SMART_SPECULATIVE", "No");
    TempDir dir;
    auto asr = loaded(
        writeScriptedSet(dir.path() / "set", ScriptedSet{{{-1, 0, -1, -1, 1}}}, scriptedArrangements().back().second));
    asr->process(speech(1));
    EXPECT_EQ(asr->statistics().specWindowsTotal, 0);
    EXPECT_EQ(timingsOf(asr->getTokenTimings()), (Decoded{{0, 1}, {0.08, 0.32}}));
}

// The token falls in frame 50 * 5 + 3 = 253, which is 20.24 s. The start is checked against the
// product 253 * 0.08; a clock that added 0.08 for every frame would gather rounding error over a
// long stream.
TEST(NemotronMultilingualDecode, TimesCountFromTheStreamStart) {
    // 50 silent chunks of five frames, then a token at frame 3.
    ScriptedSet set;
    set.script.assign(50, std::vector<double>(5, -1));
    set.script.push_back({-1, -1, -1, 1, -1});
    TempDir dir;
    auto asr = loaded(writeScriptedSet(dir.path() / "set", set, {"encoder", "decoder_joint_argmax"}));
    asr->process(speech(51));
    const auto timings = asr->getTokenTimings();
    ASSERT_EQ(timings.size(), 1u);
    EXPECT_DOUBLE_EQ(timings[0].startTime, 253 * 0.08);
    EXPECT_DOUBLE_EQ(timings[0].endTime, 253 * 0.08 + 0.08);
    EXPECT_NEAR(timings[0].startTime, 20.24, 1e-12);
    EXPECT_FLOAT_EQ(timings[0].confidence, 1.0f);
}

// ---- intake and the encoder run ahead ---------------------------------------------

TEST(NemotronMultilingualIntake, BeforeAnyLoadProcessRefusesAndBuffersNothing) {
    // The check for loaded models comes before the samples are taken in, so a refused call leaves
    // the buffer empty and a later load does not start with stale audio.
    Manager asr;
    EXPECT_EQ(failureOf([&] { asr.process(speech(2)); }), "AsrManager not initialized. Call initialize() first.");
    EXPECT_EQ(asr.bufferedSamples(), 0);
    EXPECT_EQ(failureOf([&] { asr.finish(); }), "AsrManager not initialized. Call initialize() first.");
}

TEST(NemotronMultilingualIntake, ChunksAsAudioArrivesEachHandedTheNextForItsEncoderRun) {
    TempDir dir;
    auto asr = loaded(writeScriptedSet(dir.path() / "set", spokenScript(), {"encoder", "decoder_joint_argmax"}));
    const auto audio = speech(4);
    // Less than a chunk is only buffered.
    asr->process(std::span<const float>(audio).first(chunk - 1));
    EXPECT_EQ(asr->processedChunks(), 0);
    // Completing it plus one more: the first is encoded with the second
    // run ahead, the second takes that output.
    asr->process(std::span<const float>(audio).subspan(chunk - 1, chunk + 1));
    EXPECT_EQ(asr->processedChunks(), 2);
    EXPECT_FALSE(asr->hasPrefetchedOutput());
    // A chunk given a next one leaves that one's output waiting, and the
    // next call uses it whatever samples it brings.
    asr->processChunk(std::span<const float>(audio).first(chunk), std::span<const float>(audio).first(chunk));
    EXPECT_TRUE(asr->hasPrefetchedOutput());
    // These samples differ from the ones encoded ahead on purpose: the waiting output is taken by
    // position in the stream and is not matched against the audio, so callers must pass as the
    // next chunk the one they will really send.
    const std::vector<float> other(chunk, -0.25f);
    asr->processChunk(other);
    EXPECT_FALSE(asr->hasPrefetchedOutput());
    EXPECT_EQ(asr->processedChunks(), 4);
    EXPECT_EQ(asr->getPartialTranscript(), "hallo welt hallo");
    // Four chunks, four encoder runs besides the warm-up's.
    EXPECT_EQ(runsOf(asr->models().encoder), 5);
}

TEST(NemotronMultilingualIntake, FinishDecodesEveryBufferedChunkThenThePaddedRest) {
    TempDir dir;
    auto asr = loaded(writeScriptedSet(dir.path() / "set", spokenScript(), {"encoder", "decoder_joint_argmax"}));
    const auto audio = speech(3);
    // 2.5 chunks appended without a process call: none of it is dropped.
    auto buffer = *vd::media::PcmBuffer::make(*vd::media::AudioFormat::makeFloat(16000, 1), chunk * 5 / 2);
    buffer.setFrameLength(chunk * 5 / 2);
    std::copy(audio.begin(), audio.begin() + chunk * 5 / 2, buffer.floatChannelData(0));
    // appendAudio stores the 1600 samples and decodes nothing, so finish() meets two whole chunks
    // and half of a third, and has to work through all of them.
    asr->appendAudio(buffer);
    EXPECT_EQ(asr->processedChunks(), 0);
    EXPECT_EQ(asr->finish(), "hallo welt");
    EXPECT_EQ(asr->processedChunks(), 3);
    EXPECT_EQ(asr->bufferedSamples(), 0);
    // Nothing left: no chunk, the same stream, an empty text.
    EXPECT_EQ(asr->finish(), "");
    EXPECT_EQ(asr->processedChunks(), 3);
    // One sample left: one padded chunk. Times go on from the same origin
    // and the language is still the first one seen.
    asr->process(std::span<const float>(audio).first(1));
    const auto [text, timings] = asr->finishWithTokenTimings();
    EXPECT_EQ(text, "hallo");
    // This is the fourth chunk of the same stream, so its frame 2 is frame 3 * 3 + 2 = 11 even
    // though a finish() came between.
    EXPECT_EQ(timingsOf(timings), (Decoded{{0}, {11 * 0.08}}));
    // The token count starts afresh after finish(): here it is <en> and hallo. The <en> tag does
    // not replace the language kept from the first part.
    EXPECT_EQ(asr->lastDecodeStats(), (Manager::DecodeStats{2, "de", 4}));
}

TEST(NemotronMultilingualIntake, KeepsAtMostSixteenDecodedChunksBuffered) {
    ScriptedSet set;
    set.script.assign(60, std::vector<double>{-1});
    TempDir dir;
    auto asr = loaded(writeScriptedSet(dir.path() / "set", set, {"encoder", "decoder_joint_argmax"}));
    for (int i = 0; i < 40; ++i) {
        asr->process(std::vector<float>(chunk + 10, 0.1f));
        // The bound is 16 decoded chunks kept plus less than one still pending, 17 * 640 = 10880
        // samples, while 40 * 650 = 26000 are fed. Buffered samples include decoded ones; pending
        // samples do not.
        EXPECT_LE(asr->bufferedSamples(), static_cast<std::int64_t>(17 * chunk)) << i;
        EXPECT_LT(asr->pendingSamples(), static_cast<std::int64_t>(chunk));
    }
    // Hostile samples are just samples.
    const std::vector<float> wild = {NAN, INFINITY, -INFINITY, 3e38f};
    std::vector<float> block(chunk, 0.0f);
    std::copy(wild.begin(), wild.end(), block.begin());
    EXPECT_NO_THROW(asr->process(block));
    EXPECT_NO_THROW(asr->process(std::span<const float>()));
}

TEST(NemotronMultilingualIntake, ACancelledCallerStopsBeforeTheNextChunkWithItsAudioKept) {
    TempDir dir;
    auto asr = loaded(writeScriptedSet(dir.path() / "set", spokenScript(), {"encoder", "decoder_joint_argmax"}));
    vd::exec::CancelToken token;
    token.cancel();
    {
        // The token is not passed as an argument: the manager finds it through the scope, so the
        // calls after the closing brace run uncancelled.
        vd::exec::CancelScope scope(token);
        EXPECT_THROW(asr->process(speech(2)), vd::exec::CancelledError);
        EXPECT_THROW(asr->finish(), vd::exec::CancelledError);
    }
    EXPECT_EQ(asr->processedChunks(), 0);
    // The samples are stored before the cancellation is noticed, so a caller must not send them
    // again after the error.
    EXPECT_EQ(asr->pendingSamples(), static_cast<std::int64_t>(2 * chunk));
    // An empty call brings no audio but still decodes every whole chunk that is pending, which is
    // how a stream picks up after a cancelled or failed call.
    asr->process({});
    EXPECT_EQ(asr->processedChunks(), 2);
}

// Each call brings one and a half chunks, so chunks are often put together from two callers'
// samples, and several callers can find a whole chunk ready at the same time. 4 threads * 10 calls
// * 1.5 makes 60 chunks; a chunk decoded twice would show in both the count and the tokens.
TEST(NemotronMultilingualIntake, OverlappingCallersNeverDecodeAChunkTwice) {
    ScriptedSet set;
    set.script.assign(200, std::vector<double>{1});
    for (std::size_t i = 0; i < set.script.size(); i += 2) set.script[i] = {0};
    TempDir dir;
    auto asr = loaded(writeScriptedSet(dir.path() / "set", set, {"encoder", "decoder_joint_argmax"}));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) asr->process(std::vector<float>(chunk * 3 / 2, 0.3f));
        });
    }
    for (auto& thread : threads) thread.join();
    // 60 chunks of samples: each decoded once, one token each.
    EXPECT_EQ(asr->processedChunks(), 60);
    EXPECT_EQ(asr->getTokenTimings().size(), 60u);
}

TEST(NemotronMultilingualIntake, TheCallbackMayFeedAudioButCannotPullTheStreamAway) {
    TempDir dir;
    auto asr = loaded(writeScriptedSet(dir.path() / "set", spokenScript(), {"encoder", "decoder_joint_argmax"}));
    SpeechLogCapture log;
    int calls = 0;
    asr->setPartialCallback([&](const std::string&) {
        // The feeding happens on the first publication alone; without this guard a later one would
        // feed more audio and repeat the forbidden calls.
        if (++calls == 1) {
            // The nested call leaves its samples for the call already running and returns. Waiting
            // for that call from inside its own callback could never end.
            asr->process(speech(1));  // decoded by the running call
            asr->reset();             // ignored
            // reset() has no way to report a refusal and just logs it, while finish() owes its
            // caller a text and therefore throws.
            EXPECT_THROW(asr->finish(), ASRError);
        }
    });
    asr->process(speech(1));
    EXPECT_EQ(asr->processedChunks(), 2);
    EXPECT_TRUE(log.containsPrefix("reset() ignored inside the partial-transcript callback"));
    // The third chunk emits a word, so this receiver is certain to be called. Its exception stays
    // inside the manager and the chunk still counts.
    asr->setPartialCallback([](const std::string&) { throw std::runtime_error("receiver broke"); });
    EXPECT_NO_THROW(asr->process(speech(1)));
    EXPECT_EQ(asr->processedChunks(), 3);
}

// ---- failures ------------------------------------------------------------------------

// Scores past the vocabulary (7 classes for its 5 ids) whose largest is the
// last: no arrangement emits that id, or feeds it back as the context; the
// chunk fails naming it, and nothing of it is committed.
TEST(NemotronMultilingualFailure, AnIdPastTheVocabularyFailsTheChunkInEveryArrangement) {
    for (const auto& [label, models] : scriptedArrangements()) {
        SCOPED_TRACE(label);
        TempDir dir;
        ScriptedSet set{{{0, 77, -1}}};
        set.scores = 7;
        auto asr = loaded(writeScriptedSet(dir.path() / "set", set, models));
        // The B2 arrangement is answered with an id and reports the 99 it was given. The others
        // pick the largest of 7 scores themselves and arrive at the last index, 6.
        const std::string expected = label == "B2" ? "\"token_id\" holds 99" : "\"logits\" holds 6";
        EXPECT_EQ(failureOf([&] { asr->process(speech(1)); }),
                  "ASR processing failed: Model output " + expected + ", outside the vocabulary of 5 ids");
        // Frame 0 had already produced a good token; it is dropped with the rest of the chunk,
        // because keeping it would repeat it when the chunk is decoded again.
        EXPECT_TRUE(asr->getTokenTimings().empty());
        EXPECT_EQ(asr->processedChunks(), 0);
    }
}

TEST(NemotronMultilingualFailure, AChunkThatFailsPartwayCommitsNothingAndDecodesOnceOnRetry) {
    // Chunk 0 emits "hallo" in frame 0, then its arg-max model answers an id
    // outside the vocabulary; the retry's encoder run gives the good row.
    TempDir dir;
    auto asr = loaded(writeScriptedSet(dir.path() / "set", ScriptedSet{{{0, 77, -1}, {0, -1, 1}}},
                                       {"encoder", "decoder_joint_argmax"}));
    // A snapshot from before the failing call, to compare the encoder's cache length with. A cache
    // moved on by a failed chunk would make the retry encode it as if it had been heard twice.
    const auto before = asr->streamState();
    EXPECT_EQ(failureOf([&] { asr->process(speech(1)); }),
              "ASR processing failed: Model output \"token_id\" holds 99, outside the vocabulary of 5 ids");
    EXPECT_TRUE(asr->getTokenTimings().empty());
    EXPECT_EQ(asr->pendingSamples(), static_cast<std::int64_t>(chunk));
    EXPECT_EQ(asr->processedChunks(), 0);
    EXPECT_EQ(asr->absoluteFrameBase(), 0);
    EXPECT_EQ(vd::ml::toIntegers(*asr->streamState().cacheLen), vd::ml::toIntegers(*before.cacheLen));
    // The mel frames of the failed chunk must not be carried either, or the retry would find its
    // own tail spliced in front of it.
    EXPECT_FALSE(asr->melCache().has_value());
    asr->process({});
    // The retry takes the second row of the script and still counts as chunk 0, so its tokens
    // start at frames 0 and 2, at 0 and 0.16 s.
    EXPECT_EQ(timingsOf(asr->getTokenTimings()), (Decoded{{0, 1}, {0, 0.16}}));
}

TEST(NemotronMultilingualFailure, AFailedRunAheadIsDroppedAndTheChunkCounts) {
    // Run 3 (the second chunk's run ahead) fails; the second chunk is then
    // encoded by its own call (run 4).
    TempDir dir;
    auto asr = loaded(
        writeScriptedSet(dir.path() / "set", ScriptedSet{{{0}, {999}, {1}}}, {"encoder", "decoder_joint_argmax"}));
    SpeechLogCapture log;
    asr->process(speech(2));
    EXPECT_EQ(asr->processedChunks(), 2);
    // The failed run used up the script's second row, so the second chunk gets the third one,
    // which holds id 1. With one frame a chunk it starts at frame 1, or 0.08 s.
    EXPECT_EQ(timingsOf(asr->getTokenTimings()), (Decoded{{0, 1}, {0, 0.08}}));
    EXPECT_TRUE(log.containsPrefix("Next-chunk encoding failed"));
}

// Shapes are checked before elements are read, as an index worked out for the expected shape could
// fall outside a smaller array. The projection fault appears twice because two arrangements read
// that output, each on its own path.
TEST(NemotronMultilingualFailure, RefusesOutputsItWouldReadOutOfRange) {
    struct Case {
        const char* fault;
        std::vector<std::string> models;
        std::string message;
    };
    const std::string bad = "ASR processing failed: Model output ";
    const Case cases[] = {
        {"encoded-rank", {"encoder", "decoder_joint_argmax"}, bad + "\"encoded\" has an unusable shape [2, 3]"},
        {"encoded-width", {"encoder", "decoder_joint_argmax"}, bad + "\"encoded\" has an unusable shape [1, 3, 3]"},
        {"proj-shape",
         {"encoder", "decoder_joint_noencproj"},
         bad + "\"encoder_proj\" has an unusable shape [1, 3, 639]"},
        {"proj-shape", scriptedArrangements().back().second,
         bad + "\"encoder_proj\" has an unusable shape [1, 3, 639]"},
        {"batched-rank", scriptedArrangements().back().second, bad + "\"logits\" has an unusable shape [2, 1, 5]"},
        {"h-shape", {"encoder", "decoder_joint"}, bad + "\"h_out\" has an unusable shape [1, 1, 4]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        ScriptedSet set{{{0, -1, -1}}};
        set.fault = c.fault;
        TempDir dir;
        auto asr = loaded(writeScriptedSet(dir.path() / "set", set, c.models));
        EXPECT_EQ(failureOf([&] { asr->process(speech(1)); }), c.message);
        // A refused output leaves the chunk uncommitted, wherever in the decode it is noticed.
        EXPECT_EQ(asr->processedChunks(), 0);
    }
}

// ---- the stateful encoder and the front -----------------------------------------

TEST(NemotronMultilingualDecode, AStatefulEncoderDecodesWithoutRunningAhead) {
    ScriptedSet set = spokenScript();
    set.statefulEncoder = true;
    TempDir dir;
    auto asr = loaded(writeScriptedSet(dir.path() / "set", set, {"encoder", "decoder_joint_argmax"}));
    ASSERT_TRUE(asr->encoderState());
    // A next chunk is offered but not encoded, as a run would move on the state the encoder keeps
    // between calls. If it had been encoded and thrown away, the script would be one row ahead and
    // the text below would not match.
    asr->processChunk(std::vector<float>(chunk, 0.5f), std::vector<float>(chunk, 0.5f));
    EXPECT_FALSE(asr->hasPrefetchedOutput());
    asr->process(speech(3));
    EXPECT_EQ(asr->finish(), "hallo welt hallo");
}

// The front goes from pushed audio to the final utterance without a separate process call.
// Terminal punctuation is applied to the finished text and not to the partials, which is why the
// last partial still lacks the capital and the full stop.
TEST(NemotronMultilingualFront, StreamsBuffersAndFinishesWithTheLanguage) {
    TempDir dir;
    const fs::path folder = writeScriptedSet(dir.path() / "set", spokenScript(),
                                             {"encoder", "decoder", "joint", "joint_noencproj_batched"});
    MultilingualStreamingRecognizer recognizer;
    recognizer.loadFrom(folder);
    std::vector<std::string> partials;
    recognizer.onPartial([&](const std::string& text) { partials.push_back(text); });
    recognizer.setTerminalPunctuation(true);
    auto buffer = *vd::media::PcmBuffer::make(*vd::media::AudioFormat::makeFloat(16000, 2), 3 * chunk);
    buffer.setFrameLength(3 * chunk);  // stereo: converted to one channel, three chunks
    // Both channels hold the same level, so the one-channel result keeps it, and 3 * 640 stereo
    // frames become three chunks, not six.
    for (int ch = 0; ch < 2; ++ch) std::fill_n(buffer.floatChannelData(ch), buffer.frameLength(), 0.5f);
    recognizer.push(buffer);
    const auto more = speech(1);
    recognizer.push(std::span<const float>(more));
    const auto utterance = recognizer.finish();
    EXPECT_EQ(utterance.text, "Hallo welt hallo.");
    EXPECT_EQ(utterance.language, "de");
    // Frames 1, 8 and 11 at 80 ms each, the same positions the manager reports in seconds.
    EXPECT_EQ(utterance.tokenTimesMs, (std::vector<std::int64_t>{80, 640, 880}));
    EXPECT_EQ(partials.back(), "hallo welt hallo");
}

// ---- the settings read once per process, each in a child ------------------------

// Run in a child by the tests below: reports the two gate settings and,
// when asked, runs the gate over a script of loud and quiet chunks.
TEST(NemotronMultilingualGateChild, Run) {
    // The variable is set by the parent tests alone, so in an ordinary run of the suite this test
    // skips itself.
    const char* out = std::getenv("VD_NEMOTRON_GATE_OUT");
    if (out == nullptr) GTEST_SKIP() << "run by NemotronMultilingualGate in a child process";
    std::ofstream report(out);
    // The first report line holds the settings and is written even when the gate is not run, so
    // the parse test can stop there and needs no models.
    report << Manager::vadRmsThreshold() << " " << Manager::vadHangoverChunks() << "\n";
    if (std::getenv("VD_NEMOTRON_GATE_RUN") == nullptr) return;
    // Loud, quiet, quiet, quiet, loud, quiet: chunks of 1.12 s at a tiny
    // scale (56 mel frames, 8960 samples; the encoder gives one frame).
    ScriptedSet set;
    set.chunkMelFrames = 56;
    set.script.assign(6, std::vector<double>{0});
    TempDir dir;
    auto asr = loaded(writeScriptedSet(dir.path() / "set", set, {"encoder", "decoder_joint_argmax"}));
    const std::vector<float> loud(8960, 0.5f);
    const std::vector<float> quiet(8960, 0.001f);
    for (const auto* c : {&loud, &quiet, &quiet, &quiet, &loud, &quiet}) {
        asr->processChunk(*c);
        const auto stats = asr->statistics();
        report << asr->processedChunks() << "/" << stats.vadSkipCount << "/" << asr->absoluteFrameBase() << " ";
    }
    report << "\n";
    // An empty chunk is quiet; a chunk exactly at the threshold is not.
    asr->processChunk(std::vector<float>{});
    const std::vector<float> atThreshold(8960, Manager::vadRmsThreshold());
    asr->processChunk(atThreshold);
    report << asr->statistics().vadSkipCount << " " << asr->processedChunks() << "\n";
}

// Starts this same test binary again with the given settings and returns the lines of its report.
// If the child fails, the list may be empty, so callers check its size before they index it.
std::vector<std::string> runGateChild(const std::vector<std::pair<const char*, std::string>>& environment, bool run) {
    TempDir dir;
    const fs::path out = dir.path() / "report.txt";
    // Both settings are first removed from the inherited environment, so values set where the
    // suite runs cannot leak in. Single quotes carry a value with a leading space through the
    // shell whole; a value must not contain a single quote itself.
    std::string command = "env -u CORVELAUDIO_VAD_RMS_THRESHOLD -u CORVELAUDIO_VAD_HANGOVER_CHUNKS";
    for (const auto& [name, value] : environment) command += std::string(" ") + name + "='" + value + "'";
    command += " VD_NEMOTRON_GATE_OUT='" + out.string() + "'";
    if (run) command += " VD_NEMOTRON_GATE_RUN=1";
    // The link is resolved here in the parent; left to the command line, /proc/self would mean
    // whichever process opened it there.
    command += " '" + fs::read_symlink("/proc/self/exe").string() +
               "' --gtest_filter=NemotronMultilingualGateChild.Run --gtest_brief=1 >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(NemotronMultilingualGate, SettingsFollowTheirParseRules) {
    struct Case {
        std::vector<std::pair<const char*, std::string>> environment;
        std::string expected;
    };
    const char* t = "CORVELAUDIO_VAD_RMS_THRESHOLD";
    const char* h = "CORVELAUDIO_VAD_HANGOVER_CHUNKS";
    // A threshold counts from 0 up to but not including 1, in plain or exponent form; otherwise it
    // becomes 0. The hangover must be a whole number of at least 1, with a plus sign allowed;
    // otherwise it becomes 2. A leading space spoils either one. Each case tests both settings,
    // and one being bad does not affect the other.
    const Case cases[] = {
        {{{t, "0.01"}, {h, "+3"}}, "0.01 3"}, {{{t, "1e-2"}, {h, "0"}}, "0.01 2"}, {{{t, "0"}, {h, "-3"}}, "0 2"},
        {{{t, "1"}, {h, "2.5"}}, "0 2"},      {{{t, "1.5"}, {h, ""}}, "0 2"},      {{{t, "-0.1"}, {h, "4"}}, "0 4"},
        {{{t, "loud"}, {h, " 3"}}, "0 2"},    {{{t, " 0.01"}, {h, "1"}}, "0 1"},
    };
    for (const auto& c : cases) {
        const auto lines = runGateChild(c.environment, false);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], c.expected);
    }
}

TEST(NemotronMultilingualGate, QuietChunksAfterTheHangoverOnlyMoveTheClock) {
    // processed/skipped/frame base after each of: loud, quiet, quiet, quiet,
    // loud, quiet.
    const auto two = runGateChild({{"CORVELAUDIO_VAD_RMS_THRESHOLD", "0.01"}}, true);
    ASSERT_EQ(two.size(), 3u);
    // A decoded chunk moves the frame base by the one frame the encoder gave, a skipped one by 7,
    // so the third chunk goes from 2 to 9. With a hangover of 2 the first quiet chunk after speech
    // is still decoded and the second is the first to be skipped.
    EXPECT_EQ(two[1], "1/0/1 2/0/2 2/1/9 2/2/16 3/2/17 4/2/18 ");
    EXPECT_EQ(two[2], "3 5");
    const auto one =
        runGateChild({{"CORVELAUDIO_VAD_RMS_THRESHOLD", "0.01"}, {"CORVELAUDIO_VAD_HANGOVER_CHUNKS", "1"}}, true);
    ASSERT_EQ(one.size(), 3u);
    // With a hangover of 1 the very first quiet chunk is skipped: 1, then 8, 15 and 22, one more
    // for the loud chunk, and 30 at the end.
    EXPECT_EQ(one[1], "1/0/1 1/1/8 1/2/15 1/3/22 2/3/23 2/4/30 ");
    const auto off = runGateChild({}, true);
    ASSERT_EQ(off.size(), 3u);
    EXPECT_EQ(off[0], "0 2");
    // A threshold of 0 switches the gate off, so quiet chunks are decoded like loud ones and the
    // base moves one frame each time.
    EXPECT_EQ(off[1], "1/0/1 2/0/2 3/0/3 4/0/4 5/0/5 6/0/6 ");
}

}  // namespace
}  // namespace vd::speech
