/*
 * Compares the digest helpers with published values and with each other, over buffers and over
 * files written to a temporary directory. The last test covers the errors for a missing file and
 * for a digest used after its end.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/crypto/Digest.hpp"
#include "tests/support/TempHome.hpp"

using namespace vd::crypto;

TEST(Digest, KnownVectors) {
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Digest, FileDigestsMatchBufferDigestsAcrossReadPieces) {
    vd::test::TempDir dir;
    // Larger than one read piece, so the file is hashed in several updates.
    std::string content(3 * (1 << 20) + 17, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 + 7);
    const auto file = dir / "blob.bin";
    // The unnamed stream closes at the end of this statement, so the content is on disk before it
    // is hashed.
    std::ofstream(file, std::ios::binary) << content;

    EXPECT_EQ(sha256OfFile(file), sha256Hex(content));
    EXPECT_EQ(sha1OfFile(file), sha1Hex(content));
}

TEST(Digest, GitBlobIdUsesThePrefix) {
    vd::test::TempDir dir;
    const auto file = dir / "hello.txt";
    std::ofstream(file, std::ios::binary) << "hello\n";
    // `git hash-object` of "hello\n".
    const std::string prefix = std::string("blob 6") + '\0';
    // The prefix is hashed ahead of the file's content. Its 6 is the length of "hello\n", and its
    // NUL is added as a char because a literal would be cut there.
    EXPECT_EQ(fileDigestHex(Algorithm::sha1, file, prefix), "ce013625030ba8dba906f756967f9e9ca394464a");
}

TEST(Digest, UnreadableFileThrows) {
    vd::test::TempDir dir;
    EXPECT_THROW(sha256OfFile(dir / "missing"), DigestError);
    Digest d(Algorithm::sha256);
    d.finalHex();
    EXPECT_THROW(d.update("more"), DigestError);
}
