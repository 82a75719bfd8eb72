// The spoken to-do: the words recorded with the action key go to the
// service's to-do parser; the parsed draft goes to the shell's confirm card;
// a confirmed draft is filed and recorded in the history.

#include "app/dictation/spine/DictationControllerImpl.hpp"
#include "platform/text/UnicodeText.hpp"
#include "app/core/Log.hpp"
#include "app/core/Notifier.hpp"
#include "app/core/UiDispatch.hpp"
#include "app/core/VellumoxClient.hpp"
#include "platform/crypto/Uuid.hpp"

namespace vd::app {
namespace {

// The most of a filed to-do's title that is kept. A title is a line, but the
// service's reply may be as large as the client reads (megabytes), and the
// history would write it again at every save and lay it out on every page.
constexpr std::size_t kKeptTitleCharacters = 1000;

std::string keptTitle(const std::string& title) {
    // No more bytes than the bound: no more characters either.
    if (title.size() <= kKeptTitleCharacters) return title;
    // Cut the bytes first (at a code point), so that counting characters
    // never walks a whole huge reply: a character is rarely many code points.
    std::string_view head(title);
    if (head.size() > kKeptTitleCharacters * 32) {
        std::size_t cut = kKeptTitleCharacters * 32;
        while (cut > 0 && (static_cast<unsigned char>(head[cut]) & 0xC0) == 0x80) --cut;
        head = head.substr(0, cut);
    }
    std::string kept = vd::unicode::firstCharacters(head, kKeptTitleCharacters);
    if (kept.size() == title.size()) return title;
    Log::line("todo filed with a title of " + std::to_string(title.size()) + " bytes; its first " +
              std::to_string(kKeptTitleCharacters) + " characters are kept");
    return kept + "\u2026";
}

}  // namespace

void DictationControllerImpl::proposeTodo(const std::string& transcript, std::uint64_t generation) {
    const std::string trimmed = vd::unicode::trimWhitespace(transcript);
    if (trimmed.empty()) {
        setState(DictationState::idle());
        return;
    }
    auto client = vellumox_;
    runOffUi(
        this, [client, trimmed] { return client->parseTodo(trimmed); },
        [this, generation](Outcome<TodoDraft> outcome) {
            if (generation != generation_ || state_.kind != DictationState::Kind::working) {
                Log::line("late result dropped \u2014 the watchdog had already fired");
                return;
            }
            if (outcome.ok()) {
                setState(DictationState::idle());
                if (events_.onTodoProposal) events_.onTodoProposal(*outcome.value);
                return;
            }
            const std::string message = outcome.message();
            Log::line("todo parse failed: " + message);
            const std::string headline = "Couldn't read that as a todo";
            services_.notifier->post(headline, message);
            setState(DictationState::error(headline));
            scheduleErrorReset(std::chrono::milliseconds(1600));
        });
}

void DictationControllerImpl::submitTodo(
    const TodoDraft& draft,
    std::function<void(std::optional<std::string> title, std::optional<std::string> error)> completion) {
    auto client = vellumox_;
    auto now = services_.now;
    ++todosOnTheirWay_;
    // Filing does not depend on the controller's state: the user may be
    // recording the next dictation meanwhile.
    runOffUi(
        this, [client, draft] { return client->createTodo(draft); },
        [this, completion = std::move(completion), now](Outcome<std::string> outcome) {
            --todosOnTheirWay_;
            if (outcome.ok()) {
                // Filed, whatever its length: only what is kept is bounded.
                const std::string title = keptTitle(*outcome.value);
                if (events_.onTranscript)
                    events_.onTranscript(DictationEntry{vd::crypto::Uuid::random().uuidString(), title, now(),
                                                        std::nullopt, DictationMode::todo});
                if (completion) completion(title, std::nullopt);
                return;
            }
            const std::string message = outcome.message();
            Log::line("todo create failed: " + message);
            if (completion) completion(std::nullopt, message);
        });
}

}  // namespace vd::app
