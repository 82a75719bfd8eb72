// Applying a grammar: the best path's output, or none; the same outputs as
// OpenFst's own tools for grammars with one best path; many threads at once.

#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/textnorm/fst/FstTestSupport.hpp"
#include "textnorm/fst/engine.hpp"

namespace {

using namespace vd::textnorm::fst;
using namespace vd::textnorm::fst::test;
using vd::test::FstArc;
using vd::test::Rewrite;

TEST(GrammarEngine, BestPathOrNone) {
    const auto g = loaded(vd::test::rewriteGrammar({{"23", "twenty three"},
                                                    {"a", "expensive", 2.0f},
                                                    {"a", "cheap", 0.5f},
                                                    {"e", ""},
                                                    {"bad", "\xFF\xFEz"},
                                                    {"\u00E9t\u00E9", "summer"}}));
    ASSERT_TRUE(g);
    EXPECT_EQ(engine::apply(*g, "23"), "twenty three");
    EXPECT_EQ(engine::apply(*g, "a"), "cheap");
    EXPECT_EQ(engine::apply(*g, "\u00E9t\u00E9"), "summer");
    EXPECT_EQ(engine::apply(*g, "24"), std::nullopt);   // not accepted
    EXPECT_EQ(engine::apply(*g, "233"), std::nullopt);  // not all of it
    EXPECT_EQ(engine::apply(*g, ""), std::nullopt);
    EXPECT_EQ(engine::apply(*g, "e"), std::nullopt);  // a path that outputs nothing
    // Ill-formed output bytes come back as U+FFFD each.
    EXPECT_EQ(engine::apply(*g, "bad"), "\uFFFD\uFFFDz");

    // Something on the empty text only where the grammar says so.
    const auto empty = loaded(vd::test::grammarFromArcs(2, 0, {{1, 0.0f}}, {{0, 1, 0, 'E', 0.0f}}));
    ASSERT_TRUE(empty);
    EXPECT_EQ(engine::apply(*empty, ""), "E");
    // A grammar without a start accepts nothing.
    const auto none = loaded(vd::test::grammarFromArcs(1, -1, {{0, 0.0f}}, {}));
    ASSERT_TRUE(none);
    EXPECT_EQ(engine::apply(*none, "x"), std::nullopt);
    // Also with weighted arcs between its states.
    const auto unstarted = loaded(vd::test::grammarFromArcs(2, -1, {{1, 0.0f}}, {{0, 1, 'x', 'y', 0.5f}}));
    ASSERT_TRUE(unstarted);
    EXPECT_EQ(engine::apply(*unstarted, "x"), std::nullopt);
}

TEST(GrammarEngine, EmptyArcsAndLoopsAreFollowed) {
    // Digits read one by one through a loop; "-" read as nothing but moving on.
    std::vector<Rewrite> rules;
    const char* words[] = {"zero ", "one ", "two ", "three ", "four ", "five ", "six ", "seven ", "eight ", "nine "};
    for (int d = 0; d < 10; ++d) rules.push_back({std::string(1, static_cast<char>('0' + d)), words[d]});
    rules.push_back({"-", ""});
    const auto g = loaded(vd::test::loopGrammar(rules, -1));
    ASSERT_TRUE(g);
    EXPECT_EQ(engine::apply(*g, "5-12"), "five one two ");
    EXPECT_EQ(engine::apply(*g, "5x"), std::nullopt);
    // With copying allowed, what no rule reads passes through.
    const auto copying = loaded(vd::test::loopGrammar(rules, 3.0f));
    ASSERT_TRUE(copying);
    EXPECT_EQ(engine::apply(*copying, "call 5"), "call five ");
}

// The output of OpenFst's tools for TEXT through the binary GRAMMAR file:
// compose with a byte acceptor, keep the shortest path, project to the
// output side and print; the printed path's labels as bytes.
std::string peerOutput(const std::string& grammarFile, const std::string& text) {
    std::ostringstream acceptor;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int b = static_cast<unsigned char>(text[i]);
        acceptor << i << ' ' << i + 1 << ' ' << b << ' ' << b << '\n';
    }
    acceptor << text.size() << '\n';
    const auto file = tempFile("acceptor.txt", acceptor.str());
    const std::string dir = file.parent_path().string();
    const std::string printed = vd::test::runCommand(
        "fstcompile --arc_type=standard '" + file.string() + "' '" + dir + "/acceptor.fst' && fstcompose '" + dir +
        "/acceptor.fst' '" + grammarFile + "' | fstshortestpath | fstproject --project_type=output | fstprint");
    // fstprint lists the start state's arcs first; follow the one path.
    std::map<int, std::pair<int, int>> next;  // state -> (next state, label)
    int start = -1;
    std::istringstream lines(printed);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string w; fields >> w;) f.push_back(w);
        if (f.size() < 4) continue;
        if (start < 0) start = std::stoi(f[0]);
        next[std::stoi(f[0])] = {std::stoi(f[1]), std::stoi(f[3])};
    }
    std::string out;
    for (int s = start; next.contains(s); s = next[s].first) {
        if (next[s].second != 0) out.push_back(static_cast<char>(next[s].second));
        if (out.size() > 10000) break;
    }
    return out;
}

TEST(GrammarEngine, AgreesWithOpenFstToolsOnOneBestPath) {
    std::vector<Rewrite> rules{{"twenty", "20", 0.3f}, {"one", "1", 0.1f},         {"dollars", "$", 0.2f}, {" ", " "},
                               {"and", "&", 0.4f},     {"caf\u00E9", "cafe", 0.1f}};
    const std::string grammars[] = {
        vd::test::loopGrammar(rules, 1.0f),
        vd::test::rewriteGrammar({{"23", "twenty three"}, {"23", "twenty-three", 0.5f}, {"7", "seven"}}),
        vd::test::grammarFromArcs(4, 0, {{3, 0.0f}},
                                  {{0, 1, 'a', 0, 0.0f},
                                   {1, 2, 0, 'x', 0.5f},
                                   {1, 2, 0, 'y', 0.25f},
                                   {2, 3, 'b', 'B', 0.0f},
                                   {0, 3, 'a', 'Q', 9.0f}}),
    };
    const std::string texts[] = {"twenty one dollars and one caf\u00E9", "23", "ab", "", "nothing"};
    int compared = 0;
    for (const auto& bytes : grammars) {
        const auto grammar = loaded(bytes);
        ASSERT_TRUE(grammar);
        const auto file = tempFile("peer.fst", bytes);
        for (const auto& text : texts) {
            EXPECT_EQ(engine::apply(*grammar, text).value_or(""), peerOutput(file.string(), text)) << text;
            ++compared;
        }
    }
    EXPECT_EQ(compared, 15);
}

TEST(GrammarEngine, OneGrammarFromEightThreads) {
    const auto g = loaded(vd::test::loopGrammar({{"one", "1"}, {"two", "2"}, {" ", ""}}, 2.0f));
    ASSERT_TRUE(g);
    std::vector<std::thread> threads;
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                if (engine::apply(*g, "one two x one") != "12x1") ++wrong[t];
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[t], 0);
}

}  // namespace
