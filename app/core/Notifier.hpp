#pragma once

// User notifications over the desktop's notification service
// (org.freedesktop.Notifications on the session bus). Where no session bus
// answers, the notification goes to the system log as
// "VellumoxDadez: <title> <body>". Callable from any thread.

#include <functional>
#include <string>

namespace vd::app {

class Notifier {
public:
    static void post(const std::string& title, const std::string& body);
};

// Opens a web page with the desktop's default handler. Only http and https
// addresses are opened; anything else is refused (false), and so is every
// page when the desktop has no web browser (false: show the address
// instead). Callable from any thread: the request is handed to the main
// thread.
bool openWebPage(const std::string& url);

// Replaces the desktop's handler for openWebPage (tests record the pages
// instead of starting a browser); it answers whether the page opened.
// nullptr restores the desktop's handler.
void setWebPageOpener(std::function<bool(const std::string& url)> opener);

}  // namespace vd::app
