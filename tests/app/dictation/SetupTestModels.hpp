#pragma once

#include <functional>

#include "app/core/DictationStatusModel.hpp"
#include "app/core/PermissionsModel.hpp"
#include "app/dictation/DictationInterfaces.hpp"
#include "app/recognition/SpeechModelStatus.hpp"

namespace vd::test {

// The models the setup views show, owned by a test: grants read by PROBE
// (unset: the desktop's reading) once refreshed, no model prepared, an
// empty history.
struct SetupTestModels {
    explicit SetupTestModels(std::function<vd::app::PermissionFlags()> probe = {})
        : permissions(vd::app::PermissionsModel::Services{std::move(probe)}) {}

    void applySettings(const vd::app::Settings& settings) {
        dictation.applySettings(settings);
        speechModel.setModelName(settings.model);
    }
    operator vd::app::SetupModels() { return {permissions, speechModel, dictation}; }

    vd::app::PermissionsModel permissions;
    vd::app::SpeechModelStatus speechModel;
    vd::app::DictationStatusModel dictation;
};

}  // namespace vd::test
