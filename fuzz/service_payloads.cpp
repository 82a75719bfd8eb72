// Replies of the service's REST calls as the shell's client decodes them:
// the first byte picks the record ('a' the first case below), the rest is
// the reply body.

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "app/core/AccountInfo.hpp"
#include "app/core/VellumoxClient.hpp"
#include "app/core/VellumoxPayloads.hpp"
#include "fuzz/support/FuzzSupport.hpp"
#include "platform/json/Json.hpp"

namespace {

using namespace vd::app;
using vd::fuzz::fail;

// Parsing and conversion share one try, so a JsonError from either becomes nullopt once its
// message has passed checkMessage. An exception of another type leaves the function.
template <typename T>
std::optional<T> decode(const std::string& body) {
    try {
        return vd::json::parse(body).get<T>();
    } catch (const vd::json::JsonError& e) {
        vd::fuzz::checkMessage(e.what(), "a decoding error");
        return std::nullopt;
    }
}

void todoDraft(const std::string& body) {
    const auto draft = decode<TodoDraft>(body);
    if (!draft) return;
    // What the card files is what it was given.
    const auto again = decode<TodoDraft>(nlohmann::json(*draft).dump());
    // Both sides are optionals: a second decoding that fails yields nullopt and counts as a
    // mismatch, just as a changed field does.
    if (again != draft) fail("a to-do does not survive its own encoding");
}

void account(const std::string& body) {
    nlohmann::json reply;
    try {
        reply = vd::json::parse(body);
    } catch (const vd::json::JsonError&) {
        return;
    }
    // A std::runtime_error is accepted only here, after the body has parsed; the first try lets
    // nothing but JsonError pass.
    try {
        const AccountInfo info = VellumoxAccountCalls::accountFrom(reply);
        vd::fuzz::checkMessage(AccountInfo::initials(info.name), "initials");
    } catch (const vd::json::JsonError&) {
    } catch (const std::runtime_error&) {
    }
}

void bodyText(const std::string& body) {
    const std::string shown = replyBodyText(body);
    vd::fuzz::checkMessage(shown, "a reply excerpt");
    // compare clamps its count to the body's length, so an excerpt longer than the body differs
    // too, while an empty one passes.
    if (body.compare(0, shown.size(), shown) != 0) fail("a reply excerpt is not the start of the reply");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vd::fuzz::prepareProcess();
    if (size == 0) return 0;
    const std::string body(vd::fuzz::asText(data + 1, size - 1));
    // The cast wraps the difference before the modulo, keeping the index within 0 to 5: byte 96
    // gives -1, then 255, and 255 % 6 picks case 3.
    switch (static_cast<std::uint8_t>(data[0] - 'a') % 6) {
        case 0: todoDraft(body); break;
        case 1: (void)decode<TodoCreateResponse>(body); break;
        case 2: (void)decode<ProjectListResponse>(body); break;
        case 3: (void)decode<MemberListResponse>(body); break;
        case 4: account(body); break;
        case 5: bodyText(body); break;
    }
    return 0;
}
