/*
 * Decodes JSON text into the payload structs and encodes some of them back, to pin the key names,
 * the treatment of absent or null values and the errors for malformed input.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/core/VellumoxPayloads.hpp"
#include "platform/json/Json.hpp"

using namespace vd::app;
using nlohmann::json;

TEST(Payloads, TodoDraftDecodesOptionalsAndEncodesOnlyPresentKeys) {
    // A null due_date decodes to no value, and the camel-case dueDate is ignored just like extra,
    // since the JSON key is due_date.
    auto d = json::parse(R"({"title":"T","priority":"high","due_date":null,"dueDate":"x","extra":1})").get<TodoDraft>();
    EXPECT_EQ(d.title, "T");
    EXPECT_EQ(d.priority, "high");
    EXPECT_EQ(d.dueDate, std::nullopt);
    EXPECT_EQ(d.description, std::nullopt);
    EXPECT_EQ(json(d), json::parse(R"({"title":"T","priority":"high"})"));

    TodoDraft full{"T", "d", "low", "2026-01-01", "c", "2026-01-02T10:00:00Z"};
    EXPECT_EQ(json(full).get<TodoDraft>(), full);
    EXPECT_EQ(json(full)["reminder_date"], "2026-01-02T10:00:00Z");
    EXPECT_EQ(json(full)["due_date"], "2026-01-01");

    // An empty string is a value of its own, distinct from the absent reminder in d.
    TodoDraft emptyReminder = d;
    emptyReminder.reminderDate = "";
    EXPECT_NE(emptyReminder, d);
}

TEST(Payloads, StrictDecodingFailures) {
    // In order: the required priority missing, a number for title, a number for the optional
    // category, and an array in place of an object.
    const char* bad[] = {R"({"title":"T"})", R"({"title":5,"priority":"p"})",
                         R"({"title":"T","priority":"p","category":3})", R"([])"};
    for (const char* text : bad) {
        EXPECT_THROW(json::parse(text).get<TodoDraft>(), vd::json::JsonError) << text;
    }
    // One bad element fails the whole list: here the second project has no name.
    EXPECT_THROW(json::parse(R"({"projects":[{"id":"1","name":"a"},{"id":"2"}]})").get<ProjectListResponse>(),
                 vd::json::JsonError);
    EXPECT_THROW(json::parse(R"({"members":[{"name":"a"},{}]})").get<MemberListResponse>(), vd::json::JsonError);
}

TEST(Payloads, RepliesWithOptionalPartsAndExtraKeys) {
    auto p =
        json::parse(R"({"projects":[{"id":"1","name":"a","code":null,"color":"red"}]})").get<ProjectListResponse>();
    ASSERT_EQ(p.projects.size(), 1u);
    EXPECT_EQ(p.projects[0].code, std::nullopt);
    EXPECT_FALSE(json::parse("{}").get<TodoCreateResponse>().todo.has_value());
    auto c = json::parse(R"({"todo":{"id":"9"}})").get<TodoCreateResponse>();
    ASSERT_TRUE(c.todo.has_value());
    EXPECT_EQ(c.todo->title, std::nullopt);
    EXPECT_EQ(json(TodoParseRequest{"buy milk"}), json::parse(R"({"text":"buy milk"})"));
}
