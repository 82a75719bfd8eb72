#pragma once

// How the program tells the user something outside its windows: a
// notification, or a web page opened in the browser. Features get one
// through their services; the program's is the desktop's (DesktopNotifier),
// tests hand in their own.

#include <string>

namespace vd::app {

class Notifier {
public:
    virtual ~Notifier() = default;

    // Posts a notification. Callable from any thread.
    virtual void post(const std::string& title, const std::string& body) = 0;

    // Opens a web page. Only http and https addresses are opened; anything
    // else is refused (false) and logged, whatever the implementation. False
    // also when nothing can open it (show the address instead). Callable
    // from any thread.
    bool openWebPage(const std::string& url);
    // Opens a link found in text from outside (an answer, a search result):
    // a web page as above, or a "mailto:" address in the mail program. Any
    // other scheme is refused and logged, so such text opens no local file
    // and starts no custom handler.
    bool openLink(const std::string& url);

protected:
    // Opens URL, an http or https address, or a mailto address.
    virtual bool openCheckedWebPage(const std::string& url) = 0;
};

// The desktop's notification service (org.freedesktop.Notifications on the
// session bus; without a bus the text goes to the system log as
// "VellumoxDadez: <title> <body>") and its web browser (xdg-open, else the
// BROWSER setting, else a browser program; none at all answers false).
class DesktopNotifier final : public Notifier {
public:
    // The session bus's service.
    DesktopNotifier() = default;
    // The service on the bus at BUS_ADDRESS (a D-Bus address) instead.
    explicit DesktopNotifier(std::string busAddress) : busAddress_(std::move(busAddress)) {}

    // The body is plain text: for a service that reads markup in bodies
    // (it lists "body-markup" among its capabilities, asked at each post)
    // its "&", "<" and ">" go as entities, so text from outside can neither
    // break the notification nor add links or formatting to it. The
    // notification goes out once the service has answered, or at once when
    // no application object runs.
    void post(const std::string& title, const std::string& body) override;
    // Whether the desktop's notification service answers on the session bus
    // (started by the bus where it can be). Waits up to 3 s for the bus: call
    // it off the UI thread.
    static bool serviceAnswers();

protected:
    bool openCheckedWebPage(const std::string& url) override;

private:
    std::string busAddress_;  // empty: the session bus
};

// TEXT with "&", "<" and ">" as the entities a markup reader expects.
std::string escapedForMarkup(const std::string& text);

}  // namespace vd::app
