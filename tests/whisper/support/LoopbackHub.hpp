#pragma once

// A model hub on 127.0.0.1 serving repositories from memory: folder
// listings one level per request and file bodies. HF_ENDPOINT points at it
// while it lives, so every client of the package uses it.

#include "tests/support/HttpTestServer.hpp"
#include "tests/support/TempHome.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vd::whisper::test {

class LoopbackHub {
public:
    LoopbackHub();
    ~LoopbackHub();

    std::string baseUrl() const { return server_.baseUrl(); }

    // REPO is "owner/name", PATH relative to the repository root.
    void put(const std::string& repo, const std::string& path, std::string bytes);
    // Every file below FOLDER, under PREFIX in REPO.
    void putFolder(const std::string& repo, const std::string& prefix, const std::filesystem::path& folder);
    // Lists a path the hub should never hand out (tests of refusal).
    void putListingOnly(const std::string& repo, const std::string& path);
    // Answers requests for PATH with ANSWER, while the listing still
    // describes the bytes put there (a hub whose bytes are not its files).
    void serveInstead(const std::string& repo, const std::string& path, vd::test::ScriptedResponse answer);

    // Lists PATH without its size or without its digests (a hub or proxy
    // that leaves them out).
    enum class Omit { size, digest };
    void omitFromListing(const std::string& repo, const std::string& path, Omit what);
    // Answers every listing of REPO with ANSWER (a hub that refuses it, or
    // answers with something that is not a listing).
    void answerListingsWith(const std::string& repo, vd::test::ScriptedResponse answer);
    // Takes back serveInstead: PATH's own bytes, and the rest of them for a
    // request with a Range.
    void serveNormally(const std::string& repo, const std::string& path);
    // The Range header of the last request for PATH, if it had one.
    std::optional<std::string> lastRangeOf(const std::string& path) const;

    // Paths of the file bodies fetched, in order.
    std::vector<std::string> fetchedFiles() const;
    std::size_t requestCount() const { return server_.requestCount(); }

private:
    vd::test::ScriptedResponse tree(const vd::test::RecordedRequest& request) const;
    vd::test::ScriptedResponse resolve(const vd::test::RecordedRequest& request) const;

    mutable std::mutex mutex_;
    std::map<std::string, std::map<std::string, std::string>> files_;
    std::map<std::string, std::vector<std::string>> listingOnly_;
    std::map<std::string, vd::test::ScriptedResponse> instead_;
    std::map<std::string, vd::test::ScriptedResponse> listingAnswers_;
    std::map<std::string, Omit> omitted_;
    vd::test::HttpTestServer server_;
    std::unique_ptr<vd::test::ScopedEnv> endpoint_;
};

// The tiny model set's files (models and tokenizer) as relative path → bytes.
std::map<std::string, std::string> filesBelow(const std::filesystem::path& folder);

}  // namespace vd::whisper::test
