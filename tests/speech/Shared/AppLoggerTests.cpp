/*
 * Checks where a log message ends up: as a record in the system log, as a line on stderr, in both
 * or in neither. Tests that log set up their captures first, then send messages and compare what
 * arrived. Minimum level, mirroring and default subsystem are static settings shared by all
 * loggers in the process, so the tests run on a common fixture and may change them freely.
 */
#include <gtest/gtest.h>

#include <regex>

#include "speech/Shared/AppLogger.hpp"
#include "tests/speech/Shared/SharedTestSupport.hpp"
#include "tests/support/LogCapture.hpp"

namespace vd::speech {
namespace {

using vd::sys::LogType;
using vd::test::LogCapture;
using vd::test::StderrCapture;

// Restores the process-wide logger settings after each test.
class AppLoggerTest : public ::testing::Test {
protected:
    // gtest also calls this when an ASSERT has ended a test early. The values are the ones the
    // tests take for granted at their start, for example the subsystem expected for a logger made
    // with a category alone.
    void TearDown() override {
        AppLogger::setMinimumLevel(AppLogger::Level::debug);
        AppLogger::setMirrorsToConsole(true);
        AppLogger::setDefaultSubsystem("com.corvelinference");
    }
};

TEST_F(AppLoggerTest, NoticeGoesOnlyToTheSystemLogAndWarningIsMirroredAsOneLine) {
    LogCapture records;
    StderrCapture capture;
    AppLogger logger("DownloadUtils");
    logger.notice("listing");
    logger.warning("slow transfer");
    const std::string console = capture.text();

    const auto all = records.records();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].subsystem, "com.corvelinference");
    EXPECT_EQ(all[0].category, "DownloadUtils");
    EXPECT_EQ(all[0].type, LogType::defaultType);
    EXPECT_EQ(all[0].text, "listing");
    EXPECT_EQ(all[1].type, LogType::error);
    EXPECT_EQ(all[1].text, "slow transfer");

    // regex_match must cover the whole text, so this also proves that the notice left nothing on
    // the console and that the warning made exactly one line. The time is matched by its shape
    // alone, as its value differs on each run.
    EXPECT_TRUE(std::regex_match(
        console, std::regex(R"(\[\d\d:\d\d:\d\d\.\d\d\d\] \[WARN\] \[CorvelAudio\.DownloadUtils\] slow transfer\n)")))
        << console;
}

TEST_F(AppLoggerTest, LevelsMapToSystemTypesAndConsoleLabels) {
    struct Case {
        void (AppLogger::*log)(std::string_view) const;
        LogType type;
        const char* label;  // nullptr: not mirrored
    };
    // A warning and an error have the same system type, so only the console label tells them
    // apart.
    const Case cases[] = {
        {&AppLogger::debug, LogType::debug, nullptr},        {&AppLogger::info, LogType::info, nullptr},
        {&AppLogger::notice, LogType::defaultType, nullptr}, {&AppLogger::warning, LogType::error, "WARN"},
        {&AppLogger::error, LogType::error, "ERROR"},        {&AppLogger::fault, LogType::fault, "FAULT"},
    };
    AppLogger logger("Levels");
    for (const auto& c : cases) {
        // New captures for each case keep the count at one record, the one from the level under
        // test.
        LogCapture records;
        StderrCapture capture;
        (logger.*c.log)("m");
        const std::string console = capture.text();
        const auto all = records.records();
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].type, c.type);
        if (c.label) {
            EXPECT_NE(console.find(std::string("] [") + c.label + "] [CorvelAudio.Levels] m\n"), std::string::npos)
                << console;
        } else {
            EXPECT_EQ(console, "");
        }
    }
}

TEST_F(AppLoggerTest, MinimumLevelGatesBothOutputs) {
    // The threshold is inclusive: with error as the minimum, a warning is dropped while an error
    // still passes.
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    AppLogger logger("Gate");
    LogCapture records;
    StderrCapture capture;
    logger.warning("dropped");
    logger.error("kept error");
    logger.fault("kept fault");
    const std::string console = capture.text();

    const auto all = records.records();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].text, "kept error");
    EXPECT_EQ(all[1].text, "kept fault");
    EXPECT_EQ(console.find("dropped"), std::string::npos);
    EXPECT_NE(console.find("[ERROR] [CorvelAudio.Gate] kept error\n"), std::string::npos);
    EXPECT_NE(console.find("[FAULT] [CorvelAudio.Gate] kept fault\n"), std::string::npos);
}

TEST_F(AppLoggerTest, WithoutMirrorAFaultReachesOnlyTheSystemLog) {
    AppLogger::setMirrorsToConsole(false);
    // The level is still debug here, so the level gate cannot be the reason for the empty console
    // below.
    EXPECT_EQ(AppLogger::configuration(), (AppLogger::Configuration{AppLogger::Level::debug, false}));
    LogCapture records;
    StderrCapture capture;
    AppLogger("Quiet").fault("boom");
    EXPECT_EQ(capture.text(), "");
    ASSERT_EQ(records.records().size(), 1u);
    EXPECT_EQ(records.records()[0].type, LogType::fault);
}

TEST_F(AppLoggerTest, DefaultSubsystemIsReadWhenALoggerIsMade) {
    AppLogger before("Before");
    AppLogger::setDefaultSubsystem("org.example.other");
    AppLogger after("After");
    // A logger keeps the subsystem it was made with; a later change of the default does not reach
    // it.
    EXPECT_EQ(before.subsystem(), "com.corvelinference");
    EXPECT_EQ(after.subsystem(), "org.example.other");

    LogCapture records;
    before.info("a");
    after.info("b");
    const auto all = records.records();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].subsystem, "com.corvelinference");
    EXPECT_EQ(all[1].subsystem, "org.example.other");
}

TEST_F(AppLoggerTest, ConsoleLineCarriesTheFixedPrefixNotTheSubsystem) {
    StderrCapture capture;
    AppLogger("net.vendor.thing", "Custom").error("");
    const std::string console = capture.text();
    EXPECT_EQ(console.find("net.vendor.thing"), std::string::npos);
    // Only the tail is compared, because the time stamp in front varies. An empty message still
    // gives a full line, with the space after the last bracket kept.
    EXPECT_EQ(console.substr(console.size() - std::string("[ERROR] [CorvelAudio.Custom] \n").size()),
              "[ERROR] [CorvelAudio.Custom] \n");
}

TEST_F(AppLoggerTest, RawLevels) {
    for (int raw = 0; raw <= 5; ++raw) {
        const auto level = AppLogger::levelFromRaw(raw);
        ASSERT_TRUE(level.has_value());
        EXPECT_EQ(static_cast<int>(*level), raw);
    }
    EXPECT_FALSE(AppLogger::levelFromRaw(6).has_value());
    EXPECT_FALSE(AppLogger::levelFromRaw(-1).has_value());
    // The order of the levels matters because the minimum level is a comparison along it.
    EXPECT_LT(AppLogger::Level::notice, AppLogger::Level::warning);
    EXPECT_GE(AppLogger::Level::fault, AppLogger::Level::error);
}

}  // namespace
}  // namespace vd::speech
