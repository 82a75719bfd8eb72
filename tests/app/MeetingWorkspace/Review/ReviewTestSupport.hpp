#pragma once

// A review over the real meetings client and a loopback service: the
// assistant and the lookup bound as the wiring binds them, the markers in
// a library folder of the test's own, and the filer's sending played by a
// function each test chooses.

#include <QTest>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/MeetingWorkspace/MeetingWorkspaceHelpers.hpp"
#include "app/MeetingWorkspace/MeetingWorkspaceInterfaces.hpp"
#include "app/MeetingWorkspace/Review/ReviewInterfaces.hpp"
#include "platform/paths/Files.hpp"
#include "tests/app/Meetings/Service/MeetingsTestSupport.hpp"

namespace vd::test {

using vd::app::MeetingStore;
using vd::app::MeetingMarker;
using vd::app::StoredMeeting;
using vd::app::workspace::ReviewModel;

inline const std::string kReviewAgenda = "/api/v1/projects/p1/agendas/a1";
inline const std::string kReviewAssistant = kReviewAgenda + "/assistant";

// Runs the event loop until PRED holds (fails after 10 s).
template <typename Pred>
void settleReview(Pred pred) {
    EXPECT_TRUE(QTest::qWaitFor(pred, 10000));
}

// The marks a hint tells the user to start a notes line with (the texts
// between “ and ”), each with the kind the notes editors file a line that
// starts with it as; none for a mark they do not file.
inline std::vector<std::pair<std::string, std::optional<MeetingMarker::Kind>>> hintMarks(const std::string& hint) {
    std::vector<std::pair<std::string, std::optional<MeetingMarker::Kind>>> out;
    const std::string open = "\u201C", close = "\u201D";
    for (std::size_t at = hint.find(open); at != std::string::npos; at = hint.find(open, at + 1)) {
        const std::size_t from = at + open.size(), to = hint.find(close, from);
        if (to == std::string::npos) break;
        const std::string mark = hint.substr(from, to - from);
        const auto filed = vd::app::workspace::typedMarker(QString::fromStdString(mark + " book the room"));
        out.emplace_back(mark, filed ? std::optional(filed->kind) : std::nullopt);
    }
    return out;
}

inline MeetingMarker reviewMarker(std::string id, MeetingMarker::Kind kind, std::string text,
                                  std::optional<std::string> board = std::nullopt) {
    MeetingMarker m;
    m.id = std::move(id);
    m.kind = kind;
    m.text = std::move(text);
    if (board) m.fields = vd::app::MarkerTaskFields{.boardId = *board};
    return m;
}

class ReviewTest : public MeetingsTest {
protected:
    ReviewTest() {
        std::filesystem::create_directories(folder);
        answer("GET", "/api/v1/projects/p1/boards", 200, R"({"boards":[{"id":"b1","title":"Roadmap"}]})");
    }

    // Background calls of the client end before the client goes.
    ~ReviewTest() override { settleIdle(); }

    void settleIdle() {
        if (!assistant_) return;
        const auto& a = *assistant_;
        settleReview([&] {
            return !a.scanning() && !a.localScanning() && a.busy().empty() && !a.referenceLoading() &&
                   !lookup_->searching() && !lookup_->checking() && (!model_ || !model_->addingItems());
        });
        QTest::qWait(20);
    }

    // The review, made on first use.
    ReviewModel& model() {
        if (!model_) {
            assistant_ = std::make_unique<vd::app::workspace::MeetingAssistantController>(
                vd::app::workspace::assistantServices(api()));
            lookup_ = std::make_unique<vd::app::workspace::VellumoxLookupController>(
                vd::app::workspace::lookupServices(api()));
            model_ = std::make_unique<ReviewModel>(services());
        }
        return *model_;
    }

