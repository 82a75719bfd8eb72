#pragma once

// The attendees of one agenda in the service, as the meeting page lists
// them: the attendees with the project's attendee roles, members and
// contacts, and the changes (add, role, remove) written to the service at
// once. The list shown is always the service's answer: after each change
// the attendees are fetched again. A later load supersedes an earlier one
// and whatever a change started before it.

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/Meetings/Service/ServiceInterfaces.hpp"
#include "app/core/ViewModel.hpp"

namespace vd::app::workspace::transcript {

class MeetingAttendeesController : public ViewModel {
    Q_OBJECT
public:
    struct Target {
        std::string projectId;
        std::string agendaId;
        bool operator==(const Target&) const = default;
    };
    // A new attendee: {"user_id"}, {"contact_id"} or {"email", "name"}.
    using Body = std::map<std::string, std::string>;

    // Blocking calls, run off the UI thread; each throws its failure.
    struct Services {
        std::function<std::vector<meetings::AgendaAttendee>(const Target&)> attendees;
        std::function<std::vector<meetings::RefOption>(const std::string& projectId)> roles;
        std::function<std::vector<meetings::MemberInfo>(const std::string& projectId)> members;
        std::function<std::vector<meetings::ContactInfo>(const std::string& projectId)> contacts;
        std::function<void(const Target&, const Body&)> add;
        std::function<void(const Target&, const std::string& attendeeId, const std::string& role)> updateRole;
        std::function<void(const Target&, const std::string& attendeeId)> remove;
    };

    explicit MeetingAttendeesController(Services services, QObject* parent = nullptr);
    ~MeetingAttendeesController() override;

    const std::vector<meetings::AgendaAttendee>& attendees() const { return attendees_; }
    const std::vector<meetings::RefOption>& roles() const { return roles_; }
    const std::vector<meetings::MemberInfo>& members() const { return members_; }
    const std::vector<meetings::ContactInfo>& contacts() const { return contacts_; }
    bool loading() const { return loading_; }
    bool busy() const { return busy_; }
    const std::optional<QString>& error() const { return error_; }
    const std::optional<QString>& referenceError() const { return referenceError_; }
    const std::optional<Target>& target() const { return target_; }

    // Loads TARGET's attendees with the project's lists (none empties
    // everything); DONE runs once this load is applied or superseded.
    void load(const std::optional<Target>& target, std::function<void()> done = {});
    // "No role", a known role's name, or the role text itself unless it is
    // a UUID.
    QString roleLabel(const std::optional<std::string>& role) const;
    // Each change: refused (false, nothing sent) without a target, while
    // loading or while another change runs; DONE gets whether the service
    // took it and the list is still this load's.
    void add(const Body& body, std::function<void(bool)> done = {});
    void setRole(const std::string& role, const std::string& attendeeId, std::function<void(bool)> done = {});
    void remove(const std::string& attendeeId, std::function<void(bool)> done = {});

private:
    void change(std::function<void(const Target&)> operation, std::function<void(bool)> done);

    Services services_;
    std::vector<meetings::AgendaAttendee> attendees_;
    std::vector<meetings::RefOption> roles_;
    std::vector<meetings::MemberInfo> members_;
    std::vector<meetings::ContactInfo> contacts_;
    bool loading_ = false;
    bool busy_ = false;
    std::optional<QString> error_;
    std::optional<QString> referenceError_;
    std::optional<Target> target_;
    std::uint64_t generation_ = 0;
};

}  // namespace vd::app::workspace::transcript
