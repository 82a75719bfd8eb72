// Package preparation on a real file system: packages without links stay
// in place, links are replaced by copies of what they point to in a private
// folder, cycles and links that expand past the bounds are refused, and no
// private folder is left behind on any failure.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "speech/Decision/Optarix/OptarixError.hpp"
#include "speech/Decision/Optarix/OptarixPackage.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using vd::test::readFile;
using vd::test::writeFile;

class OptarixPackageTest : public ::testing::Test {
protected:
    vd::test::TempDir dir;
    const fs::path package = dir / "model.mlpackage";
    // The private folders are made in the process's temporary folder.
    const fs::path temporary = fs::temp_directory_path();
    std::size_t before = 0;

    void SetUp() override {
        writeFile(package / "Manifest.json", "{}");
        writeFile(package / "Data" / "com.apple.CoreML" / "model.mlmodel", "spec");
        before = vd::test::entryCount(temporary);
    }
    bool nothingLeftBehind() const { return vd::test::entryCount(temporary) == before; }
};

TEST_F(OptarixPackageTest, APackageWithoutLinksStaysWhereItIs) {
    const OptarixPackage prepared = OptarixPackage::prepare(package);
    EXPECT_EQ(prepared.url, fs::canonical(package));
    EXPECT_FALSE(prepared.temporaryDirectory);
    EXPECT_TRUE(nothingLeftBehind());

    // Named through a link itself: the link's target, still in place.
    fs::create_directory_symlink(package, dir / "alias.mlpackage");
    const OptarixPackage aliased = OptarixPackage::prepare(dir / "alias.mlpackage");
    EXPECT_EQ(aliased.url, fs::canonical(package));
    EXPECT_FALSE(aliased.temporaryDirectory);
}

TEST_F(OptarixPackageTest, LinksBecomeCopiesInAPrivateFolder) {
    writeFile(dir / "weights" / "weight.bin", std::string(5000, 'w'));
    fs::create_directories(package / "Data" / "com.apple.CoreML" / "weights");
    fs::create_symlink(dir / "weights" / "weight.bin",
                       package / "Data" / "com.apple.CoreML" / "weights" / "weight.bin");
    // Two links in sibling folders to one shared folder.
    writeFile(dir / "shared" / "table.txt", "shared table");
    writeFile(dir / "shared" / "deeper" / "more.txt", "more");
    fs::create_directories(package / "one");
    fs::create_directories(package / "two");
    fs::create_directory_symlink(dir / "shared", package / "one" / "link");
    fs::create_directory_symlink(dir / "shared", package / "two" / "link");

    const OptarixPackage prepared = OptarixPackage::prepare(package);
    ASSERT_TRUE(prepared.temporaryDirectory);
    EXPECT_EQ(prepared.url.filename(), "model.mlpackage");
    EXPECT_EQ(prepared.url.parent_path(), *prepared.temporaryDirectory);
    EXPECT_EQ(prepared.temporaryDirectory->parent_path(), temporary);
    struct stat info {};
    ASSERT_EQ(::stat(prepared.temporaryDirectory->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    const fs::path weight = prepared.url / "Data" / "com.apple.CoreML" / "weights" / "weight.bin";
    EXPECT_FALSE(fs::is_symlink(weight));
    EXPECT_TRUE(fs::is_regular_file(weight));
    EXPECT_EQ(readFile(weight), std::string(5000, 'w'));
    EXPECT_EQ(readFile(prepared.url / "Data" / "com.apple.CoreML" / "model.mlmodel"), "spec");
    for (const char* side : {"one", "two"}) {
        const fs::path copy = prepared.url / side / "link";
        EXPECT_FALSE(fs::is_symlink(copy));
        EXPECT_EQ(readFile(copy / "table.txt"), "shared table");
        EXPECT_EQ(readFile(copy / "deeper" / "more.txt"), "more");
    }
    // Nothing was written outside the private folder.
    EXPECT_EQ(vd::test::entryCount(temporary), before + 1);
    fs::remove_all(*prepared.temporaryDirectory);
}

TEST_F(OptarixPackageTest, RefusedPackagesLeaveNothingBehind) {
    struct Case {
        const char* name;
        std::function<void()> spoil;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"a link to its own top folder", [&] { fs::create_directory_symlink(package, package / "Data" / "loop"); },
         "Invalid OPTARIX model: Package contains a symbolic-link cycle"},
        {"a link to an enclosing folder deeper down",
         [&] { fs::create_directory_symlink(package / "Data", package / "Data" / "com.apple.CoreML" / "up"); },
         "Invalid OPTARIX model: Package contains a symbolic-link cycle"},
        {"links that fan out past the entry bound",
         [&] {
             // 60 links to a folder of 60 links to a folder of 40 files:
             // 144,000 entries once resolved.
             for (int i = 0; i < 40; ++i) writeFile(dir / "leaf" / std::to_string(i), "x");
             fs::create_directories(dir / "middle");
             for (int i = 0; i < 60; ++i) {
                 fs::create_directory_symlink(dir / "leaf", dir / "middle" / std::to_string(i));
                 fs::create_directory_symlink(dir / "middle", package / ("fan" + std::to_string(i)));
             }
         },
         "Invalid OPTARIX model: Package expands past 100000 entries when its links are resolved"},
        {"a link to a file past the byte bound",
         [&] {
             // A sparse file: large, but nothing on the disk.
             { std::ofstream(dir / "huge.bin"); }
             fs::resize_file(dir / "huge.bin", (std::uintmax_t{2} << 30) + 1);
             fs::create_symlink(dir / "huge.bin", package / "weights.bin");
         },
         "Invalid OPTARIX model: Package expands past 2 GiB when its links are resolved"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(package);
        SetUp();
        c.spoil();
        try {
            OptarixPackage::prepare(package);
            ADD_FAILURE() << "accepted";
        } catch (const OptarixError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
        EXPECT_TRUE(nothingLeftBehind());
    }
}

TEST_F(OptarixPackageTest, FileSystemRefusalsPassThrough) {
    // A dangling link, and a link to a pipe that would never end.
    fs::create_symlink(dir / "nowhere.bin", package / "weights.bin");
    EXPECT_THROW(OptarixPackage::prepare(package), fs::filesystem_error);
    EXPECT_TRUE(nothingLeftBehind());
    fs::remove(package / "weights.bin");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_symlink(dir / "pipe", package / "weights.bin");
    EXPECT_THROW(OptarixPackage::prepare(package), fs::filesystem_error);
    EXPECT_TRUE(nothingLeftBehind());
}

}  // namespace
}  // namespace vd::speech
