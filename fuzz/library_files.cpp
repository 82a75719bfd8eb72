// The meeting library's own files as a hostile or damaged folder holds
// them: the first byte picks the file ('a' the record, then the transcript,
// the markers and the co-editing memo), the rest is its content. It is
// written into a scratch library and read through the store's readers; what
// reads must write back and read again as the same value, and whatever does
// not read fails with a short message.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "app/Meetings/Library/LiveSegment.hpp"
#include "app/Meetings/Library/MeetingStore.hpp"
#include "fuzz/support/FuzzSupport.hpp"

namespace {

namespace fs = std::filesystem;
using vd::app::MeetingStore;
using vd::fuzz::fail;

void record(const fs::path& folder) {
    const auto listing = MeetingStore::list(folder);
    if (listing.meetings.size() + static_cast<std::size_t>(listing.unreadable) != 1)
        fail("a record file was neither listed nor counted unreadable");
    try {
        (void)MeetingStore::load(folder, "m");
    } catch (const std::exception& e) {
        vd::fuzz::checkMessage(e.what(), "an unreadable record's error");
    }
    if (listing.meetings.empty()) return;
    const auto& read = listing.meetings.front();
    // Everything a list or a row derives from a record, on any record.
    (void)vd::app::iso8601(read.startedAt);
    (void)read.mediaFiles();
    (void)read.vellumoxURL("https://web.example");
    (void)MeetingStore::stats(listing.meetings);
    (void)MeetingStore::needsVideoCompaction(read);
    try {
        MeetingStore::writeWholeRecord(folder, read);
    } catch (const std::exception& e) {
        // Only a number JSON cannot carry keeps a read record from being
        // written again.
        vd::fuzz::checkMessage(e.what(), "a record's write error");
        return;
    }
    if (MeetingStore::load(folder, "m") != read) fail("a record changed between a write and a read");
}

void transcript(const fs::path& folder) {
    std::vector<vd::app::LiveSegment> segments;
    try {
        segments = MeetingStore::loadSegments(folder, "m");
    } catch (const std::exception& e) {
        vd::fuzz::checkMessage(e.what(), "an unreadable transcript's error");
        return;
    }
    if (vd::app::decodeSegments(vd::app::encodeSegments(segments)) != segments)
        fail("a transcript changed between a write and a read");
}

void markers(const fs::path& folder) {
    const auto read = MeetingStore::markers(folder, "m");
    MeetingStore::saveMarkers(folder, "m", read);
    if (MeetingStore::markers(folder, "m") != read) fail("markers changed between a write and a read");
}

void memo(const fs::path& folder) {
    const auto read = MeetingStore::notesSyncMemo(folder, "m");
    if (!read) return;
    MeetingStore::saveNotesSyncMemo(folder, "m", *read);
    if (MeetingStore::notesSyncMemo(folder, "m") != read) fail("a memo changed between a write and a read");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vd::fuzz::prepareProcess();
    if (size == 0) return 0;
    const fs::path folder = vd::fuzz::freshFolder("library");
    const std::string_view body = vd::fuzz::asText(data + 1, size - 1);
    switch (static_cast<std::uint8_t>(data[0] - 'a') % 4) {
        case 0:
            vd::fuzz::writeFile(folder / "m.meeting.json", body);
            record(folder);
            break;
        case 1:
            vd::fuzz::writeFile(folder / "m.segments.json", body);
            transcript(folder);
            break;
        case 2:
            vd::fuzz::writeFile(folder / "m.markers.json", body);
            markers(folder);
            break;
        case 3:
            vd::fuzz::writeFile(folder / "m.notes.sync.json", body);
            memo(folder);
            break;
    }
    return 0;
}
