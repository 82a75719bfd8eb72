// The Canary front: one model folder loaded once and shared by recognisers
// of different language pairs, codes checked, and speech segments from the
// caller or a detector.

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "speech/ASR/Canary/CanaryModelFiles.hpp"
#include "speech/Canary.hpp"
#include "tests/speech/ASR/Canary/TinyCanaryModels.hpp"

namespace vd::speech {
namespace {

using namespace vd::speech::test;

// The scripted set under the int8 names of the repository.
fs::path writeInt8Folder(const fs::path& folder) {
    writePreprocessor(folder / (std::string(ModelNames::Canary::preprocessor) + ".mlmodelc"));
    writeEncoder(folder / (std::string(ModelNames::Canary::encoderName(CanaryPrecision::int8)) + ".mlmodelc"));
    // The decoder and encoder take their names from the precision, so the folder loads only when
    // int8 is asked for in the same way. The preprocessor, projection and vocabulary names do not
    // depend on it.
    writeDecoder(folder / (std::string(ModelNames::Canary::decoderName(CanaryPrecision::int8)) + ".mlmodelc"), 32);
    writeProjection(folder / (std::string(ModelNames::Canary::projection) + ".mlmodelc"));
    writeVocabulary(folder / std::string(ModelNames::Canary::vocabularyFile));
    return folder;
}

TEST(CanaryFrontTest, SharedModelManyRecognizers) {
    vd::test::TempDir dir;
    const auto model = CanaryModel::loadFolder(writeInt8Folder(dir / "canary"), CanaryModel::Precision::int8);
    const CanaryRecognizer english(model);
    const CanaryRecognizer toGerman(model, {.source = "en", .target = "de"});

    std::string a;
    std::string b;
    // Both recognisers run on the one loaded model at the same time. Each thread writes its own
    // string, and the join must come before the first one is read.
    std::thread other([&] { a = english.transcribe(std::vector<float>(1600)); });
    b = toGerman.transcribe(std::vector<float>(480));
    other.join();
    EXPECT_EQ(a, "w1009 w1010 w1011 w1012 w1013 w1014 w1015 w1016 w1017 w1018");
    // The scripted models give one word for each 160 samples: 1,600 make ten words, 480 make
    // three.
    EXPECT_EQ(b, "w1009 w1010 w1011");

    std::vector<float> audio(400000, 0.0f);
    // A window's first sample raises its word numbers by 100 for each unit, and 320,000 is 20 s at
    // 16 kHz.
    audio[320000] = 1.0f;
    const std::vector<SpeechSegment> segments = {{20.0, 20.01}, {0.0, 0.02}};
    // The segments are passed out of order and decoded by start time. The 320 samples at 0 s give
    // two words, the 160 samples at 20 s give w1109. They are too far apart to share a window.
    EXPECT_EQ(english.transcribe(audio, segments), "w1009 w1010 w1109");

    EXPECT_THROW(CanaryRecognizer(model, {.source = "EN"}), std::invalid_argument);
    EXPECT_THROW(CanaryRecognizer(model, {.source = "ja"}), std::invalid_argument);
    try {
        // Both codes are valid by themselves, so this fails later than the two above, with the
        // error for an untrained pair.
        CanaryRecognizer(model, {.source = "de", .target = "fr"});
        ADD_FAILURE() << "German to French accepted";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(),
                     "ASR processing failed: canary-1b-v2 only supports translation to or from English; de→fr is not "
                     "a trained task");
    }
    EXPECT_THROW(CanaryRecognizer(nullptr), std::invalid_argument);
}

}  // namespace
}  // namespace vd::speech
