// Replies of the meetings service as its client reads them: the first byte
// picks the record ('a' the first case below) or a failed reply's error,
// the rest is the body.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/Meetings/Service/AIBlock.hpp"
#include "app/Meetings/Service/AgendaDestination.hpp"
#include "app/Meetings/Service/MeetingsAPICore.hpp"
#include "app/Meetings/Service/MeetingsAPIError.hpp"
#include "app/Meetings/Service/MeetingsAPIRecords.hpp"
#include "fuzz/support/FuzzSupport.hpp"

namespace {

using namespace vd::app::meetings;
using Core = vd::app::meetings::MeetingsAPI::Core;

// A reply the client cannot read becomes its "unexpected shape" error and
// nothing else.
template <typename R>
void record(const std::string& body) {
    // APIError is the one type caught, so an exception of another type leaves the function and
    // ends the run as a crash. That is how "nothing else" is enforced.
    try {
        (void)Core::decode<R>(Core::Reply{200, body}, "/api/v1/fuzz");
    } catch (const APIError& e) {
        if (e.reason != APIError::Reason::unexpectedShape) vd::fuzz::fail("a reply failed with another error");
    }
}

// Goes through the JSON layer directly instead of Core::decode, so the accepted exception is
// JsonError, not APIError. Parsing sits inside the try as well, so malformed text and a missing or
// misshapen key end in the same catch.
template <typename T>
void list(const std::string& body, const char* key) {
    try {
        std::vector<T> items;
        vd::json::require(vd::json::parse(body), key, items);
    } catch (const vd::json::JsonError& e) {
        vd::fuzz::checkMessage(e.what(), "a decoding error");
    }
}

// Decodes as list does, but keeps the items so that agendas() can run over them; it is reached
// only when the whole array was read.
void navigationTree(const std::string& body) {
    try {
        std::vector<AgendaNavigationItem> items;
        vd::json::require(vd::json::parse(body), "items", items);
        (void)AgendaNavigationItem::agendas(items, {});
    } catch (const vd::json::JsonError& e) {
        vd::fuzz::checkMessage(e.what(), "a decoding error");
    }
}

// An agenda note's content points to its agenda.
void agendaPointer(const std::string& body) {
    // The fuzzed body is the first argument and the other four stay fixed. A selection error is an
    // accepted outcome, and its text is not checked.
    try {
        (void)agendaDestination(body, "agenda", "note", "Title", "project");
    } catch (const AgendaSelectionError&) {
    }
}

// There is no try block here: building the error and the block from it must succeed for every
// body.
void failedReply(const std::string& body) {
    // The status comes from the body's length, so it costs no input byte and stays within 400 to
    // 599: an empty body gives 400, 250 bytes give 450.
    const int status = 400 + static_cast<int>(body.size() % 200);
    const APIError error = APIError::from(status, body);
    vd::fuzz::checkMessage(error.message, "a reply's message");
    if (error.message.size() > 300) vd::fuzz::fail("a failed reply's message is longer than its limit");
    (void)AIBlock::from(error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vd::fuzz::prepareProcess();
    // Without this return, data[0] would be read from an empty buffer and size - 1 would wrap
    // round.
    if (size == 0) return 0;
    const std::string body(vd::fuzz::asText(data + 1, size - 1));
    // The cast wraps bytes below 'a' into 0 to 255, so every byte reaches a case: 'y' gives 24,
    // 'z' gives 25 and so 0 again, 'A' gives 224 and so 24. The divisor must equal the number of
    // cases, and renumbering them changes what stored inputs exercise.
    switch (static_cast<std::uint8_t>(data[0] - 'a') % 25) {
        case 0: record<EmptyReply>(body); break;
        case 1: record<QuickStart>(body); break;
        case 2: record<CreatedAgenda>(body); break;
        case 3: record<CreatedRecording>(body); break;
        case 4: record<AudioUpload>(body); break;
        case 5: record<CurrentUser>(body); break;
        case 6: record<AssistantState>(body); break;
        case 7: record<LocalSummary>(body); break;
        case 8: record<RecapSummary>(body); break;
        case 9: record<ResolvedTerm>(body); break;
        case 10: record<BoardDetail>(body); break;
        case 11: record<Suggestion>(body); break;
        case 12: record<WebAnswer>(body); break;
        case 13: record<AgendaDestination>(body); break;
        case 14: list<ProjectSummary>(body, "projects"); break;
        case 15: list<FolderInfo>(body, "folders"); break;
        case 16: list<DestinationSuggestion>(body, "suggestions"); break;
        case 17: navigationTree(body); break;
        case 18: list<BoardOption>(body, "boards"); break;
        case 19: list<RefOption>(body, "statuses"); break;
        case 20: list<AgendaAttendee>(body, "attendees"); break;
        case 21: list<MemberInfo>(body, "members"); break;
        case 22: list<ContactInfo>(body, "contacts"); break;
        case 23: failedReply(body); break;
        case 24: agendaPointer(body); break;
    }
    return 0;
}
