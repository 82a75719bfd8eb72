#pragma once

// SHA-256 and SHA-1 digests of byte buffers and files, as lower-case hex.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vd::crypto {

enum class Algorithm { sha256, sha1 };

class DigestError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An incremental digest: feed bytes, then take the hex text once.
class Digest {
public:
    explicit Digest(Algorithm algorithm);
    ~Digest();
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    void update(const void* data, std::size_t size);
    void update(std::string_view text) { update(text.data(), text.size()); }
    // Finishes the digest; further updates throw.
    std::string finalHex();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

std::string hexDigest(Algorithm algorithm, const void* data, std::size_t size);
inline std::string sha256Hex(std::string_view data) { return hexDigest(Algorithm::sha256, data.data(), data.size()); }
inline std::string sha1Hex(std::string_view data) { return hexDigest(Algorithm::sha1, data.data(), data.size()); }

// Digest of a whole file, read in pieces. PREFIX is hashed before the
// file's bytes (git's blob ids hash "blob <size>\0" first). Throws
// DigestError when the file cannot be read.
std::string fileDigestHex(Algorithm algorithm, const std::filesystem::path& file, std::string_view prefix = {});
inline std::string sha256OfFile(const std::filesystem::path& file) { return fileDigestHex(Algorithm::sha256, file); }
inline std::string sha1OfFile(const std::filesystem::path& file) { return fileDigestHex(Algorithm::sha1, file); }

}  // namespace vd::crypto
