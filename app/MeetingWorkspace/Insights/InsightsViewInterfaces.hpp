#pragma once

// The rail's Assistant tab and the live insights tab inside it.

#include "app/MeetingWorkspace/Insights/InsightsInterfaces.hpp"
#include "app/MeetingWorkspace/Insights/view/AssistantTab.hpp"
#include "app/MeetingWorkspace/Insights/view/LiveInsightsTab.hpp"
