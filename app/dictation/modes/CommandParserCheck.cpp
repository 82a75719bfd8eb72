/*
 * Feeds fixed sentences to a parser and compares the kind, project and title it returns with the
 * expected ones. The parser is passed in as a function, so the same table can check a substitute.
 * A mismatch is printed with both readings and counted, and the loop goes on, so one run shows
 * each sentence that differs; the count then decides the exit status.
 */
#include "app/dictation/modes/CommandParserCheck.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>

namespace vd::app {
namespace {

// One row of the table. An empty project means the sentence names none, which differs from a
// project with an empty name.
struct Sample {
    const char* sentence;
    ParsedCommand::Kind kind;
    std::optional<std::string> project;
    const char* title;
};

// Keeps a missing project apart from an empty one in the failure output: nil against Optional("").
std::string describeProject(const std::optional<std::string>& project) {
    return project ? "Optional(\"" + *project + "\")" : "nil";
}

}  // namespace

int SelfTest::run(std::ostream& out, const Parser& parse) {
    using K = ParsedCommand::Kind;
    const Sample samples[] = {
        {"create a task in KIV to fix the login bug", K::task, "KIV", "fix the login bug"},
        {"make a task in the marketing project to draft the newsletter", K::task, "marketing", "draft the newsletter"},
        {"add a task in KIV: review the pull request", K::task, "KIV", "review the pull request"},
        {"create a ticket in SUP called login is broken", K::ticket, "SUP", "login is broken"},
        {"add a task fix the flaky test in KIV", K::task, "KIV", "fix the flaky test"},
        {"create a task buy more coffee", K::task, std::nullopt, "buy more coffee"},
        {"New task in KIV to Ship the release.", K::task, "KIV", "Ship the release"},
    };

    int failures = 0;
    out << "CommandParser self-test:\n";
    for (const auto& s : samples) {
        const ParsedCommand got = parse(s.sentence);
        // The match is exact, including letter case and punctuation: "New task in KIV to Ship the
        // release." must give the title "Ship the release", with its capital kept and the full
        // stop gone.
        if (got.kind == s.kind && got.project == s.project && got.title == s.title) {
            out << "  \u2713 " << s.sentence << "\n";
            continue;
        }
        ++failures;
        out << "  \u2717 " << s.sentence << "\n";
        out << "      expected: kind=" << kindName(s.kind) << " project=" << describeProject(s.project) << " title=\""
            << s.title << "\"\n";
        out << "      got:      kind=" << kindName(got.kind) << " project=" << describeProject(got.project)
            << " title=\"" << got.title << "\"\n";
    }
    if (failures == 0) {
        out << "\nAll passed.\n";
    } else {
        out << "\n" << failures << " failure(s).\n";
    }
    out.flush();
    return failures == 0 ? 0 : 1;
}

void SelfTest::runAndExit() {
    const int status = run(std::cout);
    // Both the C++ stream and C's stdout are flushed before the process ends with the status from
    // run().
    std::cout.flush();
    std::fflush(stdout);
    std::exit(status);
}

}  // namespace vd::app
