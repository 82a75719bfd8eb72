#pragma once

// What the meeting page uses of the review: the review model (the review
// run, filing and approvals), its services bound to the meetings client,
// and (under view/) the review page and the follow-ups of the assistant tab.

#include "app/MeetingWorkspace/Review/ReviewModel.hpp"
#include "app/MeetingWorkspace/Review/ReviewServices.hpp"
#include "app/MeetingWorkspace/Review/ReviewTranscript.hpp"
#include "app/MeetingWorkspace/Review/view/FollowUpsView.hpp"
#include "app/MeetingWorkspace/Review/view/ReviewPageView.hpp"
