/*
 * Checks listed paths, builds requests, finds the next page of a listing and walks a folder tree
 * page by page. walkTree() drives the hooks of a TreeWalk: firstPage gives a folder's address,
 * fetchPage loads its entries, readEntry interprets each one, and onFile or enterFolder receives
 * the outcome. The walk keeps its own stack of open folders, while its counts of pages, entries
 * and bytes run across all folders together.
 */
#include "platform/net/HubProtocol.hpp"

#include <nlohmann/json.hpp>

#include <set>
#include <utility>
#include <vector>

#include "platform/net/ListingLimits.hpp"
#include "platform/net/Url.hpp"
#include "platform/text/Text.hpp"

namespace vd::net::hub {

namespace {

// Calls EACH with every "/"-separated part of PATH; stops at the first false.
template <typename Each>
bool allParts(std::string_view path, Each each) {
    std::size_t start = 0;
    // The bound includes the end of the path, so a trailing slash yields a last empty part: "a/"
    // gives "a" and "". That is how isPlainRelativePath() comes to refuse it.
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        if (!each(path.substr(start, slash - start))) return false;
        start = slash + 1;
    }
    return true;
}

}  // namespace

bool isContainedRelativePath(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    if (path.find('\0') != std::string_view::npos) return false;
    // Compares whole parts, so "a/../b" is refused but "a..b" passes.
    return allParts(path, [](std::string_view part) { return part != ".."; });
}

bool isPlainRelativePath(std::string_view path) {
    if (!isContainedRelativePath(path) || path.find('\\') != std::string_view::npos) return false;
    return allParts(path, [](std::string_view part) { return !part.empty() && part != "."; });
}

HttpRequest authorizedGet(const std::string& url, const std::optional<std::string>& token, std::string_view hubBase,
                          double idleTimeoutSeconds) {
    HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.idleTimeoutSeconds = idleTimeoutSeconds;
    if (token) {
        const auto target = Url::parse(url);
        const auto base = Url::parse(hubBase);
        // If either address fails to parse, the origins cannot be compared and the request goes
        // out without the token.
        if (target && base && sameOrigin(*target, *base)) request.setHeader("Authorization", "Bearer " + *token);
    }
    return request;
}

std::optional<std::string> nextPageURL(const HttpResponse& response, std::optional<std::string_view> base) {
    const auto header = response.header("Link");
    if (!header) return std::nullopt;
    std::string_view rest(*header);
    while (rest.find('<') != std::string_view::npos) {
        const auto open = rest.find('<');
        const auto close = rest.find('>', open + 1);
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view target = rest.substr(open + 1, close - open - 1);
        const std::string_view afterTarget = rest.substr(close + 1);
        // The comma that ends an entry is sought only after the closing bracket, so commas inside
        // the target do not split it.
        const auto comma = afterTarget.find(',');
        const std::string parameters =
            text::lowerAscii(comma == std::string_view::npos ? afterTarget : afterTarget.substr(0, comma));
        const auto rel = parameters.find("rel=");
        if (rel != std::string::npos) {
            std::string_view value(parameters);
            value.remove_prefix(rel + 4);
            const auto semicolon = value.find(';');
            if (semicolon != std::string_view::npos) value = value.substr(0, semicolon);
            value = text::trimSpacesAndTabs(value);
            while (!value.empty() && value.front() == '"') value.remove_prefix(1);
            while (!value.empty() && value.back() == '"') value.remove_suffix(1);
            // A rel value may hold several names separated by spaces: rel="prev next" is tried as
            // "prev", then "next", and matches. The parameters were lowered above, so "NEXT"
            // matches too.
            std::size_t start = 0;
            while (start <= value.size()) {
                auto space = value.find(' ', start);
                if (space == std::string_view::npos) space = value.size();
                if (value.substr(start, space - start) == "next") {
                    if (base) return resolveReference(*base, target);
                    if (!Url::parse(target)) return std::nullopt;
                    return std::string(target);
                }
                start = space + 1;
            }
        }
        if (comma == std::string_view::npos) break;
        rest = afterTarget.substr(comma + 1);
    }
    return std::nullopt;
}

namespace {

// One folder being listed: the page to fetch next, the pages seen, and the
// entries of the page at hand.
struct FolderListing {
    std::string path;
    std::optional<std::string> nextPage;
    std::set<std::string> visited;
    nlohmann::json entries = nlohmann::json::array();
    std::size_t nextEntry = 0;
};

}  // namespace

void walkTree(const TreeWalk& walk, const std::string& startAt) {
    // The folder at the top of the stack is listed; an entered folder is
    // pushed at its entry's place, so its files come before the entries
    // after it without recursion. A hub, or a proxy, that nests folders or
    // pages endlessly stops at the bounds.
    std::vector<FolderListing> stack;
    const auto open = [&](const std::string& folder) {
        FolderListing listing;
        listing.path = folder;
        // Only the address is recorded here; the page is fetched once the main loop finds this
        // folder on top with no entries left to read.
        listing.nextPage = walk.firstPage(folder);
        stack.push_back(std::move(listing));
    };
    open(startAt);
    std::size_t pages = 0;
    std::size_t entries = 0;
    std::size_t bytes = 0;
    while (!stack.empty()) {
        FolderListing& folder = stack.back();
        // Entries at hand are used up before another page is fetched. For a.txt, dir, z.txt the
        // files arrive as a.txt, those of dir, then z.txt.
        if (folder.nextEntry < folder.entries.size()) {
            const nlohmann::json& fields = folder.entries[folder.nextEntry++];
            auto entry = walk.readEntry(fields);
            if (!entry) continue;
            // Points into the page held by the folder, which the next page replaces, so a hook
            // must not keep it after returning.
            entry->fields = &fields;
            if (!entry->isFolder) {
                if (walk.onFile) walk.onFile(*entry);
                continue;
            }
            // A folder lies below the one being listed; anything else would
            // make the listing go round in circles.
            if (!folder.path.empty() && !text::startsWith(entry->path, folder.path + "/")) continue;
            if (walk.enterFolder && !walk.enterFolder(*entry)) continue;
            // Tested before the push: the starting folder plus 64 nested levels may be open, and
            // one more calls the hook. The hook has to throw, because the walk would otherwise
            // carry on past the bound.
            if (stack.size() > listing::maxFolderDepth) walk.tooLarge(ListingLimit::folderDepth);
            const std::string path = entry->path;
            open(path);  // invalidates FOLDER
            continue;
        }
        if (!folder.nextPage) {
            stack.pop_back();
            continue;
        }
        const std::string page = *std::exchange(folder.nextPage, std::nullopt);
        // The addresses seen belong to one folder. A repeat would loop forever, so the folder ends
        // here and its parent resumes at its next entry.
        if (!folder.visited.insert(page).second) {
            if (walk.onRepeatedPage) walk.onRepeatedPage(folder.path, page, folder.visited.size());
            stack.pop_back();
            continue;
        }
        // Counted before the fetch, so the page past the limit is never requested. Bytes and
        // entries are known only afterwards, and are checked before any entry of that page is
        // read.
        if (++pages > listing::maxPages) walk.tooLarge(ListingLimit::pages);
        nlohmann::json body;
        std::optional<std::string> next;
        bytes += walk.fetchPage(page, folder.path, body, next);
        if (bytes > listing::maxListingBytes) walk.tooLarge(ListingLimit::bytes);
        entries += body.size();
        if (entries > listing::maxEntries) walk.tooLarge(ListingLimit::entries);
        folder.entries = std::move(body);
        folder.nextEntry = 0;
        folder.nextPage = std::move(next);
    }
}

}  // namespace vd::net::hub
