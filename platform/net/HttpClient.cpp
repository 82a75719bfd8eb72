#include "platform/net/HttpClient.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/net/Url.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/CFormat.hpp"

#ifndef CURL_WRITEFUNC_ERROR
#define CURL_WRITEFUNC_ERROR 0
#endif

namespace vd::net {
namespace {

using Clock = std::chrono::steady_clock;

constexpr long kMaxRedirects = 10;
constexpr std::size_t kMaxIdleHandles = 8;
// Longest single wait for socket activity; cancellation wakes the wait
// early, so this only bounds how late an idle limit is noticed.
constexpr int kMaxPollMs = 1000;

void ensureGlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw NetError(NetErrorCode::transport, "libcurl could not be initialised");
    });
}

// One multi handle with its connection cache and one easy handle, used by
// one transfer at a time and kept for the next one so connections are
// reused.
struct Handles {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    // The socket of the connection the last transfer left open, if any.
    curl_socket_t socket = CURL_SOCKET_BAD;

    Handles() : multi(curl_multi_init()), easy(curl_easy_init()) {
        if (multi == nullptr || easy == nullptr) {
            release();
            throw NetError(NetErrorCode::transport, "cannot create a transfer handle");
        }
    }
    ~Handles() { release(); }
    Handles(const Handles&) = delete;
    Handles& operator=(const Handles&) = delete;

    void release() {
        if (easy != nullptr) curl_easy_cleanup(easy);
        if (multi != nullptr) curl_multi_cleanup(multi);
        easy = nullptr;
        multi = nullptr;
    }
};

// Whether bytes (or the peer's close) wait on an idle connection. A reply
// that ended where it said it would leaves nothing; anything found there is
// the rest of a reply that held more than it announced, and would be read
// as the start of the next one.
bool holdsUnreadBytes(curl_socket_t socket) {
    if (socket == CURL_SOCKET_BAD) return false;
    pollfd watched{socket, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&watched, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready != 0;
}

// Methods that may be sent again without doing twice what they ask.
bool isIdempotent(std::string_view method) {
    return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "PUT" || method == "DELETE";
}

// Thrown by one attempt when the answer on a reused connection was not an
// HTTP reply at all: what an earlier reply sent past its end.
struct StaleConnection {
    std::string detail;
};

bool validHeaderName(std::string_view name) {
    static constexpr std::string_view kTokenPunctuation = "!#$%&'*+-.^_`|~";
    return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) != 0 || kTokenPunctuation.find(static_cast<char>(c)) != std::string_view::npos;
    });
}

