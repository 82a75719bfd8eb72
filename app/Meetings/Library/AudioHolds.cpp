// Readers' holds on meeting tracks, and the removals that wait for them.
//
// Finding a track and opening it are two steps, often on two threads (the
// composition is built off the UI thread, the player opens its files on
// it, the loudness is read later again). Compaction removes a WAV track
// once its compressed twin is in the record; without the holds, a removal
// that lands between the two steps leaves the reader a name with no file.

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <system_error>

#include "app/Meetings/Library/MeetingFileRules.hpp"
#include "app/Meetings/Library/MeetingStore.hpp"
#include "platform/exec/Executor.hpp"

namespace vd::app {

namespace fs = std::filesystem;

namespace {

// Which file a name stood for: a file written anew under the same name is
// another one.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const Identity&) const = default;
};

std::optional<Identity> identityOf(const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return std::nullopt;
    return Identity{info.st_dev, info.st_ino};
}

struct Holds {
    std::mutex mutex;
    std::map<fs::path, int> readers;        // held files and how many holds name each
    std::map<fs::path, Identity> waiting;   // files to remove once no hold names them
};

// Never destroyed: a hold may be released while the process exits.
Holds& holds() {
    static Holds* const shared = new Holds;
    return *shared;
}

fs::path key(const fs::path& file) { return file.lexically_normal(); }

// With the mutex held: whether FILE is there for a new reader, on disk and
// not on its way out.
bool present(const Holds& h, const fs::path& file) {
    const auto identity = identityOf(file);
    if (!identity) return false;
    const auto it = h.waiting.find(key(file));
    return it == h.waiting.end() || it->second != *identity;
}

// With the mutex held: NAME as found in FOLDER, itself or its twin under the
// other audio extension; none when neither is there.
std::optional<std::string> found(const Holds& h, const fs::path& folder, const std::string& name) {
    if (present(h, folder / name)) return name;
    const fs::path named(name);
    std::string own = named.extension().string();
    std::transform(own.begin(), own.end(), own.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* extension : {".wav", ".m4a"}) {
        if (own == extension) continue;
        const std::string twin = named.stem().string() + extension;
        if (present(h, folder / twin)) return twin;
    }
    return std::nullopt;
}

// With the mutex held: removes FILE if it is still the file that was asked
// to go.
void removeIfSame(const fs::path& file, const Identity& identity) {
    if (identityOf(file) != identity) return;
    std::error_code ignored;
    fs::remove(file, ignored);
}

void removeWaiting(const std::vector<fs::path>& files) {
    Holds& h = holds();
    const std::lock_guard lock(h.mutex);
    for (const fs::path& file : files) {
        if (h.readers.count(file)) continue;
        const auto it = h.waiting.find(file);
        if (it == h.waiting.end()) continue;
        const Identity identity = it->second;
        h.waiting.erase(it);
        removeIfSame(file, identity);
    }
}

}  // namespace

std::shared_ptr<const MeetingStore::AudioHold> MeetingStore::holdAudio(const fs::path& folder,
                                                                           const StoredMeeting& meeting) {
    std::shared_ptr<AudioHold> hold(new AudioHold());
    Holds& h = holds();
    {
        const std::lock_guard lock(h.mutex);
        // Each track found is held.
        hold->meeting_ = meeting_files::tracksLeft(meeting, [&](const std::string& name) {
            const auto at = found(h, folder, name);
            if (!at) return at;
            const fs::path file = key(folder / *at);
            if (std::find(hold->held_.begin(), hold->held_.end(), file) == hold->held_.end()) {
                ++h.readers[file];
                hold->held_.push_back(file);
            }
            return at;
        });
    }
    const StoredMeeting& m = hold->meeting_;
    hold->audio_ = folder / m.mixFile.value_or(m.micFile);
    return hold;
}

MeetingStore::AudioHold::~AudioHold() {
    Holds& h = holds();
    std::vector<fs::path> going;
    {
        const std::lock_guard lock(h.mutex);
        for (const fs::path& file : held_) {
            const auto it = h.readers.find(file);
            if (it == h.readers.end() || --it->second > 0) continue;
            h.readers.erase(it);
            if (h.waiting.count(file)) going.push_back(file);
        }
    }
    // Removing a large file takes the file system a while: not on the
    // releasing thread, which may be the UI thread.
    if (!going.empty()) vd::exec::Executor::shared().post([going = std::move(going)] { removeWaiting(going); });
}

void MeetingStore::removeWhenUnheld(const fs::path& file) {
    Holds& h = holds();
    const fs::path k = key(file);
    const std::lock_guard lock(h.mutex);
    const auto identity = identityOf(file);
    if (!identity) return;
    if (h.readers.count(k)) {
        h.waiting[k] = *identity;
        return;
    }
    removeIfSame(file, *identity);
}

}  // namespace vd::app
