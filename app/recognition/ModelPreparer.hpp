#pragma once

// The model preparation the shell uses when no dictation controller runs:
// one transcriber of its own prepares the chosen model off the UI thread and
// reports download progress (in whole percent), preparing, ready or the
// failure's message on the UI thread.

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/recognition/RecognitionInterfaces.hpp"

namespace vd::app {

class LoadedModels;
class Transcriber;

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
};

}  // namespace vd::app
