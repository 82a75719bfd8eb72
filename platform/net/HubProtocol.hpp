#pragma once

// The model hub's protocol, shared by every client of a hub: which listed
// paths may be written below a local folder, the bearer token that only
// travels to the hub's own origin, the "Link" header that pages a listing,
// and the walk over a repository's folder tree with the bounds of
// ListingLimits.hpp. Each client keeps its own layout on disk, its records
// and its errors; the hooks below are where they come in.

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/net/HttpTypes.hpp"

namespace vd::net::hub {

// Not empty, not absolute, no NUL and no ".." part: a path that stays
// inside the folder it is joined to.
bool isContainedRelativePath(std::string_view path);

// A contained path that is also plain: no empty or "." part and no
// backslash, so it names exactly one file below the folder.
bool isPlainRelativePath(std::string_view path);

// A GET of URL with IDLE_TIMEOUT_SECONDS as its idle limit, carrying
// "Authorization: Bearer TOKEN" only when there is a token and URL has the
// same origin as HUB_BASE (the token never travels to another host).
HttpRequest authorizedGet(const std::string& url, const std::optional<std::string>& token, std::string_view hubBase,
                          double idleTimeoutSeconds);

// The target of the "Link" entry whose rel names "next". Without BASE only
// an absolute target counts; with BASE a relative one is resolved against it.
std::optional<std::string> nextPageURL(const HttpResponse& response,
                                       std::optional<std::string_view> base = std::nullopt);

// One entry of a listing page, as the client read it.
struct ListedEntry {
    std::string path;
    bool isFolder = false;
    const nlohmann::json* fields = nullptr;  // the entry as listed
};

enum class ListingLimit { folderDepth, pages, entries, bytes };

// Walks a repository's folders one level per request, in the hub's order
// with each entered folder's files at its entry's place (depth first).
// Only folders below the one listed are entered, and a page address that
// repeats within a folder ends that folder.
struct TreeWalk {
    // The first page of FOLDER ("" = the start of the walk).
    std::function<std::string(const std::string& folder)> firstPage;
    // Fetches URL (a page of FOLDER), fills ENTRIES with its JSON array and
    // NEXT with the following page, if any, and returns the bytes of the
    // page's body. Throws the client's errors.
    std::function<std::size_t(const std::string& url, const std::string& folder, nlohmann::json& entries,
                              std::optional<std::string>& next)>
        fetchPage;
    // Reads one listed entry, applying the client's path rule; nullopt
    // skips it.
    std::function<std::optional<ListedEntry>(const nlohmann::json& entry)> readEntry;
    // Whether to enter a folder below the one listed (none: every one).
    std::function<bool(const ListedEntry& folder)> enterFolder;
    // Hears every file entry.
    std::function<void(const ListedEntry& file)> onFile;
    // Called when the walk would pass a bound; must throw the client's
    // error.
    std::function<void(ListingLimit limit)> tooLarge;
    // Hears a page address that repeats (FOLDER, the address, the pages of
    // that folder seen so far).
    std::function<void(const std::string& folder, const std::string& page, std::size_t pagesSeen)> onRepeatedPage;
};

// Runs WALK from START_AT ("" = the repository root).
void walkTree(const TreeWalk& walk, const std::string& startAt = {});

}  // namespace vd::net::hub
