/*
 * Forwards generic JSON requests to the meetings client and turns its exceptions into
 * ServiceRequestError, so callers have one error type to handle. The client is shared and must not
 * be null, since perform uses it unchecked.
 */
#include "app/Meetings/Service/ShellMeetingsBridge.hpp"

#include "app/Meetings/Service/MeetingsAPICore.hpp"

namespace vd::app::meetings {

ShellMeetingsBridge::ShellMeetingsBridge(std::shared_ptr<meetings::MeetingsAPI> client) : client_(std::move(client)) {}

std::unique_ptr<vd::app::ServiceRequests> ShellMeetingsBridge::make(std::shared_ptr<VellumoxClient> refresher) {
    // Members left empty take their defaults; the refresher is required.
    meetings::MeetingsAPI::Config config;
    config.refresher = std::move(refresher);
    return std::make_unique<ShellMeetingsBridge>(std::make_shared<meetings::MeetingsAPI>(std::move(config)));
}

nlohmann::json ShellMeetingsBridge::perform(const std::string& method, const std::string& path,
                                            const std::optional<nlohmann::json>& body) {
    try {
        return client_->core_->perform<nlohmann::json>(method, path, body);
    } catch (const APIError& error) {
        // Keeps the service's status and code beside the user-facing message; this handler comes
        // first so that the general one below does not take over.
        throw ServiceRequestError(error.status, meetings::MeetingsAPI::userMessage(error), error.code);
    } catch (const std::exception& error) {
        // Other failures carry no service status, so 0 is passed and no code is given.
        throw ServiceRequestError(0, meetings::MeetingsAPI::userMessage(error));
    }
}

}  // namespace vd::app::meetings
