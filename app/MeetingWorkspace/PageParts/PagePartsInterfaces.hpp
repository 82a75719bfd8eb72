#pragma once

// What the meeting page builds its notes pane and after stage from.

#include "app/MeetingWorkspace/PageParts/AfterStageRules.hpp"
#include "app/MeetingWorkspace/PageParts/NotesPaneRules.hpp"
