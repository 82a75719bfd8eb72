// The meeting chat's answer stream: the body of a server-sent event reply,
// cut into lines as the client cuts it (at "\n", "\r\n" or a lone "\r"),
// fed line by line to the event parser.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/Meetings/Service/MeetingChat.hpp"
#include "fuzz/support/FuzzSupport.hpp"

namespace {

using vd::app::meetings::MeetingChat;

void feed(MeetingChat::SSEParser& parser, std::string_view line) {
    const bool data = line.substr(0, 5) == "data:";
    (void)parser.feed(line);
    // An event name applies to the next data line only.
    if (data && parser.currentName() != "message") vd::fuzz::fail("an event name outlived its data line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vd::fuzz::prepareProcess();
    const std::string_view body = vd::fuzz::asText(data, size);
    MeetingChat::SSEParser parser;
    std::size_t start = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '\n' && body[i] != '\r') continue;
        feed(parser, body.substr(start, i - start));
        if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < body.size()) feed(parser, body.substr(start));
    return 0;
}
