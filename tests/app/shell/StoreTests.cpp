/*
 * Takes the vocabulary file through saving, loading and clearing in a temporary home, then feeds
 * load() hand-written texts, of which only the well-formed one may yield terms.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/core/VellumoxVocab.hpp"
#include "tests/app/core/CoreTestSupport.hpp"
#include "tests/support/TempHome.hpp"

using namespace vd::app;

TEST(VellumoxVocabTest, RoundTripAndDamagedFiles) {
    vd::test::TempHome home;
    EXPECT_TRUE(VellumoxVocab::load().empty());
    VellumoxVocab::clear();  // nothing to clear: no error

    VellumoxVocab::save({"Apollo", "AP"});
    EXPECT_EQ(VellumoxVocab::load(), (std::vector<std::string>{"Apollo", "AP"}));
    const auto saved = nlohmann::json::parse(vd::test::readFile(VellumoxVocab::fileURL()));
    EXPECT_GT(saved["syncedAt"].get<double>(), 7e8);  // seconds since 2001
    EXPECT_EQ(vd::test::readFile(VellumoxVocab::fileURL()).find('\n'), std::string::npos);

    // An empty list must still be written as an array, replacing the two terms; a missing key
    // would read as null and fail here.
    VellumoxVocab::save({});
    EXPECT_EQ(nlohmann::json::parse(vd::test::readFile(VellumoxVocab::fileURL()))["terms"], nlohmann::json::array());

    // Loading is all or nothing: without a numeric syncedAt even good terms are dropped, so
    // {"terms":["a"]} counts 0, not 1.
    const std::pair<const char*, std::size_t> files[] = {
        {R"({"terms":["a","b"],"syncedAt":1.5})", 2},  // any age is used
        {R"({"terms":["a"]})", 0},
        {R"({"terms":["a"],"syncedAt":"yesterday"})", 0},
        {R"({"terms":[1],"syncedAt":1})", 0},
        {"garbage", 0},
    };
    for (const auto& [text, count] : files) {
        vd::test::writeFile(VellumoxVocab::fileURL(), text);
        EXPECT_EQ(VellumoxVocab::load().size(), count) << text;
    }
    // The file still holds "garbage" here, so clearing must not depend on readable content.
    VellumoxVocab::clear();
    EXPECT_FALSE(std::filesystem::exists(VellumoxVocab::fileURL()));
}
