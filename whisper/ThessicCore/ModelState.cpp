/*
 * Names a lifecycle state for display and tells whether it is one of the four in which an
 * operation is under way.
 */
#include "whisper/ThessicCore/ModelState.hpp"

namespace vd::whisper {

std::string_view description(ModelState state) noexcept {
    switch (state) {
        case ModelState::unloading: return "Unloading";
        case ModelState::unloaded: return "Unloaded";
        case ModelState::loading: return "Loading";
        case ModelState::loaded: return "Loaded";
        case ModelState::prewarming: return "Specializing";
        case ModelState::prewarmed: return "Specialized";
        case ModelState::downloading: return "Downloading";
        case ModelState::downloaded: return "Downloaded";
    }
    // Reached only by a value outside the enumeration; with no default above, a compiler can warn
    // when a new state lacks a name.
    return "Unloaded";
}

bool isBusy(ModelState state) noexcept {
    return state == ModelState::unloading || state == ModelState::loading || state == ModelState::prewarming ||
           state == ModelState::downloading;
}

}  // namespace vd::whisper
