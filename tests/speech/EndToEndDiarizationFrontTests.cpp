// The end-to-end diarization fronts as the application would use them:
// the streaming diarizer with an enrolled speaker, and whole recordings
// through the offline or the streaming model, with the tone models served
// by a fake model hub.

#include <gtest/gtest.h>

#include <set>

#include "speech/Diarization.hpp"
#include "speech/Diarizer/LS-EEND/LSEENDModel.hpp"
#include "speech/OfflineDiarization.hpp"
#include "speech/Shared/AudioConverter.hpp"
#include "speech/Shared/Download/Repo.hpp"
#include "tests/speech/Diarizer/LS-EEND/ToneLSEENDModel.hpp"
#include "tests/speech/Diarizer/Nemotron3/ToneNemotron3Models.hpp"
#include "tests/speech/Diarizer/Sortformer/SortformerTestSupport.hpp"
#include "tests/speech/Diarizer/Sortformer/ToneSpeakerModels.hpp"
#include "tests/support/FakeModelHub.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;

// Serves both Sortformer tone models from a fake hub and renders one meeting for the tests to
// share. The spans in parts are both the source of the recording and its reference, so a test that
// changes the audio needs its own reference.
class EndToEndFrontTest : public ::testing::Test {
protected:
    // Declared before env, which is built from it and is destroyed first.
    vd::test::FakeModelHub hub;
    vd::test::HubEnvironment env{hub};
    std::vector<test::ToneSpan> parts = test::toneMeeting(40);
    std::vector<float> audio;

    void SetUp() override {
        const auto built = env.home() / "built";
        test::writeToneSortformer(built / "fast", SortformerConfig::fastV2_1());
        test::writeToneOfflineSortformer(built / "offline");
        const std::string repo = Repo(Repo::sortformer).remotePath();
        // The second argument is the path within the repository, and it has to be the one the
        // diarizers ask the hub for.
        hub.putAll(repo, test::folderFiles(built / "fast", "v3/fp16/Sortformer_v2.1.mlmodelc"));
        hub.putAll(repo, test::folderFiles(built / "offline", "v3/fp16/SortformerOffline_v2.1.mlmodelc"));
        test::writeToneRecording(built / "meeting.wav", parts);
        audio = AudioConverter(16000.0).resampleAudioFile(built / "meeting.wav");
    }

    // Scores SEGMENTS with their own labels against the tone speakers.
    double der(const std::vector<DiarizedSegment>& segments) const {
        // The reference names its speakers A and B while the segments carry names such as Ada or
        // Speaker 1, so the score cannot depend on equal names.
        std::vector<DERSpeakerSegment> hyp;
        for (const auto& s : segments) hyp.push_back({s.speakerId, s.startSeconds, s.endSeconds});
        return DiarizationDER::compute(test::toneReference(parts), hyp, 0.01, 0.25).der;
    }
};

class Samples final : public SampleSource {
public:
    explicit Samples(std::vector<float> samples) : samples_(std::move(samples)) {}
    std::size_t sampleCount() const override { return samples_.size(); }
    // Copies what overlaps the recording and leaves the rest of the destination untouched. With
    // 100 samples, offset 90 and count 20 copy 10; offset 120 copies none. A negative offset reads
    // from the start.
    void copySamples(float* destination, std::ptrdiff_t offset, std::ptrdiff_t count) const override {
        offset = std::max<std::ptrdiff_t>(offset, 0);
        const auto n = std::min<std::ptrdiff_t>(count, static_cast<std::ptrdiff_t>(samples_.size()) - offset);
        if (n > 0) std::copy_n(samples_.begin() + offset, n, destination);
    }

private:
    std::vector<float> samples_;
};

