/*
 * Wraps an OpenSSL digest context that takes bytes in any number of updates and gives its hex text
 * once. The buffer and file helpers both run through the same Digest class, so they share its
 * errors and its text form. An OpenSSL or file call that fails ends in a DigestError.
 */
#include "platform/crypto/Digest.hpp"

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace vd::crypto {

struct Digest::Impl {
    EVP_MD_CTX* ctx = nullptr;
    bool finished = false;
};

Digest::Digest(Algorithm algorithm) : impl_(std::make_unique<Impl>()) {
    impl_->ctx = EVP_MD_CTX_new();
    const EVP_MD* md = algorithm == Algorithm::sha256 ? EVP_sha256() : EVP_sha1();
    // A constructor that throws gets no destructor call, so the context is freed here; freeing a
    // null one does nothing.
    if (impl_->ctx == nullptr || EVP_DigestInit_ex(impl_->ctx, md, nullptr) != 1) {
        EVP_MD_CTX_free(impl_->ctx);
        impl_->ctx = nullptr;
        throw DigestError("cannot start a digest");
    }
}

Digest::~Digest() {
    if (impl_ && impl_->ctx) EVP_MD_CTX_free(impl_->ctx);
}

void Digest::update(const void* data, std::size_t size) {
    // Tested before the size, so even an empty update throws once the digest is finished.
    if (impl_->finished) throw DigestError("digest already finished");
    if (size == 0) return;
    if (EVP_DigestUpdate(impl_->ctx, data, size) != 1) throw DigestError("digest update failed");
}

std::string Digest::finalHex() {
    if (impl_->finished) throw DigestError("digest already finished");
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(impl_->ctx, out, &length) != 1) throw DigestError("digest final failed");
    // Set only after OpenSSL succeeds; from here on both update and finalHex throw.
    impl_->finished = true;
    static const char* hex = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: byte 0xA7 gives "a7", so a SHA-256 of 32 bytes gives 64 characters.
        text.push_back(hex[out[i] >> 4]);
        text.push_back(hex[out[i] & 0xF]);
    }
    return text;
}

std::string hexDigest(Algorithm algorithm, const void* data, std::size_t size) {
    Digest d(algorithm);
    d.update(data, size);
    return d.finalHex();
}

std::string fileDigestHex(Algorithm algorithm, const std::filesystem::path& file, std::string_view prefix) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw DigestError("cannot open " + file.string() + ": " + std::strerror(errno));
    Digest d(algorithm);
    d.update(prefix);
    std::vector<unsigned char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) {
            // A signal came before any byte was read: nothing is lost, so read again.
            if (errno == EINTR) continue;
            // Kept because close may change errno before the message is built.
            const int err = errno;
            ::close(fd);
            throw DigestError("cannot read " + file.string() + ": " + std::strerror(err));
        }
        // A read may return less than the buffer holds, so only the n bytes it filled are hashed.
        d.update(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return d.finalHex();
}

}  // namespace vd::crypto
