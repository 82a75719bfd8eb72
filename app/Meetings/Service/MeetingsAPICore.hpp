#pragma once

// The request core of MeetingsAPI, shared by its operations (one source per
// group of operations) and by the chat producer, which may outlive the
// client object and so holds the core itself.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/Meetings/Service/MeetingsAPI.hpp"
#include "app/core/VellumoxClient.hpp"
#include "platform/json/Json.hpp"
#include "platform/net/HttpTypes.hpp"

namespace vd::app::meetings {

// An id the service issued, put into a path as it is.
struct Id {
    const std::string& value;
};

// Whether VALUE can go into a path without steering it elsewhere.
bool isSafePathId(std::string_view value);

namespace detail {
inline void appendPart(std::string& path, bool& /*safe*/, std::string_view literal) { path += literal; }
inline void appendPart(std::string& path, bool& safe, const Id& id) {
    safe = safe && isSafePathId(id.value);
    path += id.value;
}
}  // namespace detail

// The path of literal pieces and ids; APIError "Bad URL …" (nothing sent)
// when an id could steer it.
template <typename... Parts>
std::string apiPath(const Parts&... parts) {
    std::string path;
    bool safe = true;
    (detail::appendPart(path, safe, parts), ...);
    if (!safe) throw APIError::badURL(path);
    return path;
}

// BODY as compact JSON; APIError (invalidBody) for text that is not UTF-8
// or a number that is not finite, which would otherwise go out as null.
std::string encodeBody(const nlohmann::json& body);

// The base address as stored, without trailing slashes and one trailing
// "/api/v1", so the paths' own "/api/v1" is not doubled.
std::string serviceRoot(const std::string& baseURL);

// Locks by key: one holder per key at a time.
class KeyedLocks {
public:
    class Held {
    public:
        Held(KeyedLocks& owner, std::string key);
        ~Held();
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

    private:
        KeyedLocks& owner_;
        std::string key_;
        std::shared_ptr<std::mutex> mutex_;
    };

private:
    std::mutex mutex_;
    std::map<std::string, std::pair<std::shared_ptr<std::mutex>, int>> locks_;
};

struct MeetingsAPI::Core {
    struct Reply {
        int status = 0;
        std::string body;
    };

    explicit Core(Config config);

    std::function<Settings()> settingsProvider;
    std::shared_ptr<VellumoxClient> refresher;
    std::shared_ptr<LegalAcceptance> terms;  // the refresher's
    vd::net::HttpClient http;
    std::shared_ptr<CreationMarkers> markers;
    double requestIdleSeconds = 15.0;
    double chatLineSeconds = 120.0;

    // Whether the service files meeting follow-ups, by the base address as
    // stored; the lock is held for one lookup or one store, never across a
    // request.
    std::mutex followUpsLock;
    std::map<std::string, bool> followUpsSupport;

    // One client-side creation per suggestion marker at a time.
    KeyedLocks creationLocks;

    // The request for METHOD and PATH below the configured base, with the
    // bearer token; APIError "Bad URL …" when no safe address is formed.
    vd::net::HttpRequest request(const std::string& method, const std::string& path,
                                 const std::optional<std::string>& body, bool stream) const;
    // One exchange; transport errors pass through.
    Reply run(const std::string& method, const std::string& path, const std::optional<std::string>& body) const;
    // The terms hold, the token, one renewal and resend after a 401; a
    // 2xx reply, or the logged APIError of a failed one.
    Reply performRaw(const std::string& method, const std::string& path, const std::optional<std::string>& body);
    // ERROR, turned into the terms error when it is the service's terms
    // refusal (which also starts the hold).
    APIError termsAware(APIError error) const;

    template <typename R>
    R perform(const std::string& method, const std::string& path,
              const std::optional<nlohmann::json>& body = std::nullopt) {
        std::optional<std::string> bytes;
        if (body) bytes = encodeBody(*body);
        const Reply reply = performRaw(method, path, bytes);
        return decode<R>(reply, path);
    }

    template <typename R>
    static R decode(const Reply& reply, const std::string& path) {
        try {
            if constexpr (std::is_same_v<R, EmptyReply>) {
                (void)vd::json::parse(reply.body);
                return EmptyReply{};
            } else if constexpr (std::is_same_v<R, nlohmann::json>) {
                return vd::json::parse(reply.body);
            } else {
                return vd::json::parse(reply.body).template get<R>();
            }
        } catch (const std::exception&) {
            throw APIError::unexpectedShape(reply.status, path);
        }
    }

    std::optional<bool> knownFollowUpsSupport(const std::string& key);
};

// A read whose reply is {"<KEY>": [...]}: the list, with the core's
// failure rules.
template <typename T>
std::vector<T> readList(MeetingsAPI::Core& core, const std::string& path, const char* key) {
    const auto reply = core.performRaw("GET", path, std::nullopt);
    try {
        std::vector<T> list;
        vd::json::require(vd::json::parse(reply.body), key, list);
        return list;
    } catch (const std::exception&) {
        throw APIError::unexpectedShape(reply.status, path);
    }
}

}  // namespace vd::app::meetings
