#pragma once

// The temporary WAV file a recording's audio is decoded into before its
// upload: "vellumox-upload-<UUID>.wav" in the temporary folder, created
// new (never an existing file or link someone placed there) and readable
// by the user only, and removed when the object goes, whatever happened to
// the upload.

#include <filesystem>

namespace vd::app::meetings {

class UploadTempFile {
public:
    // Creates the empty file. Throws std::filesystem::filesystem_error.
    static UploadTempFile create();

    ~UploadTempFile();
    UploadTempFile(UploadTempFile&& other) noexcept;
    UploadTempFile& operator=(UploadTempFile&& other) noexcept;
    UploadTempFile(const UploadTempFile&) = delete;
    UploadTempFile& operator=(const UploadTempFile&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    explicit UploadTempFile(std::filesystem::path path) : path_(std::move(path)) {}
    void remove() noexcept;

    std::filesystem::path path_;
};

}  // namespace vd::app::meetings
