// Linked into every benchmark (tests/CMakeLists.txt): `NAME_bench --help`
// prints what the benchmark times, its arguments and targets (the opening
// comment of its source, where each benchmark says so) and ends the process
// before anything is timed. Benchmarks parse their own arguments in main;
// this runs before main, when the program is started with --help, so none
// of them needs code of its own for it. It runs before the program's own
// static objects (the C++ streams among them) may be made, so it uses the
// C library's streams alone.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace {

// LINE without its end of line.
std::string withoutNewline(const char* line) {
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// The source of the benchmark named NAME, from the table the build writes
// ("name<TAB>source<TAB>program" lines); empty when it is not there.
std::string benchmarkSource(const std::string& name) {
    std::FILE* table = std::fopen(VD_BENCH_SOURCES, "r");
    if (!table) return {};
    std::string source;
    char line[4096];
    while (source.empty() && std::fgets(line, sizeof line, table)) {
        const std::string entry = withoutNewline(line);
        const auto tab = entry.find('\t');
        if (tab == name.size() && entry.compare(0, tab, name) == 0)
            source = entry.substr(tab + 1, entry.find('\t', tab + 1) - tab - 1);
    }
    std::fclose(table);
    return source;
}

// The comment lines a source opens with, without their "//".
std::string openingComment(const std::string& source) {
    std::FILE* in = std::fopen(source.c_str(), "r");
    if (!in) return {};
    std::string text;
    char line[4096];
    while (std::fgets(line, sizeof line, in)) {
        std::string entry = withoutNewline(line);
        if (entry.rfind("//", 0) != 0) break;
        entry.erase(0, entry.size() > 2 && entry[2] == ' ' ? 3 : 2);
        text += entry + "\n";
    }
    std::fclose(in);
    return text;
}

__attribute__((constructor)) void answerBenchmarkHelp(int argc, char** argv, char**) {
    bool asked = false;
    for (int i = 1; i < argc && argv && argv[i]; ++i) asked = asked || std::strcmp(argv[i], "--help") == 0;
    if (!asked) return;
    std::string name = argv[0];
    if (const auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
    const std::string source = benchmarkSource(name);
    const std::string comment = source.empty() ? std::string() : openingComment(source);
    if (comment.empty())
        std::printf("%s: a benchmark; run it to print its figures beside their targets\n", name.c_str());
    else std::printf("%s (%s)\n\n%s", name.c_str(), source.c_str(), comment.c_str());
    std::fflush(stdout);
    // Nothing else of the program has started: end before it does.
    ::_exit(0);
}

}  // namespace
