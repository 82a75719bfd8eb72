#pragma once

// What the meeting page uses of the chat: the conversation panel's model
// and link rules, and (under view/) the chat dock and the panel.

#include "app/MeetingWorkspace/Chat/ChatLinks.hpp"
#include "app/MeetingWorkspace/Chat/ConversationPanelModel.hpp"
#include "app/MeetingWorkspace/Chat/view/ConversationPanel.hpp"
#include "app/MeetingWorkspace/Chat/view/MeetingChatDock.hpp"
