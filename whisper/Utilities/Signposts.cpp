/*
 * Times named stages and records their begin and end in the system log at debug level. An interval
 * state travels from beginSignpost to endSignpost and carries the number that pairs the two
 * records. The signposters are shared objects.
 */
#include "whisper/Utilities/Signposts.hpp"

#include <atomic>
#include <string>

namespace vd::whisper {

namespace {
// Atomic, so intervals begun on several threads get distinct numbers; 0 remains the value of a
// state that was never begun.
std::atomic<std::uint64_t> nextIdentifier{1};
}

Signposter::Signposter(std::string_view category) : log_("com.thessic.oremund", std::string(category)) {}

bool Signposter::enabled() const { return log_.isEnabled(vd::sys::LogType::debug); }

const Signposter& Signposts::transcribeTask() {
    // Built on the first call, with initialisation guarded by the language against concurrent
    // callers.
    static const Signposter signposter("TranscribeTask");
    return signposter;
}

const Signposter& Signposts::featureExtractor() {
    static const Signposter signposter("FeatureExtractor");
    return signposter;
}

const Signposter& Signposts::audioEncoding() {
    static const Signposter signposter("AudioEncoding");
    return signposter;
}

SignpostIntervalState beginSignpost(std::string_view name, const Signposter& signposter) {
    SignpostIntervalState state;
    state.identifier = nextIdentifier.fetch_add(1);
    // Set even while logging is off, so that the end call can still tell an open interval from a
    // closed one.
    state.open = true;
    if (signposter.enabled()) {
        state.start = std::chrono::steady_clock::now();
        signposter.log().record(vd::sys::LogType::debug,
                                "begin " + std::string(name) + " #" + std::to_string(state.identifier));
    }
    return state;
}

void endSignpost(std::string_view name, SignpostIntervalState& interval, const Signposter& signposter) {
    // A second end writes only a note and no duration.
    if (!interval.open) {
        if (signposter.enabled())
            signposter.log().record(
                vd::sys::LogType::debug,
                "interval " + std::string(name) + " #" + std::to_string(interval.identifier) + " already ended");
        return;
    }
    // Cleared before the logging test, so the interval closes whether or not a record is written.
    interval.open = false;
    if (!signposter.enabled()) return;
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - interval.start).count();
    signposter.log().record(
        vd::sys::LogType::debug,
        "end " + std::string(name) + " #" + std::to_string(interval.identifier) + " " + std::to_string(ms) + " ms");
}

}  // namespace vd::whisper
