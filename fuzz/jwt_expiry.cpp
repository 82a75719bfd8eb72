// The expiry of the service's access tokens, read before each call to decide
// on a refresh: the input is tried as a whole token and as a token's payload.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "app/core/VellumoxClient.hpp"
#include "fuzz/support/FuzzSupport.hpp"

namespace {

using vd::app::VellumoxClient;

// Base64url without padding, as tokens carry their parts.
std::string base64Url(std::string_view bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned n = (unsigned(std::uint8_t(bytes[i])) << 16) | (unsigned(std::uint8_t(bytes[i + 1])) << 8) |
                           unsigned(std::uint8_t(bytes[i + 2]));
        for (int shift : {18, 12, 6, 0}) out += alphabet[(n >> shift) & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        unsigned n = unsigned(std::uint8_t(bytes[i])) << 16;
        if (rest == 2) n |= unsigned(std::uint8_t(bytes[i + 1])) << 8;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        if (rest == 2) out += alphabet[(n >> 6) & 63];
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vd::fuzz::prepareProcess();
    const std::string text(vd::fuzz::asText(data, size));

    if (const auto expiry = VellumoxClient::jwtExpiry(text); expiry && !std::isfinite(*expiry))
        vd::fuzz::fail("a token expiry that is not a number");
    (void)VellumoxClient::tokenIsExpiringSoon(text, 120.0);

    // As a payload: the expiry is its numeric "exp", or none.
    std::optional<double> expected;
    const auto payload = nlohmann::json::parse(text, nullptr, false);
    if (!payload.is_discarded() && payload.is_object()) {
        const auto exp = payload.find("exp");
        if (exp != payload.end() && exp->is_number()) expected = exp->get<double>();
    }
    const auto read = VellumoxClient::jwtExpiry("eyJhbGciOiJIUzI1NiJ9." + base64Url(text) + ".c2ln");
    if (read != expected) vd::fuzz::fail("the expiry read from a token is not its payload's \"exp\"");
    return 0;
}
