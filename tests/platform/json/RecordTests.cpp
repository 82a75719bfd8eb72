// Records declared once: the field table and the two converters it gives.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/Json.hpp"
#include "platform/json/JsonFwd.hpp"

using vd::json::Json;
using vd::json::JsonError;

namespace {

// Both keys are required. The initial size of 0 does not stand in for a missing key, so reading
// {"label":"x"} throws an error that names size.
struct Part {
    std::string label;
    int size = 0;
    bool operator==(const Part&) const = default;
};
VD_JSON_RECORD(Part);
VD_JSON_FIELDS(Part, vd::json::field("label", &Part::label), vd::json::field("size", &Part::size))

enum class Shade { light, dark };

// An enum spelt as text, with a converter that checks its input itself.
void to_json(Json& j, Shade s) { j = s == Shade::dark ? "dark" : "light"; }
// The text is checked before the assignment, so s keeps its old value when this throws. The
// record's field turns the library error for a non-string into a typeMismatch naming the key,
// while the dataCorrupted error thrown here keeps its code and message.
void from_json(const Json& j, Shade& s) {
    const auto text = j.get<std::string>();  // a library error for a non-string
    if (text != "dark" && text != "light") throw JsonError(JsonError::Code::dataCorrupted, "shade", "bad shade");
    s = text == "dark" ? Shade::dark : Shade::light;
}

// Seconds stored as whole milliseconds.
struct Millis {
    // The cast cuts toward zero, so only whole milliseconds survive a round trip: 2.5 is written
    // as 2500, but 0.0019 as 1.
    static Json write(double seconds, std::string_view) { return static_cast<std::int64_t>(seconds * 1000); }
    // strictGet refuses a fraction, so 1.5 under "ms" is a typeMismatch. Dividing as double keeps
    // the part below a second: 1500 gives 1.5, where integer division would give 1.
    static void read(const Json& j, std::string_view key, double& out) {
        out = static_cast<double>(vd::json::strictGet<std::int64_t>(j, key)) / 1000;
    }
};

// Equality covers all members, so one left out of the field table makes the round-trip test fail,
// as long as that test gives it a value other than its default.
struct Assembly {
    std::string name;
    std::int64_t count = 0;
    double ratio = 0.5;
    std::optional<std::string> note;
    std::vector<Part> parts;
    std::optional<Part> spare;
    std::optional<std::vector<Part>> extras;
    std::map<std::string, double> weights;
    Shade shade = Shade::light;
    double seconds = 0;
    std::optional<double> pause;
    // Stored under one key as "first last".
    std::string first, last;
    bool operator==(const Assembly&) const = default;
};

// A plain field must be present unless its member is optional; a defaulted one may be absent or
// null and then keeps the member's initial value. Millis handles bare doubles only, so for the
// optional pause the field itself deals with absence and calls the converter just for a real
// value.
VD_JSON_FIELDS(Assembly, vd::json::field("name", &Assembly::name), vd::json::field("count", &Assembly::count),
               vd::json::defaulted("ratio", &Assembly::ratio), vd::json::field("note", &Assembly::note),
               vd::json::field("parts", &Assembly::parts), vd::json::field("spare", &Assembly::spare),
               vd::json::field("extras", &Assembly::extras), vd::json::defaulted("weights", &Assembly::weights),
               vd::json::field<vd::json::Converted>("shade", &Assembly::shade),
               vd::json::field<Millis>("ms", &Assembly::seconds), vd::json::field<Millis>("pauseMs", &Assembly::pause),
               vd::json::computed(
                   "fullName", [](const Assembly& a) { return a.first + " " + a.last; },
                   [](Assembly& a, const std::string& full) {
                       // The split is at the first space, so a first name must hold none to come
                       // back unchanged: "Ada L" gives "Ada" and "L", but "Mary Ann Lee" gives
                       // "Mary" and "Ann Lee".
                       const auto space = full.find(' ');
                       a.first = full.substr(0, space);
                       // Without a space, substr above has already taken the whole text as the
                       // first name. The npos test is needed because npos + 1 wraps to 0 and would
                       // copy the whole text into last as well.
                       a.last = space == std::string::npos ? "" : full.substr(space + 1);
                   }))

const char* kMinimal = R"({"name":"a","count":3,"parts":[],"shade":"dark","ms":1500,"fullName":"Ada L"})";

JsonError readError(const std::string& text) {
    try {
        (void)vd::json::parse(text).get<Assembly>();
    } catch (const JsonError& e) {
        return e;
    }
    // ADD_FAILURE marks the test as failed but does not leave the function, so some error must
    // still be returned for the caller to go on with.
    ADD_FAILURE() << "accepted " << text;
    return JsonError(JsonError::Code::dataCorrupted, "", "");
}

// Each member gets a value unlike its default, so a key lost on either way shows up in the
// comparison. Both times are whole milliseconds (2500 and 125), which Millis can store without
// loss.
TEST(JsonRecord, EveryFieldRoundTrips) {
    Assembly a;
    a.name = "frame";
    a.count = -7;
    a.ratio = 0.25;
    a.note = "spare parts";
    a.parts = {{"bolt", 3}, {"nut", 4}};
    a.spare = Part{"washer", 1};
    a.extras = std::vector<Part>{{"pin", 2}};
    a.weights = {{"x", 1.5}};
    a.shade = Shade::dark;
    a.seconds = 2.5;
    a.pause = 0.125;
    a.first = "Ada";
    a.last = "Lovelace";

    const Json j = a;
    EXPECT_EQ(j["ms"], 2500);
    EXPECT_EQ(j["fullName"], "Ada Lovelace");
    EXPECT_EQ(j["shade"], "dark");
    EXPECT_EQ(j["spare"], (Json{{"label", "washer"}, {"size", 1}}));

    const auto back = j.get<Assembly>();
    EXPECT_TRUE(back == a);
    EXPECT_EQ(Json(back), j);
}

TEST(JsonRecord, AbsentOptionalsAreLeftOutAndNullReadsAbsent) {
    const auto a = vd::json::parse(kMinimal).get<Assembly>();
    EXPECT_FALSE(a.note || a.spare || a.extras || a.pause);
    EXPECT_EQ(a.ratio, 0.5);  // defaults kept
    EXPECT_TRUE(a.weights.empty());
    const Json written = a;
    for (const char* key : {"note", "spare", "extras", "pauseMs"}) EXPECT_FALSE(written.contains(key)) << key;
    // A defaulted key is always written.
    EXPECT_EQ(written["ratio"], 0.5);

    auto nulls = vd::json::parse(kMinimal);
    for (const char* key : {"note", "spare", "extras", "pauseMs", "ratio"}) nulls[key] = nullptr;
    // The old values show that null clears an optional instead of leaving what was there. This
    // needs from_json on an existing object, since get would start from a fresh one.
    Assembly filled;
    filled.note = "old";
    filled.spare = Part{"old", 1};
    from_json(nulls, filled);
    EXPECT_FALSE(filled.note || filled.spare);
    EXPECT_EQ(filled.ratio, 0.5);
}

TEST(JsonRecord, UnknownKeysAreIgnored) {
    auto j = vd::json::parse(kMinimal);
    j["unknown"] = {{"deep", {1, 2}}};
    j["parts"] = {{{"label", "x"}, {"size", 1}, {"colour", "red"}}};
    const auto a = j.get<Assembly>();
    EXPECT_EQ(a.parts, (std::vector<Part>{{"x", 1}}));
}

TEST(JsonRecord, ErrorsNameTheKey) {
    struct Case {
        std::string key;
        Json value;  // null: the key is removed
        JsonError::Code code;
        std::string message;  // empty: not checked
    };
    const Case cases[] = {
        {"name", nullptr, JsonError::Code::keyNotFound, "No value associated with key \"name\""},
        {"fullName", nullptr, JsonError::Code::keyNotFound, "No value associated with key \"fullName\""},
        {"count", 1.5, JsonError::Code::typeMismatch, "Expected an integer for key \"count\" but found a number"},
        {"count", "3", JsonError::Code::typeMismatch, ""},
        {"count", true, JsonError::Code::typeMismatch, ""},
        {"name", 7, JsonError::Code::typeMismatch, ""},
        {"ratio", "x", JsonError::Code::typeMismatch, ""},
        {"note", 1, JsonError::Code::typeMismatch, ""},
        {"parts", Json{{"label", "x"}}, JsonError::Code::typeMismatch, ""},
        {"spare", Json::array({1}), JsonError::Code::typeMismatch, ""},
        {"ms", 1.5, JsonError::Code::typeMismatch, ""},
        {"fullName", 3, JsonError::Code::typeMismatch, ""},
        // The enum's own converter: its error, and the library's own failure made ours.
        {"shade", "grey", JsonError::Code::dataCorrupted, "bad shade"},
        {"shade", 3, JsonError::Code::typeMismatch, "The value for key \"shade\" cannot be read (error 302)"},
    };
    // Each round parses the minimal text anew, so only one key is wrong at a time and the error
    // can be tied to it.
    for (const auto& c : cases) {
        auto j = vd::json::parse(kMinimal);
        if (c.value.is_null()) j.erase(c.key);
        else j[c.key] = c.value;
        const JsonError e = readError(j.dump());
        EXPECT_EQ(e.code(), c.code) << c.key << " " << c.value;
        // The dataCorrupted case is left out because its path is set by the Shade converter and
        // not by the field table.
        if (c.code != JsonError::Code::dataCorrupted) { EXPECT_EQ(e.path(), c.key) << c.value; }
        if (!c.message.empty()) { EXPECT_EQ(std::string(e.what()), c.message); }
    }
    // Inside a nested record the inner key is named.
    auto nested = vd::json::parse(kMinimal);
    nested["parts"] = {{{"label", "x"}}};
    EXPECT_EQ(readError(nested.dump()).path(), "size");
    // A record is read from an object only.
    const JsonError notObject = readError("[1]");
    EXPECT_EQ(notObject.code(), JsonError::Code::typeMismatch);
    EXPECT_EQ(std::string(notObject.what()), "Expected an object but found an array");
}

struct Reply {
    std::string id;
    // The default is not empty, so a swallowed bad value can be told from an empty array that was
    // read properly.
    std::vector<std::string> tags{"default"};
    std::optional<Part> extra;
};

VD_JSON_FIELDS(Reply, vd::json::field("id", &Reply::id), vd::json::lenient("tags", &Reply::tags),
               vd::json::lenient("extra", &Reply::extra))

TEST(JsonRecord, LenientKeysSwallowBadValuesOnly) {
    struct Case {
        const char* text;
        std::vector<std::string> tags;
        std::optional<Part> extra;
    };
    // A lenient value is taken whole or not at all: ["a",1] leaves the default tags and does not
    // keep "a", and an extra without its size stays absent.
    const Case cases[] = {
        {R"({"id":"r"})", {"default"}, std::nullopt},
        {R"({"id":"r","tags":null,"extra":null})", {"default"}, std::nullopt},
        {R"({"id":"r","tags":["a",1],"extra":{"label":"x"}})", {"default"}, std::nullopt},
        {R"({"id":"r","tags":"a","extra":[]})", {"default"}, std::nullopt},
        {R"({"id":"r","tags":["a","b"],"extra":{"label":"x","size":2}})", {"a", "b"}, Part{"x", 2}},
    };
    for (const auto& c : cases) {
        const auto r = vd::json::parse(c.text).get<Reply>();
        EXPECT_EQ(r.tags, c.tags) << c.text;
        EXPECT_EQ(r.extra, c.extra) << c.text;
    }
    // The other keys stay strict.
    EXPECT_THROW((void)vd::json::parse(R"({"id":1,"tags":[]})").get<Reply>(), JsonError);
    const Json written = Reply{"r", {"t"}, std::nullopt};
    EXPECT_EQ(written, (Json{{"id", "r"}, {"tags", {"t"}}}));
}

TEST(JsonRecord, AnOrderedTargetKeepsTableOrder) {
    const auto a = vd::json::parse(kMinimal).get<Assembly>();
    nlohmann::ordered_json ordered;
    // A default Json object sorts its keys, which would put count before name, so table order can
    // only be seen in an ordered_json. The table is built on the spot and lists just some of the
    // members, in an order of its own.
    vd::json::fields(vd::json::field("name", &Assembly::name), vd::json::field("count", &Assembly::count),
                     vd::json::field("parts", &Assembly::parts), vd::json::field("ratio", &Assembly::ratio))
        .write(ordered, a);
    EXPECT_EQ(ordered.dump(), R"({"name":"a","count":3,"parts":[],"ratio":0.5})");
}

}  // namespace
