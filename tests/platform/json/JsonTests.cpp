#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "platform/json/FastJson.hpp"
#include "platform/json/Json.hpp"
#include "tests/support/TempHome.hpp"

using vd::json::Json;
using vd::json::JsonError;

namespace {

struct Sample {
    std::string name;
    int count = 0;
    double ratio = 0.5;
    std::optional<std::string> note;
    std::vector<int> ids;
};

void from_json(const Json& j, Sample& s) {
    vd::json::requireObject(j);
    vd::json::require(j, "name", s.name);
    vd::json::require(j, "count", s.count);
    vd::json::withDefault(j, "ratio", s.ratio);
    vd::json::optional(j, "note", s.note);
    vd::json::withDefault(j, "ids", s.ids);
}

void to_json(Json& j, const Sample& s) {
    j = Json::object();
    vd::json::put(j, "name", s.name);
    vd::json::put(j, "count", s.count);
    vd::json::put(j, "ratio", s.ratio);
    vd::json::putOptional(j, "note", s.note);
    vd::json::put(j, "ids", s.ids);
}

}  // namespace

TEST(Json, RecordsRoundTripAndIgnoreUnknownKeys) {
    const auto s = vd::json::parse(R"({"name":"a","count":3,"extra":{"x":1},"ids":[1,2]})").get<Sample>();
    EXPECT_EQ(s.name, "a");
    EXPECT_EQ(s.count, 3);
    EXPECT_DOUBLE_EQ(s.ratio, 0.5);  // default kept
    EXPECT_FALSE(s.note.has_value());
    EXPECT_EQ(s.ids, (std::vector<int>{1, 2}));

    Json back = s;
    EXPECT_FALSE(back.contains("note"));  // absent optionals are left out
    EXPECT_EQ(back.get<Sample>().ids, s.ids);
}

TEST(Json, TypesAreStrict) {
    struct Case {
        const char* text;
        JsonError::Code code;
        const char* key;
    };
    const Case cases[] = {
        {R"(["a",1])", JsonError::Code::typeMismatch, ""},
        {R"({"count":1})", JsonError::Code::keyNotFound, "name"},
        {R"({"name":"a","count":1.5})", JsonError::Code::typeMismatch, "count"},
        {R"({"name":"a","count":"1"})", JsonError::Code::typeMismatch, "count"},
        {R"({"name":"a","count":true})", JsonError::Code::typeMismatch, "count"},
        {R"({"name":"a","count":4294967296})", JsonError::Code::typeMismatch, "count"},
        {R"({"name":7,"count":1})", JsonError::Code::typeMismatch, "name"},
        {R"({"name":"a","count":1,"ratio":"x"})", JsonError::Code::typeMismatch, "ratio"},
        {R"({"name":"a","count":1,"ids":[1,"2"]})", JsonError::Code::typeMismatch, "ids"},
    };
    for (const auto& c : cases) {
        try {
            vd::json::parse(c.text).get<Sample>();
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const JsonError& e) {
            EXPECT_EQ(e.code(), c.code) << c.text;
            EXPECT_EQ(e.path(), c.key) << c.text;
        }
    }
    // A number field takes an integer.
    EXPECT_DOUBLE_EQ(vd::json::parse(R"({"name":"a","count":1,"ratio":2})").get<Sample>().ratio, 2.0);
}

TEST(Json, MalformedTextIsDataCorrupted) {
    try {
        vd::json::parse("{\"a\": ");
        FAIL();
    } catch (const JsonError& e) {
        EXPECT_EQ(e.code(), JsonError::Code::dataCorrupted);
    }
}

TEST(Json, EveryLibraryFailureIsOursWithAShortPrintableMessage) {
    const std::string hugeString = "{\"k\": \"" + std::string(10'000'000, 'a');
    const std::string binary = std::string("{\"k\": \"\xff\xfe\x01") + "\x80 oops";
    for (const std::string& text :
         {std::string("[1e999]"), std::string("{\"n\": -1e400}"), hugeString, binary, std::string("\xef\xbb")}) {
        try {
            (void)vd::json::parse(text);
            ADD_FAILURE() << "parsed " << text.substr(0, 20);
        } catch (const vd::json::JsonError& e) {
            EXPECT_EQ(e.code(), vd::json::JsonError::Code::dataCorrupted);
            const std::string message = e.what();
            EXPECT_LT(message.size(), 160u) << message.substr(0, 200);
            for (const unsigned char c : message) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << message;
        }
    }
}

