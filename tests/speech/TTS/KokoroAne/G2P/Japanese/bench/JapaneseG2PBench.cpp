// How fast the Japanese phonemiser works over the ipadic dictionary of
// mecab-ipadic-utf8, each figure beside its target: loading the dictionary,
// tokenizing 1 MB of text beside `mecab -Owakati` on the same file with the
// same dictionary, and the whole front end's throughput. Single-threaded;
// run on one core (taskset -c 0).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "speech/TTS/KokoroAne/G2P/Japanese/JapaneseG2P.hpp"
#include "speech/TTS/KokoroAne/G2P/Japanese/JapaneseMecabDictionary.hpp"
#include "speech/TTS/KokoroAne/G2P/Japanese/JapaneseTokenizer.hpp"
#include "tests/speech/TTS/KokoroAne/G2P/Japanese/MecabTestDictionaries.hpp"
#include "tests/support/TempHome.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vd::speech;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Builds at least 1 MiB of text, counting one byte for each line end.
std::vector<std::string> lines() {
    const std::vector<std::string> sentences = {
        "今日はいい天気ですね。", "吾輩は猫である。名前はまだ無い。", "東京都に住んでいます。",
        "彼女は「ありがとう」と言った。", "二〇二四年の春に京都へ行きました。", "カタカナのテキストを分割します。",
        "明日の会議は午後三時からです。", "この本はとても面白かったので、友達にも勧めました。",
        "駅の近くに新しいパン屋ができたそうです。", "雨が降りそうなので、傘を持って行きましょう。"};
    std::vector<std::string> out;
    std::size_t bytes = 0;
    for (std::size_t i = 0; bytes < (1u << 20); ++i) {
        // Vary the lines a little so they are not one sentence repeated.
        std::string line = sentences[i % sentences.size()] + sentences[(i * 7 + 3) % sentences.size()];
        if (i % 5 == 0) line += std::to_string(i) + "人";
        bytes += line.size() + 1;
        out.push_back(std::move(line));
    }
    return out;
}

}  // namespace

int main() {
    if (!vd::test::haveMecabTools()) {
        std::printf("mecab-ipadic-utf8 is not installed\n");
        return 0;
    }
    const fs::path ipadic = vd::test::ipadicFolder();
    // Keeps the fastest of several runs, the one least disturbed by other work; the starting value
    // is larger than any real time. The other measurements do the same.
    double load = 1e9;
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        const JapaneseMecabDictionary dictionary(ipadic);
        // The time is taken before the dictionary goes out of scope, so releasing it is not
        // counted.
        load = std::min(load, seconds(start));
    }
    std::printf("loading ipadic: %.1f ms (target <= 100 ms)\n", load * 1e3);

    const auto text = lines();
    std::size_t bytes = 0;
    for (const auto& l : text) bytes += l.size() + 1;
    const fs::path dir = vd::test::makeTempFolder("jabench");
    {
        // The inner block closes the file, so all of the text is on disk before mecab reads it.
        std::ofstream out(dir / "text.txt");
        for (const auto& l : text) out << l << "\n";
    }
    // Built outside the timed loop, so loading is not part of our figure. Each mecab run below
    // does include starting the process and loading its dictionary.
    const JapaneseTokenizer tokenizer(std::make_shared<const JapaneseMecabDictionary>(ipadic));
    double ours = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        std::size_t words = 0;
        // Summing the word counts uses each result, and a total of zero shows that the run
        // measured nothing.
        for (const auto& l : text) words += tokenizer.tokenize(l).size();
        ours = std::min(ours, seconds(start));
        if (words == 0) std::printf("no words\n");
    }
    double mecab = 1e9;
    const std::string command = "mecab -Owakati -d '" + ipadic.string() + "' < '" + (dir / "text.txt").string() +
                                "' > /dev/null";
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        if (std::system(command.c_str()) != 0) std::printf("mecab failed\n");
        mecab = std::min(mecab, seconds(start));
    }
    std::printf("tokenizing %.2f MB: %.0f ms; mecab -Owakati %.0f ms (ratio %.2f, target <= 2)\n", bytes / 1048576.0,
                ours * 1e3, mecab * 1e3, ours / mecab);

    // The front end takes the dictionary and ja_words.txt from one folder. Links supply the
    // dictionary without copying it, and the word list is written beside them.
    for (const char* name : {"sys.dic", "unk.dic", "char.bin", "matrix.bin"}) fs::create_symlink(ipadic / name, dir / name);
    std::ofstream(dir / "ja_words.txt") << "今日は\n東京都\n";
    JapaneseG2P g2p(dir);
    double whole = 1e9;
    for (int i = 0; i < 2; ++i) {
        const auto start = Clock::now();
        // Errors are not caught here, so a line that yields no phonemes would end the program.
        for (const auto& l : text) (void)g2p.phonemize(l);
        whole = std::min(whole, seconds(start));
    }
    std::printf("whole front end: %.2f MB/s (target >= 1 MB/s)\n", bytes / 1048576.0 / whole);
    fs::remove_all(dir);
    return 0;
}
