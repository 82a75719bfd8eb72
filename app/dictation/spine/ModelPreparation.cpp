// Keeping the recogniser ready and primed: preparing the chosen model (with a
// warm-up so the first dictation is not slow), the vocabulary prompt from the
// user's dictionary and the workspace's terms, and the workspace terms
// fetched at start, on every settings reload and every 12 hours.

#include <chrono>
#include <cstdio>

#include "app/dictation/stores/Dictionary.hpp"
#include "app/recognition/ModelPreparer.hpp"
#include "app/dictation/spine/DictationControllerImpl.hpp"
#include "platform/text/CFormat.hpp"
#include "app/core/Log.hpp"
#include "app/core/UiDispatch.hpp"
#include "app/core/VellumoxClient.hpp"
#include "app/core/VellumoxVocab.hpp"
#include "platform/exec/CancelToken.hpp"
#include "platform/exec/SerialQueue.hpp"

namespace vd::app {
void DictationControllerImpl::prepareModel() {
    const std::string model = settings_.model;
    if (preparingModel_ == model) return;
    if (preparedModel_ == model && modelState_.kind == ModelPrepareState::Kind::ready) return;
    preparingModel_ = model;
    const bool onDisk = services_.isDownloaded(model);
    setModelState(onDisk ? ModelPrepareState{ModelPrepareState::Kind::preparing, 0, {}}
                         : ModelPrepareState{ModelPrepareState::Kind::downloading, 0, {}});
    Log::line("preparing model '" + model + "' (needsDownload=" + (onDisk ? "false" : "true") + ")\u2026");

    // The preparation this one replaces stops its download; its bytes stay
    // on disk for a later choice of that model.
    const vd::exec::CancelToken token = preparations_.begin();
    QPointer<DictationControllerImpl> self(this);
    auto progress = wholePercentProgress([self, model](const ModelPrepareState& state) {
        postToUi([self, model, state] {
            if (self && self->preparingModel_ == model) self->setModelState(state);
        });
    });
    auto recognizer = services_.recognizer;
    runOffUi(
        this,
        [recognizer, model, progress, token] {
            const vd::exec::CancelScope scope(token);
            const auto result = recognizer->prepare(model, progress);
            if (result.kind == Transcriber::PrepareResult::Kind::ready) {
                // A model's first prediction costs more than the ones after
                // (its weights paged in, the runtime's first-call set-up):
                // pay it here, not in the user's first dictation. Only a
                // prediction that ran is logged, with what it took.
                if (const auto first = recognizer->warmUp()) {
                    Log::line(vd::text::formatC("first inference (warm-up): %.2fs", *first));
                    if (const auto second = recognizer->warmUp())
                        Log::line(vd::text::formatC("steady-state inference: %.2fs", *second));
                }
            }
            return result;
        },
        [this, model, token](Outcome<Transcriber::PrepareResult> outcome) {
            preparations_.end(token);
            const auto result = outcome.value.value_or(Transcriber::PrepareResult::failed(outcome.message()));
            // A preparation of another model begun meanwhile owns the state.
            if (result.kind == Transcriber::PrepareResult::Kind::superseded || preparingModel_ != model) return;
            preparingModel_.reset();
            if (result.kind == Transcriber::PrepareResult::Kind::failed) {
                setModelState({ModelPrepareState::Kind::failed, 0, result.message});
                return;
            }
            preparedModel_ = model;
            setModelState({ModelPrepareState::Kind::ready, 0, {}});
            Log::line("model ready.");
        });
}

std::string DictationControllerImpl::composeVocabularyPrompt() const {
    if (!settings_.nameBoost) return vocabularyPrompt(dictionary_);
    return nameBoostedPrompt(dictionary_, vellumoxVocab_, promptLimit);
}

void DictationControllerImpl::pushVocabulary() {
    // In order, so a newer prompt never loses to an older one.
    vocabularyQueue_->post(
        [recognizer = services_.recognizer, prompt = composeVocabularyPrompt()] { recognizer->setVocabulary(prompt); });
}

void DictationControllerImpl::syncVellumoxVocab() {
    // Not before the service has answered for the sign-in: a refused one
    // would only be refused again.
    if (!signedIn() || (account_ && !account_->checked())) return;
    auto client = vellumox_;
    runOffUi(
        this, [client] { return client->dictationVocabulary(10); },
        [this](Outcome<std::optional<std::vector<std::string>>> outcome) {
            if (!outcome.ok() || !outcome.value || !*outcome.value || (*outcome.value)->empty()) return;
            const auto& terms = **outcome.value;
            VellumoxVocab::save(terms);
            vellumoxVocab_ = terms;
            pushVocabulary();
            Log::line("vellumox vocab synced \u2014 " + std::to_string(terms.size()) + " terms");
        });
}

void DictationControllerImpl::startVocabResync() {
    QPointer<DictationControllerImpl> self(this);
    vocabResync_ = services_.schedule(std::chrono::hours(12), [self] {
        if (!self) return;
        self->syncVellumoxVocab();
        self->startVocabResync();
    });
}

}  // namespace vd::app
