#include "tests/support/LogCapture.hpp"

#include <algorithm>

#include "platform/sys/SystemLog.hpp"

namespace vd::test {

LogCapture::LogCapture() {
    vd::sys::SystemLog::setObserverForTesting([this](const vd::sys::SystemLog&, vd::sys::LogType, std::string_view m) {
        constexpr std::string_view prefix = "VellumoxDadez: ";
        if (m.substr(0, prefix.size()) == prefix) m.remove_prefix(prefix.size());
        std::lock_guard g(mutex_);
        lines_.emplace_back(m);
    });
}

LogCapture::~LogCapture() { vd::sys::SystemLog::setObserverForTesting(nullptr); }

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard g(mutex_);
    return lines_;
}

bool LogCapture::contains(const std::string& line) const {
    std::lock_guard g(mutex_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
}

bool LogCapture::containsPrefix(const std::string& prefix) const {
    std::lock_guard g(mutex_);
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
}

}  // namespace vd::test
