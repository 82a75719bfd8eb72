// What speaking text costs the Kokoro engine around its models, each figure
// beside its target: building each language's front end from files already
// on disk (lexicons of 100,000+ entries, a 400,000-phrase pinyin table, the
// real ipadic dictionary of mecab-ipadic-utf8); every front-end download
// over a complete cache (which must ask the hub for nothing); English,
// Spanish and French text to phonemes beside espeak-ng reading the same
// text; and per language the front end's and the chain's time for one
// sentence (tiny stage models, so the chain figure is our own work around
// them). Medians of a few runs; run on one core (taskset -c 0).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "speech/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"
#include "speech/TTS/KokoroAne/Engine/KokoroAneManager.hpp"
#include "speech/TTS/KokoroAne/Engine/KokoroAneModelStore.hpp"
#include "speech/TTS/KokoroAne/G2P/Japanese/JapaneseG2P.hpp"
#include "tests/speech/TTS/KokoroAne/Engine/KokoroTextHub.hpp"
#include "tests/support/BenchSignals.hpp"
#include "tests/speech/TTS/KokoroAne/G2P/bench/MadeUpText.hpp"
#include "tests/support/ChildProcess.hpp"

namespace {

namespace fs = std::filesystem;
using vd::test::espeakRate;
using vd::test::madeUpWords;
using vd::test::sentenceText;
using namespace vd::speech;
namespace downloader = vd::speech::KokoroAneResourceDownloader;

// Cuts each word into three phoneme pieces: its first two bytes, a primary stress mark and the
// rest, so "badoge" becomes "ba", "ˈ", "doge". The cut is by bytes, which suits the ASCII letters
// main asks for. A word needs at least two bytes, since substr(2) throws on a shorter one. A
// repeated word just overwrites its own entry with the same value.
std::map<std::string, std::vector<std::string>> lexiconOf(const std::vector<std::string>& words) {
    std::map<std::string, std::vector<std::string>> lower;
    for (const auto& word : words) lower[word] = {word.substr(0, 2), "\u02C8", word.substr(2)};
    return lower;
}

// A time equal to the target counts as met. A miss is only printed: main still returns 0, so the
// result has to be read from the output and not from the exit code.
void printTime(const std::string& what, double ms, double target, const std::string& note = {}) {
    std::printf("%-52s %9.2f ms   target <= %6.0f ms  %s%s\n", what.c_str(), ms, target,
                ms <= target ? "met" : "MISSED", note.c_str());
}

// A peer of zero or less means there is no figure to compare with; main passes -1 when espeak-ng
// is not installed. The ratio is then left out, which also avoids a division by zero.
void printRate(const std::string& what, double ours, double peer) {
    std::printf("%-52s %9.0f words/s   espeak-ng %9.0f words/s", what.c_str(), ours, peer);
    if (peer > 0) std::printf("   (%.1fx espeak-ng)", ours / peer);
    std::printf("\n");
}

// Gives a new store on each call, so a front end held by one timed store is not found ready by the
// next run.
std::shared_ptr<KokoroAneModelStore> storeOf(const fs::path& root, KokoroAneVariant variant) {
    return std::make_shared<KokoroAneModelStore>(root, KokoroAneComputeUnits::defaultUnits(), variant,
                                                 KokoroAneVersion::legacy);
}

}  // namespace

