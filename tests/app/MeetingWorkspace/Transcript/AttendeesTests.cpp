// The attendee list against a loopback service (the real meetings client
// bound as the program binds it), and its rules for superseded loads,
// refused changes and role labels over scripted services.

#include <QTest>

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "app/MeetingWorkspace/Transcript/AttendeeBindings.hpp"
#include "app/MeetingWorkspace/Transcript/TranscriptInterfaces.hpp"
#include "tests/app/Meetings/Service/MeetingsTestSupport.hpp"

namespace vd::app::workspace::transcript {
namespace {

using Target = MeetingAttendeesController::Target;

class AttendeesServiceTest : public vd::test::MeetingsTest {
protected:
    // The fixture keeps ownership of the client; the empty deleter lets the services hold a
    // shared_ptr without destroying it. A controller built on it must therefore not outlive the
    // fixture.
    std::shared_ptr<meetings::MeetingsAPI> client() {
        return std::shared_ptr<meetings::MeetingsAPI>(&api(), [](meetings::MeetingsAPI*) {});
    }
    // Runs the event loop while waiting, for at most five seconds. Both flags are checked because
    // a change is followed by a reload of the list.
    void waitIdle(MeetingAttendeesController& c) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !c.loading() && !c.busy(); }, 5000));
    }
    const std::string base = "/api/v1/projects/P/";
};

TEST_F(AttendeesServiceTest, LoadsTheFourListsAndWritesChangesThenReloads) {
    // The two attendees differ on purpose: one has a name and a role id, the other nothing but an
    // email address. All answers are set before the load that asks for them.
    answer("GET", base + "agendas/A/attendees", 200,
           R"({"attendees":[{"id":"t1","name":"Ana","role":"r1"},{"id":"t2","email":"b@x.io"}]})");
    answer("GET", base + "sheets/attendee-roles", 200, R"({"attendee_roles":[{"id":"r1","name":"Owner"}]})");
    answer("GET", base + "members", 200, R"({"members":[{"user_id":"u1","name":"Ana Lee"}]})");
    answer("GET", base + "contacts", 200, R"({"contacts":[{"id":"c9","name":"Dana"}]})");
    answer("POST", base + "agendas/A/attendees", 200, "{}");
    answer("PUT", base + "agendas/A/attendees/t2", 200, "{}");
    answer("DELETE", base + "agendas/A/attendees/t1", 200, "{}");

    MeetingAttendeesController c(attendeeServices(client()));
    c.load(Target{"P", "A"});
    // The flag is up as soon as load returns, before the event loop has run, so a caller can show
    // progress at once.
    EXPECT_TRUE(c.loading());
    waitIdle(c);
    ASSERT_EQ(c.attendees().size(), 2u);
    // The attendee carries the id "r1", and the label comes from the role list loaded beside it.
    EXPECT_EQ(c.roleLabel(c.attendees()[0].role), QStringLiteral("Owner"));
    EXPECT_EQ(c.members().at(0).userId, "u1");
    EXPECT_EQ(c.contacts().at(0).id, "c9");
    EXPECT_EQ(c.error(), std::nullopt);
    EXPECT_EQ(c.referenceError(), std::nullopt);

    std::optional<bool> added;
    // Waits on the callback and not on the flags, because its result is checked too. The empty
    // name is sent as given, not dropped from the body.
    c.add({{"email", "new@x.io"}, {"name", ""}}, [&](bool ok) { added = ok; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return added.has_value(); }, 5000));
    EXPECT_TRUE(*added);
    std::vector<vd::test::RecordedRequest> posts;
    // Reloads of the list use the same path with GET, so the requests have to be filtered by
    // method before counting.
    for (const auto& r : requestsTo(base + "agendas/A/attendees"))
        if (r.method == "POST") posts.push_back(r);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(posts[0].body), (nlohmann::json{{"email", "new@x.io"}, {"name", ""}}));
    // The role comes first and the attendee second. The attendee ends up in the path and the role
    // in the body, so swapped arguments would show in both checks below.
    c.setRole("r1", "t2");
    waitIdle(c);
    const auto puts = requestsTo(base + "agendas/A/attendees/t2");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].method, "PUT");
    EXPECT_EQ(nlohmann::json::parse(puts[0].body), (nlohmann::json{{"role", "r1"}}));
    c.remove("t1");
    waitIdle(c);
    const auto deletes = requestsTo(base + "agendas/A/attendees/t1");
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].method, "DELETE");
    // One load and three reloads of the list.
    std::size_t gets = 0;
    // Adds one for each GET and nothing for the POST to the same path.
    for (const auto& r : requestsTo(base + "agendas/A/attendees")) gets += r.method == "GET";
    EXPECT_EQ(gets, 4u);
}

