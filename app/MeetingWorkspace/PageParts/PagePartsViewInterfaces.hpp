#pragma once

// The notes pane's widgets: the card around the editor and co-editing's
// status row.

#include "app/MeetingWorkspace/PageParts/PagePartsInterfaces.hpp"
#include "app/MeetingWorkspace/PageParts/view/LiveNotesStatusRow.hpp"
#include "app/MeetingWorkspace/PageParts/view/NotesCard.hpp"
