// The spoken to-do: the words recorded with the action key go to the
// service's to-do parser; the parsed draft goes to the shell's confirm card;
// a confirmed draft is filed and recorded in the history.

#include "app/dictation/spine/DictationControllerImpl.hpp"
#include "platform/text/UnicodeText.hpp"
#include "app/core/Log.hpp"
#include "app/core/Notifier.hpp"
#include "app/core/ServiceWords.hpp"
#include "app/core/UiDispatch.hpp"
#include "app/core/VellumoxAuth.hpp"
#include "app/core/VellumoxClient.hpp"
#include "platform/crypto/Uuid.hpp"
#include "platform/json/Json.hpp"
#include "platform/net/NetError.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>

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

// Whether a filing that failed may still have been taken by the service:
// the request went out and what became of it is unknown (no answer in
// time, the connection lost under it, no answer at all, or a gateway that
// gave up waiting on the service). A refused connection, a name that does
// not resolve or a refusal of the service's own sent nothing that holds.
bool perhapsTaken(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const vd::net::NetError& e) {
        using C = vd::net::NetErrorCode;
        switch (e.code()) {
            case C::timedOut:
            case C::connectionLost:
            case C::transport:
            case C::replyTooLarge:
            case C::aborted: return true;
            default: return false;
        }
    } catch (const VellumoxError& e) {
        const std::string message = e.message();
        return message == "No HTTP response" || message.starts_with("HTTP 502:") || message.starts_with("HTTP 504:");
    } catch (...) {
        return false;
    }
}

// What went wrong with a call to the service, in the user's words. The
// transport's own line ("connection lost: transfer closed with 186 bytes
// remaining to read") is for the log; the card and the notification say
// what it means. Messages the client already words for the user (the
// terms gate, signing in again) pass as they are.
std::string failureWords(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const vd::net::NetError& e) {
        return netFailureWords(e).value_or("The Vellumox address in Settings doesn't lead to the service.");
    } catch (const VellumoxError& e) {
        const std::string message = e.message();
        if (message == "No HTTP response") return "Vellumox didn't answer.";
        if (e.isUnexpectedResponse()) return "Vellumox's answer couldn't be read.";
        if (message.starts_with("HTTP ")) {
            const auto colon = message.find(':');
            const std::string status = message.substr(5, colon == std::string::npos ? std::string::npos : colon - 5);
            // After the client's own renewal: the service refuses the sign-in,
            // and says so in the words every page uses for it.
            if (status == "401") return VellumoxAuthError::rejected().message();
            if (status.starts_with('5')) return "Vellumox had a problem on its side (error " + status + ").";
            // A refusal the service explains in its own words says them.
            std::string why;
            if (colon != std::string::npos) {
                try {
                    const auto body = vd::json::parse(message.substr(colon + 1));
                    for (const char* key : {"error", "message"})
                        if (body.is_object() && body.contains(key) && body[key].is_string()) {
                            why = vd::unicode::trimWhitespace(body[key].get<std::string>());
                            break;
                        }
                } catch (const std::exception&) {
                }
            }
            return "Vellumox turned it down (error " + status + ")" + (why.empty() ? "." : ": " + why);
        }
        return message;
    } catch (const std::exception&) {
        return "Something went wrong on the way to Vellumox.";
    } catch (...) {
        return "Something went wrong on the way to Vellumox.";
    }
}

// Whether ERROR is an answer of the service's that did not read (a 2xx
// reply that is not what was asked for).
bool unreadableReply(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const VellumoxError& e) {
        return e.isUnexpectedResponse();
    } catch (...) {
        return false;
    }
}

constexpr double kLookBeforeFilingSeconds = 4.0;

// The ids of the open to-dos titled TITLE, when the service's list says
// for certain which those are: it reads, it holds every open to-do, and
// each of that title has an id. Absent otherwise, and never a failure: the
// filing goes ahead without it.
std::optional<std::set<std::string>> sameTitledIds(VellumoxClient& client, const std::string& title) {
    try {
        // Briefly: the filing waits on it, and a quit waits only so long
        // for a filing on its way.
        const auto open = client.openTodos(kLookBeforeFilingSeconds);
        if (!open.whole) return std::nullopt;
        std::set<std::string> ids;
        for (const auto& todo : open.todos) {
            if (vd::unicode::trimWhitespace(todo.title) != title) continue;
            if (!todo.id) return std::nullopt;
            ids.insert(*todo.id);
        }
        return ids;
    } catch (const std::exception& e) {
        Log::line(std::string("open todos not listed before filing: ") + userMessage(e));
        return std::nullopt;
    }
}

