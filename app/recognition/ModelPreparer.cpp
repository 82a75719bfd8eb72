#include "app/recognition/ModelPreparer.hpp"

#include <QPointer>

#include <atomic>
#include <cmath>

#include "app/recognition/ModelCatalog.hpp"
#include "app/recognition/Transcriber.hpp"
#include "app/core/Log.hpp"
#include "app/core/UiDispatch.hpp"

namespace vd::app {

TranscriberModelPreparer::TranscriberModelPreparer(QObject* parent)
    : QObject(parent), transcriber_(std::make_shared<Transcriber>()) {}

TranscriberModelPreparer::TranscriberModelPreparer(std::shared_ptr<LoadedModels> models, QObject* parent)
    : QObject(parent), transcriber_(std::make_shared<Transcriber>(std::move(models))) {}

TranscriberModelPreparer::~TranscriberModelPreparer() = default;

void TranscriberModelPreparer::prepare(const std::string& model,
                                       std::function<void(const ModelPrepareState&)> onState) {
    using Kind = ModelPrepareState::Kind;
    const std::uint64_t generation = ++generation_;
    if (running_) running_->cancel();
    const vd::exec::CancelToken token;
    running_ = token;
    const bool onDisk = ModelCatalog::isDownloaded(model);
    onState(onDisk ? ModelPrepareState{Kind::preparing, 0, {}} : ModelPrepareState{Kind::downloading, 0, {}});
    Log::line("preparing model '" + model + "' (needsDownload=" + (onDisk ? "false" : "true") + ")\u2026");

    QPointer<TranscriberModelPreparer> self(this);
    // Only whole-percent steps reach the UI: a download reports far more
    // often than the windows need to redraw.
    auto lastPercent = std::make_shared<std::atomic<int>>(-1);
    auto report = [self, generation, onState](ModelPrepareState state) {
        postToUi([self, generation, onState, state] {
            if (self && self->generation_ == generation) onState(state);
        });
    };
    runOffUi(
        this,
        [transcriber = transcriber_, model, report, lastPercent, token] {
            const vd::exec::CancelScope scope(token);
            return transcriber->prepare(model, [report, lastPercent](double fraction) {
                if (fraction >= 1) {
                    if (lastPercent->exchange(100) != 100) report({Kind::preparing, 0, {}});
                    return;
                }
                const int percent = static_cast<int>(std::floor(std::max(0.0, fraction) * 100));
                if (lastPercent->exchange(percent) != percent) report({Kind::downloading, fraction, {}});
            });
        },
        [this, generation, model, onState](Outcome<Transcriber::PrepareResult> outcome) {
            // A newer choice owns the model state from now on.
            if (generation != generation_) return;
            running_.reset();
            const auto result =
                outcome.value.value_or(Transcriber::PrepareResult::failed(Transcriber::friendlyError(outcome.error)));
            switch (result.kind) {
                case Transcriber::PrepareResult::Kind::superseded: return;
                case Transcriber::PrepareResult::Kind::failed:
                    Log::line("model '" + model + "' failed: " + result.message);
                    onState({Kind::failed, 0, result.message});
                    return;
                case Transcriber::PrepareResult::Kind::ready:
                    Log::line("model ready.");
                    onState({Kind::ready, 0, {}});
                    return;
            }
        });
}

}  // namespace vd::app
