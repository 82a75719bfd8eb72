// One Canary window through the scripted model folders: token counts from
// the valid frames, capacity and end stop, strided and half-precision
// reads, short or missing outputs, and detokenising.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/ml/Model.hpp"
#include "platform/ml/MultiArrayOps.hpp"
#include "speech/ASR/Canary/CanaryConfig.hpp"
#include "speech/ASR/Canary/CanaryWindow.hpp"
#include "speech/Shared/ASRError.hpp"
#include "tests/support/FunctionModel.hpp"
#include "tests/support/RecordingModel.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/speech/ASR/Canary/TinyCanaryModels.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using namespace vd::speech::test;
using vd::ml::DataType;
using vd::ml::MultiArray;

// The ids run upwards without gaps, so expectedTokens(3) is 1009, 1010, 1011, and a repeated,
// skipped or misplaced decoding step shows in the comparison, not just a wrong count.
std::vector<int> expectedTokens(int count) {
    std::vector<int> tokens;
    for (int i = 0; i < count; ++i) tokens.push_back(1009 + i);
    return tokens;
}

// Passes only for an ASRError with the code processingFailed whose text contains the fragment. A
// call that returns is recorded as a failure, and an exception of another type escapes to the test
// framework, which fails the test.
void expectProcessingFailed(const std::function<void()>& call, const std::string& fragment) {
    try {
        call();
        ADD_FAILURE() << "no error; expected one containing " << fragment;
    } catch (const ASRError& error) {
        EXPECT_EQ(error.code(), ASRError::Code::processingFailed);
        EXPECT_NE(std::string(error.what()).find(fragment), std::string::npos) << error.what();
    }
}

TEST(CanaryWindowTest, ValidFramesDriveMaskAndTokensStopAtEndOrCapacity) {
    const auto set = tinySet(32);
    // samples -> frames (n / 160) -> valid encoder frames -> that many tokens,
    // each after the last filled position, until EOS or capacity 32 - 10.
    const struct {
        // 1600 samples give 1600 / 160 = 10 frames and 10 tokens. 0 and 100 samples both give 0
        // whole frames, yet one token, because at least one encoder frame stays valid. 240000
        // samples give 1500 frames, far more than fit, so the capacity ends the run at 32 - 10 =
        // 22.
        std::size_t samples;
        int tokens;
    } cases[] = {{1600, 10}, {0, 1}, {100, 1}, {800, 5}, {3200, 20}, {240000, 22}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.samples);
        const std::vector<float> audio(c.samples, 0.0f);
        EXPECT_EQ(canary::transcribeWindow(set->models, kPrompt, audio), expectedTokens(c.tokens));
    }
}

TEST(CanaryWindowTest, PreprocessorInputsAndEncoderLengthAbsent) {
    vd::test::TempDir dir;
    writePreprocessor(dir / "pre");
    writeEncoder(dir / "enc", /*reportsLength=*/false);
    const auto pre = load(dir / "pre");
    // Two samples are less than one frame of 160, so the reported length is 0 although the
    // features still carry the first sample.
    const auto mel = canary::runPreprocessor(*pre, std::vector<float>{0.5f, 1.0f});
    EXPECT_EQ(mel.processedLength.get(std::int64_t{0}), 0.0);
    EXPECT_FLOAT_EQ(static_cast<float>(mel.processed.get({0, 0, 0})), 0.5f);
    // An empty clip is still a legal input: the model sees zeros instead of the call failing.
    const auto empty = canary::runPreprocessor(*pre, {});
    EXPECT_EQ(empty.processed.get({0, 0, 0}), 0.0);

    const auto encoded = canary::runEncoder(*load(dir / "enc"), mel);
    // When the encoder reports no length, all 188 frames count as valid, even though the mel
    // length passed in was 0.
    EXPECT_EQ(encoded.validFrames, 188);
    const auto context = canary::makeDecoderContext(encoded);
    // The encoder gives channels before frames, [1, 1024, 188]; the decoder wants frames first, so
    // the context swaps the two axes.
    EXPECT_EQ(context.embeddings.shape(), (std::vector<std::int64_t>{1, 188, 1024}));
    EXPECT_FLOAT_EQ(static_cast<float>(context.embeddings.get({0, 187, 1023})),
                    1023.687f);  // d + t / 1000 + the first sample
    EXPECT_EQ(vd::ml::toFloats(context.mask), std::vector<float>(188, 1.0f));
}

