#pragma once

// The destination widgets the meeting page places: the agenda tab, its
// topics section, the project chips and a project's tile.

#include "app/MeetingWorkspace/Info/InfoInterfaces.hpp"
#include "app/MeetingWorkspace/Info/view/AgendaTabView.hpp"
#include "app/MeetingWorkspace/Info/view/AgendaTopicsSection.hpp"
#include "app/MeetingWorkspace/Info/view/InfoProjectTile.hpp"
#include "app/MeetingWorkspace/Info/view/ProjectPickerChip.hpp"
