#pragma once

// The command-line mode "--self-test": runs the spoken-command parser over
// seven fixed sentences, prints a line per sentence and a summary, and ends
// with status 0 when every sentence parsed as expected, else 1. It touches
// no window, settings file or model.

#include <functional>
#include <iosfwd>
#include <string>

#include "app/dictation/text/CommandParser.hpp"

namespace vd::app {

class SelfTest {
public:
    SelfTest() = delete;

    using Parser = std::function<ParsedCommand(const std::string&)>;

    // Runs the checks, printing to OUT; returns the exit status.
    static int run(std::ostream& out, const Parser& parse = &CommandParser::parse);

    // run() on standard output, then ends the process with its status.
    [[noreturn]] static void runAndExit();
};

}  // namespace vd::app