TEST(CanaryWindowTest, ContextReadsStridedHalfFramesAndClampsTheMask) {
    // Channel-major frames in float16 laid out with padding: strides
    // [0, 2, 2048 + 8] put channel d of frame t at 2d + t(2048 + 8).
    MultiArray frames({1, 1024, 188}, DataType::float16, {0, 2, 2048 + 8});
    // Probes channels 0, 511 and 1022 at frames 0, 61, 122 and 183. The values are whole numbers
    // or halves, which float16 holds exactly, so they can be compared without a tolerance. Channel
    // 511 of frame 61 lies at 2 * 511 + 61 * 2056 = 126438.
    for (std::int64_t d = 0; d < 1024; d += 511) {
        for (std::int64_t t = 0; t < 188; t += 61) frames.set({0, d, t}, static_cast<double>(d % 7) + 0.5 * (t % 2));
    }
    // The count of valid frames is held between 1 and 188: 0 and -5 both leave one open position,
    // so the decoder never gets a mask of nothing but zeros, and 500 opens no more than the 188
    // that exist.
    const struct {
        std::int64_t valid;
        int ones;
    } cases[] = {{0, 1}, {-5, 1}, {40, 40}, {500, 188}};
    for (const auto& c : cases) {
        const auto context = canary::makeDecoderContext({frames, c.valid});
        const auto mask = vd::ml::toFloats(context.mask);
        std::vector<float> expected(188, 0.0f);
        std::fill(expected.begin(), expected.begin() + c.ones, 1.0f);
        EXPECT_EQ(mask, expected) << c.valid;
        for (std::int64_t d = 0; d < 1024; d += 511) {
            for (std::int64_t t = 0; t < 188; t += 61) {
                // Indexed as frame, then channel, the reverse of how the value was set, so padding
                // or a mixed-up stride would give another element.
                EXPECT_EQ(context.embeddings.get({0, t, d}), static_cast<double>(d % 7) + 0.5 * (t % 2));
            }
        }
    }
}

TEST(CanaryWindowTest, ReaderAndGreatestLogit) {
    MultiArray half({3}, DataType::float16);
    // Raw bit patterns are written so that the reader's own conversion from half precision is
    // tested, including a subnormal, which has no implicit leading one.
    half.dataAs<std::uint16_t>()[0] = 0x3800;  // 0.5
    half.dataAs<std::uint16_t>()[1] = 0x0001;  // smallest subnormal
    half.dataAs<std::uint16_t>()[2] = 0xFC00;  // -inf
    const canary::FloatReader read(half);
    EXPECT_EQ(read(0), 0.5f);
    EXPECT_EQ(read(1), std::ldexp(1.0f, -24));
    EXPECT_EQ(read(2), -std::numeric_limits<float>::infinity());

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // On a tie the first index wins, so {1, 3, 3, 2} gives 1. A NaN is never chosen over a number:
    // {nan, -1, 4} gives 2. With nothing above minus infinity, or no scores at all, the answer is
    // index 0.
    const struct {
        std::vector<float> logits;
        std::size_t index;
    } cases[] = {{{1, 3, 3, 2}, 1},      {{nan, nan}, 0}, {{nan, -1, 4}, 2},
                 {{-inf, nan, -inf}, 0}, {{}, 0},         {{-inf, 7}, 1}};
    for (const auto& c : cases) {
        MultiArray logits({1, static_cast<std::int64_t>(c.logits.size())}, DataType::float32);
        std::copy(c.logits.begin(), c.logits.end(), logits.dataAs<float>());
        EXPECT_EQ(canary::greatestLogit(logits), c.index);
        // The same scores in half precision must lead to the same index, since the element type
        // may not change which token is picked.
        MultiArray halves({1, static_cast<std::int64_t>(c.logits.size())}, DataType::float16);
        for (std::size_t i = 0; i < c.logits.size(); ++i) halves.set(static_cast<std::int64_t>(i), c.logits[i]);
        EXPECT_EQ(canary::greatestLogit(halves), c.index);
    }
    // Integers and a strided (transposed) layout are walked in linear order.
    MultiArray ints({2, 2}, DataType::int32, {1, 2});
    // With strides {1, 2}, element {1, 0} is stored at offset 1 but is number 2 in linear order;
    // the expected 2 shows that the index is the logical one and not the place in memory.
    ints.set({1, 0}, 9);
    EXPECT_EQ(canary::greatestLogit(ints), 2u);
}