bool validHeaderValue(std::string_view value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string proxyText(const ProxyEndpoint& proxy) {
    const bool ipv6 = proxy.host.find(':') != std::string::npos;
    return "http://" + (ipv6 ? "[" + proxy.host + "]" : proxy.host) + ":" + std::to_string(proxy.port);
}

std::string lowerScheme(std::string_view url) {
    const auto colon = url.find(':');
    std::string scheme(url.substr(0, colon == std::string_view::npos ? 0 : colon));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return scheme;
}

std::int64_t contentLengthOf(const HttpResponse& head) {
    if (head.header("Transfer-Encoding")) return -1;
    const auto values = head.headerValues("Content-Length");
    if (values.empty()) return -1;
    std::int64_t length = -1;
    for (const auto& raw : values) {
        const std::string value(vd::text::trimAsciiWhitespace(raw));
        std::int64_t parsed = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
        if (value.empty() || error != std::errc() || end != value.data() + value.size() || parsed < 0) return -1;
        if (length >= 0 && parsed != length) return -1;
        length = parsed;
    }
    return length;
}

NetErrorCode codeFor(CURLcode result) {
    switch (result) {
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT: return NetErrorCode::invalidUrl;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return NetErrorCode::dnsFailure;
        case CURLE_COULDNT_CONNECT: return NetErrorCode::cannotConnect;
        case CURLE_OPERATION_TIMEDOUT: return NetErrorCode::timedOut;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_USE_SSL_FAILED: return NetErrorCode::tls;
        case CURLE_TOO_MANY_REDIRECTS: return NetErrorCode::tooManyRedirects;
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM: return NetErrorCode::connectionLost;
        default: return NetErrorCode::transport;
    }
}

// State of one running exchange, reached from the libcurl callbacks.
struct Transfer {
    CURL* easy = nullptr;
    const StreamCallbacks* callbacks = nullptr;
    bool buffer = false;
    bool followRedirects = true;
    const CancelToken* cancel = nullptr;
    // Kept body bytes at most (buffered transfers only).
    std::size_t replyLimit = 0;
    bool replyTooLarge = false;

    // The header block being read (every response of a redirect chain and
    // every interim 1xx response has its own).
    int currentStatus = 0;
    HeaderList currentHeaders;

    HttpResponse response;
    bool headDelivered = false;
    bool abortedByCallback = false;
    std::exception_ptr callbackError;

    std::chrono::milliseconds idleLimit{0};
    Clock::time_point lastActivity = Clock::now();
    curl_off_t lastUploaded = 0;
    curl_off_t lastDownloaded = 0;
    bool idleExpired = false;
    // A connection to the server (or its proxy) was made, or one was reused.
    bool connected = false;

    void touch() { lastActivity = Clock::now(); }

    bool idleOver(Clock::time_point now) const { return idleLimit.count() > 0 && now - lastActivity >= idleLimit; }

    // True when libcurl is going to follow this response rather than hand
    // it over: the same rule libcurl applies (a 3xx with a Location).
    bool willBeFollowed() const {
        if (!followRedirects || currentStatus < 300 || currentStatus > 399) return false;
        return std::any_of(currentHeaders.begin(), currentHeaders.end(),
                           [](const Header& h) { return headerNameEquals(h.name, "Location") && !h.value.empty(); });
    }

    // End of a header block. Returns false to abort the transfer.
    bool finishHeaderBlock() {
        if (currentStatus >= 100 && currentStatus <= 199) return true;
        if (willBeFollowed()) return true;
        response.status = currentStatus;
        response.headers = std::move(currentHeaders);
        currentHeaders.clear();
        char* effective = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr)
            response.finalUrl = effective;
        response.expectedContentLength = contentLengthOf(response);
        headDelivered = true;
        // A reply that announces more than will be kept is not read at all.
        if (buffer && response.expectedContentLength > static_cast<std::int64_t>(replyLimit)) {
            replyTooLarge = true;
            return false;
        }
        if (callbacks == nullptr || !callbacks->onResponse) return true;
        try {
            if (callbacks->onResponse(response) == Disposition::cancel) {
                abortedByCallback = true;
                return false;
            }
        } catch (...) {
            callbackError = std::current_exception();
            return false;
        }
        return true;
    }

    bool headerLine(std::string_view line) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (line.substr(0, 5) == "HTTP/") {
            currentHeaders.clear();
            currentStatus = 0;
            const auto space = line.find(' ');
            if (space != std::string_view::npos) {
                const auto code = line.substr(space + 1, 3);
                std::from_chars(code.data(), code.data() + code.size(), currentStatus);
            }
            return true;
        }
        if (line.empty()) return finishHeaderBlock();
        if ((line.front() == ' ' || line.front() == '\t') && !currentHeaders.empty()) {
            // An obsolete folded continuation of the previous field.
            currentHeaders.back().value += " " + std::string(vd::text::trimAsciiWhitespace(line));
            return true;
        }
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) return true;
        currentHeaders.push_back(
            {std::string(line.substr(0, colon)), std::string(vd::text::trimAsciiWhitespace(line.substr(colon + 1)))});
        return true;
    }

    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<Transfer*>(user);
        const std::size_t length = size * count;
        self->touch();
        // Trailer fields after the body belong to no response we report.
        if (self->headDelivered) return length;
        return self->headerLine(std::string_view(data, length)) ? length : 0;
    }

    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<Transfer*>(user);
        const std::size_t length = size * count;
        self->touch();
        if (!self->headDelivered) return length;
        if (self->buffer) {
            if (length > self->replyLimit - self->response.body.size()) {
                self->replyTooLarge = true;
                return CURL_WRITEFUNC_ERROR;
            }
            self->response.body.append(data, length);
            return length;
        }
        if (self->callbacks == nullptr || !self->callbacks->onData) return length;
        try {
            if (!self->callbacks->onData(reinterpret_cast<const std::uint8_t*>(data), length)) {
                self->abortedByCallback = true;
                return CURL_WRITEFUNC_ERROR;
            }
        } catch (...) {
            self->callbackError = std::current_exception();
            return CURL_WRITEFUNC_ERROR;
        }
        return length;
    }

    static int onConnected(void* user, char*, char*, int, int) {
        static_cast<Transfer*>(user)->connected = true;
        return CURL_PREREQFUNC_OK;
    }

    static int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
        auto* self = static_cast<Transfer*>(user);
        if (self->cancel->isCancelled()) return 1;
        if (uploaded != self->lastUploaded || downloaded != self->lastDownloaded) {
            self->lastUploaded = uploaded;
            self->lastDownloaded = downloaded;
            self->touch();
        }
        if (self->idleOver(Clock::now())) {
            self->idleExpired = true;
            return 1;
        }
        return 0;
    }
};

