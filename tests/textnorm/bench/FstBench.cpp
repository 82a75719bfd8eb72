// Speed of the compiled-grammar path on a generated grammar the size of
// the English classify member (about 150,000 states and 370,000 arcs):
// load time; time and peak memory of nemo_tn_fst on a 100-byte and a
// 2,000-byte text beside OpenFst's own fstcompose | fstshortestpath on the
// same files in the same run; eight threads against one; and a 20-word
// sentence through the speech package's normalizer with masking. Run by
// hand.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "speech/ITN/TextNormalizer.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/FstGrammars.hpp"
#include "tests/textnorm/bench/Throughput.hpp"
#include "textnorm/fst/grammar.hpp"
#include "textnorm/textnorm.h"

namespace {

using vd::test::FstArc;
using vd::textnorm::bench::secondsSince;

long peakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

std::vector<std::string> words(std::size_t count, std::mt19937& random) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) {
        std::string w;
        for (int k = 0; k < 5; ++k) w.push_back(static_cast<char>('a' + random() % 26));
        out.push_back(w);
    }
    return out;
}

// Each word tagged as a token where a word may begin (at the start or
// after a space); any other run of bytes copied at a cost up to the next
// space, as a grammar's fallback for text no class reads. Every output
// step has a dearer second arc, as compiled grammars carry alternatives.
std::string classifyGrammar(const std::vector<std::string>& vocabulary, std::size_t& states, std::size_t& arcs) {
    std::vector<FstArc> list;
    const int other = 1;  // inside a run of other bytes
    int next = 2;
    for (const auto& w : vocabulary) {
        const std::string out = "tokens { name: \"" + w + "\" }   ";
        const std::size_t length = std::max(w.size(), out.size());
        int s = 0;
        for (std::size_t i = 0; i < length; ++i) {
            const int to = i + 1 == length ? 0 : next++;
            const int in = i < w.size() ? static_cast<unsigned char>(w[i]) : 0;
            const int o = i < out.size() ? static_cast<unsigned char>(out[i]) : 0;
            list.push_back({s, to, in, o, 0.0f});
            if (in == 0) list.push_back({s, to, 0, '#', 5.0f});
            s = to;
        }
    }
    for (const int from : {0, other}) {
        list.push_back({from, 0, ' ', 0, 0.0f});
        for (int b = 33; b < 127; ++b) list.push_back({from, other, b, b, 3.0f});
    }
    states = static_cast<std::size_t>(next);
    arcs = list.size();
    return vd::test::grammarFromArcs(next, 0, {{0, 0.0f}, {other, 0.0f}}, list);
}

// Speaks " tokens { name: "<letters>"  } " as the letters.
std::string verbalizeGrammar() {
    const std::string prefix = " tokens { name: \"";
    const std::string suffix = "\"  } ";
    std::vector<FstArc> list;
    int s = 0;
    for (const char c : prefix) {
        list.push_back({s, s + 1, static_cast<unsigned char>(c), 0, 0.0f});
        ++s;
    }
    const int letters = s;
    for (int b = 'a'; b <= 'z'; ++b) list.push_back({letters, letters, b, b, 0.0f});
    for (const char c : suffix) {
        list.push_back({s, s + 1, static_cast<unsigned char>(c), 0, 0.0f});
        ++s;
    }
    return vd::test::grammarFromArcs(s + 1, 0, {{s, 0.0f}}, list);
}

}  // namespace

