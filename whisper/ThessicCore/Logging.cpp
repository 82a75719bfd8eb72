/*
 * Filters, renders and delivers log messages. The static calls test the process-wide atomic level
 * first, join their items through the describe functions, and hand the text to the shared
 * instance. That instance sends it either to the installed callback or to the system logger, not
 * to both. The level is read without a lock, while the callback pointer is guarded by the mutex.
 */
#include "whisper/ThessicCore/Logging.hpp"

#include "platform/sys/ProcessInfo.hpp"
#include "platform/text/CFormat.hpp"

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>

namespace vd::whisper {

namespace {
// The level is read by every logging call; an atomic keeps that read cheap.
std::atomic<int> currentLevel{static_cast<int>(Logging::LogLevel::none)};

// Instantiated per type so that a float gets its own shortest digits: 0.1f gives "0.1", whereas
// widened to double it would give "0.10000000149011612".
template <typename T>
std::string shortest(T value) {
    // NaN and infinity leave early; further down, "inf" has neither a point nor an exponent and
    // would become "inf.0".
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    std::array<char, 64> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    if (ec != std::errc()) return std::to_string(value);
    std::string text(buffer.data(), end);
    // Whole numbers keep a fractional part, as "2.0".
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}
}  // namespace

namespace logdetail {
std::string describe(double value) { return shortest(value); }
std::string describe(float value) { return shortest(value); }
}  // namespace logdetail

std::optional<Logging::LogLevel> Logging::levelFromRawValue(int raw) {
    if (raw < 1 || raw > 4) return std::nullopt;
    return static_cast<LogLevel>(raw);
}

Logging::Logging() : logger_("com.thessic.thessiccore", "Thessic") {}

Logging& Logging::shared() {
    static Logging instance;
    return instance;
}

Logging::LogLevel Logging::logLevel() const { return static_cast<LogLevel>(currentLevel.load()); }

void Logging::setLogLevel(LogLevel level) { currentLevel.store(static_cast<int>(level)); }

void Logging::setLoggingCallback(Callback callback) {
    std::lock_guard guard(mutex_);
    // An empty function is stored as a null pointer, so a non-null callback_ can be called without
    // another test.
    callback_ = callback ? std::make_shared<const Callback>(std::move(callback)) : nullptr;
}

bool Logging::hasLoggingCallback() const {
    std::lock_guard guard(mutex_);
    return callback_ != nullptr;
}

void Logging::log(const std::string& message, vd::sys::LogType type) const {
    std::shared_ptr<const Callback> callback;
    {
        // Only the pointer is copied under the lock. The callback runs after release, so it may
        // itself log or replace the callback without deadlocking, and the copy keeps it alive
        // meanwhile.
        std::lock_guard guard(mutex_);
        callback = callback_;
    }
    if (callback) {
        (*callback)(message);
        return;
    }
    logger_.write(type, message);
}

bool Logging::enabled(LogLevel level) {
    const int current = currentLevel.load(std::memory_order_relaxed);
    // At level info (2), error (3) passes and debug (1) does not. The test for none also stops a
    // message written with level none, since 4 >= 4 would let it through.
    return current != static_cast<int>(LogLevel::none) && static_cast<int>(level) >= current;
}

vd::sys::LogType Logging::typeFor(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return vd::sys::LogType::debug;
        case LogLevel::info: return vd::sys::LogType::info;
        default: return vd::sys::LogType::error;
    }
}

// For 0.5 seconds, 10 runs and a total of 2000 ms, this gives 500 ms, 50 ms per run and 25%.
std::string Logging::formatTimeWithPercentage(double seconds, double runs, double totalMilliseconds) {
    const double ms = seconds * 1000.0;
    const double perRun = runs > 0 ? ms / runs : 0.0;
    const double share = ms / totalMilliseconds * 100.0;
    const std::string text = vd::text::formatC("%8.2f ms / %6.0f runs (%8.2f ms/run) %5.2f%%", ms, runs, perRun, share);
    return text;
}

std::uint64_t Logging::getMemoryUsage() {
    const auto bytes = vd::sys::residentMemoryBytes();
    // The shift divides by 1,048,576 and rounds down.
    return bytes ? (*bytes >> 20) : 0;
}

void Logging::logCurrentMemoryUsage(const std::string& label) {
    const std::uint64_t megabytes = getMemoryUsage();
    debug(label + " - Memory usage: " + std::to_string(megabytes) + " MB");
}

std::string_view toString(Logging::LogLevel level) noexcept {
    switch (level) {
        case Logging::LogLevel::debug: return "debug";
        case Logging::LogLevel::info: return "info";
        case Logging::LogLevel::error: return "error";
        case Logging::LogLevel::none: return "none";
    }
    return "none";
}

}  // namespace vd::whisper
