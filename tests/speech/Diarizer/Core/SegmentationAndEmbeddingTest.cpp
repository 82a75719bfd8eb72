// The per-chunk model steps: powerset segmentation, the audio and embedding
// checks, and masked embedding extraction.

#include "speech/Diarizer/Core/AudioValidation.hpp"
#include "speech/Diarizer/Core/DiarizerError.hpp"
#include "speech/Diarizer/Core/EmbeddingExtractor.hpp"
#include "speech/Diarizer/Core/SegmentationProcessor.hpp"
#include "tests/speech/ASR/Streaming/ScriptedModel.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <numeric>

namespace vd::speech {
namespace {

using test::ScriptedModel;
using vd::ml::DictionaryFeatureProvider;
using vd::ml::MultiArray;

// Drives the segmentation and embedding steps with scripted models, which record the tensors they
// receive and return prepared answers. This shows both directions: how audio and masks are fitted
// to the model's fixed window of 160,000 samples and 589 frames, and how its output becomes
// speaker activity or embeddings. The validation checks are plain functions and are tested on bare
// vectors. Scripted models write into variables captured by reference, so those records must
// outlive the model that fills them.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Copies the named input's row-major values (the model layer converts
// strided inputs the same way).
std::vector<float> valuesOf(const vd::ml::FeatureProvider& inputs, const std::string& name, std::int64_t count = -1) {
    const auto array = *inputs.featureValue(name)->multiArrayValue();
    // A negative count means the whole array; otherwise only the leading values are read, which
    // for a batch means its first rows.
    const auto n = count < 0 ? array.count() : count;
    std::vector<float> out(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = static_cast<float>(array.get(i));
    return out;
}

// Builds a segmentation answer of shape 1 × frames × 7 in which the given class of each frame
// scores 1.0. The classes {1, 4, 0} therefore stand for the first speaker alone, the first two
// together, then silence. Each class must lie between 0 and 6.
MultiArray segmentsOutput(const std::vector<int>& classes) {
    MultiArray array({1, static_cast<std::int64_t>(classes.size()), 7}, vd::ml::DataType::float32);
    for (std::size_t f = 0; f < classes.size(); ++f) array.set({0, static_cast<std::int64_t>(f), classes[f]}, 1.0);
    return array;
}

TEST(SegmentationTest, PowersetClassesBecomeSpeakerActivity) {
    using Frame = std::vector<float>;
    // Each case pairs the class scores of one frame with the expected activity of three speakers.
    // Class 0 is silence, 1 to 3 are single speakers and 4 to 6 are the pairs. Only the position
    // of the highest score matters, so the output is 0 or 1 whatever the score's size. A frame
    // without scores counts as silence.
    const std::vector<std::pair<Frame, Frame>> cases = {
        {{9, 0, 0, 0, 0, 0, 0}, {0, 0, 0}},
        {{0, 9, 0, 0, 0, 0, 0}, {1, 0, 0}},
        {{0, 0, 9, 0, 0, 0, 0}, {0, 1, 0}},
        {{0, 0, 0, 9, 0, 0, 0}, {0, 0, 1}},
        {{0, 0, 0, 0, 9, 0, 0}, {1, 1, 0}},
        {{0, 0, 0, 0, 0, 9, 0}, {1, 0, 1}},
        {{0, 0, 0, 0, 0, 0, 9}, {0, 1, 1}},
        // Ties go to the first class: silence.
        {{5, 0, 5, 0, 0, 0, 0}, {0, 0, 0}},
        // A class beyond the table marks nobody instead of writing past it.
        {{0, 0, 0, 0, 0, 0, 0, 9}, {0, 0, 0}},
        {{}, {0, 0, 0}},
    };
    std::vector<std::vector<float>> batch;
    for (const auto& c : cases) batch.push_back(c.first);
    const auto activity = SegmentationProcessor::powersetConversion({batch});
    ASSERT_EQ(activity.size(), 1u);
    ASSERT_EQ(activity[0].size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(activity[0][i], cases[i].second) << "case " << i;
}

TEST(SegmentationTest, TheModelSeesExactlyOneWindowOfAudio) {
    std::vector<std::vector<float>> inputs;
    ScriptedModel model([&](const vd::ml::FeatureProvider& in) {
        inputs.push_back(valuesOf(in, "audio"));
        return DictionaryFeatureProvider{{"segments", segmentsOutput({1, 4, 0})}};
    });
    SegmentationProcessor processor;

    // The chunk is 60,000 samples short of the window. Index 99,999 is its last real sample, and
    // zeros must fill the rest from index 100,000.
    const std::vector<float> shortChunk(100'000, 0.5f);
    const auto result = processor.getSegments(shortChunk, model, 160'000);
    ASSERT_EQ(result.segments.size(), 1u);
    EXPECT_EQ(result.segments[0], (std::vector<std::vector<float>>{{1, 0, 0}, {1, 1, 0}, {0, 0, 0}}));
    ASSERT_EQ(inputs[0].size(), 160'000u);
    EXPECT_EQ(inputs[0][99'999], 0.5f);
    EXPECT_EQ(inputs[0][100'000], 0.0f);
    EXPECT_EQ(inputs[0].back(), 0.0f);

    std::vector<float> longChunk(200'000, 0.25f);
    // This marks the last sample inside the window. Seeing it at the end of the input shows that
    // the first 160,000 samples are kept and the last 40,000 dropped; a window taken from the end
    // would finish with 0.25.
    longChunk[159'999] = 0.75f;
    processor.getSegments(longChunk, model, 160'000);
    ASSERT_EQ(inputs[1].size(), 160'000u);
    EXPECT_EQ(inputs[1].back(), 0.75f);
}

TEST(SegmentationTest, AMissingOrMalformedOutputFailsProcessing) {
    SegmentationProcessor processor;
    ScriptedModel none([](const vd::ml::FeatureProvider&) { return DictionaryFeatureProvider{}; });
    // The message is checked as well as the type, hence the explicit catch. FAIL() makes the test
    // fail if nothing is thrown.
    try {
        processor.getSegments(std::vector<float>(10), none, 160'000);
        FAIL();
    } catch (const DiarizerError& e) {
        EXPECT_STREQ(e.what(), "Processing failed: Missing segments output from segmentation model");
    }
    // The frame and class counts are right, but the leading batch dimension is missing, and that
    // alone must be refused.
    ScriptedModel flat([](const vd::ml::FeatureProvider&) {
        return DictionaryFeatureProvider{{"segments", MultiArray({589, 7}, vd::ml::DataType::float32)}};
    });
    EXPECT_THROW(processor.getSegments(std::vector<float>(10), flat, 160'000), DiarizerError);
}

TEST(AudioValidationTest, ReportsIssuesInOrder) {
    // The checks do not stop at the first problem: empty audio collects all three issues, in this
    // fixed order.
    const auto empty = AudioValidation::validateAudio({});
    EXPECT_FALSE(empty.isValid);
    EXPECT_EQ(empty.durationSeconds, 0.0f);
    EXPECT_EQ(empty.issues, (std::vector<std::string>{"Audio too short (minimum 1 second)", "No audio data",
                                                      "Audio too quiet or silent"}));

    // One sample under a second at 16 kHz: 15,999 / 16,000 = 0.9999375. The level is high enough,
    // so length is the only issue.
    const auto shortLoud = AudioValidation::validateAudio(std::vector<float>(15'999, 0.5f));
    EXPECT_FLOAT_EQ(shortLoud.durationSeconds, 0.9999375f);
    EXPECT_EQ(shortLoud.issues, (std::vector<std::string>{"Audio too short (minimum 1 second)"}));

    const auto quietEnough = AudioValidation::validateAudio(std::vector<float>(32'000, 0.02f));
    EXPECT_TRUE(quietEnough.isValid);
    EXPECT_FLOAT_EQ(quietEnough.durationSeconds, 2.0f);

    // Together with the 0.02 case above, this places the loudness limit between 0.005 and 0.02 for
    // a constant signal.
    EXPECT_EQ(AudioValidation::validateAudio(std::vector<float>(32'000, 0.005f)).issues,
              (std::vector<std::string>{"Audio too quiet or silent"}));
}

TEST(AudioValidationTest, EmbeddingsNeedAFiniteNormAboveATenth) {
    EXPECT_FALSE(AudioValidation::validateEmbedding(std::vector<float>(256, 0.0f)));
    EXPECT_FALSE(AudioValidation::validateEmbedding({}));
    EXPECT_FALSE(AudioValidation::validateEmbedding(std::vector<float>{1, nan}));
    // An infinite norm would pass a bare comparison with 0.1, so finiteness needs a check of its
    // own.
    EXPECT_FALSE(AudioValidation::validateEmbedding(std::vector<float>{1, inf}));
    // The limit is exclusive: a norm of 0.1 is refused.
    EXPECT_FALSE(AudioValidation::validateEmbedding(std::vector<float>{0.1f}));
    EXPECT_TRUE(AudioValidation::validateEmbedding(std::vector<float>{0.11f}));
    // Neither value reaches 0.1, but the norm does: the square root of 0.0064 + 0.0064 is about
    // 0.113.
    EXPECT_TRUE(AudioValidation::validateEmbedding(std::vector<float>{0.08f, 0.08f}));
}

// An embedding model that records each mask row and answers the mask's sum
// along axis 0.
struct RecordingEmbeddingModel {
    std::vector<std::vector<float>> masks;
    std::vector<float> waveform;
    // The lambda holds this object's address, so a recorder must stay where it was built. A copy
    // would share the model and still record into the first object.
    std::shared_ptr<ScriptedModel> model = std::make_shared<ScriptedModel>([this](const vd::ml::FeatureProvider& in) {
        const auto maskArray = *in.featureValue("mask")->multiArrayValue();
        const auto frames = maskArray.shape()[1];
        std::vector<float> mask(static_cast<std::size_t>(frames));
        for (std::int64_t i = 0; i < frames; ++i)
            mask[static_cast<std::size_t>(i)] = static_cast<float>(maskArray.get({0, i}));
        // Masks pile up, one per call, while the waveform holds only the latest call's first
        // 160,000 samples.
        masks.push_back(mask);
        waveform = valuesOf(in, "waveform", 160'000);
        MultiArray out({3, 256}, vd::ml::DataType::float32);
        // The sum acts as a fingerprint, letting a test tell which mask an embedding was computed
        // from.
        out.set({0, 0}, std::accumulate(mask.begin(), mask.end(), 0.0));
        return DictionaryFeatureProvider{{"embedding", out}};
    });
};

// The active frames come first. Their number must not exceed the frame count, since fill_n would
// write past the end.
std::vector<float> maskWithSum(std::size_t frames, std::size_t active) {
    std::vector<float> mask(frames, 0.0f);
    std::fill_n(mask.begin(), active, 1.0f);
    return mask;
}

TEST(EmbeddingExtractorTest, QuietMasksSkipTheModel) {
    RecordingEmbeddingModel recorder;
    EmbeddingExtractor extractor(recorder.model);
    const std::vector<float> audio(160'000, 0.1f);
    // With a minimum of 10 active frames, the masks with 40 and 12 reach the model and the one
    // with 9 does not. The skipped mask still gets a zero embedding in its own place, so results
    // keep the order of the masks.
    const auto embeddings =
        extractor.getEmbeddings(audio, {maskWithSum(589, 40), maskWithSum(589, 9), maskWithSum(589, 12)}, 10.0f);
    ASSERT_EQ(embeddings.size(), 3u);
    EXPECT_EQ(embeddings[0][0], 40.0f);
    EXPECT_EQ(embeddings[1], std::vector<float>(256, 0.0f));
    EXPECT_EQ(embeddings[2][0], 12.0f);
    EXPECT_EQ(recorder.model->calls, 2);

    EXPECT_TRUE(extractor.getEmbeddings(audio, {}, 10.0f).empty());
    EXPECT_EQ(recorder.model->calls, 2);
}

TEST(EmbeddingExtractorTest, ShortAudioAndItsMaskFramesRepeat) {
    RecordingEmbeddingModel recorder;
    EmbeddingExtractor extractor(recorder.model);

    std::vector<float> audio(80'000);
    // Each sample equals its own index and each mask frame its index plus one, so a value seen by
    // the model tells where it was copied from.
    std::iota(audio.begin(), audio.end(), 0.0f);
    std::vector<float> mask(589);
    std::iota(mask.begin(), mask.end(), 1.0f);
    extractor.getEmbeddings(audio, {mask}, 0.0f);
    EXPECT_EQ(recorder.waveform[79'999], 79'999.0f);
    EXPECT_EQ(recorder.waveform[80'000], 0.0f);
    EXPECT_EQ(recorder.waveform[159'999], 79'999.0f);
    // (589 × 80,000 + 80,000) / 160,000 = 295 covered frames, then repeated.
    const auto& seen = recorder.masks.back();
    // With 295 covered frames, index 295 starts again at the first frame and index 588 takes frame
    // 588 − 295 = 293, whose value is 294. The reference into the recorder must not be used after
    // the next getEmbeddings call, because a growing vector may move its elements.
    EXPECT_EQ(seen[294], 295.0f);
    EXPECT_EQ(seen[295], 1.0f);
    EXPECT_EQ(seen[588], 294.0f);

    std::vector<float> clip(50'000);
    // Counting from 1 keeps repeated samples distinct from zero padding. Three whole copies fill
    // 150,000 samples, and the fourth is cut after 10,000.
    std::iota(clip.begin(), clip.end(), 1.0f);
    extractor.getEmbeddings(clip, {mask}, 0.0f);
    EXPECT_EQ(recorder.waveform[100'000], 1.0f);
    EXPECT_EQ(recorder.waveform[149'999], 50'000.0f);
    EXPECT_EQ(recorder.waveform[150'000], 1.0f);
    EXPECT_EQ(recorder.waveform[159'999], 10'000.0f);

    // Audio that already fills the window leaves nothing to repeat, so the mask must arrive
    // unchanged.
    std::vector<float> full(160'000, 0.5f);
    extractor.getEmbeddings(full, {mask}, 0.0f);
    EXPECT_EQ(recorder.masks.back(), mask);
}

TEST(EmbeddingExtractorTest, OutputsWithoutAnEmbeddingGiveZerosAndShortOnesFail) {
    auto none =
        std::make_shared<ScriptedModel>([](const vd::ml::FeatureProvider&) { return DictionaryFeatureProvider{}; });
    EmbeddingExtractor extractor(none);
    // Both masks are well above the minimum of 10, so the zeros come from the absent output and
    // not from skipping the model.
    const auto zeros =
        extractor.getEmbeddings(std::vector<float>(1000), {maskWithSum(589, 50), maskWithSum(589, 60)}, 10);
    EXPECT_EQ(zeros, std::vector<std::vector<float>>(2, std::vector<float>(256, 0.0f)));

    // An absent output is tolerated, but one that is present with 128 values instead of 256 is an
    // error.
    auto shortOutput = std::make_shared<ScriptedModel>([](const vd::ml::FeatureProvider&) {
        return DictionaryFeatureProvider{{"embedding", MultiArray({1, 128}, vd::ml::DataType::float32)}};
    });
    EmbeddingExtractor truncated(shortOutput);
    EXPECT_THROW(truncated.getEmbeddings(std::vector<float>(1000), {maskWithSum(589, 50)}, 10), DiarizerError);
}

}  // namespace
}  // namespace vd::speech
