// The long-form mode's shipped path (the Transcriber the program uses)
// over the tiny unified model set, written as Core ML programs and as
// TorchScript: both forms must hear the same words.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "app/core/Settings.hpp"
#include "app/dictation/Longform.hpp"
#include "app/recognition/ModelCatalog.hpp"
#include "platform/media/WavFile.hpp"
#include "tests/app/dictation/Support.hpp"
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

    fs::remove_all(ModelCatalog::corvelAudioRoot());
    fs::remove_all(Settings::directory());
}

}  // namespace
}  // namespace vd::app
