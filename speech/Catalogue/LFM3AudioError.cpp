/*
 * Builds the disk-space form of the error, carrying the free space both in the message and as a
 * number.
 */
#include "speech/Catalogue/LFM3AudioError.hpp"

namespace vd::speech {

LFM3AudioError LFM3AudioError::lowDiskSpace(std::int64_t freeBytes, const std::string& underlying) {
    // The division drops the remainder, in decimal gigabytes: 29,999,999,999 bytes reads as 29 GB.
    LFM3AudioError error(Code::lowDiskSpace,
                         "LFM3-Audio failed to load with " + std::to_string(freeBytes / 1000000000) +
                             " GB free disk; the system likely purged Core ML's compile cache mid-load. Free at least "
                             "30 GB and retry: " +
                             underlying);
    // Keeps the exact count, which the rounded message has lost.
    error.freeBytes_ = freeBytes;
    return error;
}

}  // namespace vd::speech