// The order of the sections matters: the files are served first, then downloaded once by the
// managers, and only then measured. The later sections reuse those managers and the folders they
// filled.
int main() {
    vd::speech::test::KokoroTextHub fixture;
    const fs::path root = fixture.root();
    const fs::path work = fixture.env.home() / "work";
    fs::create_directories(work);
    // Warnings are expected here, such as the one for the polyphone model that does not load.
    // Raising the level keeps them out of the printed figures.
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    const bool haveEspeak = !vd::test::findProgram("espeak-ng").empty();

    // The published files, of realistic sizes where size matters.
    std::printf("Serving the front ends' files...\n");
    // The three word lists are kept, not just served: the throughput and sentence sections draw
    // their text from the same lists, so text and lexicon match.
    const auto englishWords = madeUpWords(130000, "bdfghklmnprstvwz", "aeiou", 1);
    const auto spanishWords = madeUpWords(100000, "bcdfglmnprstvz", "aeiou", 3);
    const auto frenchWords = madeUpWords(100000, "bdfklmnprstv", "aeiou", 5);
    fixture.serveModelSet("ANE", {"af_heart.bin", "ef_dora.bin", "ff_siwis.bin"});
    vd::speech::test::serveEnglishG2P(fixture.hub, {{"zed", {"z", "\u025B", "d"}}});
    vd::speech::test::serveMultilingualG2P(fixture.hub, {{"<fra>: zed", "z\u025Bd"}});
    fixture.serveLexicon("us_lexicon_cache.json", lexiconOf(englishWords), {{"NATO", {"n", "A", "T", "O"}}});
    fixture.serveLexicon("es_lexicon_cache.json", lexiconOf(spanishWords));
    fixture.serveLexicon("fr_lexicon_cache.json", lexiconOf(frenchWords));

    MandarinPinyinDict::Singles singles;
    const std::vector<std::string> syllables = {"nǐ", "hǎo", "shì", "jiè", "zhōng", "guó", "rén", "xíng"};
    // The range is inclusive and holds 0x9FA5 - 0x4E00 + 1 = 20,902 characters. The reading is
    // picked by code point modulo 8, so 0x4E00 gets "nǐ" and 0x4E01 gets "hǎo". The readings are
    // not the real ones; the table only has to be of realistic size.
    for (char32_t c = 0x4E00; c <= 0x9FA5; ++c) singles[c] = {syllables[c % syllables.size()]};
    MandarinPinyinDict::Phrases phrases;
    // A fixed seed makes the phrase table the same on each run, so figures from different runs can
    // be compared.
    std::mt19937 random(7);
    // Counts the map's entries and not the loop's turns, because a phrase drawn twice overwrites
    // its key and adds nothing. The loop ends with exactly 400,000 distinct phrases of two to four
    // characters.
    while (phrases.size() < 400000) {
        std::string phrase;
        std::vector<std::string> readings;
        for (int i = 0, n = 2 + static_cast<int>(random() % 3); i < n; ++i) {
            // The largest draw, 20,901, gives 0x9FA5, so every character of a phrase also has an
            // entry in the singles table, with the same reading by the same modulo.
            const char32_t c = 0x4E00 + static_cast<char32_t>(random() % 20902);
            phrase += vd::text::encodeUtf8(c);
            readings.push_back(syllables[c % syllables.size()]);
        }
        phrases[phrase] = readings;
    }
    fixture.serveMandarin(singles, phrases);
    // The polyphone files beside a bundle that does not load: fetched once,
    // then the model is left out with a warning.
    fixture.hub.put(vd::speech::test::kKokoroRepo, "ANE-zh/g2pw/vocab.txt", "[PAD]\n[UNK]\n[CLS]\n[SEP]\n");
    fixture.hub.put(vd::speech::test::kKokoroRepo, "ANE-zh/g2pw/POLYPHONIC_CHARS.txt", "");
    MandarinJiebaHmmTables::Emissions emit;
    // Every character gets the same four scores, so the tagging of a run of characters does not
    // depend on which characters they are.
    for (char32_t c = 0x4E00; c <= 0x9FA5; ++c) emit[c] = {-8, -9, -8.5, -7};
    // The scores are added along a path, and -3.14e100 is so far below the others that a path
    // through such an entry loses to any path without one.
    fixture.serveJiebaTables(MandarinJiebaHmmTables({-0.26, -3.14e100, -3.14e100, -1.46},
                                                    {{{-3.14e100, -0.9, -0.5, -3.14e100},
                                                      {-3.14e100, -1.2, -0.3, -3.14e100},
                                                      {-0.6, -3.14e100, -3.14e100, -0.8},
                                                      {-0.7, -3.14e100, -3.14e100, -0.7}}},
                                                    emit));

    fixture.serveModelSet("ANE-ja", {"voices/jf_alpha.bin"});
    // Gates every Japanese step below: serving the dictionary, the first download, the cache check
    // and the build. Without the tools the japanese pointer also stays null, which skips the last
    // sentence.
    const bool haveIpadic = vd::test::haveMecabTools();
    if (haveIpadic) {
        for (const char* name : {"sys.dic", "unk.dic", "char.bin", "matrix.bin"}) {
            fixture.hub.put(vd::speech::test::kKokoroRepo, std::string("ANE-ja/assets/") + name,
                            vd::test::readFile(vd::test::ipadicFolder() / name));
        }
        fixture.hub.put(vd::speech::test::kKokoroRepo, "ANE-ja/assets/ja_words.txt", "日本語\n東京\n");
    }

    // Everything onto disk once, through the real entries.
    KokoroAneManager english(KokoroAneVariant::english, std::nullopt, root);
    english.initialize();
    KokoroAneManager spanish(KokoroAneVariant::spanish, std::nullopt, root);
    spanish.initialize();
    KokoroAneManager french(KokoroAneVariant::french, std::nullopt, root);
    french.initialize();
    KokoroAneManager mandarin(KokoroAneVariant::mandarin, std::nullopt, root);
    // The phonemes are thrown away; the call is made for the front-end files it brings onto disk.
    // The cache checks and the direct read of the pinyin tables below need them there.
    mandarin.phonemes("你好世界");
    std::unique_ptr<KokoroAneManager> japanese;
    if (haveIpadic) {
        japanese = std::make_unique<KokoroAneManager>(KokoroAneVariant::japanese, std::nullopt, root);
        japanese->phonemes("ねこといぬ");
    }
    // The Mandarin and Japanese downloaders take the variant's own folder, while the others take
    // the cache root.
    const fs::path zh = root / "kokoro-82m-coreml" / "ANE-zh";
    const fs::path ja = root / "kokoro-82m-coreml" / "ANE-ja";

    std::printf("\nEvery download over a complete cache (no request allowed)\n");
    // The request count is taken just before and after the timed runs, so the earlier downloads
    // are not included. It covers all the runs together: if each of the five asked once, the note
    // would read "(5 REQUESTS)".
    const auto ensure = [&](const std::string& what, double target, const auto& call) {
        const auto before = fixture.hub.requestCount();
        const double ms = vd::test::medianMilliseconds(5, call);
        const auto asked = fixture.hub.requestCount() - before;
        printTime(what, ms, target, asked == 0 ? "" : "  (" + std::to_string(asked) + " REQUESTS)");
    };
    ensure("ensureG2PAssets", 20, [&] { downloader::ensureG2PAssets(root); });
    ensure("ensureMultilingualG2PAssets", 20, [&] { downloader::ensureMultilingualG2PAssets(root); });
    ensure("ensureLexiconCache (French)", 20, [&] { downloader::ensureLexiconCache("fr_lexicon_cache.json", root); });
    ensure("ensureEnglishLexicon", 20, [&] { downloader::ensureEnglishLexicon(root, false); });
    ensure("ensureMandarinG2P", 20, [&] { downloader::ensureMandarinG2P(zh); });
    ensure("ensureMandarinJiebaHmm", 20, [&] { downloader::ensureMandarinJiebaHmm(zh); });
    ensure("ensureMandarinG2pw", 20, [&] { downloader::ensureMandarinG2pw(zh); });
    if (haveIpadic) ensure("ensureJapaneseG2P (validates ipadic)", 100, [&] { downloader::ensureJapaneseG2P(ja); });

    std::printf("\nEach front end built from files on disk\n");
    {
        // A fresh manager over the loaded store: its first phonemes read the
        // 130,000-entry lexicon and build the phonemiser.
        const double ms = vd::test::medianMilliseconds(3, [&] {
            KokoroAneManager fresh(KokoroAneVariant::english, std::nullopt, root, {}, english.store());
            fresh.phonemes("zed");
        });
        printTime("English (130,000-entry lexicon, G2P model)", ms, 300);
    }
    // Times by hand instead of through medianMilliseconds because each run needs set-up that must
    // not be counted: a new store is made before the clock starts, and only the call itself lies
    // between the two clock readings.
    const auto timeBuild = [&](const std::string& what, KokoroAneVariant variant, const auto& call) {
        std::vector<double> times;
        for (int run = 0; run < 3; ++run) {
            const auto store = storeOf(root, variant);
            // Loads the Mandarin store ahead of the clock, so that the figure is for building the
            // text front end and not for loading models.
            if (variant == KokoroAneVariant::mandarin) store->loadIfNeeded();
            const auto start = std::chrono::steady_clock::now();
            call(*store);
            times.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        std::sort(times.begin(), times.end());
        // With three sorted times the middle one is the median: 210, 180 and 250 ms sort to 180,
        // 210 and 250, and 210 is reported.
        printTime(what, times[1], 300);
    };
    timeBuild("Spanish (100,000-entry lexicon)", KokoroAneVariant::spanish,
              [](KokoroAneModelStore& store) { store.spanishLexicon(); });
    timeBuild("French (100,000-entry lexicon)", KokoroAneVariant::french,
              [](KokoroAneModelStore& store) { store.frenchG2PPipeline(); });
    timeBuild("Mandarin (400,000 phrases, 20,902 singles, HMM)", KokoroAneVariant::mandarin,
              [](KokoroAneModelStore& store) { store.mandarinG2PPipeline(); });
    {
        const fs::path tables = zh / "g2p";
        // A separate measurement of the same two files, so it shows roughly what share of the
        // Mandarin figure above goes on reading and parsing. It has no target of its own.
        const double parse = vd::test::medianMilliseconds(
            3, [&] { MandarinPinyinDict::load(tables / "pinyin_single.bin", tables / "pinyin_phrases.bin"); });
        std::printf("%-52s %9.2f ms\n", "  of which the two pinyin tables read and parsed", parse);
    }
    if (haveIpadic) {
        timeBuild("Japanese (ipadic)", KokoroAneVariant::japanese,
                  [](KokoroAneModelStore& store) { store.japaneseG2PPipeline(); });
    }

    std::printf("\nText to phonemes beside espeak-ng on the same text\n");
    constexpr std::size_t kWords = 20000;
    // Both engines read the very same text, so the ratio compares like with like. As the median of
    // three runs is used, one slow first run, such as one that still builds a lexicon, does not
    // set the figure.
    const auto rate = [&](const std::string& what, KokoroAneManager& manager, const std::vector<std::string>& words,
                          const std::string& voice, unsigned seed) {
        const std::string text = sentenceText(words, kWords, seed);
        const double ms = vd::test::medianMilliseconds(3, [&] { manager.phonemes(text); });
        const double peer = haveEspeak ? espeakRate(work, voice, text, kWords) : -1;
        // Milliseconds become seconds before dividing: 20,000 words in 50 ms are 400,000 words per
        // second.
        printRate(what, kWords / (ms / 1000), peer);
    };
    rate("English (normaliser, lexicon)", english, englishWords, "en-us", 2);
    rate("Spanish (normaliser, rules, lexicon)", spanish, spanishWords, "es", 4);
    rate("French (normaliser, lexicon)", french, frenchWords, "fr", 6);

    std::printf("\nOne sentence: front end and chain (tiny stage models)\n");
    // The front end's runs leave their result in phonemes, which the chain then takes as input.
    // The front end must therefore run first, and its time is not counted again in the chain's.
    const auto sentence = [&](const std::string& what, KokoroAneManager& manager, const std::string& text) {
        std::string phonemes;
        const double front = vd::test::medianMilliseconds(5, [&] { phonemes = manager.phonemes(text); });
        const double chain = vd::test::medianMilliseconds(5, [&] { manager.synthesizeFromPhonemesDetailed(phonemes); });
        std::printf("%-52s front end %7.2f ms   chain %7.2f ms\n", what.c_str(), front, chain);
    };
    sentence("English", english, sentenceText(englishWords, 20, 8));
    sentence("Spanish", spanish, sentenceText(spanishWords, 20, 9));
    sentence("French", french, sentenceText(frenchWords, 20, 10));
    sentence("Mandarin", mandarin, "你好世界，中国人行走在世界之中。");
    if (japanese)
        sentence("Japanese (ipadic, kana text)", *japanese, "きょうはとうきょうでにほんごをべんきょうしました。");
    return 0;
}
