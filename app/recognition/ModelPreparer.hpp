#pragma once

// The model preparation the shell uses when no dictation controller runs:
// one transcriber of its own prepares the chosen model off the UI thread and
// reports download progress (in whole percent), preparing, ready or the
// failure's message on the UI thread. A newer choice stops the download of
// the one before.

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/exec/CancelToken.hpp"

#include "app/recognition/RecognitionInterfaces.hpp"

namespace vd::app {

class LoadedModels;
class Transcriber;

// One model's preparation at a time, each under a cancellation token of its
// own: beginning one stops the download of the one before, whose bytes stay
// on disk so that a later choice of that model resumes it. UI thread only.
class PreparationTurns {
public:
    // The token to run the new preparation under.
    vd::exec::CancelToken begin();
    // The preparation run under TOKEN has ended.
    void end(const vd::exec::CancelToken& token);

private:
    std::optional<vd::exec::CancelToken> running_;
};

// A preparation's progress (0…1, from any thread) as the windows show it:
// downloading in whole-percent steps, then preparing once everything is on
// disk. REPORT hears each change only: a download reports far more often
// than a window needs to redraw, and every report costs a trip to the UI
// thread.
std::function<void(double)> wholePercentProgress(std::function<void(const ModelPrepareState&)> report);

class TranscriberModelPreparer : public QObject, public ModelPreparer {
public:
    explicit TranscriberModelPreparer(QObject* parent = nullptr);
    // Prepares in models shared with the other users of MODELS.
    explicit TranscriberModelPreparer(std::shared_ptr<LoadedModels> models, QObject* parent = nullptr);
    ~TranscriberModelPreparer() override;

    void prepare(const std::string& model, std::function<void(const ModelPrepareState&)> onState) override;

    // The transcriber the model is prepared in.
    Transcriber& transcriber() { return *transcriber_; }

private:
    std::shared_ptr<Transcriber> transcriber_;
    std::uint64_t generation_ = 0;  // UI thread only
    PreparationTurns turns_;
};

}  // namespace vd::app
