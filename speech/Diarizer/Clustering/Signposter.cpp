/*
 * Times a scope on the steady clock and writes the elapsed milliseconds as a debug line when the
 * interval is destroyed. An interval points at the logger inside its Signposter, so the Signposter
 * must outlive it and stay in place.
 */
#include "speech/Diarizer/Clustering/Signposter.hpp"
#include "platform/text/CFormat.hpp"

#include <cstdio>

namespace vd::speech {

Signposter Signposter::diarization() { return Signposter("com.corvelaudio.diarization", "PointsOfInterest"); }

Signposter::Signposter(std::string subsystem, std::string category)
    : logger_(std::move(subsystem), std::move(category)) {}

Signposter::Interval Signposter::beginInterval(std::string name) const { return Interval(&logger_, std::move(name)); }

Signposter::Interval::Interval(const AppLogger* logger, std::string name)
    : logger_(logger), name_(std::move(name)), start_(std::chrono::steady_clock::now()) {}

Signposter::Interval::Interval(Interval&& other) noexcept
    : logger_(other.logger_), name_(std::move(other.name_)), start_(other.start_) {
    // Makes the moved-from interval's destructor return early, so the time is logged once.
    other.logger_ = nullptr;
}

Signposter::Interval::~Interval() {
    if (!logger_) return;
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
    const std::string text = vd::text::formatC(": %.3f ms", ms);
    logger_->debug(name_ + text);
}

}  // namespace vd::speech
