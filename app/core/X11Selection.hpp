#pragma once

// Who owns an X selection (the CLIPBOARD, a screen's compositing-manager
// selection), asked on the toolkit's own X connection.

#include <cstdint>
#include <optional>
#include <string>

namespace vd::app {

struct X11SelectionOwner {
    std::uint32_t window = 0;  // 0: nobody owns it
    bool ours = false;         // a window of this program's toolkit
};

// NAME's owner now; none without the toolkit on an X display or when the
// server does not answer.
std::optional<X11SelectionOwner> x11SelectionOwner(const std::string& name);

}  // namespace vd::app