TEST_F(EndToEndFrontTest, StreamsWithAnEnrolledSpeaker) {
    StreamingDiarizer diarizer;
    EXPECT_FALSE(diarizer.isPrepared());
    // Processing before prepare() is an error, not an empty result.
    EXPECT_THROW(diarizer.process(), std::exception);
    diarizer.prepare();
    ASSERT_TRUE(diarizer.isPrepared());

    // Ada speaks the low tone.
    const std::vector<float> ada(audio.begin(), audio.begin() + 32000);
    // The 32000 samples are 2 s at 16 kHz, exactly the meeting's opening low span, so no other
    // voice gets into the enrolment.
    EXPECT_TRUE(diarizer.enroll(ada, 16000, "Ada"));
    // A quarter of a second of silence is refused, and Bob must not turn up among the names below.
    EXPECT_FALSE(diarizer.enroll(std::vector<float>(4000, 0.0f), 16000, "Bob"));

    // The stream arrives at 48 kHz, in pieces.
    const auto at48k = AudioConverter(48000.0).resample(audio, 16000);
    std::size_t finalized = 0;
    for (std::size_t at = 0; at < at48k.size(); at += 9600) {
        // Each piece is 0.2 s at 48 kHz; the min keeps the last one inside the recording.
        const auto piece = std::span<const float>(at48k).subspan(at, std::min<std::size_t>(9600, at48k.size() - at));
        diarizer.addAudio(piece, 48000);
        finalized += diarizer.process().finalized.size();
    }
    const auto last = diarizer.finish();
    // finish() leaves nothing open: what was still tentative has to be settled by then.
    EXPECT_TRUE(last.tentative.empty());
    EXPECT_GT(finalized + last.finalized.size(), 10u);
    EXPECT_THROW(diarizer.addAudio(audio, -1), std::invalid_argument);

    const auto segments = diarizer.segments();
    std::set<std::string> names;
    for (const auto& s : segments) names.insert(s.speakerId);
    // The low tone is the model's slot 0 and takes the enrolled name. The high tone in slot 1 was
    // not enrolled and keeps its numbered one.
    EXPECT_EQ(names, (std::set<std::string>{"Ada", "Speaker 1"}));
    EXPECT_LE(der(segments), 0.05) << der(segments);
    EXPECT_TRUE(std::is_sorted(segments.begin(), segments.end(),
                               [](const auto& a, const auto& b) { return a.startSeconds < b.startSeconds; }));

    diarizer.reset();
    EXPECT_TRUE(diarizer.segments().empty());
}

TEST_F(EndToEndFrontTest, StreamsThroughAnLSEENDModelOfTheChosenStep) {
    using Options = StreamingDiarizer::Options;
    // An unsupported step is refused by the constructor, before a model is looked for.
    EXPECT_THROW(StreamingDiarizer(Options{.family = StreamingDiarizer::Family::lseend, .stepMilliseconds = 150}),
                 std::invalid_argument);
    // The AMI model at 300 ms steps, served from its repository.
    const auto variant = ModelNames::LSEEND::Variant(ModelNames::LSEEND::Variant::ami);
    const auto step = ModelNames::LSEEND::StepSize(ModelNames::LSEEND::StepSize::step300ms);
    const auto built = env.home() / "built" / "lseend";
    test::writeToneLSEEND(built, test::toneMetadata(3, 3));
    // The repository path depends on both variant and step, so the files are found only if the
    // options below name the same pair.
    hub.putAll(variant.repo().remotePath(), test::folderFiles(built, LSEENDModel::repositoryPath(variant, step)));

    StreamingDiarizer diarizer(Options{.family = StreamingDiarizer::Family::lseend,
                                       .variant = StreamingDiarizer::LSEENDVariant::ami,
                                       .stepMilliseconds = 300});
    EXPECT_THROW(diarizer.process(), std::exception);
    diarizer.prepare();
    ASSERT_TRUE(diarizer.isPrepared());
    // The model's running normalisation needs a moment of the room before
    // the first voice.
    std::vector<test::ToneSpan> meeting = {{"quiet", 1.0}};
    meeting.insert(meeting.end(), parts.begin(), parts.end());
    test::writeToneRecording(env.home() / "built" / "late.wav", meeting);
    // Hides the fixture's audio for the rest of this test; this recording starts one second later.
    const auto audio = AudioConverter(16000.0).resampleAudioFile(env.home() / "built" / "late.wav");
    std::size_t finalized = 0;
    // Pieces of 7000 samples are 437.5 ms, not a multiple of the 300 ms step, so steps straddle
    // the calls and the diarizer has to carry samples over.
    for (std::size_t at = 0; at < audio.size(); at += 7000) {
        diarizer.addAudio(std::span<const float>(audio).subspan(at, std::min<std::size_t>(7000, audio.size() - at)),
                          16000);
        finalized += diarizer.process().finalized.size();
    }
    finalized += diarizer.finish().finalized.size();
    const auto segments = diarizer.segments();
    // The counts summed over the calls equal the final list, so no segment is handed out twice or
    // left out.
    EXPECT_EQ(segments.size(), finalized);
    // der() scores against parts, which lacks the leading quiet second, so the reference is made
    // from meeting here.
    std::vector<DERSpeakerSegment> hyp;
    for (const auto& s : segments) hyp.push_back({s.speakerId, s.startSeconds, s.endSeconds});
    const double error = DiarizationDER::compute(test::toneReference(meeting), hyp, 0.01, 0.25).der;
    EXPECT_LE(error, 0.05) << error;
    // After finish(), audio waits for reset().
    diarizer.addAudio(audio, 16000);
    EXPECT_TRUE(diarizer.process().finalized.empty());
    // The sample rate is still checked while the stream is finished.
    EXPECT_THROW(diarizer.addAudio(audio, 0), std::invalid_argument);
    diarizer.reset();
    EXPECT_TRUE(diarizer.segments().empty());

    // A model folder of one's own.
    StreamingDiarizer local(Options{.family = StreamingDiarizer::Family::lseend});
    // Takes the model straight from the given folder instead of the repository path used above.
    local.prepare(built);
    EXPECT_TRUE(local.isPrepared());
}

