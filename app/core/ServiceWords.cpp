#include "app/core/ServiceWords.hpp"

namespace vd::app {

std::optional<std::string> netFailureWords(const vd::net::NetError& error) {
    using C = vd::net::NetErrorCode;
    switch (error.code()) {
        case C::connectionLost: return "Vellumox's reply was cut off.";
        case C::aborted: return "Vellumox's reply was stopped before it came in whole.";
        case C::replyTooLarge: return "Vellumox's reply was too large to read.";
        case C::transport: return "The connection to Vellumox failed.";
        case C::timedOut: return "Vellumox didn't answer in time.";
        case C::cannotConnect: return "Vellumox couldn't be reached. Check that this computer is online.";
        case C::dnsFailure: return "Vellumox's address couldn't be found. Check that this computer is online.";
        case C::tls: return "Vellumox's secure connection couldn't be verified, so nothing was sent.";
        case C::cancelled: return "The request was stopped before it finished.";
        case C::tooManyRedirects:
        case C::invalidUrl:
        case C::fileUnreadable: break;
    }
    return std::nullopt;
}

}  // namespace vd::app
