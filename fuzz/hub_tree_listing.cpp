// The model hub's tree listing, as a download reads it to learn a
// repository's files: each part of the input answers one page request in
// turn (later requests get an empty list). A part may start with header
// lines ("Name: value", a "Status: NNN" line sets the status) ended by an
// empty line; the rest is the page's body.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support/FuzzSupport.hpp"
#include "platform/json/Json.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"
#include "speech/Shared/Download/HFTreeLister.hpp"
#include "speech/Shared/Download/ModelCache.hpp"

namespace {

using namespace vd::speech;
using vd::fuzz::fail;

vd::net::HttpResponse responseOf(std::string_view part) {
    vd::net::HttpResponse response;
    response.status = 200;
    const auto blank = part.find("\n\n");
    if (blank != std::string_view::npos && part.substr(0, blank).find(": ") != std::string_view::npos) {
        std::string_view head = part.substr(0, blank);
        part.remove_prefix(blank + 2);
        while (!head.empty()) {
            const auto end = head.find('\n');
            const std::string_view line = head.substr(0, end);
            head = end == std::string_view::npos ? std::string_view() : head.substr(end + 1);
            const auto colon = line.find(": ");
            if (colon == std::string_view::npos) continue;
            const std::string name(line.substr(0, colon));
            const std::string value(line.substr(colon + 2));
            if (name == "Status") {
                response.status = std::atoi(value.c_str());
            } else {
                response.headers.push_back({name, value});
            }
        }
    }
    response.body = std::string(part);
    return response;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vd::fuzz::prepareProcess();
    AppLogger::setMirrorsToConsole(false);
    const auto parts = vd::fuzz::splitParts(vd::fuzz::asText(data, size));

    std::size_t requests = 0;
    const HFTreeLister::Fetch fetch = [&](const std::string& url) {
        vd::fuzz::checkMessage(url, "a page address");
        return requests < parts.size() ? responseOf(parts[requests++]) : (++requests, responseOf("[]"));
    };
    // Folders named "skip" are left out, and files ending in ".skip".
    const HFTreeLister::Include include = [](const std::string& path, bool isFolder) {
        if (!ModelCache::isContainedRelativePath(path)) fail("a path outside the repository was offered");
        return isFolder ? path.find("skip") == std::string::npos : !path.ends_with(".skip");
    };
    try {
        const auto files = HFTreeLister::listTree("fuzz/repo", "main", "", include, fetch);
        for (const auto& file : files) {
            if (!ModelCache::isContainedRelativePath(file.path)) fail("a listed file lies outside the repository");
            if (file.path.ends_with(".skip")) fail("a file left out was listed");
        }
    } catch (const DownloadError& e) {
        vd::fuzz::checkMessage(e.what(), "a download error");
    } catch (const vd::json::JsonError& e) {
        // A page that is no JSON at all.
        vd::fuzz::checkMessage(e.what(), "a decoding error");
    }
    if (requests > 2000) fail("the listing fetched more than 2,000 pages");
    return 0;
}
