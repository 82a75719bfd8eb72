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

    // A model the user picked to replace a working one: prepared beside it
    // and saved only once ready, so a failed switch leaves the working model
    // in use. Empty when no switch is under way.
    const std::string& candidate() const { return candidate_; }
    const ModelPrepareState& candidateState() const { return candidateState_; }
    void setCandidate(std::string name, ModelPrepareState state) {
        candidate_ = std::move(name);
        candidateState_ = std::move(state);
        emit changed();
    }
    void clearCandidate() { setCandidate({}, {}); }
    // The state of model ID as far as it is known: the candidate's, the chosen
    // model's, or not chosen.
    ModelPrepareState stateOf(const std::string& id) const {
        if (!candidate_.empty() && id == candidate_) return candidateState_;
        if (id == modelName_) return state_;
        return {};
    }

private:
    ModelPrepareState state_;
    std::string modelName_;
    std::string candidate_;
    ModelPrepareState candidateState_;
};

}  // namespace vd::app
