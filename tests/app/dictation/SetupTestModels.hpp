#pragma once

#include <functional>
#include <string>
#include <vector>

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

// The wizard's actions, recorded: the models chosen and the times it asked
// to finish; the others do nothing.
struct WizardRecorder {
    std::vector<std::string> chosen;
    int finishes = 0;

    vd::app::WizardActions actions() {
        vd::app::WizardActions a;
        a.chooseModel = [this](const std::string& id) { chosen.push_back(id); };
        a.reload = [] {};
        a.finish = [this] { ++finishes; };
        return a;
    }
};

}  // namespace vd::test
