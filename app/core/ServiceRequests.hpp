#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>

namespace vd::app {

// A request to the service failed: the reply's status (0 when there was
// none), the message to show and the service's machine-readable code.
class ServiceRequestError : public std::runtime_error {
public:
    ServiceRequestError(int status, const std::string& message, std::optional<std::string> code = std::nullopt)
        : std::runtime_error(message), status_(status), code_(std::move(code)) {}
    int status() const { return status_; }
    const std::optional<std::string>& code() const { return code_; }

private:
    int status_;
    std::optional<std::string> code_;
};

// Authenticated requests to the service (the meetings client implements it
// with token renewal and the terms hold). Blocking; run off the UI thread.
class ServiceRequests {
public:
    virtual ~ServiceRequests() = default;
    // METHOD and PATH below the service base ("/api/v1/..."), an optional
    // JSON body; returns the decoded JSON reply or throws ServiceRequestError.
    virtual nlohmann::json perform(const std::string& method, const std::string& path,
                                   const std::optional<nlohmann::json>& body) = 0;
};

}  // namespace vd::app