TEST(CanaryWindowTest, DecoderOutputInHalfPrecision) {
    const auto set = tinySet(16);
    writeDecoder(set->dir / "dec16", 16, -1, "float16");
    set->models.decoder = load(set->dir / "dec16");
    // 16000 samples would allow 100 tokens; the capacity of 16 less the ten prompt positions
    // leaves 6.
    EXPECT_EQ(canary::transcribeWindow(set->models, kPrompt, std::vector<float>(16000)), expectedTokens(6));
}

// A capacity of 10 is filled by the prompt alone, so there is no position left to decode into: the
// result is empty, not an error, and the decoder is not called at all.
TEST(CanaryWindowTest, CapacityBelowPromptRunsNothingAndAboveLimitIsRefused) {
    const auto set = tinySet(10);
    auto decoder = std::make_shared<vd::test::RecordingModel>(set->models.decoder);
    set->models.decoder = decoder;
    EXPECT_TRUE(canary::transcribeWindow(set->models, kPrompt, std::vector<float>(1600)).empty());
    EXPECT_EQ(decoder->callCount(), 0u);

    writeDecoder(set->dir / "huge", 5000, 16);
    set->models.decoder = load(set->dir / "huge");
    expectProcessingFailed([&] { canary::transcribeWindow(set->models, kPrompt, std::vector<float>(1600)); }, "5000");
    // A flexible sequence extent declares no capacity.
    writeDecoder(set->dir / "flexible", -1, 16);
    // The extent of -1 is not taken as a size; the capacity falls back to 128.
    EXPECT_EQ(canary::decoderCapacity(*load(set->dir / "flexible")), 128);
}

