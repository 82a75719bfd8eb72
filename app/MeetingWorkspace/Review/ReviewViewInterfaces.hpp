#pragma once

// The review page's sections the meeting page assembles: project step,
// recap card, action items, related work and the marker editor.

#include "app/MeetingWorkspace/Review/ReviewInterfaces.hpp"
#include "app/MeetingWorkspace/Review/LookupViewModel.hpp"
#include "app/MeetingWorkspace/Review/PageActionItems.hpp"
#include "app/MeetingWorkspace/Review/view/ActionItemsView.hpp"
#include "app/MeetingWorkspace/Review/view/LookupView.hpp"
#include "app/MeetingWorkspace/Review/view/MarkerEditorHost.hpp"
#include "app/MeetingWorkspace/Review/view/ProjectStepView.hpp"
#include "app/MeetingWorkspace/Review/view/RecapCardView.hpp"