TEST_F(AttendeesServiceTest, FailuresNameWhatCouldNotBeLoaded) {
    answer("GET", base + "agendas/A/attendees", 500, R"({"error":"boom"})");
    answer("GET", base + "sheets/attendee-roles", 500, R"({"error":"x"})");
    // An empty list that loads properly is not a failure, so members must be missing from the
    // message below.
    answer("GET", base + "members", 200, R"({"members":[]})");
    answer("GET", base + "contacts", 403, R"({"error":"no"})");
    MeetingAttendeesController c(attendeeServices(client()));
    c.load(Target{"P", "A"});
    waitIdle(c);
    ASSERT_TRUE(c.error());
    // Compares just the beginning, which leaves the wording after the status free.
    EXPECT_TRUE(c.error()->startsWith(QStringLiteral("Couldn't load attendees: HTTP 500")));
    // The side lists report apart from the attendee list: the two that failed share one message,
    // in the order roles, contacts.
    EXPECT_EQ(c.referenceError(), QStringLiteral("Couldn't load roles, contacts. Refresh to try again."));
}

// Scripted services whose calls answer when the test sets their promise.
struct ScriptedAttendees {
    // An agenda listed here answers when its promise is set, and until then get() blocks the
    // thread that called it, so the controller has to call the service away from the test's
    // thread. A shared_future can be read again by a later load. An agenda not listed answers at
    // once.
    std::map<std::string, std::shared_future<std::vector<meetings::AgendaAttendee>>> lists;
    bool failChange = false;
    bool failRefresh = false;
    int refreshes = 0;
    // The functions capture this object, so it must outlive the controller; the tests declare it
    // first.
    MeetingAttendeesController::Services services() {
        MeetingAttendeesController::Services s;
        s.attendees = [this](const Target& t) {
            if (!lists.contains(t.agendaId)) {
                // Reached only for an agenda without an entry in lists, so a test must remove the
                // entry before this flag has an effect.
                if (failRefresh) throw std::runtime_error("offline");
                ++refreshes;
                return std::vector<meetings::AgendaAttendee>{{"fresh", {}, {}, {}}};
            }
            return lists.at(t.agendaId).get();
        };
        // With no roles known, a label can come only from the role text itself.
        s.roles = [](const std::string&) { return std::vector<meetings::RefOption>{}; };
        s.members = [](const std::string&) { return std::vector<meetings::MemberInfo>{}; };
        s.contacts = [](const std::string&) { return std::vector<meetings::ContactInfo>{}; };
        s.add = [this](const Target&, const MeetingAttendeesController::Body&) {
            // The text of this exception is what the controller shows after its own words about
            // the failed save.
            if (failChange) throw std::runtime_error("HTTP 409: taken");
        };
        s.updateRole = [](const Target&, const std::string&, const std::string&) {};
        s.remove = [](const Target&, const std::string&) {};
        return s;
    }
};

