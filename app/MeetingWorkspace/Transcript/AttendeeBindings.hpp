#pragma once

// The attendee list's calls bound to the meetings client. Any client with
// the service's attendee, role, member and contact calls will do; the one
// the program passes is the meetings API of its meeting service.

#include <nlohmann/json.hpp>

#include <memory>

#include "app/MeetingWorkspace/Transcript/MeetingAttendeesController.hpp"

namespace vd::app::workspace::transcript {

template <class Client>
MeetingAttendeesController::Services attendeeServices(std::shared_ptr<Client> api) {
    using Target = MeetingAttendeesController::Target;
    MeetingAttendeesController::Services s;
    s.attendees = [api](const Target& t) { return api->agendaAttendees(t.projectId, t.agendaId); };
    s.roles = [api](const std::string& projectId) { return api->agendaAttendeeRoles(projectId); };
    s.members = [api](const std::string& projectId) { return api->projectMembers(projectId); };
    s.contacts = [api](const std::string& projectId) { return api->projectContacts(projectId); };
    s.add = [api](const Target& t, const MeetingAttendeesController::Body& body) {
        api->addAgendaAttendee(t.projectId, t.agendaId, nlohmann::json(body));
    };
    s.updateRole = [api](const Target& t, const std::string& attendeeId, const std::string& role) {
        api->updateAgendaAttendeeRole(t.projectId, t.agendaId, attendeeId, role);
    };
    s.remove = [api](const Target& t, const std::string& attendeeId) {
        api->removeAgendaAttendee(t.projectId, t.agendaId, attendeeId);
    };
    return s;
}

}  // namespace vd::app::workspace::transcript
