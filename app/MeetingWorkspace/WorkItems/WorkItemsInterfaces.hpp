#pragma once

// What the rest of the program uses of work-item filing: the draft of a
// task or ticket and its request bodies. Value types only.

#include "app/MeetingWorkspace/WorkItems/WorkItemDraft.hpp"
