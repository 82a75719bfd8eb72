/*
 * Checks the helpers around transcription: frame and punctuation rules, the JSON and text forms of
 * the metrics, host information, and progress reporting. A progress session begins with
 * ensureSession(), which hands out a stream; report() adds values to it, and finishSession() or
 * failSession() ends it. Reading to the end before that would wait for more values. The logging
 * check relies on state of the whole process, not of one object.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <future>
#include <regex>
#include <stdexcept>

#include "platform/json/Json.hpp"
#include "speech/Shared/ASRConstants.hpp"
#include "speech/Shared/ASRPerformanceMetrics.hpp"
#include "speech/Shared/ProgressEmitter.hpp"
#include "speech/Shared/SystemInfo.hpp"
#include "tests/speech/Shared/SharedTestSupport.hpp"
#include "tests/support/LogCapture.hpp"

namespace vd::speech {
namespace {

TEST(ASRConstants, FrameArithmetic) {
    // A frame covers 1280 samples, and a started frame counts in full: 1281 samples need 2 frames,
    // and 240000 / 1280 = 187.5 gives 188.
    const std::pair<std::int64_t, int> frames[] = {{0, 0}, {1, 1}, {1280, 1}, {1281, 2}, {240000, 188}};
    for (auto [samples, expected] : frames)
        EXPECT_EQ(ASRConstants::calculateEncoderFrames(samples), expected) << samples;
    // The minimum is 0.3 seconds at either rate: 16000 * 0.3 = 4800 and 22050 * 0.3 = 6615.
    EXPECT_EQ(ASRConstants::minimumRequiredSamples(16000), 4800);
    EXPECT_EQ(ASRConstants::minimumRequiredSamples(22050), 6615);
}

TEST(ASRConstants, PunctuationTokenIds) {
    const std::unordered_map<int, std::string> vocabulary = {
        {1, "\xE2\x96\x81."},              // boundary mark and full stop
        {2, "?"},                          // bare question mark
        {3, "\xE2\x96\x81\xE2\x96\x81!"},  // two boundary marks
        {4, "a."},                         // a letter and a full stop
        {5, "\xE3\x80\x82"},               // ideographic full stop
        {6, " ?"},                         // one blank
        {7, ".."},
        {8, "  !"},
    };
    // A token counts when a single punctuation mark is left after at most one boundary mark or
    // blank. Two prefixes (3 and 8), two marks (7) or a letter (4) rule it out.
    EXPECT_EQ(ASRConstants::punctuationTokenIds(vocabulary), (std::set<int>{1, 2, 5, 6}));
}

TEST(ASRPerformanceMetrics, JsonAndSummary) {
    ASRPerformanceMetrics metrics{0.0125, 1.5, 0.25, 2.0, 42.25f, 512.5f, std::nullopt};
    const nlohmann::json j = metrics;
    // The unset optional leaves its key out entirely instead of writing null, hence six keys for
    // seven fields.
    EXPECT_FALSE(j.contains("gpuUtilization"));
    EXPECT_EQ(j.size(), 6u);
    EXPECT_EQ(j.get<ASRPerformanceMetrics>(), metrics);
    // 42.25 lies exactly halfway between two one-digit results and prints as 42.2, with the even
    // digit.
    EXPECT_EQ(metrics.summary(),
              "Performance Metrics:\n- Preprocessor: 0.013s\n- Encoder: 1.500s\n- Decoder: 0.250s\n- Total: 2.000s\n"
              "- RTFx: 42.2x real-time\n- Peak Memory: 512.5 MB\n- GPU Utilization: N/A");

    metrics.gpuUtilization = 12.34f;
    EXPECT_TRUE(metrics.summary().ends_with("- GPU Utilization: 12.3%"));
    const nlohmann::json withGpu = metrics;
    EXPECT_EQ(withGpu.get<ASRPerformanceMetrics>(), metrics);

    nlohmann::json missing = j;
    missing.erase("rtfx");
    // Only the optional GPU value may be absent; a missing required key is an error, not a zero.
    EXPECT_THROW(missing.get<ASRPerformanceMetrics>(), vd::json::JsonError);
}

TEST(SystemInfo, SummaryAndOneLogPerProcess) {
    const std::string summary = SystemInfo::summary();
    EXPECT_TRUE(
        std::regex_match(summary, std::regex(R"(Linux .+, arch=\S+, chip=.+, cores=\d+/\d+, mem=.+, rosetta=false)")))
        << summary;

    // The capture has to be in place before the first logOnce(), because the record appears once
    // per process and cannot be produced again.
    vd::test::LogCapture records;
    AppLogger first("ModelLoaderA");
    AppLogger second("ModelLoaderB");
    // Two threads compete with different loggers, and either may win. The checks therefore look at
    // the count, type and text of the record, not at its logger.
    auto a = std::async(std::launch::async, [&] { SystemInfo::logOnce(first); });
    auto b = std::async(std::launch::async, [&] { SystemInfo::logOnce(second); });
    a.get();
    b.get();
    SystemInfo::logOnce(second);
    const auto all = records.records();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].type, vd::sys::LogType::info);
    EXPECT_EQ(all[0].text, "Host environment: " + summary);
}

TEST(SystemInfo, MemoryReadings) {
    const auto resident = SystemInfo::currentResidentMemoryBytes();
    const auto peak = SystemInfo::peakResidentMemoryBytes();
    // Both values are dereferenced below, so the test has to stop here if either reading failed.
    ASSERT_TRUE(resident && peak);
    EXPECT_GT(*resident, 0u);
    // The peak is read after the resident size, so memory growth between the two calls cannot
    // break the comparison.
    EXPECT_GE(*peak, *resident);
    EXPECT_TRUE(SystemInfo::currentPhysicalFootprintBytes().has_value());
    EXPECT_EQ(get_current_task_port(), getpid());
}

// Collects values until next() returns nothing, which happens once the session has finished. An
// error from a failed session passes through to the caller.
std::vector<double> drain(ProgressStream& stream) {
    std::vector<double> values;
    while (auto v = stream.next()) values.push_back(*v);
    return values;
}

TEST(ProgressEmitter, SessionEmitsClampedValuesFromZeroToOne) {
    ProgressEmitter emitter;
    auto stream = emitter.ensureSession();
    EXPECT_EQ(emitter.ensureSession(), stream);  // same session, 0.0 only once
    emitter.report(0.25);
    emitter.report(1.5);
    emitter.report(-2);
    emitter.finishSession();
    // Opening the session gives the first 0.0 and finishing it the last 1.0. In between, 1.5 is
    // cut to 1.0 and -2 to 0.0; values are clamped but not forced to rise.
    EXPECT_EQ(drain(*stream), (std::vector<double>{0.0, 0.25, 1.0, 0.0, 1.0}));

    emitter.finishSession();  // no active session: nothing
    // Without a session the value is dropped, not saved: the next stream holds just its own 0.0
    // and 1.0.
    emitter.report(0.5);
    auto next = emitter.ensureSession();
    EXPECT_NE(next, stream);
    emitter.finishSession();
    EXPECT_EQ(drain(*next), (std::vector<double>{0.0, 1.0}));
}

TEST(ProgressEmitter, FailedSessionDeliversTheErrorAfterItsValues) {
    ProgressEmitter emitter;
    auto stream = emitter.ensureSession();
    emitter.report(0.5);
    // Values already queued are delivered before the error, and the closing 1.0 of a normal finish
    // is not added.
    emitter.failSession(std::make_exception_ptr(std::runtime_error("decoder failed")));
    EXPECT_EQ(stream->next(), 0.0);
    EXPECT_EQ(stream->next(), 0.5);
    EXPECT_THROW(stream->next(), std::runtime_error);

    // A consumer on another thread sees values as they come.
    auto live = emitter.ensureSession();
    auto reader = std::async(std::launch::async, [&] { return drain(*live); });
    emitter.report(0.3);
    emitter.finishSession();
    // The list is the same whether the reader starts before or after the report, since values wait
    // in the stream until they are read.
    EXPECT_EQ(reader.get(), (std::vector<double>{0.0, 0.3, 1.0}));
}

}  // namespace
}  // namespace vd::speech
