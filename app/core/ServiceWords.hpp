#pragma once

// What a failed exchange with the service means, in the user's words. The
// transport's own line ("Could not resolve host: …", "transfer closed with
// 186 bytes remaining to read") is for the log.

#include <optional>
#include <string>

#include "platform/net/NetError.hpp"

namespace vd::app {

// The user's words for ERROR, or none when its own detail says more than
// words could (an address that is not one, a file the request could not
// read, a refusal the client explained).
std::optional<std::string> netFailureWords(const vd::net::NetError& error);

}  // namespace vd::app