int main() {
    namespace fs = std::filesystem;
    std::mt19937 random(9);
    const auto vocabulary = words(6000, random);
    std::size_t states = 0;
    std::size_t arcs = 0;
    const std::string classify = classifyGrammar(vocabulary, states, arcs);
    const fs::path folder = fs::temp_directory_path() / "fst-bench";
    fs::create_directories(folder);
    vd::test::writeMember(folder.string(), "en_classify.fst", classify);
    vd::test::writeMember(folder.string(), "en_verbalize.fst", verbalizeGrammar());
    vd::test::writeMember(folder.string(), "en_postprocess.fst", vd::test::grammarFromArcs(1, 0, {}, {}));
    setenv("VD_TEXTNORM_GRAMMARS", folder.c_str(), 1);
    std::printf("generated classify grammar: %zu states, %zu arcs, %.1f MB decompressed\n", states, arcs,
                classify.size() / 1e6);

    // Load time of the one large member.
    const std::string member = vd::test::gzipMember(classify, "en_classify.fst");
    auto start = std::chrono::steady_clock::now();
    const auto loaded =
        vd::textnorm::fst::load_gz(std::span(reinterpret_cast<const std::uint8_t*>(member.data()), member.size()));
    const double load = secondsSince(start);
    if (!std::holds_alternative<std::shared_ptr<const vd::textnorm::fst::Grammar>>(loaded)) {
        std::printf("the generated grammar did not load: %s\n", std::get<std::string>(loaded).c_str());
        return 1;
    }
    std::printf("load:                      %8.3f s    (target <= 0.3 s)\n", load);

    const auto textOf = [&](std::size_t bytes) {
        std::string t;
        while (t.size() + 6 <= bytes) t += (t.empty() ? "" : " ") + vocabulary[random() % vocabulary.size()];
        while (t.size() < bytes) t += "x";
        return t;
    };
    const std::string shortText = textOf(100);
    const std::string longText = textOf(2000);
    nemo_free_string(nemo_tn_fst("warm", "en"));  // loads the three members
    const long base = peakKilobytes();

    const auto timed = [&](const std::string& text, int rounds) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int r = 0; r < rounds; ++r) nemo_free_string(nemo_tn_fst(text.c_str(), "en"));
        return secondsSince(t0) / rounds;
    };
    const double shortSeconds = timed(shortText, 50);
    const long shortPeak = peakKilobytes();
    const double longSeconds = timed(longText, 5);
    const long longPeak = peakKilobytes();

    // OpenFst's tools on the same grammar and texts, in the same run.
    const fs::path grammarFile = folder / "classify.fst";
    {
        std::FILE* f = std::fopen(grammarFile.c_str(), "wb");
        std::fwrite(classify.data(), 1, classify.size(), f);
        std::fclose(f);
    }
    const auto peer = [&](const std::string& text) {
        std::ostringstream acceptor;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const int b = static_cast<unsigned char>(text[i]);
            acceptor << i << ' ' << i + 1 << ' ' << b << ' ' << b << '\n';
        }
        acceptor << text.size() << '\n';
        const fs::path txt = folder / "acceptor.txt";
        std::FILE* f = std::fopen(txt.c_str(), "w");
        std::fputs(acceptor.str().c_str(), f);
        std::fclose(f);
        vd::test::runCommand("fstcompile --arc_type=standard '" + txt.string() + "' '" + (folder / "a.fst").string() +
                             "'");
        const std::string out =
            vd::test::runCommand("/usr/bin/time -f '%e %M' sh -c \"fstcompose '" + (folder / "a.fst").string() + "' '" +
                                 grammarFile.string() + "' | fstshortestpath > /dev/null\" 2>&1 | tail -1");
        double seconds = 0;
        long kilobytes = 0;
        std::sscanf(out.c_str(), "%lf %ld", &seconds, &kilobytes);
        return std::pair{seconds, kilobytes};
    };
    const auto [peerShort, peerShortKb] = peer(shortText);
    const auto [peerLong, peerLongKb] = peer(longText);

    std::printf(
        "nemo_tn_fst, 100 bytes:    %8.2f ms   (target <= 5 ms); fstcompose | fstshortestpath %.2f ms "
        "(ratio %.1fx), peak %ld kB\n",
        shortSeconds * 1e3, peerShort * 1e3, peerShort / shortSeconds, peerShortKb);
    std::printf(
        "nemo_tn_fst, 2,000 bytes:  %8.2f ms; fstcompose | fstshortestpath %.2f ms (ratio %.1fx), peak %ld kB\n",
        longSeconds * 1e3, peerLong * 1e3, peerLong / longSeconds, peerLongKb);
    std::printf(
        "peak memory added: %ld kB after the 100-byte texts, %ld kB after the 2,000-byte ones "
        "(process peak %ld kB with the grammars loaded)\n",
        shortPeak - base, longPeak - base, longPeak);

    vd::textnorm::bench::printThroughput("nemo_tn_fst (100 bytes)", "call", 20, 1, [&] {
        for (int r = 0; r < 20; ++r) nemo_free_string(nemo_tn_fst(shortText.c_str(), "en"));
    });

    const auto& normalizer = vd::speech::TextNormalizer::shared();
    const std::string sentence =
        "the period of time we spent was twenty five minutes and the dash to the station cost five dollars plus tax";
    normalizer.normalizeSentence(sentence);  // WordNet read
    start = std::chrono::steady_clock::now();
    for (int r = 0; r < 200; ++r) normalizer.normalizeSentence(sentence);
    std::printf("normalizeSentence with masking, 20 words: %.3f ms (target <= 1 ms)\n",
                secondsSince(start) / 200 * 1e3);
    fs::remove_all(folder);
    return 0;
}