    ReviewModel::Services services() {
        ReviewModel::Services s;
        s.assistant = assistant_.get();
        s.lookup = lookup_.get();
        // The page's grouping, with the matches a test sets.
        s.actionGroups = [this] {
            namespace items = vd::app::workspace::MeetingActionItems;
            const auto& a = *assistant_;
            const auto& page = model_->page();
            const auto list = items::items(
                page.pushedAgenda ? a.suggestions() : std::vector<vd::app::meetings::Suggestion>{}, a.drafts(),
                model_->markers(), a.localTodos(), page.destinationProjectId ? a.defaultBoardId() : std::nullopt,
                a.reference(), page.trimStartMs);
            return items::groups(list, a.reference().boards, matches, lookup_->declined());
        };
        s.sendApprovedTasks = [this](const StoredMeeting& m) { send(m); };
        s.readMarkers = [this](const std::string& id) {
            ranOn();
            return vd::app::workspace::readMarkersFile(folder, id);
        };
        s.saveMarkers = [this](const std::string& id, const std::vector<MeetingMarker>& markers) {
            ranOn();
            MeetingStore::saveMarkers(folder, id, markers);
            ++saves;
        };
        s.filesQueue = filesQueue;
        s.userMessage = [](const std::exception_ptr& e) { return vd::app::meetings::MeetingsAPI::userMessage(e); };
        s.webBase = [this] { return server.baseUrl(); };
        s.openUrl = [this](const std::string& url) { opened.push_back(url); };
        s.seek = [this](std::int64_t ms) { seeks.push_back(ms); };
        s.transcriptText = [this](std::function<void(std::string)> done) {
            if (holdTranscripts) return heldTranscripts.push_back(std::move(done));
            done(transcript);
        };
        s.notesText = [this] { return notes; };
        s.commitTitle = [this](const std::string& t) { committedTitles.push_back(t); };
        s.save = [this](const StoredMeeting& m) { savedMeetings.push_back(m.id); };
        s.relativeTime = [](auto) { return std::string("2 minutes ago"); };
        s.newId = [] { return std::string("NEW-1"); };
        s.mediumDateTime = [](auto) { return std::string("17 Dec 2026, 09:30"); };
        return s;
    }

    // A filed meeting of agenda a1 in project p1, stored as "m1".
    static ReviewModel::Page filedPage() {
        ReviewModel::Page page;
        page.connected = true;
        page.pushedAgenda = ReviewModel::Agenda{"p1", "a1"};
        page.destinationProjectId = "p1";
        StoredMeeting stored;
        stored.id = "m1";
        stored.title = "Standup";
        stored.state = StoredMeeting::State::inVellumox;
        page.stored = std::make_shared<const StoredMeeting>(stored);
        page.meetingId = "m1";
        page.title = "Standup";
        return page;
    }

    std::vector<MeetingMarker> markersOnDisk() { return MeetingStore::markers(folder, "m1"); }

    // "METHOD path" of every request since the last call, but the loads
    // of the project's reference data.
    std::vector<std::string> takeExchanges() {
        std::vector<std::string> out;
        const auto all = server.requests();
        for (std::size_t i = seen; i < all.size(); ++i) {
            const auto& path = all[i].path;
            if (path.starts_with("/api/v1/projects/p1/") && !path.starts_with(kReviewAgenda) &&
                !path.ends_with("/comments"))
                continue;
            out.push_back(all[i].method + " " + path);
        }
        seen = all.size();
        return out;
    }

    std::filesystem::path folder = std::filesystem::path(home.path()) / "library";
    std::map<std::string, vd::app::meetings::VellumoxLookup::Hit> matches;
    std::function<void(const StoredMeeting&)> send = [](const StoredMeeting&) {};
    std::string transcript;
    std::string notes;
    std::vector<std::string> opened;
    std::vector<std::int64_t> seeks;
    std::vector<std::string> committedTitles;
    std::vector<std::string> savedMeetings;
    int saves = 0;
    // Transcripts asked for but not yet handed over, while HOLDTRANSCRIPTS.
    bool holdTranscripts = false;
    std::vector<std::function<void(std::string)>> heldTranscripts;
    // The page's file queue the review is made with: in line unless a
    // test gives the program's own; the threads the marker files were
    // read or written on.
    vd::app::workspace::PageFileQueue filesQueue = [](std::function<void()> work, std::function<void()> done) {
        work();
        done();
    };
    std::mutex threadsLock;
    std::vector<std::thread::id> fileThreads;
    void ranOn() {
        std::lock_guard hold(threadsLock);
        fileThreads.push_back(std::this_thread::get_id());
    }
    std::size_t seen = 0;

    std::unique_ptr<vd::app::workspace::MeetingAssistantController> assistant_;
    std::unique_ptr<vd::app::workspace::VellumoxLookupController> lookup_;
    std::unique_ptr<ReviewModel> model_;
};

}  // namespace vd::test
