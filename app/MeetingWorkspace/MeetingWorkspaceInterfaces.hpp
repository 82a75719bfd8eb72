#pragma once

// What the rest of the program uses of the meeting page's shared helpers:
// clock labels, block stamps, slash commands, follow-up counts, transcript
// search, the export file name and the read-along position.

#include "app/MeetingWorkspace/MeetingWorkspaceHelpers.hpp"
