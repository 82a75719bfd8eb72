#pragma once

// The web notes editor the meeting page shows in its notes card.

#include "app/MeetingWorkspace/WebNotes/WebNotesInterfaces.hpp"
#include "app/MeetingWorkspace/WebNotes/view/WebNotesEditor.hpp"
