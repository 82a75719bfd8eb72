#pragma once

// What the rest of the app uses of the speech gateway without linking it:
// the state of the chosen speech model and the preparer that downloads and
// loads it.

#include <functional>
#include <memory>
#include <string>

namespace vd::app {

// The state of the dictation speech model.
struct ModelPrepareState {
    enum class Kind { notChosen, downloading, preparing, ready, failed };
    Kind kind = Kind::notChosen;
    double progress = 0;  // downloading
    std::string message;  // failed
    bool operator==(const ModelPrepareState&) const = default;
};

// Prepares the chosen speech model where no dictation controller does (a
// build without the dictation pipeline): downloads and loads it and reports
// each state, so choosing a model never waits forever.
class ModelPreparer {
public:
    virtual ~ModelPreparer() = default;
    // Starts preparing MODEL. ON_STATE runs on the main thread with each state
    // in turn: downloading with rising progress (when files are missing),
    // preparing, then ready or failed with the message to show. A later call
    // supersedes an earlier one, whose states stop arriving.
    virtual void prepare(const std::string& model, std::function<void(const ModelPrepareState&)> onState) = 0;
};

// What app/Wiring.cpp hands the rest of the program of the speech gateway.
struct RecognitionPart {
    // Prepares a model picked to replace the working one, beside it (the
    // dictation controller prepares the chosen one).
    std::function<std::unique_ptr<ModelPreparer>()> modelPreparer;
};

}  // namespace vd::app
