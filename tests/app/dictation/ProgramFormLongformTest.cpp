// The long-form mode's shipped path (the Transcriber the program uses)
// over the tiny unified model set, written as Core ML programs and as
// TorchScript: both forms must hear the same words.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "app/core/Settings.hpp"
#include "app/dictation/modes/Longform.hpp"
#include "app/recognition/ModelCatalog.hpp"
#include "app/recognition/Transcriber.hpp"
#include "platform/media/WavFile.hpp"
#include "platform/ml/Model.hpp"
#include "platform/paths/Files.hpp"
#include "tests/app/dictation/Support.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/RecordingModel.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TinyUnifiedModels.hpp"

namespace vd::app {
namespace {

namespace fs = std::filesystem;
using vd::ml::test::TinyForm;

// The lines of the long-form report that depend on the text heard (the
// shipped path's marker lines), for the set written in FORM.
std::vector<std::string> markerLines(TinyForm form, const fs::path& wav) {
    fs::remove_all(ModelCatalog::corvelAudioRoot());
    vd::ml::test::writeTinyUnifiedSet(ModelCatalog::folder(ModelCatalog::parakeetId), form,
                                      {"marker", "7", "marker", "12"});
    EXPECT_TRUE(ModelCatalog::isDownloaded(ModelCatalog::parakeetId));
    std::ostringstream out;
    EXPECT_EQ(Longform::run(out, wav, false), 0);
    std::vector<std::string> found;
    for (const auto& line : vd::test::splitLines(out.str()))
        if (line.rfind("  markers:", 0) == 0 || line.rfind("longform: shipped", 0) == 0) found.push_back(line);
    return found;
}

TEST(ProgramFormLongform, BothFormsHearTheSameMarkers) {
    fs::remove_all(Settings::directory());
    Settings::update([](Settings& s) { s.model = ModelCatalog::parakeetId; });
    vd::test::TempDir dir;
    const fs::path wav = dir / "two-seconds.wav";
    std::vector<float> samples(32000, 0.1f);
    vd::media::writeWavFile(wav, samples.data(), samples.size(), 1, 16000, vd::media::WavEncoding::float32);

    const auto torchScript = markerLines(TinyForm::torchScript, wav);
    const auto program = markerLines(TinyForm::program, wav);
    ASSERT_EQ(torchScript.size(), 2u) << "no shipped-path report";
    EXPECT_EQ(torchScript[0].substr(0, 22), "  markers: 2/60 found,");
    EXPECT_NE(torchScript[0].find("MISSING [1, 2, 3, 4, 5, 6, 8,"), std::string::npos) << torchScript[0];
    EXPECT_EQ(program, torchScript);

    // The lines turn on whole token ids, which a small error of a kernel
    // seldom moves: the three models give the same numbers in both forms
    // too, the joint on each branch of its decision (after the blank, within
    // the words, after the last word).
    const std::vector<std::string> words{"marker", "7", "marker", "12"};
    vd::ml::test::writeTinyUnifiedSet(dir / "torch", TinyForm::torchScript, words);
    vd::ml::test::writeTinyUnifiedSet(dir / "program", TinyForm::program, words);
    const auto array = [](std::vector<std::int64_t> shape, vd::ml::DataType type, double first, double step) {
        vd::ml::MultiArray out(std::move(shape), type);
        for (std::int64_t i = 0; i < out.count(); ++i) out.set(i, first + step * static_cast<double>(i));
        return out;
    };
    const auto agree = [&](const std::string& model, const vd::ml::DictionaryFeatureProvider& inputs,
                           const std::string& what) {
        return vd::test::predictionsAgree(vd::ml::loadModel(dir / "torch" / model),
                                          vd::ml::loadModel(dir / "program" / model), inputs, 1e-6, what);
    };
    const auto f32 = vd::ml::DataType::float32;
    const auto i32 = vd::ml::DataType::int32;
    EXPECT_TRUE(agree("parakeet_unified_encoder_int8.mlmodelc",
                      {{"mel", array({1, 8, 40}, f32, 0.5, 0.01)}, {"mel_length", array({1}, i32, 37, 0)}},
                      "encoder"));
    EXPECT_TRUE(agree("parakeet_unified_decoder.mlmodelc",
                      {{"targets", array({1, 1}, i32, 2, 0)},
                       {"target_length", array({1}, i32, 1, 0)},
                       {"h_in", array({1, 1, 3}, f32, 0.5, 0.25)},
                       {"c_in", array({1, 1, 3}, f32, -0.5, 0.25)}},
                      "decoder"));
    for (const double last : {1024.0, 0.0, 1.0, 2.0, 3.0})
        EXPECT_TRUE(agree("parakeet_unified_joint_decision_single_step.mlmodelc",
                          {{"decoder_step", array({1, 1, 1}, f32, last, 0)},
                           {"encoder_step", array({1, 4, 1}, f32, 0, 0)}},
                          "joint after " + std::to_string(static_cast<int>(last))));

    fs::remove_all(ModelCatalog::corvelAudioRoot());
    fs::remove_all(Settings::directory());
}

// A downloaded program set whose joint uses an operation this build lacks:
// the load fails (naming the operation in the log) and the model is never
// reported ready.
TEST(ProgramFormLongform, AProgramWithAnOperationThisBuildLacksIsNotReady) {
    vd::test::TempDir dir;
    vd::ml::test::writeTinyUnifiedSet(dir.path(), TinyForm::program, {"marker", "7", "marker", "12"});
    const fs::path joint = dir / "parakeet_unified_joint_decision_single_step.mlmodelc" / "model.mil";
    std::string program = vd::paths::readFile(joint);
    const auto at = program.find("select(a = next");
    ASSERT_NE(at, std::string::npos);
    program.replace(at, 6, "non_maximum_suppression");
    vd::test::writeFile(joint, program);

    vd::test::FakeModelHub hub{"CorvelInference/parakeet-unified-en-0.6b-coreml"};
    vd::test::HubEnvironment env{hub};
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
        if (!entry.is_regular_file()) continue;
        const std::string relative = fs::relative(entry.path(), dir.path()).generic_string();
        const bool large = relative.find(".mlmodelc/") != std::string::npos;
        hub.put(relative, vd::test::FakeModelHub::File{vd::paths::readFile(entry.path()), large});
    }
    vd::test::LogCapture log;
    Transcriber transcriber;
    const auto result = transcriber.prepare(ModelCatalog::parakeetId, {});
    EXPECT_EQ(result.kind, Transcriber::PrepareResult::Kind::failed);
    EXPECT_FALSE(transcriber.hasParakeet());
    EXPECT_TRUE(log.contains("unsupported operation non_maximum_suppression"));
}

}  // namespace
}  // namespace vd::app
