#pragma once

// What the meeting page uses of the chat: the conversation panel's model
// and link rules, the live insights rules and the Assistant badge, and
// (under view/) the chat dock, the panel, the live insights tab and the
// Assistant tab that places them with the review's parts.

#include "app/MeetingWorkspace/Chat/ConversationPanelModel.hpp"
#include "app/MeetingWorkspace/Chat/view/ConversationPanel.hpp"
#include "app/MeetingWorkspace/Chat/view/MeetingChatDock.hpp"