struct HeaderListGuard {
    curl_slist* list = nullptr;
    ~HeaderListGuard() { curl_slist_free_all(list); }
    void add(const std::string& line) {
        curl_slist* grown = curl_slist_append(list, line.c_str());
        if (grown == nullptr) throw std::bad_alloc();
        list = grown;
    }
};

// The open body file of one upload; read as the transfer asks for data.
class BodyFile {
public:
    BodyFile() = default;
    ~BodyFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    BodyFile(const BodyFile&) = delete;
    BodyFile& operator=(const BodyFile&) = delete;

    void open(const std::filesystem::path& file) {
        fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) fail(file, std::strerror(errno));
        struct stat info {};
        if (::fstat(fd_, &info) != 0) fail(file, std::strerror(errno));
        if (!S_ISREG(info.st_mode)) fail(file, "not a regular file");
        size_ = static_cast<curl_off_t>(info.st_size);
    }

    bool isOpen() const { return fd_ >= 0; }
    curl_off_t size() const { return size_; }
    const std::string& readError() const { return readError_; }

    static std::size_t onRead(char* buffer, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<BodyFile*>(user);
        while (true) {
            const ssize_t n = ::read(self->fd_, buffer, size * count);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno == EINTR) continue;
            self->readError_ = std::strerror(errno);
            return CURL_READFUNC_ABORT;
        }
    }

    // libcurl rewinds the body when it must send it again.
    static int onSeek(void* user, curl_off_t offset, int origin) {
        auto* self = static_cast<BodyFile*>(user);
        return ::lseek(self->fd_, static_cast<off_t>(offset), origin) == -1 ? CURL_SEEKFUNC_FAIL : CURL_SEEKFUNC_OK;
    }

private:
    [[noreturn]] static void fail(const std::filesystem::path& file, const std::string& why) {
        throw NetError(NetErrorCode::fileUnreadable, file.string() + ": " + why);
    }

    int fd_ = -1;
    curl_off_t size_ = 0;
    std::string readError_;
};

void check(CURLcode code) {
    if (code != CURLE_OK) throw NetError(NetErrorCode::transport, curl_easy_strerror(code));
}

// "The reply to /api/v1/projects is larger than 16 MB".
std::string tooLargeDetail(const HttpRequest& request) {
    const auto url = Url::parse(request.url);
    const std::string path = url && !url->path.empty() ? url->path : url ? std::string("/") : request.url;
    return "The reply to " + vd::text::excerpt(path, 200) + " is larger than " +
           describeByteCount(request.replyLimitBytes);
}

