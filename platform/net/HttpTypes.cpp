#include "platform/net/HttpTypes.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

namespace vd::net {

std::string describeByteCount(std::size_t bytes) {
    if (bytes >= replyLimit::megabyte && bytes % replyLimit::megabyte == 0)
        return std::to_string(bytes / replyLimit::megabyte) + " MB";
    if (bytes >= replyLimit::kilobyte && bytes % replyLimit::kilobyte == 0)
        return std::to_string(bytes / replyLimit::kilobyte) + " KB";
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

bool headerNameEquals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

void HttpRequest::setHeader(std::string_view name, std::string value) {
    removeHeader(name);
    headers.push_back({std::string(name), std::move(value)});
}

void HttpRequest::removeHeader(std::string_view name) {
    std::erase_if(headers, [&](const Header& h) { return headerNameEquals(h.name, name); });
}

std::optional<std::string> HttpRequest::header(std::string_view name) const {
    for (const auto& h : headers)
        if (headerNameEquals(h.name, name)) return h.value;
    return std::nullopt;
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    std::optional<std::string> combined;
    for (const auto& h : headers) {
        if (!headerNameEquals(h.name, name)) continue;
        if (combined) *combined += ", " + h.value;
        else combined = h.value;
    }
    return combined;
}

std::vector<std::string> HttpResponse::headerValues(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& h : headers)
        if (headerNameEquals(h.name, name)) values.push_back(h.value);
    return values;
}

}  // namespace vd::net
