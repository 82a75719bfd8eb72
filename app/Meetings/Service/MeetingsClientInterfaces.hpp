#pragma once

// The meetings client itself, for the rooms that bind their Services to
// its calls in one place (the review's assistant and lookup bindings).
// Everyone else gets the calls they need as functions.

#include "app/Meetings/Service/MeetingsAPI.hpp"
#include "app/Meetings/Service/ServiceInterfaces.hpp"
