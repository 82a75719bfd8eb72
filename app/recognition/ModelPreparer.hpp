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
    // The preparation under way: a newer choice stops its download, whose
    // bytes stay on disk for a later choice of that model.
    std::optional<vd::exec::CancelToken> running_;  // UI thread only
};

}  // namespace vd::app
