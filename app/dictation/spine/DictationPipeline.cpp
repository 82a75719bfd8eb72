// What happens to a finished recording: transcription, clean-up, polish,
// fix rules, snippets and format commands off the UI thread on one
// consistent copy of the user's data; then on the UI thread the word
// suggestion, the paste, the history entry and the correction watch.

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "app/dictation/text/CleanupEngine.hpp"
#include "app/dictation/text/InsertionSpacing.hpp"
#include "app/dictation/stores/Dictionary.hpp"
#include "app/dictation/text/Replacements.hpp"
#include "app/dictation/spine/DictationControllerImpl.hpp"
#include "app/recognition/ModelCatalog.hpp"
#include "app/dictation/stores/Suggestions.hpp"
#include "app/dictation/text/TranscriptPolish.hpp"
#include "platform/exec/Elapsed.hpp"
#include "platform/text/UnicodeText.hpp"
#include "app/core/Log.hpp"
#include "app/core/Notifier.hpp"
#include "app/core/UiDispatch.hpp"
#include "platform/crypto/Uuid.hpp"
#include "platform/text/CFormat.hpp"

namespace vd::app {

// The user's data as it was when the recording ended.
struct DictationControllerImpl::PassInputs {
    std::string model;
    bool nameBoost = false;
    DictionaryData dictionary;
    std::vector<Snippet> snippets;
    std::vector<std::string> vellumoxVocab;
    std::shared_ptr<const CleanupEngine> cleaner;
    std::set<std::string> knownWords;
};

struct DictationControllerImpl::PipelineResult {
    std::uint64_t generation = 0;
    DictationMode mode = DictationMode::dictate;
    std::string transcript;
    std::string afterFixes;
    std::string finalText;
    std::string pasted;  // the final text as it goes in: apart from the text before it
    bool secure = false;
    Suggestions::Scan scan;
    std::optional<vd::a11y::Element> focused;
    TextInjector::Target target;  // the focused app, as far as known
    std::uint64_t pasteWindow = 0;  // the window the paste goes to; 0: unknown
    std::optional<std::string> sourceApp;  // the focused window's app at the press
};

namespace pipeline_local {

std::string transcriptLine(double seconds, const std::string& shown) {
    const std::string head = vd::text::formatC("transcript in %.1fs = \"", seconds);
    return head + shown + "\"";
}

// A look-up begun at the key press or the release, if it has answered by
// UNTIL; one still running is dropped for this dictation (it goes on, and
// its answer is not used), and one that failed gives nothing. NAME says
// which in the log.
template <typename T>
std::optional<T> answerBy(const std::shared_future<T>& look, std::chrono::steady_clock::time_point until,
                          const char* name) {
    if (!look.valid()) return std::nullopt;
    if (look.wait_until(until) != std::future_status::ready) {
        Log::line(std::string(name) + " still running \u2014 dropped for this dictation");
        return std::nullopt;
    }
    try {
        return look.get();
    } catch (const std::exception& e) {
        Log::line(std::string(name) + " failed: " + e.what());
        return std::nullopt;
    }
}

// The look-ups begun at the key press and at the release, within the short
// wait the text allows them (one wait for all). The desktop's own word on
// the focused window's process comes first: the compositor knows the very
// client, where the accessibility bus may name a proxy, or no process at
// all. Its answer at the release comes before the one at the press: the
// paste goes where the focus is at the end, and KWin's report of a
// window's activation may have come after the press. The source app is the
// one at the press, unless the press named no other app's window.
FocusLook focusOf(const std::shared_future<FocusLook>& look, const std::shared_future<FocusedWindow>& atPress,
                  const std::shared_future<FocusedWindow>& atRelease,
                  const DictationControllerImpl::Services& services) {
    const auto until = std::chrono::steady_clock::now() + DictationControllerImpl::focusLookWait;
    FocusLook out = answerBy(look, until, "accessibility look-up").value_or(FocusLook{});
    if (out.password) return out;
    const auto pressed = answerBy(atPress, until, "focused window's look-up");
    const auto released = answerBy(atRelease, until, "focused window's look-up at the release");
    // The user may have moved while speaking, to another window or to
    // another field of the same one (a login form's password field): the
    // words go where the focus is now, so that field is looked up again.
    // Asking the press's field costs one call; the whole look follows only
    // a move.
    const bool otherWindow =
        pressed && released && pressed->window != 0 && released->window != 0 && pressed->window != released->window;
    const bool leftField = out.element && services.stillFocused && !services.stillFocused(*out.element);
    if ((otherWindow || leftField) && services.lookUpFocus) {
        Log::line("the focus moved while the user spoke \u2014 looking up the focused field again");
        FocusLook now;
        try {
            now = services.lookUpFocus();
        } catch (const std::exception& e) {
            Log::line(std::string("accessibility look-up after the focus moved failed: ") + e.what());
        }
        out.password = now.password;
        out.element = std::move(now.element);
        out.process = now.process;
        out.terminal = now.terminal;
        if (out.password) return out;
    }
    if (pressed) out.application = pressed->application;
    if (const auto& pasteWindow = released ? released : pressed) {
        out.pasteWindowNamed = true;
        out.pasteApplication = pasteWindow->application;
        out.pasteWindow = pasteWindow->window;
    }
    if (released && released->process > 0) {
        out.process = released->process;
        if (!pressed || pressed->process <= 0) out.application = released->application;
    } else if (pressed && pressed->process > 0) {
        out.process = pressed->process;
    }
    return out;
}

std::set<std::string> knownWords(const DictionaryData& dictionary, const SuggestionLedger& ledger) {
    std::set<std::string> known;
    for (const auto& w : dictionary.vocabulary) known.insert(vd::unicode::lowercased(w));
    for (const auto& w : ledger.dismissed) known.insert(vd::unicode::lowercased(w));
    return known;
}

}  // namespace pipeline_local

void DictationControllerImpl::runPipeline(std::vector<float> samples, DictationMode mode, std::uint64_t generation) {
    PassInputs inputs{settings_.model,
                      settings_.nameBoost,
                      dictionary_,
                      snippets_,
                      vellumoxVocab_,
                      cleaner_,
                      pipeline_local::knownWords(dictionary_, services_.stores->suggestions.current())};
    auto services = services_;
    runOffUi(
        this,
        [samples = std::move(samples), mode, generation, inputs = std::move(inputs), services,
         recent = recentInsertions_, releasedAt = services_.now(),
         look = std::exchange(focusLook_, {}), window = std::exchange(focusWindow_, {}),
         windowAtRelease = std::exchange(focusWindowAtRelease_, {})]() {
            PipelineResult r;
            r.generation = generation;
            r.mode = mode;
            const auto t0 = std::chrono::steady_clock::now();
            r.transcript = services.recognizer->transcribe(samples);
            const double seconds = vd::exec::secondsSince(t0);
            auto logTranscript = [&](bool secure) {
                Log::line(
                    pipeline_local::transcriptLine(seconds, secure ? "[secure input \u2014 redacted]" : r.transcript));
            };
            auto secureNow = [&](const FocusLook& focus) {
                return focus.password || (services.keyboardGrabbed && services.keyboardGrabbed());
            };
            if (mode == DictationMode::todo) {
                logTranscript(secureNow(pipeline_local::focusOf(look, window, windowAtRelease, services)));
                return r;
            }

            std::string text = inputs.cleaner->clean(r.transcript);
            if (inputs.model == ModelCatalog::parakeetId) {
                std::vector<std::string> terms = inputs.dictionary.vocabulary;
                if (inputs.nameBoost)
                    terms.insert(terms.end(), inputs.vellumoxVocab.begin(), inputs.vellumoxVocab.end());
                text = TranscriptPolish::snappingToVocabulary(text, terms, services.isKnownWord);
                text = TranscriptPolish::finishingSentence(text, 3);
            }
            r.afterFixes = applyFixRules(text, inputs.dictionary.fixes);
            text = applySnippets(r.afterFixes, inputs.snippets);
            text = FormatCommands::apply(text);
            r.finalText = vd::unicode::trimWhitespace(text);
            // One look at secure input serves the log line and the paste: the
            // passes between them take a few milliseconds, and each look at
            // a grab briefly takes the keyboard.
            const FocusLook focus = pipeline_local::focusOf(look, window, windowAtRelease, services);
            r.secure = secureNow(focus);
            logTranscript(r.secure);
            if (!r.secure) {
                // The scan asks the spell checker, so it runs here; the ledger
                // itself is counted after the paste.
                r.scan = Suggestions::scan(r.afterFixes, inputs.knownWords);
                if (!r.finalText.empty()) r.focused = focus.element;
                // The chord is settled here, off the UI thread, also when the
                // desktop named no window in time: asked at the paste, a
                // desktop this slow would hold the UI thread (sway answers
                // through its socket).
                r.target = {focus.process, true, focus.pasteApplication, !focus.pasteWindowNamed && focus.terminal};
                if (!focus.pasteWindowNamed && !r.finalText.empty()) {
                    Log::line(focus.terminal ? "no window named in time \u2014 the focused element is a terminal's: "
                                               "pasting with Ctrl+Shift+V"
                                             : "no window named in time \u2014 pasting with Ctrl+V");
                }
                r.sourceApp = focus.application;
                r.pasteWindow = focus.pasteWindow;
                r.pasted = r.finalText;
                if (!r.finalText.empty()) {
                    if (const auto before = textBefore(recent, focus, r.target, releasedAt, services))
                        r.pasted = InsertionSpacing::joined(*before, r.finalText);
                }
            }
            return r;
        },
        [this](Outcome<PipelineResult> outcome) {
            if (!outcome.ok()) {
                Log::line("dictation failed: " + outcome.message());
                // The words are gone: the user is told, not left to think
                // they went somewhere.
                if (state_.kind == DictationState::Kind::working) {
                    setState(DictationState::error("Dictation failed \u2014 try again"));
                    scheduleErrorReset(std::chrono::milliseconds(1600));
                }
                return;
            }
            PipelineResult r = std::move(*outcome.value);
            if (r.generation != generation_ || state_.kind != DictationState::Kind::working) {
                // The watchdog gave up on this recording: whatever has focus
                // now must not receive it, and nothing else changes.
                Log::line("late result dropped \u2014 the watchdog had already fired");
                return;
            }
            if (r.mode == DictationMode::todo) {
                proposeTodo(r.transcript, r.generation);
                return;
            }
            deliverDictation(std::move(r));
        });
}

bool DictationControllerImpl::samePlace(const LastInsertion& last, const std::optional<vd::a11y::Element>& field,
                                        std::uint64_t window, int process,
                                        const std::optional<std::string>& application) {
    // Where the desktop names both windows they must be the same, and where
    // the bus knows both fields too (another field of the same window is
    // another place; and the bus may still name the field of a window the
    // focus has just left).
    bool named = false;
    if (last.window != 0 && window != 0) {
        if (last.window != window) return false;
        named = true;
    }
    if (last.field && field) {
        if (!(*last.field == *field)) return false;
        named = true;
    }
    if (named) return true;
    if (last.window != 0 || window != 0) return false;
    return last.process > 0 && last.process == process && last.application == application;
}

std::optional<std::string> DictationControllerImpl::textBefore(const std::vector<LastInsertion>& recent,
                                                               const FocusLook& focus,
                                                               const TextInjector::Target& target,
                                                               std::chrono::system_clock::time_point now,
                                                               const Services& services) {
    const auto last = std::find_if(recent.rbegin(), recent.rend(), [&](const LastInsertion& e) {
        return samePlace(e, focus.element, focus.pasteWindow, target.process, target.application);
    });
    if (last == recent.rend()) return std::nullopt;
    // What the user typed or deleted since counts: a space typed after the
    // last dictation needs none more. (The bus may have come to know the
    // field only now: it is the window's focused field all the same.)
    if (focus.element && services.fieldText) {
        if (auto text = services.fieldText(*focus.element)) return text;
    }
    if (now - last->at > followsWithin) return std::nullopt;
    return last->text;
}

void DictationControllerImpl::rememberInsertion(const PipelineResult& r) {
    // A window of ours with the focus takes the text itself, or holds it
    // back: nothing another dictation follows there.
    if (TextInjector::ownWindowFocused()) return;
    LastInsertion now{r.focused, r.pasteWindow, r.target.process, r.target.application, r.pasted, services_.now(),
                      r.generation};
    std::erase_if(recentInsertions_, [&](const LastInsertion& e) {
        return samePlace(e, now.field, now.window, now.process, now.application);
    });
    recentInsertions_.push_back(std::move(now));
    if (recentInsertions_.size() > recentFields) recentInsertions_.erase(recentInsertions_.begin());
}

void DictationControllerImpl::deliverDictation(PipelineResult r) {
    QPointer<DictationControllerImpl> self(this);
    // Heard once this step is over, also when the injector answers at once.
    auto done = [self, secure = r.secure, generation = r.generation](Delivery delivery) {
        if (arrived(delivery)) return;
        postToUi([self, secure, delivery, generation] {
            if (!self) return;
            // Text that never arrived is nothing the next dictation follows.
            std::erase_if(self->recentInsertions_,
                          [generation](const LastInsertion& e) { return e.generation == generation; });
            self->notDelivered(secure, delivery);
        });
    };
    if (!r.finalText.empty()) {
        if (r.secure) {
            services_.insertText(r.finalText, true, {}, done);
            Log::line("secure input \u2014 dictation not recorded");
        } else {
            sourceAppAtPress_ = r.sourceApp;
            rememberInsertion(r);
            services_.insertText(r.pasted, false, r.target, done);
            if (events_.onTranscript) {
                events_.onTranscript(DictationEntry{vd::crypto::Uuid::random().uuidString(), r.finalText,
                                                    services_.now(), sourceAppAtPress_, DictationMode::dictate});
            }
            stopCorrectionWatch();
            if (r.focused) scheduleCorrectionCheck(correctionWatch_, r.finalText, {*r.focused}, 30, std::nullopt);
        }
    }
    setState(DictationState::idle());
    if (r.secure) return;
    // The word counts change in memory after the paste and go to their file
    // in the background, so the disk never stands between the key and the
    // text; a word that fired is offered once this step is over.
    std::vector<std::string> fired;
    services_.stores->suggestions.update([&](SuggestionLedger& ledger) {
        fired = ledger.observe(r.scan.candidates, r.scan.lowercaseWords, services_.now());
    });
    if (fired.empty()) return;
    postToUi([self, word = fired.front()] {
        if (self && self->events_.onSuggestion) self->events_.onSuggestion(word);
    });
}

void DictationControllerImpl::notDelivered(bool secure, Delivery why) {
    // The text stays in the history (a secure one never went there): the
    // user is told where to find it, on the pill and in a notification, as
    // the pill may not show on this desktop.
    stopCorrectionWatch();
    std::string pill =
        secure ? "Not typed \u2014 a Dadez window had the focus" : "Not pasted \u2014 it's saved in Recent";
    std::string cause = "A Dadez window had the keyboard focus";
    if (why == Delivery::notSent) {
        if (secure) pill = "Not typed \u2014 the desktop refused the keys";
        cause = "The desktop let Dadez neither paste nor type";
    } else if (why == Delivery::notFetched) {
        cause = "The app did not take the paste";
    } else if (why == Delivery::notTaken) {
        cause = "The Dadez field with the focus took none of the text";
    }
    const std::string body =
        secure ? cause + ", so the dictation was not typed. Click into the field and dictate again."
               : cause + ", so the dictation was not pasted. It is saved under Dictation \u2192 Recent.";
    if (state_.kind == DictationState::Kind::idle) {
        setState(DictationState::error(pill));
        scheduleErrorReset(std::chrono::milliseconds(2500));
    }
    services_.notifier->post("Vellumox Dadez", body);
}

void DictationControllerImpl::stopCorrectionWatch() {
    correctionCheck_.cancel();
    ++correctionWatch_;
}

void DictationControllerImpl::scheduleCorrectionCheck(std::uint64_t watch, std::string inserted,
                                                      CorrectionWatcher::Target target, int remaining,
                                                      std::optional<CorrectionWatcher::Correction> previous) {
    QPointer<DictationControllerImpl> self(this);
    correctionCheck_ =
        services_.schedule(std::chrono::seconds(1), [self, watch, inserted, target, remaining, previous] {
            if (!self || self->correctionWatch_ != watch || self->state_.kind != DictationState::Kind::idle) return;
            auto services = self->services_;
            // The accessibility reads block: off the UI thread, judged back on it.
            runOffUi(
                self.data(),
                [services, inserted, target]() -> std::pair<bool, std::optional<CorrectionWatcher::Correction>> {
                    if (services.secureInput(false)) return {true, std::nullopt};
                    return {false, services.findCorrection(inserted, target)};
                },
                [self, watch, inserted, target, remaining,
                 previous](Outcome<std::pair<bool, std::optional<CorrectionWatcher::Correction>>> outcome) {
                    if (!self || self->correctionWatch_ != watch || !outcome.ok() || outcome.value->first) return;
                    if (self->state_.kind != DictationState::Kind::idle) return;
                    const auto& found = outcome.value->second;
                    if (found && found == previous) {
                        const auto& fixes = self->dictionary_.fixes;
                        const bool known = std::any_of(fixes.begin(), fixes.end(), [&](const FixRule& f) {
                            return vd::unicode::equalsIgnoringCase(f.from, found->heard) &&
                                   vd::unicode::equalsIgnoringCase(f.to, found->corrected);
                        });
                        if (!known) {
                            if (self->events_.onCorrection) self->events_.onCorrection(found->heard, found->corrected);
                            return;
                        }
                    }
                    self->correctionCheck_.cancel();
                    if (remaining - 1 < 1) return;
                    self->scheduleCorrectionCheck(watch, inserted, target, remaining - 1, found);
                });
        });
}

}  // namespace vd::app
