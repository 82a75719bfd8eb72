#pragma once

// The meetings client in the shape the application shell asks for: the
// shell's own calls (the account, the recording-consent step of the setup
// wizard, filing a to-do) go through the same request core, token renewal
// and terms hold. Its failures reach the shell as ServiceRequestError carrying
// the sentence for people.

#include <memory>

#include "app/Meetings/Service/MeetingsAPI.hpp"
#include "app/core/ServiceRequests.hpp"

namespace vd::app {
class VellumoxClient;
}

namespace vd::app::meetings {

class ShellMeetingsBridge : public vd::app::ServiceRequests {
public:
    explicit ShellMeetingsBridge(std::shared_ptr<meetings::MeetingsAPI> client);

    // The client over the settings loaded at each use, renewing tokens
    // through REFRESHER.
    static std::unique_ptr<vd::app::ServiceRequests> make(std::shared_ptr<VellumoxClient> refresher);

    nlohmann::json perform(const std::string& method, const std::string& path,
                           const std::optional<nlohmann::json>& body) override;

    // The full client, for the meeting features.
    const std::shared_ptr<meetings::MeetingsAPI>& client() const { return client_; }

private:
    std::shared_ptr<meetings::MeetingsAPI> client_;
};

}  // namespace vd::app::meetings
