/*
 * Checks the error texts, the compute-unit preset's parsing and the cache folder that the speech
 * engines share. The error and preset tests compare fixed values and touch no files. The cache
 * tests make real folders: each builds a TempHome first, then points XDG_CACHE_HOME below it with
 * a ScopedEnv, and only then calls ensure(), whose result depends on the environment at the time
 * of the call.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "speech/TTS/Shared/TTSError.hpp"
#include "speech/TTS/Shared/TtsCacheDirectory.hpp"
#include "speech/TTS/Shared/TtsTypes.hpp"
#include "tests/support/TempHome.hpp"

namespace {

namespace fs = std::filesystem;
using vd::speech::TtsComputeUnitPreset;

TEST(TTSError, DescribesEachCase) {
    using vd::speech::TTSError;
    // Each factory wraps its argument in its own fixed wording, while code() and payload() below
    // still give the case and the bare argument, so callers need not parse the message.
    EXPECT_STREQ(TTSError::downloadFailed("timed out").what(), "Download failed: timed out");
    EXPECT_STREQ(TTSError::corruptedModel("Kokoro").what(), "Model Kokoro is corrupted");
    EXPECT_STREQ(TTSError::modelNotFound("Kokoro").what(), "Model Kokoro not found");
    const auto failed = TTSError::processingFailed("no lexicon");
    EXPECT_EQ(failed.errorDescription(), "Processing failed: no lexicon");
    EXPECT_EQ(failed.code(), TTSError::Code::processingFailed);
    EXPECT_EQ(failed.payload(), "no lexicon");
    EXPECT_EQ(vd::speech::TtsConstants::recommendedDadez, "af_heart");
}

TEST(TtsComputeUnitPreset, CommandLineFormsInAnyCase) {
    // Letter case is ignored and several words share a preset, but spaces are not trimmed: "cpu "
    // gives nothing. The spelling "allAne" is refused here although "cpuAndGpu" and "aneTailGpu"
    // are taken.
    const std::pair<const char*, std::optional<TtsComputeUnitPreset>> cases[] = {
        {"default", TtsComputeUnitPreset::default_},      {"NEURAL-ENGINE", TtsComputeUnitPreset::allAne},
        {"ane", TtsComputeUnitPreset::allAne},            {"M5", TtsComputeUnitPreset::aneTailGpu},
        {"cpuAndGpu", TtsComputeUnitPreset::cpuAndGpu},   {"aneTailGpu", TtsComputeUnitPreset::aneTailGpu},
        {"gpu", TtsComputeUnitPreset::cpuAndGpu},         {"CpuOnly", TtsComputeUnitPreset::cpuOnly},
        {"cpu-only", TtsComputeUnitPreset::cpuOnly},      {"cpu ", std::nullopt},
        {" cpu", std::nullopt},                           {"allAne", std::nullopt},
        {"", std::nullopt},                               {"all", std::nullopt},
    };
    for (const auto& [form, expected] : cases) {
        const auto read = TtsComputeUnitPreset::fromCliValue(form);
        EXPECT_EQ(read.has_value(), expected.has_value()) << form;
        // Presence was compared on the line before; both optionals must hold a value before either
        // is dereferenced.
        if (read && expected) { EXPECT_EQ(static_cast<int>(*read), static_cast<int>(*expected)) << form; }
    }
}

TEST(TtsComputeUnitPreset, RawValuesCanonicalFormsAndUnits) {
    // Raw values match exactly: neither the hyphenated command-line form nor a change of case is
    // accepted.
    EXPECT_FALSE(TtsComputeUnitPreset::fromRawValue("all-ane"));
    EXPECT_EQ(TtsComputeUnitPreset::fromRawValue("allAne"), TtsComputeUnitPreset::allAne);
    EXPECT_FALSE(TtsComputeUnitPreset::fromRawValue("cpuonly"));
    // The three arrays run parallel to allCases(), so a preset added or moved there needs the same
    // change in each of them.
    const std::string raw[] = {"default", "allAne", "cpuAndGpu", "cpuOnly", "aneTailGpu"};
    const std::string cli[] = {"default", "all-ane", "cpu-and-gpu", "cpu-only", "ane-tail-gpu"};
    // No value means that the preset has no single unit for all stages, as with "default" and
    // "aneTailGpu".
    const std::optional<vd::ml::ComputeUnits> units[] = {std::nullopt, vd::ml::ComputeUnits::cpuAndNeuralEngine,
                                                         vd::ml::ComputeUnits::cpuAndGPU, vd::ml::ComputeUnits::cpuOnly,
                                                         std::nullopt};
    // An assertion that stops the test, since the loop indexes five cases.
    ASSERT_EQ(TtsComputeUnitPreset::allCases().size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        const auto preset = TtsComputeUnitPreset::allCases()[i];
        EXPECT_EQ(preset.rawValue(), raw[i]);
        EXPECT_EQ(preset.cliValue(), cli[i]);
        EXPECT_EQ(preset.uniformUnits(), units[i]) << raw[i];
        // Every canonical form reads back as its own case.
        EXPECT_EQ(TtsComputeUnitPreset::fromCliValue(cli[i]), preset);
    }
}

TEST(TtsCacheDirectory, MadeOnceBelowTheCacheHome) {
    vd::test::TempHome home;
    // Neither "elsewhere" nor "cache" exists yet, so ensure() has to make the parents too.
    const fs::path cacheHome = home.path() / "elsewhere" / "cache";
    vd::test::ScopedEnv env("XDG_CACHE_HOME", cacheHome.c_str());
    const fs::path root = vd::speech::TtsCacheDirectory::ensure();
    EXPECT_EQ(root, cacheHome / "corvelaudio");
    EXPECT_TRUE(fs::is_directory(root));
    // The temporary stream closes at the end of this statement, so the file is on disk before the
    // second ensure(), which must leave it there.
    std::ofstream(root / "kept.txt") << "kept";
    EXPECT_EQ(vd::speech::TtsCacheDirectory::ensure(), root);
    EXPECT_TRUE(fs::exists(root / "kept.txt"));
    // The lambda limits the ScopedEnv to this one call; without the variable the folder falls back
    // to .cache under the home.
    const fs::path unset = [] {
        vd::test::ScopedEnv none("XDG_CACHE_HOME", nullptr);
        return vd::speech::TtsCacheDirectory::ensure();
    }();
    EXPECT_EQ(unset, home.path() / ".cache" / "corvelaudio");
}

TEST(TtsCacheDirectory, AFileInItsPlaceIsNotAFolder) {
    vd::test::TempHome home;
    const fs::path cacheHome = home.path() / "cache";
    fs::create_directories(cacheHome);
    std::ofstream(cacheHome / "corvelaudio") << "not a folder";
    vd::test::ScopedEnv env("XDG_CACHE_HOME", cacheHome.c_str());
    try {
        vd::speech::TtsCacheDirectory::ensure();
        FAIL() << "a file was taken for the cache folder";
    } catch (const fs::filesystem_error& error) {
        // Both the code and the path are checked, so the error has to name the place that is
        // blocked and not just report a failure.
        EXPECT_EQ(error.code(), std::make_error_code(std::errc::not_a_directory));
        EXPECT_EQ(error.path1(), cacheHome / "corvelaudio");
    }
    // A folder that cannot be made: its parent is a file.
    vd::test::ScopedEnv below("XDG_CACHE_HOME", (cacheHome / "corvelaudio" / "inner").c_str());
    EXPECT_THROW(vd::speech::TtsCacheDirectory::ensure(), fs::filesystem_error);
}

}  // namespace
