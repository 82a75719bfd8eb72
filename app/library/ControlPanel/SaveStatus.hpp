#pragma once

// The status an editing page shows beside its save button: nothing until a
// save has answered, then "Saved" when the file was written, or a warning
// while the page keeps the unsaved working copy.

#include <string>

namespace vd::app::controlpanel {

enum class SaveStatus { none, saved, failed };

inline std::string saveStatusText(SaveStatus status) {
    switch (status) {
        case SaveStatus::saved: return "Saved";
        case SaveStatus::failed: return "Couldn't save — your changes are still here";
        case SaveStatus::none: break;
    }
    return {};
}

}  // namespace vd::app::controlpanel
