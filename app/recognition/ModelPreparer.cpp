/*
 * Runs one model preparation at a time from the UI thread and turns its outcome into states for
 * the caller's callback. Each call takes a new generation number and a new cancel token, which
 * stops the run before it. The blocking work happens off the UI thread, while progress and the
 * final result come back to it. There the generation is compared again, so an overtaken run
 * reports nothing more.
 */
#include "app/recognition/ModelPreparer.hpp"

#include <QPointer>

#include <atomic>
#include <cmath>

#include "app/recognition/ModelCatalog.hpp"
#include "app/recognition/Transcriber.hpp"
#include "app/core/Log.hpp"
#include "app/core/UiDispatch.hpp"

namespace vd::app {

vd::exec::CancelToken PreparationTurns::begin() {
    if (running_) running_->cancel();
    const vd::exec::CancelToken token;
    running_ = token;
    return token;
}

void PreparationTurns::end(const vd::exec::CancelToken& token) {
    // An overtaken run ends after its successor has begun; the comparison keeps it from clearing
    // the successor's token, which a later begin() still has to cancel.
    if (running_ == token) running_.reset();
}

std::function<void(double)> wholePercentProgress(std::function<void(const ModelPrepareState&)> report) {
    using Kind = ModelPrepareState::Kind;
    // Shared so that copies of the returned function count together; -1 matches no percent, so a
    // first fraction of 0 is still reported.
    auto lastPercent = std::make_shared<std::atomic<int>>(-1);
    return [report = std::move(report), lastPercent](double fraction) {
        if (fraction >= 1) {
            // Fractions below 1 floor to 99 at most, so 100 marks this step alone and repeated
            // calls with 1 report preparing once.
            if (lastPercent->exchange(100) != 100) report({Kind::preparing, 0, {}});
            return;
        }
        const int percent = static_cast<int>(std::floor(std::max(0.0, fraction) * 100));
        // 0.421 and 0.428 both floor to 42, so the second is dropped; the exchange lets just one
        // of several threads report a given change.
        if (lastPercent->exchange(percent) != percent) report({Kind::downloading, fraction, {}});
    };
}

TranscriberModelPreparer::TranscriberModelPreparer(QObject* parent)
    : QObject(parent), transcriber_(std::make_shared<Transcriber>()) {}

TranscriberModelPreparer::TranscriberModelPreparer(std::shared_ptr<LoadedModels> models, QObject* parent)
    : QObject(parent), transcriber_(std::make_shared<Transcriber>(std::move(models))) {}

TranscriberModelPreparer::~TranscriberModelPreparer() = default;

void TranscriberModelPreparer::prepare(const std::string& model,
                                       std::function<void(const ModelPrepareState&)> onState) {
    using Kind = ModelPrepareState::Kind;
    const std::uint64_t generation = ++generation_;
    const vd::exec::CancelToken token = turns_.begin();
    const bool onDisk = ModelCatalog::isDownloaded(model);
    onState(onDisk ? ModelPrepareState{Kind::preparing, 0, {}} : ModelPrepareState{Kind::downloading, 0, {}});
    Log::line("preparing model '" + model + "' (needsDownload=" + (onDisk ? "false" : "true") + ")\u2026");

    QPointer<TranscriberModelPreparer> self(this);
    auto progress = wholePercentProgress([self, generation, onState](const ModelPrepareState& state) {
        postToUi([self, generation, onState, state] {
            // Checked on the UI thread, as the object may be gone or a newer choice made while the
            // report was queued.
            if (self && self->generation_ == generation) onState(state);
        });
    });
    runOffUi(
        this,
        [transcriber = transcriber_, model, progress, token] {
            // Makes the token current for this thread, which is how the wait inside
            // LoadedModels::acquire() notices the cancellation.
            const vd::exec::CancelScope scope(token);
            return transcriber->prepare(model, progress);
        },
        [this, generation, model, onState, token](Outcome<Transcriber::PrepareResult> outcome) {
            turns_.end(token);
            // A newer choice owns the model state from now on.
            if (generation != generation_) return;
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
