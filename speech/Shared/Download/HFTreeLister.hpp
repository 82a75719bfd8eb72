#pragma once

// Lists one repository of the model hub at one revision, one folder level
// per request, following the hub's page links and entering only the
// folders the caller accepts.

#include <functional>
#include <string>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "platform/net/HttpClient.hpp"
#include "platform/net/HttpTypes.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"

namespace vd::speech {

class HFTreeLister {
public:
    // Asked once per folder entry (IS_FOLDER true: enter it?) and once per
    // file entry (keep it?). Called on the listing's thread; must not block.
    using Include = std::function<bool(const std::string& path, bool isFolder)>;
    // Fetches one page address; returns the response with its body.
    using Fetch = std::function<vd::net::HttpResponse(const std::string& url)>;

    // Every accepted file below STARTING_AT ("" = the repository root), in
    // the hub's order with entered folders inserted depth first. Listed
    // paths that are absolute or name a parent folder are skipped. A
    // listing whose folders nest deeper than 64 levels, or that lists more
    // than 100,000 entries or runs to more than 2,000 pages in all, fails
    // with DownloadError::invalidResponse (the cause is logged).
    static std::vector<RemoteFile> listTree(const std::string& repoRemotePath, const std::string& revision,
                                            const std::string& startingAt, const Include& include, const Fetch& fetch);

    // The page fetcher bound to SESSION: offline check, authorised GET with
    // a 1800 s limit, the response unjudged.
    static Fetch fetch(const vd::net::HttpClient& session,
                       const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
};

}  // namespace vd::speech
