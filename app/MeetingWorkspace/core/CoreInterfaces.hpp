#pragma once

// What the meeting page and the review views use of the review's pure
// rules: the action items, title suggestions and the related-work lookup.

#include "app/MeetingWorkspace/core/MeetingActionItems.hpp"
#include "app/MeetingWorkspace/core/MeetingRecap.hpp"
#include "app/MeetingWorkspace/core/MeetingTitleSuggestion.hpp"
#include "app/MeetingWorkspace/core/VellumoxLookupController.hpp"
