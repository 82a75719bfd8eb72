#pragma once

// The live page's top (the setup card and the live header) the meeting page
// shows above a recording.

#include "app/MeetingWorkspace/Live/LiveInterfaces.hpp"
#include "app/MeetingWorkspace/Live/view/LivePageTop.hpp"
