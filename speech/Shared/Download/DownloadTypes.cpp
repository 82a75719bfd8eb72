/*
 * Builds the errors of the download path and offers helpers for reading caught errors. Each
 * factory composes the fixed text first, hands it to the private constructor, and then fills in
 * the fields that suit its case, so callers can branch on values instead of parsing what(). Some
 * cases share one code and differ by a flag: a refused or cut-short body is still an
 * invalidArtifact, and a transfer given up is still stalled. The error helpers work on exception
 * pointers, which lets them look at an error of any type without knowing it beforehand.
 */
#include "speech/Shared/Download/DownloadTypes.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "platform/net/HttpTypes.hpp"
#include "platform/net/Url.hpp"

namespace vd::speech {
namespace {

// The host of ADDRESS as the one that answered ("127.0.0.1:8080"), or "the
// model hub" when ADDRESS names none: the hub is wherever the registry
// points, not always Hugging Face.
std::string answeringHost(const std::string& address) {
    const auto url = vd::net::Url::parse(address);
    if (!url) return "the model hub";
    // An IPv6 address is written in brackets before a port.
    std::string host = url->host.find(':') != std::string::npos ? "[" + url->host + "]" : url->host;
    if (url->port >= 0) host += ":" + std::to_string(url->port);
    return host;
}

std::string wholeSeconds(double seconds) {
    if (!std::isfinite(seconds)) return "0";
    // Converting a double outside the range of long long is undefined, and that range ends near
    // 9.22e18, so larger magnitudes are turned away before the cast, as are infinity and NaN
    // above. In range, 120.0 gives "120" and 0.5 gives "0".
    if (seconds >= 9.2e18 || seconds <= -9.2e18) return "0";
    return std::to_string(static_cast<long long>(seconds));  // the fraction is dropped
}

}  // namespace

DownloadError DownloadError::rateLimited(int statusCode, std::string message, const std::string& address) {
    // The text is built while message still holds its value; the move into message_ has to come
    // after it. The other factories keep the same order for their parameters.
    DownloadError e(Code::rateLimited, "Rate limit encountered at " + answeringHost(address) + ": " + message);
    e.statusCode_ = statusCode;
    e.message_ = std::move(message);
    return e;
}

DownloadError DownloadError::downloadFailed(std::string path, std::exception_ptr underlying) {
    // The cause is flattened into the text here and also kept as a pointer below, so a caller can
    // still rethrow it and read its type.
    DownloadError e(Code::downloadFailed, "Failed to download " + path + ": " + localizedDescription(underlying));
    e.path_ = std::move(path);
    e.underlying_ = std::move(underlying);
    return e;
}

DownloadError DownloadError::modelNotFound(std::string path) {
    DownloadError e(Code::modelNotFound, "Model file not found: " + path);
    e.path_ = std::move(path);
    return e;
}

DownloadError DownloadError::htmlErrorResponse(std::string path, std::string snippet, const std::string& address) {
    std::string from = answeringHost(address);
    from[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(from[0])));  // it opens the sentence
    DownloadError e(Code::htmlErrorResponse, from + " returned HTML instead of JSON for " + path +
                                                 " (rate limit or server issue): " + snippet);
    e.path_ = std::move(path);
    e.snippet_ = std::move(snippet);
    return e;
}

DownloadError DownloadError::invalidArtifact(std::string path, std::string reason) {
    DownloadError e(Code::invalidArtifact,
                    "Downloaded artifact for " + path + " is invalid (" + reason + "); refusing to cache it.");
    e.path_ = std::move(path);
    e.reason_ = std::move(reason);
    return e;
}

DownloadError DownloadError::refusedArtifact(std::string path, std::string reason) {
    // Going through invalidArtifact keeps code and text identical, so isRefused() is the one way
    // to tell the two apart.
    DownloadError e = invalidArtifact(std::move(path), std::move(reason));
    e.refused_ = true;
    return e;
}

DownloadError DownloadError::cutShort(std::string path, std::int64_t received, std::int64_t expected) {
    DownloadError e(Code::invalidArtifact, "Download of " + path + " was cut short: the server sent " +
                                               std::to_string(received) + " of its " + std::to_string(expected) +
                                               " bytes; what arrived is kept for the next attempt.");
    e.path_ = std::move(path);
    // The reason is a shorter form than what(): 300 bytes of 1000 give "cut short (expected 1000
    // bytes, got 300)".
    e.reason_ = "cut short (expected " + std::to_string(expected) + " bytes, got " + std::to_string(received) + ")";
    e.cutShort_ = true;
    return e;
}

