#pragma once

// What the info room's tests share: a stored meeting, a temporary library
// folder, and waiting for the event loop.

#include <QTest>

#include <filesystem>
#include <string>

#include "app/Meetings/Library/MeetingStore.hpp"

namespace vd::test::info {

inline vd::app::StoredMeeting storedMeeting(const std::string& id = "M1") {
    vd::app::StoredMeeting m;
    m.id = id;
    m.title = "Weekly";
    m.micFile = id + ".mic.wav";
    return m;
}

// Runs the event loop until PRED holds (fails after 10 s).
template <typename Pred>
void settleInfo(Pred pred) {
    EXPECT_TRUE(QTest::qWaitFor(pred, 10000));
}

}  // namespace vd::test::info
