#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vd::test {

// A fresh, private home folder. While it lives, HOME and the XDG base
// variables point into it, so nothing a test does touches the real user's
// files; the destructor restores the environment and deletes the folder.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& path() const { return root_; }

private:
    struct Saved {
        std::string name;
        bool present;
        std::string value;
    };
    std::filesystem::path root_;
    std::vector<Saved> saved_;
};

// A fresh temporary folder, deleted with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return root_; }
    std::filesystem::path operator/(const std::string& name) const { return root_ / name; }

private:
    std::filesystem::path root_;
};

// Sets one environment variable for the life of the object (or clears it
// when value is nullptr) and puts the old value back afterwards.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    bool present_;
    std::string old_;
};

}  // namespace vd::test