std::string idleDetail(std::chrono::milliseconds limit) {
    const std::string text = vd::text::formatC("no data sent or received for %.3g s", limit.count() / 1000.0);
    return text;
}

}  // namespace

struct HttpClient::Impl {
    HttpClientConfig config;
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks;

    std::mutex poolMutex;
    std::vector<std::unique_ptr<Handles>> idle;

    explicit Impl(HttpClientConfig cfg) : config(std::move(cfg)) {
        ensureGlobalInit();
        share = curl_share_init();
        if (share == nullptr) throw NetError(NetErrorCode::transport, "cannot create the shared cache");
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lockShare);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlockShare);
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }

    ~Impl() {
        idle.clear();
        curl_share_cleanup(share);
    }

    static void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Impl*>(user)->shareLocks[static_cast<std::size_t>(data)].lock();
    }
    static void unlockShare(CURL*, curl_lock_data data, void* user) {
        static_cast<Impl*>(user)->shareLocks[static_cast<std::size_t>(data)].unlock();
    }

    // Idle handles whose connection was given more bytes since its last
    // reply ended are dropped, and their connection with them.
    std::unique_ptr<Handles> acquire(bool fresh) {
        if (!fresh) {
            std::lock_guard lock(poolMutex);
            while (!idle.empty()) {
                auto handles = std::move(idle.back());
                idle.pop_back();
                if (!holdsUnreadBytes(handles->socket)) return handles;
            }
        }
        return std::make_unique<Handles>();
    }

    // KEEP false closes the connection instead.
    void giveBack(std::unique_ptr<Handles> handles, bool keep = true) {
        if (!keep) return;
        curl_easy_reset(handles->easy);
        std::lock_guard lock(poolMutex);
        if (idle.size() < kMaxIdleHandles) idle.push_back(std::move(handles));
    }

    HttpResponse perform(const HttpRequest& request, const StreamCallbacks* callbacks, bool buffer,
                         const CancelToken& cancel);
    HttpResponse attempt(const HttpRequest& request, const StreamCallbacks* callbacks, bool buffer,
                         const CancelToken& cancel, bool freshConnection);
};

HttpResponse HttpClient::Impl::perform(const HttpRequest& request, const StreamCallbacks* callbacks, bool buffer,
                                       const CancelToken& cancel) {
    try {
        return attempt(request, callbacks, buffer, cancel, false);
    } catch (const StaleConnection& stale) {
        // The request itself went out on a connection that was not clean;
        // one that may be repeated goes again on a new connection. Any
        // other may have been carried out, and must not be sent twice.
        if (!isIdempotent(request.method))
            throw NetError(NetErrorCode::transport,
                           "the connection still held the end of an earlier reply (" + stale.detail + ")");
    }
    try {
        return attempt(request, callbacks, buffer, cancel, true);
    } catch (const StaleConnection& stale) {
        throw NetError(NetErrorCode::transport, "the server's reply is not HTTP (" + stale.detail + ")");
    }
}