// Each stage is broken in turn and put back before the next, because a window runs the stages in
// order and an earlier fault would hide the later one.
TEST(CanaryWindowTest, ShortOrMissingOutputsFailNamingThem) {
    const auto set = tinySet(16);
    const fs::path root = set->dir.path();
    const std::vector<float> audio(1600);

    // One sample over the 240000 that another test decodes, so this pins the upper limit exactly.
    expectProcessingFailed([&] { canary::transcribeWindow(set->models, kPrompt, std::vector<float>(240001)); },
                           "240001");

    writeEncoder(root / "short", true, 100);
    auto encoder = set->models.encoder;
    set->models.encoder = load(root / "short");
    expectProcessingFailed([&] { canary::transcribeWindow(set->models, kPrompt, audio); }, "[1, 1024, 100]");
    set->models.encoder = encoder;

    // 15 rows for a sequence of 16 positions: the row of the last position would lie outside the
    // output, so the shape is checked up front.
    writeDecoder(root / "rows", 16, 15);
    auto decoder = set->models.decoder;
    set->models.decoder = load(root / "rows");
    expectProcessingFailed([&] { canary::transcribeWindow(set->models, kPrompt, audio); }, "[1, 15, 1024]");
    set->models.decoder = decoder;

    // greatestLogit answers 0 for an empty array, which would pass for a real token; the window
    // therefore has to refuse an empty output itself.
    writeProjection(root / "empty", 0);
    set->models.projection = load(root / "empty");
    expectProcessingFailed([&] { canary::transcribeWindow(set->models, kPrompt, audio); }, "`logits` has shape [1, 0]");

    // More scores than 32-bit ids can index (one stored element read at
    // every index, so no gigabytes): the chosen index would be cast onto
    // another token and fed back; refused before the search walks them.
    set->models.projection = std::make_shared<vd::test::FunctionModel>([](const vd::ml::FeatureProvider&) {
        return vd::ml::DictionaryFeatureProvider{
            {"logits", MultiArray({1, (std::int64_t{1} << 31) + 1}, DataType::float32, {0, 0})}};
    });
    // 2147483648 scores have the indexes 0 to 2147483647, the greatest 32-bit signed value, so one
    // score more is the smallest count to be refused.
    expectProcessingFailed([&] { canary::transcribeWindow(set->models, kPrompt, audio); },
                           "Canary projection output `logits` has shape [1, 2147483649]; expected at most 2147483648 "
                           "scores (token ids are 32-bit)");

    const struct {
        const char* model;
        const char* source;
        const char* message;
    } missing[] = {
        {"pre", "return {\"processed\": audio_signal}", "Canary preprocessor produced no `processed`"},
        {"enc", "return {\"other\": features}", "Canary encoder produced no `encoder`"},
        {"dec", "return {\"other\": encoder_mask}", "Canary decoder produced no `decoder`"},
        {"proj", "return {\"other\": hidden}", "Canary projection produced no `logits`"},
    };
    for (const auto& m : missing) {
        SCOPED_TRACE(m.model);
        // A new set for each case, so the projection replaced above and the model broken in the
        // previous round do not carry over.
        const auto fresh = tinySet(16);
        // Each script must take the inputs its stage is given, so that the call itself works and
        // the missing output is the only fault.
        const std::string signature =
            std::string(m.model) == "pre"   ? "audio_signal: Tensor, audio_length: Tensor"
            : std::string(m.model) == "enc" ? "features: Tensor, features_length: Tensor"
            : std::string(m.model) == "dec"
                ? "input_ids: Tensor, decoder_mask: Tensor, encoder_embeddings: Tensor, encoder_mask: Tensor"
                : "hidden: Tensor";
        writeFolder(fresh->dir / "bad",
                    "def forward(self, " + signature + ") -> Dict[str, Tensor]:\n    " + m.source + "\n", "{}");
        auto bad = load(fresh->dir / "bad");
        // The chained conditional yields the member itself and not a copy, as all four have the
        // same type, so the assignment replaces that one model in the set.
        const std::string model = m.model;
        (model == "pre"   ? fresh->models.preprocessor
         : model == "enc" ? fresh->models.encoder
         : model == "dec" ? fresh->models.decoder
                          : fresh->models.projection) = bad;
        expectProcessingFailed([&] { canary::transcribeWindow(fresh->models, kPrompt, audio); }, m.message);
    }
}

TEST(CanaryWindowTest, DetokenizeJoinsPiecesAndDropsTags) {
    vd::test::TempDir dir;
    // Covers a plain word, punctuation without a word mark, tags with and without a mark, a
    // doubled mark and a piece holding a newline.
    vd::test::writeFile(dir / "vocab.json",
                        R"({"10": "\u2581Hello", "11": ",", "12": "\u2581world", "13": "<|en|>", "14": "\u2581\u2581a",
                            "15": "\u2581<|pnc|>", "16": "\nb"})");
    const Tokenizer tokenizer(dir / "vocab.json");
    // A word mark becomes a space, and the space at the start of the text is dropped. In {15, 10,
    // 999, 14} the tag goes, 999 is unknown and skipped, and the doubled mark keeps both spaces:
    // "Hello  a". A tag alone gives an empty text, and an inner newline stays.
    const struct {
        std::vector<int> ids;
        std::string text;
    } cases[] = {
        {{10, 11, 12, 13}, "Hello, world"},
        {{15, 10, 999, 14}, "Hello  a"},
        {{13}, ""},
        {{}, ""},
        {{10, 16}, "Hello\nb"},
    };
    for (const auto& c : cases) EXPECT_EQ(canary::detokenize(tokenizer, c.ids), c.text);
}

}  // namespace
}  // namespace vd::speech
