#pragma once

// What the meeting page and the review views use of the review's pure
// rules: the action items, title suggestions and the related-work lookup.

#include "app/MeetingWorkspace/ReviewRules/MeetingActionItems.hpp"
#include "app/MeetingWorkspace/ReviewRules/MeetingRecap.hpp"
#include "app/MeetingWorkspace/ReviewRules/MeetingTitleSuggestion.hpp"
#include "app/MeetingWorkspace/ReviewRules/VellumoxLookupController.hpp"
