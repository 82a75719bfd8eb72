#pragma once

// The chosen speech model and how far it is from use, as the model picker,
// the setup wizard and the main window show it.

#include <string>

#include "app/core/ViewModel.hpp"
#include "app/recognition/RecognitionInterfaces.hpp"

namespace vd::app {

class SpeechModelStatus : public ViewModel {
    Q_OBJECT
public:
    using ViewModel::ViewModel;

    const ModelPrepareState& state() const { return state_; }
    void setState(ModelPrepareState state) { assign(state_, std::move(state)); }
    // The chosen model's id.
    const std::string& modelName() const { return modelName_; }
    void setModelName(std::string name) { assign(modelName_, std::move(name)); }

private:
    ModelPrepareState state_;
    std::string modelName_;
};

}  // namespace vd::app