struct Filing {
    std::string title;
    // Found among the service's open to-dos, filed by an earlier attempt.
    bool foundFiled = false;
};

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
                noteAcceptance();
                setState(DictationState::idle());
                if (events_.onTodoProposal) events_.onTodoProposal(*outcome.value);
                return;
            }
            Log::line("todo parse failed: " + outcome.message());
            if (noteRefusal(outcome.error)) {
                // Not a sentence the service could not read: a sign-in it
                // no longer takes, told as a press without one is.
                services_.notifier->post("Vellumox Dadez", failureWords(outcome.error));
                setState(DictationState::error(notConnected));
                scheduleErrorReset(std::chrono::milliseconds(1600));
                return;
            }
            if (unreadableReply(outcome.error)) {
                // The words reached the service and its answer is what did
                // not read: the service's failure, told as the client tells
                // it, not as the user's words going unread.
                const std::string headline = VellumoxAuthError::badResponse().message();
                services_.notifier->post(headline, "Vellumox's answer couldn't be read, so no todo was made. Try "
                                                   "again in a moment.");
                setState(DictationState::error(headline));
                scheduleErrorReset(std::chrono::milliseconds(1600));
                return;
            }
            const std::string headline = "Couldn't read that as a todo";
            services_.notifier->post(headline, failureWords(outcome.error));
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
    const std::string key = vd::unicode::trimWhitespace(draft.title);
    // A to-do whose last filing was never answered may be there already:
    // it is looked for among the open to-dos and sent only when absent, so
    // the retry neither loses it nor files it twice.
    const auto earlier = std::find_if(perhapsFiled_.begin(), perhapsFiled_.end(),
                                      [&](const PerhapsFiled& p) { return p.title == key; });
    std::optional<std::set<std::string>> retryAgainst;
    if (earlier != perhapsFiled_.end()) retryAgainst = earlier->idsBefore;
    auto looked = std::make_shared<std::atomic<bool>>(!retryAgainst);
    // What the service held of that title before this filing went out;
    // absent when that is not known.
    auto before = std::make_shared<std::optional<std::set<std::string>>>();
    // Filing does not depend on the controller's state: the user may be
    // recording the next dictation meanwhile.
    runOffUi(
        this,
        [client, draft, key, retryAgainst, looked, before] {
            if (retryAgainst) {
                *before = retryAgainst;
                for (const auto& todo : client->openTodos().todos) {
                    if (vd::unicode::trimWhitespace(todo.title) != key) continue;
                    // One the service held before is the user's own, and one
                    // without an id cannot be told from it: sending again
                    // risks a second copy, taking it risks losing this one.
                    if (todo.id && !retryAgainst->contains(*todo.id)) return Filing{todo.title, true};
                }
                looked->store(true);
            } else {
                *before = sameTitledIds(*client, key);
            }
            return Filing{client->createTodo(draft), false};
        },
        [this, completion = std::move(completion), now, key, looked, before](Outcome<Filing> outcome) {
            --todosOnTheirWay_;
            const auto marked = std::find_if(perhapsFiled_.begin(), perhapsFiled_.end(),
                                             [&](const PerhapsFiled& p) { return p.title == key; });
            if (outcome.ok()) {
                noteAcceptance();
                if (marked != perhapsFiled_.end()) perhapsFiled_.erase(marked);
                if (outcome.value->foundFiled)
                    Log::line("todo already with Vellumox: the earlier filing, whose answer was lost, took it");
                // Filed, whatever its length: only what is kept is bounded.
                const std::string title = keptTitle(outcome.value->title);
                if (events_.onTranscript)
                    events_.onTranscript(DictationEntry{vd::crypto::Uuid::random().uuidString(), title, now(),
                                                        std::nullopt, DictationMode::todo});
                if (completion) completion(title, std::nullopt);
                return;
            }
            Log::line("todo create failed: " + outcome.message());
            noteRefusal(outcome.error);
            std::string message = failureWords(outcome.error);
            // Unknown still when the look itself failed, or when the filing
            // went out and its answer was lost.
            const bool unknown = !looked->load() || perhapsTaken(outcome.error);
            if (!message.ends_with('.') && unknown) message += '.';
            if (unknown && (marked != perhapsFiled_.end() || before->has_value())) {
                // A retry keeps what was held before the first filing went
                // out: any attempt since may be the one the service took.
                if (marked == perhapsFiled_.end()) {
                    perhapsFiled_.push_back({key, **before});
                    // A handful is all a user retries; the oldest give way.
                    constexpr std::size_t kKept = 16;
                    if (perhapsFiled_.size() > kKept) perhapsFiled_.erase(perhapsFiled_.begin());
                }
                // The look is by title: an edited title finds nothing.
                message += " The todo may already have been added: adding it again unchanged first looks for it, "
                           "so it isn't added twice.";
            } else if (unknown) {
                // What the service held before is not known, so a to-do of
                // that title there now may be the user's own: adding it
                // again sends it, and may add it twice.
                message += " The todo may already have been added: look in your to-dos before adding it again.";
            } else if (marked != perhapsFiled_.end()) {
                perhapsFiled_.erase(marked);
            }
            if (completion) completion(std::nullopt, message);
        });
}

}  // namespace vd::app
