#pragma once

// Which links of AI answers and web results may leave the program, and
// which of them point into the user's own workspace on the service.

#include <string_view>

class QUrl;

namespace vd::app {

// Only web and mail addresses go to the desktop's handlers: an answer or a
// research result could otherwise open local files or start whatever
// program claims a custom scheme.
bool opensOutside(const QUrl& url);
bool opensOutside(std::string_view url);

// Whether URL lies on the service's web application at WEBBASE: the same
// scheme, host and port once both are parsed, so that an address that
// merely starts with the same text ("https://app.example.com.evil.tld/")
// does not pass.
bool isWorkspaceLink(std::string_view url, std::string_view webBase);

}  // namespace vd::app