// Readers of records recurse once per level; a reply nested a million
// levels deep must be refused, not overflow the stack. Brackets inside
// strings do not count.
TEST(Json, NestingIsBounded) {
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_NO_THROW((void)vd::json::parse(nested(vd::json::kMaxDepth)));
    EXPECT_NO_THROW((void)vd::json::parse("[\"" + std::string(10'000, '[') + "\\\"\"]"));
    for (const std::size_t depth : {vd::json::kMaxDepth + 1, std::size_t{1'000'000}}) {
        try {
            (void)vd::json::parse(nested(depth));
            ADD_FAILURE() << "parsed " << depth << " levels";
        } catch (const JsonError& e) {
            EXPECT_EQ(e.code(), JsonError::Code::dataCorrupted);
            EXPECT_NE(std::string(e.what()).find("nested deeper than 512 levels at byte 513"), std::string::npos)
                << e.what();
        }
    }
}

// A long array read element by element: each outermost element (of any
// kind) is handed over whole, in order, and not kept; a document that is no
// array hands over nothing and comes back as it is; errors are parse()'s,
// or the reader's own, which stops the reading there.
TEST(Json, EachElementOfAnArrayIsHandedOverAndNotKept) {
    struct Case {
        std::string text;
        std::vector<std::string> handed;
        std::string rest;
    };
    const std::vector<Case> cases{
        {R"([1, {"a": [2, {"b": 3}]}, [4, [5]], "six", null])",
         {"1", R"({"a":[2,{"b":3}]})", "[4,[5]]", R"("six")", "null"},
         "[]"},
        {"[]", {}, "[]"},
        {R"({"a": [1, {"b": 2}]})", {}, R"({"a":[1,{"b":2}]})"},
        {"7", {}, "7"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> handed;
        const Json rest = vd::json::parseEachElement(c.text, [&](Json& element) { handed.push_back(element.dump()); });
        EXPECT_EQ(handed, c.handed) << c.text;
        EXPECT_EQ(rest.dump(), c.rest) << c.text;
    }
    const auto code = [](const std::string& text, const std::function<void(Json&)>& each) {
        try {
            (void)vd::json::parseEachElement(text, each);
        } catch (const JsonError& e) {
            return std::optional(e.code());
        }
        return std::optional<JsonError::Code>();
    };
    const auto ignore = [](Json&) {};
    EXPECT_EQ(code("[1, 2", ignore), JsonError::Code::dataCorrupted);
    EXPECT_EQ(code(std::string(600, '[') + std::string(600, ']'), ignore), JsonError::Code::dataCorrupted);
    int seen = 0;
    EXPECT_EQ(code("[1, 2, 3]",
                   [&](Json& element) {
                       ++seen;
                       if (element == 2) vd::json::detail::missing("x");
                   }),
              JsonError::Code::keyNotFound);
    EXPECT_EQ(seen, 2);
}

TEST(Json, PrettyPrintedSortsKeysWithSpacedColons) {
    const Json j = vd::json::parse(R"({"b":[1,{"d":null,"c":"x/y"}],"a":{},"e":[]})");
    EXPECT_EQ(vd::json::prettyPrinted(j),
              "{\n"
              "  \"a\" : {\n\n  },\n"
              "  \"b\" : [\n"
              "    1,\n"
              "    {\n"
              "      \"c\" : \"x/y\",\n"
              "      \"d\" : null\n"
              "    }\n"
              "  ],\n"
              "  \"e\" : [\n\n  ]\n"
              "}");
}

TEST(FastJson, ReadsAFileWithNestedValues) {
    vd::test::TempDir dir;
    const auto file = dir / "vocab.json";
    std::ofstream(file) << R"({"0":"<unk>","1":"▁the","meta":{"n":2,"r":0.25,"ok":true,"list":[3,4,5]},"z":null})";

    const auto doc = vd::json::FastJsonDocument::parseFile(file);
    const auto root = doc.root();
    EXPECT_EQ(root.kind(), vd::json::FastJsonValue::Kind::object);
    EXPECT_EQ(root.size(), 4u);
    EXPECT_EQ(root.find("1")->string().value(), "▁the");
    const auto meta = *root.find("meta");
    EXPECT_EQ(meta.find("n")->integer().value(), 2);
    EXPECT_DOUBLE_EQ(meta.find("r")->number().value(), 0.25);
    EXPECT_FALSE(meta.find("r")->integer().has_value());
    EXPECT_TRUE(meta.find("ok")->boolean().value());
    EXPECT_TRUE(root.find("z")->isNull());
    EXPECT_FALSE(root.find("missing").has_value());

    std::vector<std::int64_t> list;
    meta.find("list")->forEachElement([&](const vd::json::FastJsonValue& v) {
        list.push_back(*v.integer());
        return true;
    });
    EXPECT_EQ(list, (std::vector<std::int64_t>{3, 4, 5}));

    std::vector<std::string> keys;
    root.forEachMember([&](std::string_view key, const vd::json::FastJsonValue&) {
        keys.emplace_back(key);
        return keys.size() < 2;  // stop early
    });
    EXPECT_EQ(keys, (std::vector<std::string>{"0", "1"}));
}

TEST(FastJson, ValuesOutliveTheDocumentHandle) {
    std::optional<vd::json::FastJsonValue> kept;
    {
        auto doc = vd::json::FastJsonDocument::parse(R"({"a":[10,20]})");
        kept = doc.root().find("a")->at(1);
    }
    EXPECT_EQ(kept->integer().value(), 20);
}

TEST(FastJson, MalformedInputThrows) {
    EXPECT_THROW(vd::json::FastJsonDocument::parse("{\"a\":"), vd::json::FastJsonError);
    vd::test::TempDir dir;
    EXPECT_THROW(vd::json::FastJsonDocument::parseFile(dir / "none.json"), vd::json::FastJsonError);
}
