#pragma once

// The page's files for its tests: a queue that runs each call at once on
// the calling thread (a test reads what the page wrote as soon as the call
// returns), one the test runs when it chooses, and the files held in
// memory, with no disk at all.

#include <chrono>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/MeetingWorkspace/MeetingWorkspaceInterfaces.hpp"

namespace vd::app::workspace::testing {

inline PageFileQueue inlinePageFileQueue() {
    return [](std::function<void()> work, std::function<void()> done) {
        work();
        done();
    };
}

// The page's file queue, run by the test: each work on a thread of its
// own (never the UI thread), then its outcome here, in the order queued.
struct HeldQueue {
    std::vector<std::pair<std::function<void()>, std::function<void()>>> held;

    PageFileQueue queue() {
        return [this](std::function<void()> work, std::function<void()> done) {
            held.emplace_back(std::move(work), std::move(done));
        };
    }
    void run() {
        while (!held.empty()) {
            auto [work, done] = std::move(held.front());
            held.erase(held.begin());
            std::thread(work).join();
            done();
        }
    }
};

// The files in maps; FAIL_WRITES makes every write throw, as a full disk
// does. Each call notes the thread it ran on.
struct MemoryPageFiles : MeetingPageFiles {
    std::mutex lock;
    std::map<std::string, std::vector<MeetingMarker>> markerFiles;
    std::map<std::string, std::string> html, markdown, state;
    std::map<std::string, StoredMeeting> records;
    std::vector<std::string> setAside;
    // Ids whose saved HTML cannot be read (as a FIFO or an oversized file).
    std::set<std::string> unreadableHtml;
    std::vector<std::thread::id> threads;
    // How often each meeting's notes HTML was read.
    std::map<std::string, int> htmlReads;
    bool failWrites = false;

    void ran() { threads.push_back(std::this_thread::get_id()); }
    void write() {
        ran();
        if (failWrites) throw std::runtime_error("The disk is full.");
    }

    std::vector<MeetingMarker> markers(const std::string& id) override {
        std::lock_guard hold(lock);
        ran();
        return markerFiles.count(id) ? markerFiles[id] : std::vector<MeetingMarker>{};
    }
    void saveMarkers(const std::string& id, const std::vector<MeetingMarker>& m) override {
        std::lock_guard hold(lock);
        write();
        markerFiles[id] = m;
    }
    std::optional<std::string> notesHTML(const std::string& id) override {
        std::lock_guard hold(lock);
        ran();
        ++htmlReads[id];
        if (unreadableHtml.count(id)) throw std::runtime_error("not a regular file: " + id + ".notes.html");
        if (!html.count(id)) return std::nullopt;
        return html[id];
    }
    void saveNotesHTML(const std::string& id, const std::string& text) override {
        std::lock_guard hold(lock);
        write();
        html[id] = text;
    }
    void saveNotes(const std::string& id, const std::string& text) override {
        std::lock_guard hold(lock);
        write();
        markdown[id] = text;
    }
    std::optional<std::string> notesState(const std::string& id) override {
        std::lock_guard hold(lock);
        ran();
        if (!state.count(id)) return std::nullopt;
        return state[id];
    }
    void saveNotesState(const std::string& id, const std::string& s) override {
        std::lock_guard hold(lock);
        write();
        state[id] = s;
    }
    std::filesystem::path setAsideNotesState(const std::string& id) override {
        std::lock_guard hold(lock);
        write();
        state.erase(id);
        setAside.push_back(id);
        return id + ".notes.ystate.bad";
    }
    std::optional<StoredMeeting> record(const std::string& id) override {
        std::lock_guard hold(lock);
        ran();
        if (!records.count(id)) return std::nullopt;
        return records[id];
    }
    void forget(const std::string& id) override {
        std::lock_guard hold(lock);
        forgotten.push_back(id);
    }
    std::vector<std::string> forgotten;
    std::string failureInWords(const std::exception& error) override { return error.what(); }
    void saveRecord(const StoredMeeting& meeting) override {
        std::lock_guard hold(lock);
        write();
        records[meeting.id] = meeting;
    }
    std::string notesMarkdown(const std::string& id) override {
        std::lock_guard hold(lock);
        ran();
        return markdown.count(id) ? markdown[id] : std::string();
    }
};

// The page's delayed work, run when the test moves its clock: everything
// due by then, including work that work scheduled.
struct PageTimers {
    struct Pending {
        std::chrono::milliseconds due;
        std::function<void()> work;
        bool cancelled = false;
    };
    std::chrono::milliseconds now{0};
    std::vector<std::shared_ptr<Pending>> pending;

    std::function<void()> after(std::chrono::milliseconds delay, std::function<void()> work) {
        auto item = std::make_shared<Pending>(Pending{now + delay, std::move(work)});
        pending.push_back(item);
        return [item] { item->cancelled = true; };
    }
    void advance(std::chrono::milliseconds by) {
        now += by;
        for (std::size_t i = 0; i < pending.size(); ++i) {
            auto item = pending[i];
            if (!item->cancelled && item->due <= now) {
                item->cancelled = true;
                item->work();
            }
        }
    }
};

}  // namespace vd::app::workspace::testing
