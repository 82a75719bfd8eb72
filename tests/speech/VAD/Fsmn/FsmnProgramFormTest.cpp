// The FSMN detector over the random-weight models of its real size that
// python3-torch exports for the benchmark (a log-mel front end with its own
// Fourier transform and stacking; an FSMN scorer of four memory blocks),
// written again as Core ML programs of the same weights: the front end's
// features agree to 1e-5 and the detector finds the same speech.

#include "speech/VAD/Fsmn/FsmnVadManager.hpp"
#include "tests/support/ProgramTwins.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/RecordingModel.hpp"
#include "tests/support/TempHome.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vd::speech {
namespace {

namespace fs = std::filesystem;

TEST(FsmnProgramForm, BothFormsOfTheRandomWeightModelsFindTheSameSpeech) {
    if (!vd::test::pythonHas({"torch"})) GTEST_SKIP() << "needs /usr/bin/python3 with torch";
    vd::test::TempDir dir;
    vd::test::runPython(vd::test::sourceRoot() / "tests/speech/VAD/Fsmn/bench/fsmn_export.py",
                        {(dir / "torch").string()});
    vd::ml::test::ProgramTwinOptions options;
    vd::ml::MultiArray waveform({1, 16000}, vd::ml::DataType::float32);
    for (std::int64_t i = 0; i < waveform.count(); ++i) waveform.set(i, 1000 * std::sin(0.01 * static_cast<double>(i)));
    options.examples["FsmnVadPreprocessor.mlmodelc"][""].emplace("waveform", waveform);
    vd::ml::MultiArray feats({1, 512, 400}, vd::ml::DataType::float32);
    options.examples["FsmnVad.mlmodelc"][""].emplace("feats", feats);
    ASSERT_EQ(vd::ml::test::writeProgramTwinSet(dir / "torch", dir / "program", options), 2);

    // 12 s of 16-bit-range audio: a voice-like sweep in bursts over low noise.
    std::vector<float> samples(192000);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / 16000;
        const bool burst = std::fmod(t, 3.0) < 1.6;
        samples[i] = static_cast<float>((burst ? 6000 : 60) * std::sin(2 * M_PI * (150 + 90 * std::sin(3 * t)) * t) +
                                        40 * std::sin(1.7 * static_cast<double>(i)));
    }
    vd::ml::MultiArray audio({1, static_cast<std::int64_t>(samples.size())}, vd::ml::DataType::float32);
    for (std::size_t i = 0; i < samples.size(); ++i) audio.set(static_cast<std::int64_t>(i), samples[i]);
    const auto features = [&](const fs::path& set) {
        return *vd::ml::loadModel(set / "FsmnVadPreprocessor.mlmodelc")
                    ->predict(vd::ml::DictionaryFeatureProvider{{"waveform", audio}})
                    .multiArray("features");
    };
    const auto a = features(dir / "torch"), b = features(dir / "program");
    ASSERT_EQ(b.shape(), a.shape());
    double worst = 0;
    for (std::int64_t i = 0; i < a.count(); ++i)
        worst = std::max(worst, std::fabs(a.get(i) - b.get(i)) / (1 + std::fabs(a.get(i))));
    EXPECT_LE(worst, 1e-5);
    // The silence class is one of 248 and its probability small: a fault
    // of the memory blocks moves it less than the detector's comparison
    // below sees. Every class's score of the first 512 frames, to 1e-6.
    vd::ml::MultiArray frames({1, 512, 400}, vd::ml::DataType::float32);
    for (std::int64_t i = 0; i < frames.count(); ++i) frames.set(i, a.get(i));
    EXPECT_TRUE(vd::test::predictionsAgree(vd::ml::loadModel(dir / "torch" / "FsmnVad.mlmodelc"),
                                           vd::ml::loadModel(dir / "program" / "FsmnVad.mlmodelc"),
                                           vd::ml::DictionaryFeatureProvider{{"feats", frames}}, 1e-6, "scores"));

    const FsmnVadManager reference(FsmnVadModels::load(dir / "torch"));
    const FsmnVadManager program(FsmnVadModels::load(dir / "program"));
    const auto silence = reference.silenceProbabilities(samples);
    const auto ours = program.silenceProbabilities(samples);
    ASSERT_EQ(ours.size(), silence.size());
    for (std::size_t i = 0; i < silence.size(); ++i) ASSERT_NEAR(ours[i], silence[i], 1e-5) << "frame " << i;
    EXPECT_EQ(program.detect(samples), reference.detect(samples));
}

}  // namespace
}  // namespace vd::speech
