/*
 * Applies the hub's HTTP conventions on both sides of a request. Requests take their token from
 * the environment and their origin from ModelRegistry, and share one lazily built client; replies
 * are judged by sniffing their first bytes for markup, or by reading the server's wait hint. The
 * offline flag is only stored and read here: neither session() nor authorizedRequest() looks at
 * it, so code that sends must ask offlineMode() first.
 */
#include "speech/Shared/Download/HFClient.hpp"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/net/HubProtocol.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"
#include "speech/Shared/Download/ModelRegistry.hpp"
#include "platform/text/Text.hpp"

namespace vd::speech {
namespace {

using text::decodeUtf8;
using text::encodeUtf8;
using text::trimWhitespace;

std::atomic<bool>& offlineFlag() {
    static std::atomic<bool> flag{false};
    return flag;
}

// Only TEXT is lowered, so PREFIX must already be lower case: "<!DOCTYPE HTML" matches "<!doctype
// html", but an upper-case prefix could never match a letter.
bool startsWithAsciiIgnoringCase(std::u32string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char32_t c = text[i];
        if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
        if (c != static_cast<unsigned char>(prefix[i])) return false;
    }
    return true;
}

std::optional<int> monthIndex(const char* name) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i) {
        if (std::strcmp(months[i], name) == 0) return i;
    }
    return std::nullopt;
}

bool isDayName(const char* name) {
    static const char* const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    for (const char* d : days) {
        if (std::strcmp(d, name) == 0) return true;
    }
    return false;
}

// "EEE, dd MMM yyyy HH:mm:ss zzz" in GMT, as seconds since the epoch.
std::optional<std::time_t> parseHttpDate(const std::string& text) {
    // Each buffer has one byte more than its field width in the format, for the terminator.
    char day[4] = {};
    char month[4] = {};
    char zone[16] = {};
    int dd = 0, yyyy = 0, hh = 0, mm = 0, ss = 0, consumed = 0;
    if (std::sscanf(text.c_str(), "%3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d %15s%n", day, &dd, month, &yyyy, &hh, &mm,
                    &ss, zone, &consumed) != 8) {
        return std::nullopt;
    }
    // %n is not counted among the 8 conversions; it gives the length read, so text after the zone
    // makes the date invalid.
    if (static_cast<std::size_t>(consumed) != text.size()) return std::nullopt;
    const auto mon = monthIndex(month);
    if (!isDayName(day) || !mon) return std::nullopt;
    if (std::strcmp(zone, "GMT") != 0 && std::strcmp(zone, "UTC") != 0) return std::nullopt;
    // Second 60 is let through for leap seconds.
    if (dd < 1 || dd > 31 || hh > 23 || mm > 59 || ss > 60 || hh < 0 || mm < 0 || ss < 0) return std::nullopt;
    std::tm tm{};
    tm.tm_year = yyyy - 1900;
    tm.tm_mon = *mon;
    tm.tm_mday = dd;
    tm.tm_hour = hh;
    tm.tm_min = mm;
    tm.tm_sec = ss;
    // timegm reads the fields as UTC, where mktime would apply the local time zone and shift the
    // result. "Wed, 21 Oct 2015 07:28:00 GMT" arrives here with tm_year 115 and tm_mon 9.
    return timegm(&tm);
}

}  // namespace

bool HFClient::offlineMode() { return offlineFlag().load(); }

void HFClient::setOfflineMode(bool on) { offlineFlag().store(on); }

const vd::net::HttpClient& HFClient::session() {
    static const vd::net::HttpClient* client = [] {
        vd::net::HttpClientConfig config;
        if (auto proxy = ModelRegistry::configureProxySettings()) config.proxy = proxy->toNetProxySettings();
        return new vd::net::HttpClient(config);  // lives for the whole process
    }();
    return *client;
}

std::optional<std::string> HFClient::huggingFaceToken() {
    // A variable set to an empty string still ends the search, so an empty HF_TOKEN hides a token
    // in the later names.
    for (const char* name : {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN"}) {
        if (const char* value = std::getenv(name)) return std::string(value);
    }
    return std::nullopt;
}

vd::net::HttpRequest HFClient::authorizedRequest(const std::string& url, double timeout) {
    return vd::net::hub::authorizedGet(url, huggingFaceToken(), ModelRegistry::baseURL(), timeout);
}

std::optional<std::string> HFClient::nextPageURL(const vd::net::HttpResponse& response) {
    return vd::net::hub::nextPageURL(response);
}

bool HFClient::looksLikeHTML(std::string_view body) {
    const auto head = body.substr(0, HFClient::sniffBytes);
    const auto decoded = decodeUtf8(head, true);
    const auto text = trimWhitespace(*decoded);
    return startsWithAsciiIgnoringCase(text, "<!doctype html") || startsWithAsciiIgnoringCase(text, "<html") ||
           startsWithAsciiIgnoringCase(text, "<?xml");
}

// JSON cannot begin with "<", so any such body is refused, even markup looksLikeHTML does not
// know, such as "<Error>". An empty body passes here and is left to the parser.
void HFClient::validateJSONResponse(std::string_view body, const std::string& path, const std::string& address) {
    const auto head = body.substr(0, HFClient::sniffBytes);
    const auto decoded = decodeUtf8(head, false);
    if (decoded) {
        const auto text = trimWhitespace(*decoded);
        if ((!text.empty() && text.front() == U'<') || looksLikeHTML(body)) {
            // The excerpt is cut at 100 code points before encoding, so no character is split.
            throw DownloadError::htmlErrorResponse(path, encodeUtf8(text.substr(0, 100)), address);
        }
        return;
    }
    // The cut at sniffBytes can fall inside a multi-byte character, so a head that does not decode
    // is no error in itself; it is refused only when it looks like markup, and then without an
    // excerpt.
    if (looksLikeHTML(body)) throw DownloadError::htmlErrorResponse(path, "", address);
}

std::optional<double> HFClient::retryAfter(const vd::net::HttpResponse& response) {
    const auto header = response.header("Retry-After");
    if (!header) return std::nullopt;
    const std::string& value = *header;
    // strtod skips leading blanks, so they are ruled out first. The number must fill the whole
    // value: "120" gives 120, "-5" gives 0, while "12s" goes on to the date parser and ends as no
    // hint.
    if (!value.empty() && !std::isspace(static_cast<unsigned char>(value.front()))) {
        errno = 0;
        char* end = nullptr;
        const double number = std::strtod(value.c_str(), &end);
        if (end == value.c_str() + value.size()) {
            if (std::isnan(number) || number < 0) return 0.0;
            return number;
        }
    }
    if (const auto when = parseHttpDate(value)) {
        const double seconds = std::difftime(*when, std::time(nullptr));
        // A date already past means no wait, not a negative one.
        return seconds > 0 ? seconds : 0.0;
    }
    return std::nullopt;
}

}  // namespace vd::speech
