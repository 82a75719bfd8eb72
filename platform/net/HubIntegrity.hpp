#pragma once

// Checking a file against what a model hub's listing says of it: the
// digest it gives for the file's bytes (the SHA-256 of a large-file object,
// or the git blob id of a small file) and its size. One rule for every
// client of a hub: a download hashes its body as it streams in and compares
// at the end, and a file already on disk is hashed in pieces.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace vd::net::hub {

// The digest a listing gives for one file.
struct ContentDigest {
    enum class Kind { sha256, gitBlobSha1 };
    Kind kind = Kind::sha256;
    std::string listed;  // the hexadecimal text as listed

    // The listed text in lower case when it has the shape of its kind (64
    // or 40 hexadecimal digits); none otherwise, and then nothing can match.
    std::optional<std::string> expected() const;
    // "SHA-256" or "git blob id".
    std::string kindName() const;
};

// Hashes bytes for KIND. A git blob id covers "blob <size>\0" and then the
// bytes, so it needs the whole size before the first byte.
class ContentHasher {
public:
    ContentHasher(ContentDigest::Kind kind, std::int64_t totalSize);
    ~ContentHasher();
    ContentHasher(const ContentHasher&) = delete;
    ContentHasher& operator=(const ContentHasher&) = delete;

    void update(const void* data, std::size_t size);
    // Feeds the first BYTES of FILE (all of it when negative); throws
    // std::filesystem::filesystem_error when it cannot be read.
    void updateFromFile(const std::filesystem::path& file, std::int64_t bytes = -1);
    // The lower-case hex digest; once.
    std::string finalHex();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// FILE is a regular file with the listed size (when LISTED_SIZE is 0 or
// more) and DIGEST's bytes. A missing file gives false; a file that cannot
// be read otherwise throws std::filesystem::filesystem_error.
bool fileMatches(const std::filesystem::path& file, const ContentDigest& digest, std::int64_t listedSize);

// A body whose digest is not the listed one.
class DigestMismatch : public std::runtime_error {
public:
    // ACTUAL: none when the listed digest has no usable shape.
    DigestMismatch(const ContentDigest& digest, std::optional<std::string> actual);
    ContentDigest digest;
    std::optional<std::string> actual;
    // "checksum mismatch (expected SHA-256 …, got …)".
    const std::string& reason() const { return reason_; }

private:
    std::string reason_;
};

// Throws DigestMismatch unless ACTUAL is DIGEST's expected value.
void requireDigest(const ContentDigest& digest, const std::string& actual);

}  // namespace vd::net::hub
