// The offline diarization front as the final pass uses it: runs that
// overlap from several threads, and a run that says when its recording is
// segmented.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "speech/Diarizer/Offline/OfflineDiarizerModels.hpp"
#include "speech/OfflineDiarization.hpp"
#include "tests/speech/Diarizer/Offline/TinyDiarizerModels.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TinyModels.hpp"
#include "speech/Shared/Download/Repo.hpp"

namespace vd::speech {
namespace {

class FrontSamples final : public SampleSource {
public:
    explicit FrontSamples(std::vector<float> samples) : samples_(std::move(samples)) {}
    std::size_t sampleCount() const override { return samples_.size(); }
    void copySamples(float* destination, std::ptrdiff_t offset, std::ptrdiff_t count) const override {
        const auto first = static_cast<std::size_t>(std::max<std::ptrdiff_t>(offset, 0));
        for (std::size_t i = first; i < std::min(samples_.size(), first + static_cast<std::size_t>(count)); ++i)
            destination[i - first] = samples_[i];
    }

private:
    std::vector<float> samples_;
};

std::string frontSegments(const std::vector<DiarizedSegment>& segments) {
    std::string text;
    for (const auto& s : segments) {
        text += s.speakerId + " " + std::to_string(static_cast<int>(s.startSeconds + 0.5f)) + "-" +
                std::to_string(static_cast<int>(s.endSeconds + 0.5f)) + "; ";
    }
    return text;
}

class OfflineFront : public ::testing::Test {
protected:
    OfflineFront() { test::installTinyDiarizer(OfflineDiarizerModels::defaultModelsDirectory()); }
    vd::test::TempHome home;
    const std::vector<float> meeting = test::speakerAudio({{12.0, 0.1f}, {12.0, 0.3f}, {12.0, 0.1f}});
    const std::vector<float> room = test::speakerAudio({{6.0, 0.5f}, {8.0, 0.1f}});
};

// The first two runs start together on a new diarizer: the models load
// once, for both, and each run gives what it gives alone.
TEST_F(OfflineFront, RunsThatStartTogetherLoadTheModelsOnce) {
    vd::test::LogCapture log;
    OfflineDiarizer diarizer(0.8);
    std::string first, second;
    std::thread other([&] { second = frontSegments(diarizer.process(std::make_shared<FrontSamples>(room), [] { return 1; })); });
    first = frontSegments(diarizer.process(meeting));
    other.join();
    const auto records = log.records();
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [](const auto& r) { return r.text.starts_with("Offline diarizer models loaded from "); }),
              1);
    EXPECT_EQ(first, frontSegments(diarizer.process(meeting)));
    EXPECT_EQ(second, frontSegments(diarizer.process(room)));
    EXPECT_EQ(first, "S1 0-12; S2 12-24; S1 24-36; ");
}

// A meeting's recording is segmented a few windows a call: the model's
// front makes a large tensor for every window of a call, and keeps its
// buffers for the next. This segmentation model hears nobody in a call of
// more than eight windows; a 36 s recording has 18.
TEST_F(OfflineFront, SegmentsAFewWindowsACall) {
    const std::filesystem::path bundle = OfflineDiarizerModels::defaultModelsDirectory() / Repo(Repo::diarizer).folderName() /
                        "Segmentation.mlmodelc";
    ASSERT_TRUE(std::filesystem::exists(bundle / "model.pt"));
    vd::ml::test::saveModule(bundle / "model.pt", R"(
def forward(self, audio: Tensor) -> Dict[str, Tensor]:
    n = audio.size(0)
    level = audio.abs().reshape([n, 500, audio.size(2) // 500]).mean(2)
    if n > 8:
        level = level * 0.0
    centres = torch.tensor([0.0, 0.1, 0.3, 0.5, 9.0, 9.0, 9.0, 9.0])
    d = level.unsqueeze(2) - centres.reshape([1, 1, 8])
    return {"segments": d * d * -2000.0}
)");
    OfflineDiarizer diarizer(0.8);
    EXPECT_EQ(frontSegments(diarizer.process(meeting)), "S1 0-12; S2 12-24; S1 24-36; ");
}

// Told once, when the last window is segmented, before the run returns;
// a recording with nothing to segment tells nothing.
TEST_F(OfflineFront, SaysOnceWhenTheRecordingIsSegmented) {
    OfflineDiarizer diarizer(0.8);
    std::atomic<int> told{0};
    const auto segments = diarizer.processTellingSegmented(std::make_shared<FrontSamples>(meeting), [&] { ++told; });
    EXPECT_EQ(told.load(), 1);
    EXPECT_EQ(frontSegments(segments), frontSegments(diarizer.process(meeting)));
    EXPECT_TRUE(diarizer.processTellingSegmented(std::make_shared<FrontSamples>(std::vector<float>{}), [&] { ++told; })
                    .empty());
    EXPECT_EQ(told.load(), 1);
}

}  // namespace
}  // namespace vd::speech
