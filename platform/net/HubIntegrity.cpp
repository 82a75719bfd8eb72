/*
 * Hashes bytes as they stream in or from a file on disk, and compares the result with the digest a
 * hub listed. ContentDigest::expected() turns the listed text into a comparable form and acts as
 * the gate: fileMatches() and requireDigest() both ask it first, so a listing of the wrong shape
 * matches nothing. A ContentHasher is built with its kind and size, fed in order, then finished
 * once. A mismatch makes fileMatches() return false, but makes requireDigest() throw
 * DigestMismatch with a readable reason.
 */
#include "platform/net/HubIntegrity.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "platform/crypto/Digest.hpp"
#include "platform/text/Text.hpp"

namespace fs = std::filesystem;

namespace vd::net::hub {
namespace {

constexpr std::size_t kPieceBytes = 1 << 20;
// How much of a listed digest a message quotes: a listing may give anything.
constexpr std::size_t kQuotedDigestBytes = 80;

bool isLowerHex(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

[[noreturn]] void throwErrno(int error, const char* what, const fs::path& file) {
    throw fs::filesystem_error(what, file, std::error_code(error, std::generic_category()));
}

std::string mismatchReason(const ContentDigest& digest, const std::optional<std::string>& actual) {
    if (!actual) {
        return "checksum mismatch (the listed " + digest.kindName() + " \"" +
               vd::text::excerpt(digest.listed, kQuotedDigestBytes) + "\" is not one)";
    }
    return "checksum mismatch (expected " + digest.kindName() + " " + digest.expected().value_or(digest.listed) +
           ", got " + *actual + ")";
}

}  // namespace

std::optional<std::string> ContentDigest::expected() const {
    std::string lowered = vd::text::lowerAscii(listed);
    const std::size_t length = kind == Kind::sha256 ? 64 : 40;
    if (lowered.size() != length || !isLowerHex(lowered)) return std::nullopt;
    return lowered;
}

std::string ContentDigest::kindName() const { return kind == Kind::sha256 ? "SHA-256" : "git blob id"; }

struct ContentHasher::Impl {
    explicit Impl(ContentDigest::Kind kind)
        : digest(kind == ContentDigest::Kind::sha256 ? vd::crypto::Algorithm::sha256 : vd::crypto::Algorithm::sha1) {}
    vd::crypto::Digest digest;
};

ContentHasher::ContentHasher(ContentDigest::Kind kind, std::int64_t totalSize) : impl_(std::make_unique<Impl>(kind)) {
    if (kind == ContentDigest::Kind::gitBlobSha1) {
        // Git hashes a header ahead of the content: a 12-byte file starts with "blob 12" and a
        // NUL. A wrong size therefore changes the whole digest; a negative one is written as 0.
        const std::string header = "blob " + std::to_string(std::max<std::int64_t>(totalSize, 0));
        impl_->digest.update(header.data(), header.size());
        const char zero = '\0';
        impl_->digest.update(&zero, 1);
    }
}

ContentHasher::~ContentHasher() = default;

void ContentHasher::update(const void* data, std::size_t size) { impl_->digest.update(data, size); }

void ContentHasher::updateFromFile(const fs::path& file, std::int64_t bytes) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throwErrno(errno, "cannot open file", file);
    // Closes the descriptor on every way out, including the throws below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    std::vector<char> buffer(kPieceBytes);
    std::int64_t left = bytes;
    // A negative count reads until end of file; 0 reads nothing. For 1,500,000 bytes, full reads
    // take 1,048,576 and then the remaining 451,424.
    while (bytes < 0 || left > 0) {
        const std::size_t want =
            bytes < 0 ? buffer.size() : static_cast<std::size_t>(std::min<std::int64_t>(left, buffer.size()));
        const ssize_t n = ::read(fd, buffer.data(), want);
        if (n < 0) {
            // A signal interrupted the call before it read anything, so the same read is tried
            // again.
            if (errno == EINTR) continue;
            throwErrno(errno, "cannot read file", file);
        }
        if (n == 0) {
            if (bytes >= 0) throwErrno(EIO, "the file ends early", file);
            break;
        }
        impl_->digest.update(buffer.data(), static_cast<std::size_t>(n));
        left -= n;
    }
}

std::string ContentHasher::finalHex() { return impl_->digest.finalHex(); }

bool fileMatches(const fs::path& file, const ContentDigest& digest, std::int64_t listedSize) {
    const auto expected = digest.expected();
    if (!expected) return false;
    std::error_code error;
    // Looks at the path itself without following links, so a symbolic link is not a regular file
    // and gives false even when its target has the right bytes.
    const auto status = fs::symlink_status(file, error);
    if (error) {
        if (error == std::errc::no_such_file_or_directory) return false;
        throw fs::filesystem_error("cannot read attributes", file, error);
    }
    if (!fs::is_regular_file(status)) return false;
    const auto size = fs::file_size(file, error);
    if (error) return false;
    if (listedSize >= 0 && static_cast<std::uintmax_t>(listedSize) != size) return false;
    // Uses the size found on disk, since the listed one may be negative for unknown and a git blob
    // id needs a real size.
    ContentHasher hasher(digest.kind, static_cast<std::int64_t>(size));
    hasher.updateFromFile(file);
    return hasher.finalHex() == *expected;
}

// The base class is initialised before the members, so the message is built while the parameter
// still holds its value; only then is it moved into the member.
DigestMismatch::DigestMismatch(const ContentDigest& digest, std::optional<std::string> actual)
    : std::runtime_error(mismatchReason(digest, actual)), digest(digest), actual(std::move(actual)), reason_(what()) {}

void requireDigest(const ContentDigest& digest, const std::string& actual) {
    const auto expected = digest.expected();
    if (!expected) throw DigestMismatch(digest, std::nullopt);
    // The comparison is exact and only the listed side is lowered, so the actual digest must
    // already be lower-case hex, as finalHex() gives it.
    if (actual != *expected) throw DigestMismatch(digest, actual);
}

}  // namespace vd::net::hub