DownloadError DownloadError::stalled(std::string path, double window) {
    DownloadError e(Code::stalled, "Download of " + path + " stalled (no meaningful progress for " +
                                       wholeSeconds(window) + "s); cancelled for retry.");
    e.path_ = std::move(path);
    e.window_ = window;
    return e;
}

DownloadError DownloadError::gaveUp(std::string path, std::int64_t minBytes, double window) {
    // The clamp comes before the cast because a negative count would turn into a huge unsigned
    // number; -1 is described as zero bytes.
    const std::string amount =
        vd::net::describeByteCount(static_cast<std::size_t>(std::max<std::int64_t>(minBytes, 0)));
    DownloadError e(Code::stalled, "Download of " + path + " stopped: less than " + amount + " arrived in " +
                                       wholeSeconds(window) + " s. What arrived is kept and resumed next time.");
    e.path_ = std::move(path);
    e.window_ = window;
    // The code is the same as for an ordinary stall, which may be retried, so code that decides on
    // another attempt must look at isGivenUp() as well as code().
    e.gaveUp_ = true;
    return e;
}

DownloadError DownloadError::networkDisabled(std::string operation) {
    DownloadError e(Code::networkDisabled, "CorvelAudio offline mode: " + operation + " blocked");
    e.operation_ = std::move(operation);
    return e;
}

DownloadError DownloadError::modelMissing(std::string repo, std::vector<std::string> missing) {
    std::string joined;
    for (std::size_t i = 0; i < missing.size(); ++i) {
        // The separator goes before each name but the first, so two names read "a, b", one has no
        // comma, and an empty list leaves the text ending after the colon.
        if (i > 0) joined += ", ";
        joined += missing[i];
    }
    DownloadError e(Code::modelMissing,
                    "CorvelAudio offline mode: required models missing for " + repo + ": " + joined);
    e.repo_ = std::move(repo);
    e.missing_ = std::move(missing);
    return e;
}

DownloadError DownloadError::invalidResponse(int statusCode, const std::string& address) {
    // Zero or a negative status means no usable HTTP answer, and the text then leaves the status
    // out; 404 adds " (HTTP 404)".
    const std::string status = statusCode > 0 ? " (HTTP " + std::to_string(statusCode) + ")" : std::string();
    DownloadError e(Code::invalidResponse,
                    "Received an invalid response from " + answeringHost(address) + status + ".");
    e.statusCode_ = statusCode;
    return e;
}

DownloadError& DownloadError::inRepository(const std::string& repo) {
    // The first name set wins, so an outer layer can call this on any error passing through
    // without overwriting what an inner layer, closer to the request, or modelMissing has already
    // recorded.
    if (repo_.empty()) repo_ = repo;
    return *this;
}

vd::net::hub::ContentDigest listedDigest(const RemoteFile::ContentID& id) {
    using Kind = vd::net::hub::ContentDigest::Kind;
    return {id.kind == RemoteFile::ContentID::Kind::lfsSHA256 ? Kind::sha256 : Kind::gitBlobSha1, id.value};
}

HttpStatusError::HttpStatusError(int statusCode)
    : std::runtime_error("HTTP error " + std::to_string(statusCode)), statusCode_(statusCode) {}

std::string localizedDescription(const std::exception_ptr& error) {
    // Rethrowing a null exception_ptr is undefined, so null has to be answered before the try.
    if (!error) return "unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

bool anyInErrorChain(const std::exception_ptr& error, const std::function<bool(const std::exception_ptr&)>& matches) {
    // The walk starts at the error itself and then follows what each link was raised from. For an
    // error A nested around B, matches sees A first and B second, and the walk stops at the first
    // hit.
    std::exception_ptr link = error;
    // A nested chain always ends; the bound only guards against a broken one.
    for (int depth = 0; link && depth < 64; ++depth) {
        if (matches(link)) return true;
        std::exception_ptr next;
        try {
            std::rethrow_exception(link);
        } catch (const std::nested_exception& nested) {
            // An exception can be inspected only by rethrowing it. One that carries no
            // nested_exception lands in the catch-all, next stays null, and the loop ends; the
            // same happens when nested_ptr() is null.
            next = nested.nested_ptr();
        } catch (...) {
        }
        // A link that names itself as its cause would otherwise be tested again until the depth
        // bound is reached.
        if (next == link) break;
        link = next;
    }
    return false;
}

}  // namespace vd::speech
