#pragma once

// What the meeting page builds its Assistant tab from.

#include "app/MeetingWorkspace/AssistantTab/AssistantTabRules.hpp"
