#pragma once

// The rail's Assistant tab and the live insights tab inside it.

#include "app/MeetingWorkspace/AssistantTab/AssistantTabInterfaces.hpp"
#include "app/MeetingWorkspace/AssistantTab/view/AssistantTab.hpp"
#include "app/MeetingWorkspace/AssistantTab/view/LiveInsightsTab.hpp"