TEST_F(EndToEndFrontTest, WholeRecordingsThroughEitherModel) {
    EndToEndDiarizer offline;
    EXPECT_FALSE(offline.isPrepared());
    const auto segments = offline.process(audio);  // fetched on first use
    EXPECT_TRUE(offline.isPrepared());
    EXPECT_LE(der(segments), 0.05) << der(segments);
    // The 48 s meeting is longer than one 3072-frame window of about 31 s, and the tone model
    // answers a shorter window in slots 2 and 3. Only these two names can appear if the stitching
    // maps such slots back to 0 and 1.
    for (const auto& s : segments) EXPECT_TRUE(s.speakerId == "Speaker 0" || s.speakerId == "Speaker 1");
    // The same samples through a SampleSource must give equal segments, which also shows that the
    // first recording leaves no trace in the second.
    EXPECT_EQ(offline.process(std::make_shared<Samples>(audio)), segments);
    // An empty recording gives an empty result, not an error.
    EXPECT_TRUE(offline.process(std::vector<float>{}).empty());

    EndToEndDiarizer streaming({.model = EndToEndDiarizer::Model::streaming});
    const auto streamed = streaming.process(std::make_shared<Samples>(audio));
    EXPECT_LE(der(streamed), 0.05) << der(streamed);
    // Run in the other order, source first and then vector, to show that the streaming state
    // starts afresh for each recording.
    EXPECT_EQ(streaming.process(audio), streamed);
}

TEST_F(EndToEndFrontTest, WholeRecordingsThroughNemotron3) {
    const auto config = Nemotron3Config::offline();
    const auto built = env.home() / "nemotron3";
    test::writeToneNemotron3(built, config);
    auto files = test::folderFiles(built / config.modelFileName, "monolithic/v2/" + config.modelFileName);
    // The silence embedding is served from the top of the repository, beside the versioned model
    // folder and not inside it.
    files["learnable_sil_emb.bin"] = vd::test::readFile(built / "learnable_sil_emb.bin");
    hub.putAll(Repo(Repo::nemotron3Diarization).remotePath(), files);

    EndToEndDiarizer diarizer({.model = EndToEndDiarizer::Model::nemotron3});
    const auto segments = diarizer.process(audio);  // fetched on first use
    EXPECT_TRUE(diarizer.isPrepared());
    EXPECT_LE(der(segments), 0.05) << der(segments);
    for (const auto& s : segments) EXPECT_TRUE(s.speakerId == "Speaker 0" || s.speakerId == "Speaker 1");
    EXPECT_EQ(diarizer.process(std::make_shared<Samples>(audio)), segments);
    // Told there is no speech, it hears none; a mask longer than the
    // recording is as good as none.
    EXPECT_TRUE(diarizer.process(audio, std::vector<bool>(audio.size() / 160 + 2, false)).empty());
    // The mask above has an entry for each 160 samples and two more, about 4800 for 48 s. This one
    // has an entry for each sample, all true, and must change nothing.
    EXPECT_EQ(diarizer.process(audio, std::vector<bool>(audio.size(), true)), segments);

    EndToEndDiarizer local({.model = EndToEndDiarizer::Model::nemotron3});
    // A local folder with the same two parts, model and silence embedding, must give the same
    // segments as the fetched one.
    local.prepare(built);
    EXPECT_EQ(local.process(audio), segments);

    // An unknown preset name fails at construction, not at the first recording.
    EXPECT_THROW(EndToEndDiarizer({.model = EndToEndDiarizer::Model::nemotron3, .nemotron3Preset = "slowest"}),
                 std::invalid_argument);
    EndToEndDiarizer sortformer;
    // The default model takes no speech mask, and passing one is an error instead of being
    // ignored.
    EXPECT_THROW(sortformer.process(audio, std::vector<bool>{true}), std::invalid_argument);
}

}  // namespace
}  // namespace vd::speech
