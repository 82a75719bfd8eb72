#pragma once

// What the meeting page uses of the web notes room: the editor bridge, live
// co-editing and the agenda coverage (the editor widget is in view/).

#include "app/MeetingWorkspace/WebNotes/AgendaCoverage.hpp"
#include "app/MeetingWorkspace/WebNotes/AgendaCoverageModel.hpp"
#include "app/MeetingWorkspace/WebNotes/NotesLiveSync.hpp"
#include "app/MeetingWorkspace/WebNotes/WebNotesController.hpp"
