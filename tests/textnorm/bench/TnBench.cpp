// Speed of the written-to-spoken side: tokens per second of
// nemo_tn_normalize_sentence over a 10,000-token written text on one
// thread and on eight at once, and number_to_words calls per second beside
// python3-num2words converting the same 100,000 integers in the same run.
// Run by hand.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.hpp"
#include "tests/textnorm/bench/Throughput.hpp"
#include "textnorm/textnorm.h"
#include "textnorm/tn/en/taggers.hpp"

namespace {

const char* const kPlain[] = {"the", "invoice", "was", "sent", "to",     "our",  "office", "and",  "paid",
                              "by",  "client",  "on",  "time", "please", "call", "visit",  "with", "about"};
// An entry counts as one token even when it contains spaces: "Jan. 5th, 2024" adds one to the
// count, not three.
const char* const kWritten[] = {"$1.50",
                                "$5M",
                                "25/12/2024",
                                "Jan. 5th, 2024",
                                "3:05 pm EST",
                                "10:15 a.m.",
                                "5 km",
                                "37.5\u00B0C",
                                "(555) 123-4567",
                                "1-800-WIDGETS",
                                "123 N Main St,",
                                "Rivertown, OR 97000",
                                "example.com",
                                "john@example.com",
                                "https://www.example.com/a.html",
                                "22nd",
                                "3.14",
                                "1,234",
                                "2 1/2",
                                "ABC123",
                                "Dr.",
                                "1990s",
                                "5-10 km"};

// The seed is fixed, so each run measures the same text. The size is checked only between
// sentences, so the last one may carry the total past the request, by at most 18 tokens: 9,999
// plus a sentence of 19 gives 10,018.
std::vector<std::string> writtenText(std::size_t tokens) {
    std::mt19937 random(11);
    std::vector<std::string> sentences;
    std::size_t count = 0;
    while (count < tokens) {
        std::string s;
        const int length = 8 + static_cast<int>(random() % 12);
        for (int i = 0; i < length; ++i) {
            if (!s.empty()) s.push_back(' ');
            // The condition is evaluated before the chosen branch draws again, so the order of the
            // random draws is fixed. About one token in four is a written form.
            s += random() % 4 == 0 ? kWritten[random() % std::size(kWritten)] : kPlain[random() % std::size(kPlain)];
            ++count;
        }
        s.push_back('.');
        sentences.push_back(std::move(s));
    }
    return sentences;
}

// Reads the shared sentences and frees each answer at once, so several threads can run it
// together.
void normalizeAll(const std::vector<std::string>& sentences) {
    for (const auto& s : sentences) nemo_free_string(nemo_tn_normalize_sentence(s.c_str()));
}

}  // namespace

int main() {
    const std::size_t kTokens = 10000;
    const auto text = writtenText(kTokens);
    using vd::textnorm::bench::secondsSince;
    vd::textnorm::bench::printThroughput("nemo_tn_normalize_sentence", "token", kTokens, 3000,
                                         [&] { normalizeAll(text); });

    // The same 100,000 integers for both: written to a file for the peer.
    std::mt19937_64 random(5);
    std::vector<std::int64_t> values(100000);
    // The remainder is below 10^18 and so fits a signed 64-bit integer, whose largest value is
    // about 9.22 * 10^18; the cast can't turn a value negative.
    for (auto& v : values) v = static_cast<std::int64_t>(random() % 1000000000000000000ULL);
    // TMPDIR is tested before use because building a std::string from a null pointer is undefined.
    const std::string list = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/tn_bench_ints.txt";
    {
        // The stream lives in its own block so that it is flushed and closed before Python opens
        // the file.
        std::ofstream out(list);
        for (const auto v : values) out << v << '\n';
    }
    auto start = std::chrono::steady_clock::now();
    // Adding up the lengths uses each result, so the compiler can't drop the calls being timed.
    std::size_t total = 0;
    for (const auto v : values) total += vd::textnorm::tn::en::number_to_words(v).size();
    const double ours = values.size() / secondsSince(start);
    // The script times only its own conversion loop, so starting Python, importing the module and
    // reading the file don't count against it. It prints one number, the calls per second. The
    // script sits in single quotes for the shell, so its own strings use double quotes.
    const std::string peer = vd::test::runCommand(
        "/usr/bin/python3 -c 'import sys, time\n"
        "from num2words import num2words\n"
        "values = [int(l) for l in open(sys.argv[1])]\n"
        "start = time.perf_counter()\n"
        "for v in values: num2words(v)\n"
        "print(len(values) / (time.perf_counter() - start))' '" +
        list + "'");
    // The newline after the number is ignored; output that doesn't begin with a number makes stod
    // throw.
    const double theirs = std::stod(peer);
    std::remove(list.c_str());

    std::printf("number_to_words: %10.0f calls/s; python3-num2words: %10.0f calls/s; ratio %.1fx (target >= 20x)\n",
                ours, theirs, ours / theirs);
    // The exit status is 0 when some words were produced and 1 when every result was empty.
    return total == 0;
}
