#pragma once

// A folder whose reading fails partway, as a failing disk or a folder taken
// away mid-listing does: while a ReaddirFault lives, each read of FOLDER's
// entries (each stream opened on it, by whatever opened it) after the first
// WHOLE_READS fails with EIO after its first ENTRIES entries besides "."
// and "..", or where it would have given the entry FAIL_AT. The test
// program that links vd_test_readdir_fault has readdir of its own, which
// passes every other read to the C library unchanged.

#include <filesystem>
#include <string>

namespace vd::test {

class ReaddirFault {
public:
    ReaddirFault(const std::filesystem::path& folder, int entries, int wholeReads = 0);
    ReaddirFault(const std::filesystem::path& folder, const std::string& failAt, int wholeReads = 0);
    ~ReaddirFault();
    ReaddirFault(const ReaddirFault&) = delete;
    ReaddirFault& operator=(const ReaddirFault&) = delete;

    // Reads of the folder that were cut short so far.
    int failures() const;

private:
    void arm(const std::filesystem::path& folder, int entries, std::string failAt, int wholeReads);
};

}  // namespace vd::test
