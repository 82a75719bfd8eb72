#include "app/core/ServiceAddress.hpp"

namespace vd::app {

bool mayCarryCredentials(const vd::net::Url& url) {
    return url.scheme == "https" || (url.scheme == "http" && vd::net::isLoopbackHost(url.host));
}

}  // namespace vd::app
