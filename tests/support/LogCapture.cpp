/*
 * Hooks a process-wide log observer that appends a copy of each record under a mutex, and answers
 * queries from snapshots of that list. The queries build on one another: messages() trims what
 * lines() returns, and lines() takes its texts from records(), so readers hold the lock only while
 * copying. The destructor unhooks the observer because it holds this object's address.
 */
#include "tests/support/LogCapture.hpp"

#include <algorithm>

namespace vd::test {

namespace {
constexpr std::string_view kAppPrefix = "VellumoxDadez: ";
}

LogCapture::LogCapture() {
    vd::sys::SystemLog::setObserverForTesting(
        [this](const vd::sys::SystemLog& log, vd::sys::LogType type, std::string_view text) {
            std::lock_guard guard(mutex_);
            records_.push_back({log.subsystem(), log.category(), type, std::string(text)});
        });
}

LogCapture::~LogCapture() { vd::sys::SystemLog::setObserverForTesting(nullptr); }

std::vector<LogCapture::Record> LogCapture::records() const {
    std::lock_guard guard(mutex_);
    return records_;
}

std::vector<std::string> LogCapture::lines() const {
    std::vector<std::string> out;
    // records() returns a copy, so moving the texts out leaves records_ intact.
    for (auto& record : records()) out.push_back(std::move(record.text));
    return out;
}

std::vector<std::string> LogCapture::messages() const {
    std::vector<std::string> out = lines();
    for (auto& text : out) {
        if (text.starts_with(kAppPrefix)) text.erase(0, kAppPrefix.size());
    }
    return out;
}

bool LogCapture::contains(std::string_view fragment) const {
    const auto all = lines();
    return std::any_of(all.begin(), all.end(),
                       [&](const std::string& text) { return text.find(fragment) != std::string::npos; });
}

bool LogCapture::hasMessage(std::string_view message) const {
    const auto all = messages();
    return std::find(all.begin(), all.end(), message) != all.end();
}

}  // namespace vd::test
