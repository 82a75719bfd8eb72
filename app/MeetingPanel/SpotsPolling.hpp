#pragma once

// When the panel asks the service for the terms spotted in the meeting:
// only when something new was said or the service has not finished with
// what it has, one request at a time, and backing off while the service
// fails (5, 10, 20, 40 s, then once a minute). A plain value; the caller
// passes the time.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/MeetingPanel/TranscriptBlocks.hpp"

namespace vd::app::panel {

struct SpotsPolling {
    using Clock = std::chrono::system_clock;
    static constexpr std::chrono::milliseconds kInterval{2500};
    static constexpr std::size_t kTailCharacters = 2000;

    // The end of what was said, as sent with each request.
    struct SpokenTail {
        std::string tail;  // the last 2,000 characters
        std::int64_t spokenChars = 0;
        bool operator==(const SpokenTail&) const = default;
    };
    static SpokenTail spokenTail(const std::vector<TranscriptBlock>& blocks);
    static std::chrono::milliseconds backoffDelay(int failuresInARow);

    std::int64_t lastPolledChars = -1;
    bool serverSettled = true;
    int consecutiveFailures = 0;
    std::optional<Clock::time_point> backoffUntil;
    bool inFlight = false;
    // The service turned the sign-in down: nothing more is asked in this
    // recording, also by a tick already queued.
    bool sessionOver = false;

    // A new recording: nothing polled yet.
    void newRecording();
    // Polling starts: no back-off left from before.
    void started();
    // True when a request for SPOKEN_CHARS characters should go out now; it
    // is then in flight until replied() or failed().
    bool beginRequest(Clock::time_point now, std::int64_t spokenChars);
    void replied(bool settled);
    void failed(Clock::time_point now);
};

}  // namespace vd::app::panel