TEST(AttendeesControllerTest, AnOlderLoadNeverPublishes) {
    ScriptedAttendees scripted;
    std::promise<std::vector<meetings::AgendaAttendee>> slowA, fastB;
    scripted.lists["A"] = slowA.get_future().share();
    scripted.lists["B"] = fastB.get_future().share();
    MeetingAttendeesController c(scripted.services());
    bool aDone = false;
    // The callback is the test's one sign that the late answer for A was dealt with, since nothing
    // visible changes. It is called even though the load was superseded.
    c.load(Target{"P", "A"}, [&] { aDone = true; });
    c.load(Target{"P", "B"});
    // Refused while loading: nothing sent.
    std::optional<bool> refused;
    c.add({{"user_id", "u1"}}, [&](bool ok) { refused = ok; });
    // Checked without running the event loop, so the refusal has to reach the callback before add
    // returns.
    EXPECT_EQ(refused, false);
    fastB.set_value({{"b1", {}, {}, {}}});
    // B alone decides when loading ends; A is still unanswered here.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !c.loading(); }, 5000));
    slowA.set_value({{"a1", {}, {}, {}}});
    // Without this wait the checks below could pass merely because A's answer had not arrived yet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return aDone; }, 5000));
    ASSERT_EQ(c.attendees().size(), 1u);
    EXPECT_EQ(c.attendees()[0].id, "b1");
}

TEST(AttendeesControllerTest, ChangesReportTheirFailureOrAFailedRefresh) {
    ScriptedAttendees scripted;
    std::promise<std::vector<meetings::AgendaAttendee>> list;
    // Set ahead of time, so the first load finishes without further steps.
    list.set_value({});
    scripted.lists["A"] = list.get_future().share();
    MeetingAttendeesController c(scripted.services());
    std::optional<bool> result;
    c.add({{"user_id", "u1"}}, [&](bool ok) { result = ok; });
    EXPECT_EQ(result, false);  // no target yet
    c.load(Target{"P", "A"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !c.loading(); }, 5000));
    // From here a load of A takes the branch for agendas without an entry, where failRefresh
    // decides the outcome. It is cleared after the load has ended, so no service call is reading
    // the map.
    scripted.lists.clear();

    scripted.failChange = true;
    // Emptied before each change, or the wait below would end at once on the previous result.
    result.reset();
    c.add({{"user_id", "u1"}}, [&](bool ok) { result = ok; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 5000));
    EXPECT_FALSE(*result);
    EXPECT_EQ(c.error(), QStringLiteral("Couldn't save attendee changes: HTTP 409: taken"));

    scripted.failChange = false;
    scripted.failRefresh = true;
    result.reset();
    c.add({{"user_id", "u1"}}, [&](bool ok) { result = ok; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 5000));
    // The change itself went through, so the callback says true although the reload failed; the
    // message keeps the two apart so that nobody repeats the change.
    EXPECT_TRUE(*result);
    EXPECT_EQ(c.error(), QStringLiteral("Change saved. Couldn't refresh attendees—use Refresh to reload."));
}

TEST(AttendeesControllerTest, RoleLabelsReadIdsNamesAndWords) {
    ScriptedAttendees scripted;
    MeetingAttendeesController c(scripted.services());
    struct Case {
        std::optional<std::string> role;
        QString label;
    };
    // No roles are loaded, so every label is a fallback. A missing or empty role reads "No role",
    // and a word is shown as it is. A full UUID, in capitals too, is an id nobody could read and
    // gives "No role". The last one is a digit short, 35 characters in place of 36, and so counts
    // as a word.
    const Case cases[] = {
        {std::nullopt, QStringLiteral("No role")},
        {std::string(), QStringLiteral("No role")},
        {std::string("chair"), QStringLiteral("chair")},
        {std::string("0F8FAD5B-D9CB-469F-A165-70867728950E"), QStringLiteral("No role")},
        {std::string("0f8fad5b-d9cb-469f-a165-70867728950"), QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950")},
    };
    for (const auto& k : cases) EXPECT_EQ(c.roleLabel(k.role), k.label);
}

}  // namespace
}  // namespace vd::app::workspace::transcript
