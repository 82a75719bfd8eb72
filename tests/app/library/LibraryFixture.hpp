/*
 * Builds meeting records and segments in memory and offers stores that answer on the caller's
 * thread, so a test sees each result before the call returns. One store reads the folder afresh
 * whenever it publishes, which happens on registering a handler, on refresh and after a removal.
 * The other hands out a fixed list given at construction but inherits removal, which still acts on
 * the folder.
 */
#pragma once

// A recordings folder for the library's tests and benchmark: meetings with
// their transcripts written through the store, and a store over the folder.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/Meetings/Library/LibraryInterfaces.hpp"

namespace vd::test::library {

using Clock = std::chrono::system_clock;

// Only fills the record; no audio is created. The file name follows from the id, so "a1" gives
// "mic_a1.wav".
inline app::StoredMeeting meeting(const std::string& id, const std::string& title, Clock::time_point startedAt,
                                  app::StoredMeeting::State state = app::StoredMeeting::State::localOnly,
                                  std::vector<std::string> speakers = {"mic"}) {
    app::StoredMeeting m;
    m.id = id;
    m.title = title;
    m.startedAt = startedAt;
    m.durationSeconds = 600;
    m.speakerKeys = std::move(speakers);
    m.sizeBytes = 1000;
    m.state = state;
    m.micFile = "mic_" + id + ".wav";
    return m;
}

inline app::LiveSegment segment(std::int64_t seq, std::int64_t startMs, std::int64_t endMs, std::string text,
                                std::string speaker = "mic") {
    return {seq, startMs, endMs, std::move(text), std::move(speaker), true};
}

// The stored meetings of a folder, listed at once and after each removal.
class FolderStore : public app::StoredMeetings {
public:
    explicit FolderStore(std::filesystem::path folder) : folder_(std::move(folder)) {}
    // The handler is stored before publishing, so it gets the current list before this returns. A
    // second call replaces the first handler. Dropping the returned Subscription does not clear
    // it, so whatever the handler captures must outlive its last publish.
    app::Subscription observeMeetings(std::function<void(const std::vector<app::StoredMeeting>&)> handler) override {
        handler_ = std::move(handler);
        publish();
        return {};
    }
    // Registering here also calls the meetings handler again, if one is set, because both share
    // one publish.
    app::Subscription observeUnreadable(
        std::function<void(const std::vector<app::UnreadableRecord>&)> handler) override {
        unreadableHandler_ = std::move(handler);
        publish();
        return {};
    }
    void refresh() override { publish(); }
    // The callback is dropped, so a caller waiting for the document never hears back.
    void open(const std::string&, std::function<void(app::Outcome<std::shared_ptr<app::MeetingDocument>>)>) override {}
    void save(const app::MeetingDocument&, std::function<void(app::Outcome<void>)>) override {}
    void removeVideo(const std::string&,
                     std::function<void(app::Outcome<std::optional<app::StoredMeeting>>)>) override {}
    void remove(const std::string& id, std::function<void()> done) override {
        // The outcome is discarded: done runs after a failed removal too.
        removeMeeting(id, [done = std::move(done)](app::Outcome<void>) { done(); });
    }
    void removeMeeting(const std::string& id, std::function<void(app::Outcome<void>)> done) override {
        // Recorded before the attempt, so ids whose removal throws are listed as well.
        removed.push_back(id);
        app::Outcome<void> outcome;
        try {
            app::MeetingStore::remove(folder_, id);
        } catch (...) {
            outcome.error = std::current_exception();
        }
        // Publishing comes before done, so the callback runs when observers already have the new
        // listing. It happens after a failure too.
        publish();
        done(outcome);
    }
    void add(const app::StoredMeeting&, const std::vector<app::LiveSegment>&,
             std::function<void(app::Outcome<void>)>) override {}
    void update(const std::string&, std::function<void(app::StoredMeeting&)>,
                std::function<void(app::Outcome<bool>)>) override {}
    void compact(const std::string&) override {}
    void setTracksInUse(std::vector<std::string>) override {}
    void runMaintenance(std::function<void()> done) override { done(); }

    std::vector<std::string> removed;

private:
    void publish() {
        const auto listing = app::MeetingStore::list(folder_);
        if (handler_) handler_(listing.meetings);
        if (unreadableHandler_) unreadableHandler_(listing.unreadableRecords);
    }
    std::filesystem::path folder_;
    std::function<void(const std::vector<app::StoredMeeting>&)> handler_;
    std::function<void(const std::vector<app::UnreadableRecord>&)> unreadableHandler_;
};

// A folder's meetings as the library's queue lists them, handed over at
// once; listing again is the queue's work, not the view's.
class ListedStore : public FolderStore {
public:
    ListedStore(std::filesystem::path folder, std::vector<app::StoredMeeting> list)
        : FolderStore(std::move(folder)), list_(std::move(list)) {}
    app::Subscription observeMeetings(std::function<void(const std::vector<app::StoredMeeting>&)> handler) override {
        // The handler is not kept, so a later removal sends it no new list and list_ stays as
        // constructed.
        handler(list_);
        return {};
    }
    void refresh() override {}

private:
    std::vector<app::StoredMeeting> list_;
};

// "2026-03-04T15:41:00Z" as a time point.
inline Clock::time_point at(const std::string& iso) { return *app::parseIso8601(iso); }

}  // namespace vd::test::library