HttpResponse HttpClient::Impl::attempt(const HttpRequest& request, const StreamCallbacks* callbacks, bool buffer,
                                       const CancelToken& cancel, bool freshConnection) {
    // Refuse header injection before anything goes out.
    HeaderListGuard headerList;
    for (const auto& header : request.headers) {
        if (!validHeaderName(header.name) || !validHeaderValue(header.value))
            throw std::invalid_argument("invalid HTTP header field: " + header.name);
        // "Name;" is libcurl's way to send a field with an empty value.
        headerList.add(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
    }
    if (!validHeaderValue(request.method) || request.method.empty() || !validHeaderName(request.method))
        throw std::invalid_argument("invalid HTTP method: " + request.method);
    if (request.bodyFile && !request.body.empty())
        throw std::invalid_argument("a request has a body or a body file, not both");
    if (cancel.isCancelled()) throw NetError(NetErrorCode::cancelled, "cancelled before the request was sent");
    BodyFile bodyFile;
    if (request.bodyFile) bodyFile.open(*request.bodyFile);

    const bool alwaysSendsBody = request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
    const bool sendsBody = alwaysSendsBody || !request.body.empty() || bodyFile.isOpen();
    // libcurl would otherwise add a form content type and an Expect
    // handshake that some servers mishandle.
    if (sendsBody && !request.header("Content-Type")) headerList.add("Content-Type:");
    if (!request.header("Expect")) headerList.add("Expect:");

    auto handles = acquire(freshConnection);
    CURL* easy = handles->easy;
    CURLM* multi = handles->multi;

    Transfer transfer;
    transfer.easy = easy;
    transfer.callbacks = callbacks;
    transfer.buffer = buffer;
    transfer.replyLimit = request.replyLimitBytes;
    transfer.followRedirects = request.followRedirects;
    transfer.cancel = &cancel;
    if (request.idleTimeoutSeconds > 0)
        transfer.idleLimit =
            std::chrono::milliseconds(std::max<long long>(1, std::llround(request.idleTimeoutSeconds * 1000.0)));

    char errorText[CURL_ERROR_SIZE] = {0};
    check(curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str()));
    check(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"));
    check(curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
    check(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
    check(curl_easy_setopt(easy, CURLOPT_SHARE, share));
    check(curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText));
    check(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L));
    check(curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects));
    check(curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
    check(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader));
    check(curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer));
    check(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody));
    check(curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer));
    check(curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress));
    check(curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer));
    check(curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L));
    check(curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Transfer::onConnected));
    check(curl_easy_setopt(easy, CURLOPT_PREREQDATA, &transfer));
    check(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList.list));
    if (request.totalTimeoutSeconds)
        check(curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                               std::max<long>(1, std::lround(*request.totalTimeoutSeconds * 1000.0))));

    // The proxy is chosen by the scheme of the request URL; an empty proxy
    // text keeps libcurl from reading the proxy variables of the
    // environment, and an empty exclusion list from reading no_proxy.
    const ProxySettings& proxies = request.proxy ? *request.proxy : config.proxy;
    const std::string scheme = lowerScheme(request.url);
    const auto& proxy = scheme == "https" ? proxies.https : scheme == "http" ? proxies.http : std::nullopt;
    const std::string proxyUrl = proxy ? proxyText(*proxy) : std::string();
    check(curl_easy_setopt(easy, CURLOPT_PROXY, proxyUrl.c_str()));
    check(curl_easy_setopt(easy, CURLOPT_NOPROXY, ""));

    if (request.method == "GET" && !sendsBody) {
        check(curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L));
    } else if (request.method == "HEAD" && !sendsBody) {
        check(curl_easy_setopt(easy, CURLOPT_NOBODY, 1L));
    } else {
        // Plain POST (no custom method) so that a 301/302/303 turns it into
        // a GET the usual way.
        if (request.method != "POST") check(curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
        if (bodyFile.isOpen()) {
            // An upload is a PUT to libcurl; any other method is named.
            if (request.method == "POST") check(curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
            check(curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L));
            check(curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, bodyFile.size()));
            check(curl_easy_setopt(easy, CURLOPT_READFUNCTION, &BodyFile::onRead));
            check(curl_easy_setopt(easy, CURLOPT_READDATA, &bodyFile));
            check(curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &BodyFile::onSeek));
            check(curl_easy_setopt(easy, CURLOPT_SEEKDATA, &bodyFile));
        } else if (sendsBody) {
            check(curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size())));
            check(curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data()));
        }
    }

    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
        giveBack(std::move(handles));
        throw NetError(NetErrorCode::transport, "cannot start the transfer");
    }

    CURLcode result = CURLE_OK;
    bool done = false;
    bool cancelledInLoop = false;
    {
        // A cancel from another thread interrupts the wait at once.
        const auto registration = cancel.onCancel([multi] { curl_multi_wakeup(multi); });
        transfer.touch();
        while (true) {
            if (cancel.isCancelled()) {
                cancelledInLoop = true;
                break;
            }
            int running = 0;
            const CURLMcode step = curl_multi_perform(multi, &running);
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                    result = message->data.result;
                    done = true;
                }
            }
            if (done) break;
            if (step != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                std::snprintf(errorText, sizeof errorText, "%s", curl_multi_strerror(step));
                done = true;
                break;
            }
            const auto now = Clock::now();
            if (transfer.idleOver(now)) {
                transfer.idleExpired = true;
                break;
            }
            int waitMs = kMaxPollMs;
            if (transfer.idleLimit.count() > 0) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(transfer.lastActivity +
                                                                                        transfer.idleLimit - now);
                waitMs = static_cast<int>(std::clamp<long long>(left.count() + 1, 1, kMaxPollMs));
            }
            curl_multi_poll(multi, nullptr, 0, waitMs, nullptr);
        }
    }
    // The connection is kept for the next request only when its reply was
    // read to its end and nothing follows it.
    bool keep = done && result == CURLE_OK;
    long newConnections = 0;
    curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &newConnections);
    const bool reused = newConnections == 0 && !freshConnection;
    if (keep) {
        curl_socket_t socket = CURL_SOCKET_BAD;
        if (curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK) socket = CURL_SOCKET_BAD;
        keep = !holdsUnreadBytes(socket);
        handles->socket = socket;
    }
    curl_multi_remove_handle(multi, easy);
    giveBack(std::move(handles), keep);

    if (transfer.callbackError) std::rethrow_exception(transfer.callbackError);
    if (!bodyFile.readError().empty())
        throw NetError(NetErrorCode::fileUnreadable, request.bodyFile->string() + ": " + bodyFile.readError());
    if (transfer.replyTooLarge) throw NetError(NetErrorCode::replyTooLarge, tooLargeDetail(request));
    if (transfer.abortedByCallback) throw NetError(NetErrorCode::aborted, "stopped by the caller's callback");
    if (cancelledInLoop || (result == CURLE_ABORTED_BY_CALLBACK && !transfer.idleExpired && cancel.isCancelled()))
        throw NetError(NetErrorCode::cancelled, "cancelled by the caller");
    // A time limit that ran out before any connection was made means the
    // server could not be reached, not that it stopped answering.
    if (transfer.idleExpired)
        throw NetError(transfer.connected ? NetErrorCode::timedOut : NetErrorCode::cannotConnect,
                       idleDetail(transfer.idleLimit));
    // What a reused connection gave in place of a reply's status line.
    if (reused && !transfer.headDelivered &&
        (result == CURLE_UNSUPPORTED_PROTOCOL || result == CURLE_WEIRD_SERVER_REPLY))
        throw StaleConnection{errorText[0] != '\0' ? std::string(errorText) : curl_easy_strerror(result)};
    if (result != CURLE_OK) {
        const NetErrorCode code =
            result == CURLE_OPERATION_TIMEDOUT && !transfer.connected ? NetErrorCode::cannotConnect : codeFor(result);
        throw NetError(code, errorText[0] != '\0' ? std::string(errorText) : curl_easy_strerror(result));
    }
    if (!transfer.headDelivered) throw NetError(NetErrorCode::transport, "no HTTP response");
    return std::move(transfer.response);
}

HttpClient::HttpClient(HttpClientConfig config) : impl_(std::make_shared<Impl>(std::move(config))) {}
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(const HttpClient&) = default;
HttpClient& HttpClient::operator=(const HttpClient&) = default;

const HttpClientConfig& HttpClient::config() const { return impl_->config; }

HttpResponse HttpClient::send(const HttpRequest& request, const CancelToken& cancel) const {
    auto impl = impl_;
    return impl->perform(request, nullptr, true, cancel);
}

HttpResponse HttpClient::stream(const HttpRequest& request, const StreamCallbacks& callbacks,
                                const CancelToken& cancel) const {
    auto impl = impl_;
    return impl->perform(request, &callbacks, false, cancel);
}

}  // namespace vd::net
