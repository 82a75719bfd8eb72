#pragma once

// How the screen recorder asks the user for a source: a chooser it opens,
// brings forward or cancels, and which answers once through its
// completion. The source chooser window implements it; the recorder itself
// stays free of any UI toolkit.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/Meetings/Capture/CaptureInterfaces.hpp"
#include "platform/screen/Screen.hpp"

namespace vd::app {

// The source the user chose.
struct ChosenScreenSource {
    std::string id;
    std::string name;
    vd::screen::Target target;
};

class SourceChooser {
public:
    virtual ~SourceChooser() = default;
    // Shows the chooser, or brings it forward.
    virtual void present() = 0;
    // Closes it; the completion hears nothing chosen (once).
    virtual void cancel() = 0;
};

// Makes a chooser opening on KIND; SWITCHING: a recording already runs.
// COMPLETION is called once, on the UI thread, with the choice or nothing.
using SourceChooserFactory = std::function<std::unique_ptr<SourceChooser>(
    ScreenSourceKind kind, bool switching, std::function<void(std::optional<ChosenScreenSource>)> completion)>;

}  // namespace vd::app
