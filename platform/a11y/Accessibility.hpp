#pragma once

// The desktop's accessibility tree (AT-SPI): the element that has keyboard
// focus, its role and its text. Every failure (no accessibility bus, an
// application that does not answer, an element that went away) reads as
// "nothing there". libatspi and GLib stay in Accessibility.cpp; calls are
// serialised and may come from any thread, but may block for a fraction of
// a second on an application that hangs (a whole look for the focused
// element stops after 1.5 s), so keep them off the UI thread. The
// program's own windows are never looked into.

#include <memory>
#include <optional>
#include <string>

namespace vd::a11y {

// One element of another application's tree. Copies refer to the same
// element; equality means the same element of the same application.
class Element {
public:
    // A terminal's text area is told apart: it pastes with another chord.
    enum class Role { passwordText, text, terminal, other };

    Role role() const;
    bool isPasswordField() const { return role() == Role::passwordText; }
    // The element's whole text; none when it offers no text or cannot be
    // read.
    std::optional<std::string> text() const;
    // The process that owns the element, 0 when unknown.
    int processId() const;
    // Whether the element has the keyboard focus still; false also when it
    // went away or cannot be asked. One call to its application.
    bool hasFocus() const;

    friend bool operator==(const Element& a, const Element& b);

    struct Handle;
    explicit Element(std::shared_ptr<Handle> handle) : handle_(std::move(handle)) {}

private:
    std::shared_ptr<Handle> handle_;
};

// The focused element of the active window, system-wide; none when there is
// no accessibility bus, no active application that exposes its tree, or no
// focused element in it.
std::optional<Element> focusedElement();

// Whether an accessibility bus answers at all.
bool available();

}  // namespace vd::a11y
