/*
 * Decides when the next request may go out, from how much has been spoken, whether the server had
 * settled and how many requests failed in a row. Each beginRequest that returns true must be
 * followed by replied or failed, since inFlight blocks further requests until then.
 */
#include "app/MeetingPanel/SpotsPolling.hpp"

#include <algorithm>

#include "platform/text/UnicodeText.hpp"

namespace vd::app::panel {

SpotsPolling::SpokenTail SpotsPolling::spokenTail(const std::vector<TranscriptBlock>& blocks) {
    std::string joined;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (i > 0) joined += '\n';
        joined += blocks[i].text;
    }
    // The count covers the whole text, not just the tail, so it still grows once the tail is full.
    return {vd::unicode::lastCharacters(joined, kTailCharacters),
            static_cast<std::int64_t>(vd::unicode::characterCount(joined))};
}

std::chrono::milliseconds SpotsPolling::backoffDelay(int failuresInARow) {
    constexpr std::chrono::milliseconds kCap{60000};
    // Keeps the shift below small enough not to overflow.
    if (failuresInARow > 15) return kCap;
    const auto delay = kInterval * (std::int64_t{1} << std::max(failuresInARow, 0));
    return std::min(delay, kCap);
}

void SpotsPolling::newRecording() {
    // No real count is -1, so the first request goes out even with nothing spoken.
    lastPolledChars = -1;
    serverSettled = true;
    sessionOver = false;
}

void SpotsPolling::started() {
    consecutiveFailures = 0;
    backoffUntil.reset();
}

bool SpotsPolling::beginRequest(Clock::time_point now, std::int64_t spokenChars) {
    if (inFlight || sessionOver) return false;
    if (backoffUntil && now < *backoffUntil) return false;
    if (spokenChars == lastPolledChars && serverSettled) return false;
    lastPolledChars = spokenChars;
    inFlight = true;
    return true;
}

void SpotsPolling::replied(bool settled) {
    consecutiveFailures = 0;
    backoffUntil.reset();
    serverSettled = settled;
    inFlight = false;
}

void SpotsPolling::failed(Clock::time_point now) {
    ++consecutiveFailures;
    backoffUntil = now + backoffDelay(consecutiveFailures);
    // beginRequest has already noted this text as polled, so only an unsettled server lets it be
    // asked again after the wait.
    serverSettled = false;
    inFlight = false;
}

}  // namespace vd::app::panel
