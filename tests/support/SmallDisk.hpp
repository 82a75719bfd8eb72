#pragma once

// A folder on a small file system of its own (a tmpfs mounted with a size
// limit), for tests of what a full disk does to real writes. Mounting needs
// the right to mount (root, as in the test containers); where it cannot be
// had, available() is false and the test skips, saying why.

#include <cstdint>
#include <filesystem>
#include <string>

namespace vd::test {

class SmallDisk {
public:
    explicit SmallDisk(std::uintmax_t bytes);
    // Unmounts (lazily, should a file still be open) and removes the folder.
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool available() const { return mounted_; }
    const std::string& whyUnavailable() const { return why_; }
    const std::filesystem::path& path() const { return root_; }
    std::filesystem::path operator/(const std::string& name) const { return root_ / name; }

    // Bytes a writer may still put on it.
    std::uintmax_t freeBytes() const;
    // Takes all but about LEAVE bytes with a file of its own (".filler").
    void fill(std::uintmax_t leave = 0);
    // Gives the filler's space back.
    void release();

private:
    std::filesystem::path root_;
    bool mounted_ = false;
    std::string why_;
};

}  // namespace vd::test
