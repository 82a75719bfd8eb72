#pragma once

#include <sys/types.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

namespace vd::test {

// A fresh folder named PREFIX plus six random characters in the temporary
// folder (TMPDIR, so below the process's ProcessTempRoot); throws when none
// can be made.
std::filesystem::path makeTempFolder(const std::string& prefix);

// The temporary folder of one test process, made first in main: TMPDIR
// points into it, so every temporary file of the process and of the
// programs it starts lies below it, and it is removed on every way out: the
// end of main, std::exit, a fatal signal, a sanitizer's report. Only the
// process that made it removes it (not a forked child).
class ProcessTempRoot {
public:
    ProcessTempRoot();
    ~ProcessTempRoot();
    ProcessTempRoot(const ProcessTempRoot&) = delete;
    ProcessTempRoot& operator=(const ProcessTempRoot&) = delete;

    const std::filesystem::path& path() const { return root_; }

private:
    std::filesystem::path root_;
    pid_t owner_;
    bool hadTmpdir_;
    std::string oldTmpdir_;
};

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

// How many entries FOLDER holds (not counting deeper levels); a test that
// must leave no temporary files behind compares it before and after.
inline std::size_t entryCount(const std::filesystem::path& folder) {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
}

}  // namespace vd::test
