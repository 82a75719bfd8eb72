// The front header alone is enough to diarize.

#include "speech/Diarization.hpp"

#include <gtest/gtest.h>

namespace vd::speech {
namespace {

TEST(DiarizationFrontTest, DeclaresWhatTheApplicationUses) {
    DiarizerManager diarizer(DiarizerConfig::defaults());
    EXPECT_FALSE(diarizer.isAvailable());
    EXPECT_THROW(diarizer.performCompleteDiarization(std::vector<float>(16000), 16000, 0.0), DiarizerError);
}

}  // namespace
}  // namespace vd::speech
