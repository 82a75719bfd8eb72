// The markup values: their JSON form (the library's stored annotations),
// geometry, hit-testing and handle drags.
#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "app/ScreenshotMarkup/core/Markup.hpp"
#include "tests/app/ScreenshotMarkup/core/ShotFixtures.hpp"

namespace vd::app::shots {
namespace {

using nlohmann::json;

// Pins the behaviour of markup values from storage to editing, without drawing anything. Markups
// are built in memory or decoded from JSON text, then compared as whole values or probed with
// points. One shared id runs through the tests, since equality includes the id and separately
// built marks could not otherwise match. The geometry cases use round coordinates, so each
// expected reach, handle or resized box can be worked out by hand.
const Uuid kId = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

Markup fixed(MarkupKind kind, MarkupWeight weight = MarkupWeight::regular) {
    return test::markupOf(std::move(kind), MarkupColor::red, weight, kId);
}

// Text that is not JSON at all throws nlohmann's own parse error, not MarkupFormatError, so the
// refusal cases below must be well-formed JSON.
Markup decode(const std::string& text) { return json::parse(text).get<Markup>(); }

TEST(MarkupJson, WritesTheStoredFormAndReadsItBack) {
    const Markup arrow = fixed(ArrowShape{{10, 20}, {110, 60}});
    const json j = arrow;
    // Objects compare by key, so member order is irrelevant, but an extra key would fail: at scale
    // 1 no "scale" is written.
    EXPECT_EQ(j, json::parse(R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","color":"red","weight":1,
                                 "kind":{"arrow":{"from":[10,20],"to":[110,60]}}})"));
    EXPECT_EQ(json(fixed(RedactShape{{0, 0, 50, 20}}))["kind"], json::parse(R"({"redact":{"_0":[[0,0],[50,20]]}})"));

    // Every kind survives the trip, including the empty and negative ones.
    for (const MarkupKind& kind :
         {MarkupKind{PenShape{}}, MarkupKind{PenShape{{{1, 2}, {3.5, 4}}}}, MarkupKind{NoteShape{{5, 6}, ""}},
          MarkupKind{NoteShape{{5, 6}, "two\nlines"}}, MarkupKind{RectangleShape{{100, 100, -40, 30}}},
          MarkupKind{EllipseShape{{1, 2, 3, 4}}}, MarkupKind{HighlightShape{{1, 2, 3, 4}}},
          MarkupKind{LineShape{{0, 0}, {1, 1}}}}) {
        const Markup m = fixed(kind, MarkupWeight::bold);
        EXPECT_EQ(json(m).get<Markup>(), m) << json(m).dump();
    }
    EXPECT_EQ(json(fixed(PenShape{}))["kind"], json::parse(R"({"pen":{"_0":[]}})"));
    // The negative width is stored as given; normalising it to x 60, width 40 would break this.
    EXPECT_EQ(json(fixed(RectangleShape{{100, 100, -40, 30}}))["kind"]["rectangle"]["_0"],
              json::parse("[[100,100],[-40,30]]"));

    // A mark drawn on a huge shot keeps its scale; one without the key
    // (every mark stored before) reads at 1.
    Markup wide = arrow;
    wide.scale = 7.5;
    EXPECT_EQ(json(wide)["scale"], 7.5);
    EXPECT_EQ(json(wide).get<Markup>(), wide);
    EXPECT_EQ(j.get<Markup>().scale, 1);
}

TEST(MarkupJson, RefusesWhatNoMarkupIs) {
    const std::string head = R"({"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f",)";
    // Left without outer braces so that a second kind or an unknown key can be joined to it inside
    // "kind".
    const std::string arrow = R"("arrow":{"from":[0,0],"to":[1,1]})";
    // The last cases bracket the number ranges: 1e300 is a valid double yet refused as a
    // coordinate, and scale is refused both below 1 (0.5) and far above it (1e9).
    struct Case {
        std::string text;
        std::string message;  // empty: any message
    } cases[] = {
        {head + R"("kind":{},"color":"red","weight":1})", "Invalid number of keys found, expected one."},
        {head + R"("kind":{)" + arrow + R"(,"line":{"from":[0,0],"to":[1,1]}},"color":"red","weight":1})",
         "Invalid number of keys found, expected one."},
        {head + R"("kind":{)" + arrow + R"(},"color":"red","weight":3})", ""},
        {head + R"("kind":{)" + arrow + R"(},"color":"blue","weight":1})", ""},
        {head + R"("kind":{)" + arrow + R"(},"color":"Red","weight":1})", ""},
        {head + R"("kind":{)" + arrow + R"(},"color":"red"})", ""},
        {head + R"("kind":{"arrow":{"from":[0,0]}},"color":"red","weight":1})", ""},
        {head + R"("kind":{"arrow":{"from":[0],"to":[1,1]}},"color":"red","weight":1})", ""},
        {head + R"("kind":{"arrow":{"from":[1e300,0],"to":[1,1]}},"color":"red","weight":1})", ""},
        {R"({"id":"nope","kind":{)" + arrow + R"(},"color":"red","weight":1})", ""},
        {head + R"("kind":{)" + arrow + R"(},"color":"red","weight":1,"scale":"10"})", ""},
        {head + R"("kind":{)" + arrow + R"(},"color":"red","weight":1,"scale":0.5})", ""},
        {head + R"("kind":{)" + arrow + R"(},"color":"red","weight":1,"scale":1e9})", ""},
    };
    for (const Case& c : cases) {
        // Only MarkupFormatError is caught, so a refusal by any other exception type fails the
        // test as well.
        try {
            decode(c.text);
            ADD_FAILURE() << "decoded " << c.text;
        } catch (const MarkupFormatError& e) {
            if (!c.message.empty()) {
                EXPECT_EQ(std::string(e.what()), c.message);
            }
        }
    }
    // A key that names no case is ignored; the id reads in lower case too.
    const Markup m = decode(head + R"("kind":{)" + arrow + R"(,"foo":1},"color":"red","weight":1,"extra":true})");
    EXPECT_EQ(m.id, kId);
    EXPECT_TRUE(std::holds_alternative<ArrowShape>(m.kind));
}

TEST(MarkupValues, RawValuesAndEquality) {
    // "box" is the label shown for the tool, not its raw value, so it must not parse.
    EXPECT_FALSE(markupToolFromRaw("box"));
    EXPECT_EQ(markupToolFromRaw("rectangle"), MarkupTool::rectangle);
    EXPECT_EQ(toolLabel(MarkupTool::rectangle), "Box");
    EXPECT_EQ(argb(MarkupColor::indigo), 0xFF4F63FFu);
    Markup other = fixed(ArrowShape{{0, 0}, {1, 1}});
    other.id = Uuid::random();
    EXPECT_NE(other, fixed(ArrowShape{{0, 0}, {1, 1}}));
}

TEST(MarkupValues, SuggestedNameUsesLocalTime) {
    setenv("TZ", "UTC", 1);
    // Makes the C library reread TZ, so the local time below is UTC on any machine.
    tzset();
    Screenshot shot;
    shot.takenAt = Clock::time_point(std::chrono::seconds(1767344703));  // 2026-01-02 09:05:03 UTC
    EXPECT_EQ(shot.suggestedName(), "Screenshot 2026-01-02 at 09.05.03");
}

TEST(MarkupGeometry, HitTestsFollowTheOutlineAndTheReach) {
    const Markup line = fixed(LineShape{{0, 0}, {100, 0}});  // lw 4, reach 8 with tolerance 6
    EXPECT_TRUE(line.contains({50, 7.9}, 6));
    EXPECT_FALSE(line.contains({50, 8.1}, 6));
    // Reach is half the line width plus the tolerance, 4 / 2 + 6 = 8, limit included. Past an end
    // it is measured from the end point, so 108 hits and 108.1 misses.
    EXPECT_TRUE(line.contains({108, 0}, 6));
    EXPECT_FALSE(line.contains({108.1, 0}, 6));
    // Start and end coincide, so the shaft has no direction; the mark still answers as a point,
    // here 7 away.
    EXPECT_TRUE(fixed(ArrowShape{{5, 5}, {5, 5}}).contains({12, 5}, 6));

    const Markup box = fixed(RectangleShape{{0, 0, 100, 100}});
    EXPECT_TRUE(box.contains({7, 50}, 6));
    EXPECT_FALSE(box.contains({50, 50}, 6));
    // The centre of a 10-point box is 5 from each edge, within the reach of 8, so a small box can
    // be grabbed anywhere.
    EXPECT_TRUE(fixed(RectangleShape{{0, 0, 10, 10}}).contains({5, 5}, 6));

    const Markup ellipse = fixed(EllipseShape{{0, 0, 200, 100}});
    EXPECT_TRUE(ellipse.contains({200, 50}, 6));
    EXPECT_FALSE(ellipse.contains({100, 50}, 6));
    // A zero-width ellipse is never hit, even at a point on its collapsed outline.
    EXPECT_FALSE(fixed(EllipseShape{{0, 0, 0, 100}}).contains({0, 50}, 6));

    // A redaction is hit throughout its area: this point is 25 from the nearest edge.
    EXPECT_TRUE(fixed(RedactShape{{0, 0, 50, 50}}).contains({25, 25}, 6));
    EXPECT_TRUE(fixed(PenShape{{{10, 10}}}).contains({17, 10}, 6));
    EXPECT_FALSE(fixed(PenShape{}).contains({0, 0}, 6));
    EXPECT_TRUE(fixed(PenShape{}).bounds().isNull());
}

TEST(MarkupGeometry, HandlesAndDrags) {
    EXPECT_TRUE(fixed(PenShape{{{1, 1}}}).handles().empty());
    EXPECT_TRUE(fixed(NoteShape{{1, 1}, "x"}).handles().empty());
    EXPECT_EQ(fixed(ArrowShape{{0, 0}, {1, 1}}).handles().size(), 2u);
    const auto handles = fixed(RedactShape{{100, 100, -40, 30}}).handles();
    // Fatal on mismatch, because the lines below index into the list.
    ASSERT_EQ(handles.size(), 8u);
    // Handles sit on the normalised box: x 100 with width -40 spans 60 to 100, so handle 0 is the
    // minimum corner and handle 4 the one opposite.
    EXPECT_EQ(handles[0].point, (Point{60, 100}));
    EXPECT_EQ(handles[4].point, (Point{100, 130}));

    // Shift snaps the dragged end to 45° at the same distance.
    const Markup line = fixed(LineShape{{0, 0}, {10, 0}});
    // The drag points about 50° from the start, nearest to 45°. Its length, about 155.4, is kept,
    // putting the end near (109.9, 109.9).
    const auto snapped = std::get<LineShape>(line.resized(MarkupHandle::end(), {100, 119}, true).kind);
    EXPECT_NEAR(snapped.to.x, std::hypot(100, 119) / std::sqrt(2.0), 1e-9);
    EXPECT_NEAR(snapped.to.y, snapped.to.x, 1e-9);
    EXPECT_EQ(std::get<LineShape>(line.resized(MarkupHandle::end(), {100, 119}, false).kind).to, (Point{100, 119}));

    const Rect r{10, 10, 100, 50};
    // The corner opposite the drag, (110, 60), stays put. The drag asks for 110 by 30; the
    // constraint takes the larger side for both, so the top moves up to 60 - 110 = -50.
    EXPECT_EQ(MarkupHandle::boxAt(-1, -1).resize(r, {0, 30}, true), (Rect{0, -50, 110, 110}));
    // A side handle ignores the other axis, so y 500 has no effect. Dragging the right edge past
    // the left one at 10 flips the box to span -20 to 10, with a positive width.
    EXPECT_EQ(MarkupHandle::boxAt(1, 0).resize(r, {-20, 500}, false), (Rect{-20, 10, 30, 50}));
    // A line's end handle has no meaning for a box and leaves it unchanged.
    EXPECT_EQ(MarkupHandle::start().resize(r, {0, 0}, false), r);

    const Markup note = fixed(NoteShape{{1, 2}, "hi"});
    EXPECT_EQ(note.offsetBy(0, 0), note);
    EXPECT_EQ(std::get<NoteShape>(note.offsetBy(3, 4).kind).origin, (Point{4, 6}));
}

}  // namespace
}  // namespace vd::app::shots
