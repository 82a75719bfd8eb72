/*
 * Checks what the platform layer reports of the host, how it writes byte counts, and how log
 * records reach their listeners. Log output is caught in two ways: one observer set through a
 * static call on SystemLog, and sinks that stay registered as long as the handle addSink returns.
 * Both reach past the test that sets them, so each log test clears the observer and lets its
 * handles go before it ends.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/sys/ProcessInfo.hpp"
#include "platform/sys/Logger.hpp"
#include "platform/sys/SystemLog.hpp"

TEST(ProcessInfo, ReadsTheHost) {
    EXPECT_GE(vd::sys::activeProcessorCount(), 1);
    EXPECT_GE(vd::sys::processorCount(), vd::sys::activeProcessorCount());
    EXPECT_GT(vd::sys::physicalMemoryBytes(), 64ull << 20);
    EXPECT_FALSE(vd::sys::operatingSystemVersionString().empty());

    // The peak is read after the current size: a peak taken first could be overtaken by memory
    // gained between the two calls, and the comparison below would fail.
    const auto rss = vd::sys::residentMemoryBytes();
    const auto peak = vd::sys::peakResidentMemoryBytes();
    ASSERT_TRUE(rss.has_value());
    ASSERT_TRUE(peak.has_value());
    EXPECT_GT(*rss, 0u);
    EXPECT_GE(*peak, *rss);
    EXPECT_TRUE(vd::sys::physicalFootprintBytes().has_value());
}

TEST(ProcessInfo, FormatsByteCountsInBinaryUnits) {
    // The fraction depends on size: 1536 is 1.5 KB and keeps its digit, while 10 * 1024 + 512 is
    // 10.5 KB and rounds up to 11. A zero fraction is dropped, so 1024 is "1 KB", and 1023 still
    // counts as bytes.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 bytes"},         {1, "1 byte"},
        {1023, "1023 bytes"},   {1024, "1 KB"},
        {1536, "1.5 KB"},       {10 * 1024 + 512, "11 KB"},
        {24ull << 30, "24 GB"}, {(3ull << 40) / 2, "1.5 TB"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(vd::sys::formatByteCountBinary(bytes), text) << bytes;
    }
}

TEST(SystemLog, ObserverSeesRecordsWithSubsystemAndCategory) {
    struct Record {
        std::string subsystem, category;
        vd::sys::LogType type;
        std::string message;
    };
    std::vector<Record> records;
    // The lambda holds records by reference and copies the message, which arrives as a view.
    vd::sys::SystemLog::setObserverForTesting(
        [&](const vd::sys::SystemLog& log, vd::sys::LogType type, std::string_view message) {
            records.push_back({log.subsystem(), log.category(), type, std::string(message)});
        });
    vd::sys::SystemLog log("com.example", "Tests");
    EXPECT_TRUE(log.isEnabled(vd::sys::LogType::debug));
    log.record(vd::sys::LogType::error, "went wrong");
    // Cleared before the first ASSERT: a failed ASSERT leaves the function at once, and an
    // observer still set would then write to a vector that is gone.
    vd::sys::SystemLog::setObserverForTesting(nullptr);
    log.record(vd::sys::LogType::info, "not observed");

    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].subsystem, "com.example");
    EXPECT_EQ(records[0].category, "Tests");
    EXPECT_EQ(records[0].type, vd::sys::LogType::error);
    EXPECT_EQ(records[0].message, "went wrong");
}

// Every front writes through vd::sys::Logger; a host's sink hears the
// records it accepts while its registration lives, and a sink that throws
// neither reaches the caller nor stops the sinks after it.
TEST(Logger, SinksHearAcceptedRecordsWhileRegistered) {
    // An empty onlySubsystem accepts every record. The texts are copied into lines, so they can be
    // compared after the record is gone.
    struct Sink : vd::sys::LogSink {
        std::string onlySubsystem;
        bool throws = false;
        std::vector<std::string> lines;
        bool accepts(std::string_view subsystem, std::string_view, vd::sys::LogType) const override {
            return onlySubsystem.empty() || subsystem == onlySubsystem;
        }
        void write(const vd::sys::LogRecord& r) override {
            if (throws) throw std::runtime_error("disk full");
            lines.push_back(std::string(r.subsystem) + ":" + std::string(r.category) + ":" + std::string(r.message));
        }
    };
    vd::sys::SystemLog::setObserverForTesting([](const vd::sys::SystemLog&, vd::sys::LogType, std::string_view) {});
    auto failing = std::make_shared<Sink>();
    failing->throws = true;
    auto all = std::make_shared<Sink>();
    auto appOnly = std::make_shared<Sink>();
    appOnly->onlySubsystem = "com.example.app";
    // The throwing sink is registered ahead of the other two, so that its exception comes before
    // their turn if sinks are called in that order.
    auto first = vd::sys::Logger::addSink(failing);
    auto second = vd::sys::Logger::addSink(all);
    auto third = vd::sys::Logger::addSink(appOnly);

    const vd::sys::Logger speech("com.example.speech", "Download"), app("com.example.app", "app");
    speech.write(vd::sys::LogType::error, "one");
    app.write(vd::sys::LogType::info, "two");
    // The two ways to end a registration are both used: reset() here and assigning an empty handle
    // below. "three" then finds only appOnly willing to listen besides the failing sink, and its
    // subsystem does not match; "four" would match, but comes after that handle is gone.
    second.reset();
    speech.write(vd::sys::LogType::info, "three");
    third = {};
    app.write(vd::sys::LogType::info, "four");
    vd::sys::SystemLog::setObserverForTesting(nullptr);

    EXPECT_EQ(all->lines, (std::vector<std::string>{"com.example.speech:Download:one", "com.example.app:app:two"}));
    EXPECT_EQ(appOnly->lines, (std::vector<std::string>{"com.example.app:app:two"}));
}
