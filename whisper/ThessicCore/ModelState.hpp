#pragma once

#include <string_view>

namespace vd::whisper {

// Where a set of models is in its lifecycle. The four busy states name an
// operation under way; each settles in the state of the same name.
enum class ModelState {
    unloading,
    unloaded,
    loading,
    loaded,
    prewarming,
    prewarmed,
    downloading,
    downloaded,
};

// "Unloading", "Unloaded", "Loading", "Loaded", "Specializing",
// "Specialized", "Downloading", "Downloaded".
std::string_view description(ModelState state) noexcept;
bool isBusy(ModelState state) noexcept;

}  // namespace vd::whisper
