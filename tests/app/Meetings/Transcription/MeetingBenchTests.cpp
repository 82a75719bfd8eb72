// The meeting benchmark over a folder of recorded pairs, with a loopback
// reference service.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/Meetings/Transcription/MeetingBenchCommand.hpp"
#include "platform/media/WavFile.hpp"
#include "tests/app/Meetings/Transcription/TranscriptionSupport.hpp"
#include "tests/speech/Diarizer/Offline/TinyDiarizerModels.hpp"
#include "tests/support/HttpTestServer.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::app {
namespace {

namespace fs = std::filesystem;

// Splits on newlines; the newline that ends the last line adds no empty entry, so the expected
// lists below stop at the last printed line.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Runs the benchmark in process over a temporary folder: a test writes tracks with track(),
// scripts the reference service, then compares the printed lines that run() returns with the exit
// status.
class BenchTest : public ::testing::Test {
protected:
    BenchTest() {}

    // PARTS are (seconds, level) in order, written as one 48 kHz channel, so the sample count is
    // also the frame count.
    void track(const std::string& name, const std::vector<std::pair<double, float>>& parts) {
        const auto samples = speech::test::speakerAudio(parts, 48000);
        media::writeWavFile(dir / name, samples.data(), samples.size(), 1, 48000, media::WavEncoding::pcm16);
    }

    std::pair<int, std::vector<std::string>> run(const std::string& directory) {
        std::ostringstream out;
        const int status = BenchMeetings::run(directory, test::kScriptedModel, out, config);
        return {status, lines(out.str())};
    }

    test::DiarizerHub hub{/*online=*/false, /*offline=*/true};
    // The keys are levels in hundredths: speech at 0.3 is heard as "Far end words", speech at 0.5
    // as "Mé at the mic".
    test::ScriptedRecogniser recogniser{test::wordsByLevel({{30, "Far end words"}, {50, "Mé at the mic"}})};
    test::ScopedEnv noSweep{"BENCH_SWEEP", nullptr};
    test::ScopedEnv noDump{"BENCH_DUMP", nullptr};
    test::TempDir dir;
    test::HttpTestServer reference;
    // Must stay below the reference server, whose address it takes: members are built in the order
    // they are declared. The 5 is how many times progress is asked for before giving up.
    BenchMeetings::Config config{reference.baseUrl(), std::chrono::milliseconds(1), 5};
};

TEST_F(BenchTest, UnreadableOrEmptyFolders) {
    EXPECT_EQ(run("/no/such"), (std::pair<int, std::vector<std::string>>{1, {"bench-meetings: can't read /no/such"}}));
    // Pairs are looked for from the microphone's side, so a system track alone counts as none.
    std::ofstream(dir / "system_a.wav") << "x";
    const std::string folder = dir.path().string();
    const std::vector<std::string> none{"bench-meetings: no mic_*.wav pairs in " + folder};
    EXPECT_EQ(run(folder), (std::pair<int, std::vector<std::string>>{1, none}));
    test::ScopedEnv sweep("BENCH_SWEEP", "0.6");
    EXPECT_EQ(run(folder), (std::pair<int, std::vector<std::string>>{1, none}));
    // Both modes stop at the missing pairs before the service is asked even for its status.
    EXPECT_EQ(reference.requestCount(), 0u);
}

TEST_F(BenchTest, ComparesEachPairWithTheReference) {
    // The far end speaks for the first 4 s, the microphone for the 8 s after. The name holds
    // "mic_" twice, and each one has to become "system_" to find the partner, as each becomes
    // "mix_" in the mix's name.
    track("mic_a_mic_b.wav", {{4.0, 0.0f}, {8.0, 0.5f}});
    track("system_a_system_b.wav", {{4.0, 0.3f}, {8.0, 0.0f}});
    std::ofstream(dir / "mic_lonely.txt") << "no partner";  // counted, then skipped
    std::ofstream(dir / "mic_zz.wav") << "not audio";
    std::ofstream(dir / "system_zz.wav") << "not audio";

    reference.on("GET", "/status", test::ScriptedResponse::text(200, "{}"));
    // The space and the slash in this id must be escaped in the later paths, or the slash would
    // split the id into two path segments.
    reference.on("POST", "/live/start", test::ScriptedResponse::text(200, R"({"session_id":"s 1/2"})"));
    reference.on("POST", "/live/s%201%2F2/stop", test::ScriptedResponse::text(200, "{}"));
    reference.on("POST", "/live/s%201%2F2/finalize", test::ScriptedResponse::text(200, "{}"));
    std::atomic<int> polls{0};
    reference.on("GET", "/live/s%201%2F2/finalize/progress", [&](const test::RecordedRequest&) {
        // Two answers say running with a null result, which must be read as not ready yet; the
        // third completes, within the five polls allowed.
        if (++polls < 3) return test::ScriptedResponse::text(200, R"({"status":"running","result":null})");
        return test::ScriptedResponse::text(
            200, R"({"status":"complete","result":{"segments":[{"text":"héllo","speaker_key":"A"},
                     {"text":"yes","speaker_key":"B"},{"text":"ok","speaker_key":"A","extra":1}]}})");
    });
    test::ScopedEnv dump("BENCH_DUMP", "");

    const auto [status, out] = run(dir.path().string());
    // A pair skipped or failed is reported in its row and does not change the exit status.
    EXPECT_EQ(status, 0);
    // The chars columns count characters, not bytes: "héllo", "yes" and "ok" make 5 + 3 + 2 = 10,
    // where UTF-8 bytes would make 11. The two native texts have 13 each, hence 26.
    EXPECT_EQ(out,
              (std::vector<std::string>{
                  "bench-meetings: 3 pair(s); pyannote reference: UP",
                  "pair | native spk | native segs | native chars | ref spk | ref segs | ref chars",
                  "mic_a_mic_b.wav | 2 | 2 | 26 | 2 | 3 | 10",
                  "      0.0 final_S1  Far end words",  // two spaces, then the start in 7
                  "      4.0 mic       Mé at the mic",
                  "mic_lonely.txt | SKIP — no system pair",
                  "mic_zz.wav | native FAILED: " + out[6].substr(std::string("mic_zz.wav | native FAILED: ").size()),
                  "bench-meetings: done. Judge speaker splits by ear on disagreements —",
                  "the table flags candidates; parity is a human call on real meetings.",
              }));
    // The wording of the reason is left open: the list above copies it from the output, so just
    // the start of the row is fixed.
    EXPECT_TRUE(out[6].starts_with("mic_zz.wav | native FAILED: ")) << out[6];
    // The start request names both tracks by absolute path.
    const auto requests = reference.requests();
    // Requests are kept in order of arrival: the status check comes first, the start second.
    ASSERT_GE(requests.size(), 2u);
    const auto body = nlohmann::json::parse(requests[1].body);
    EXPECT_EQ(body.at("mic_audio_path"), (dir / "mic_a_mic_b.wav").string());
    EXPECT_EQ(body.at("system_audio_path"), (dir / "system_a_system_b.wav").string());
    EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
    // The final pass left its mix beside the microphone track.
    EXPECT_TRUE(fs::exists(dir / "mix_a_mix_b.wav"));
}

TEST_F(BenchTest, ReferenceFailuresShowInTheRow) {
    track("mic_a.wav", {{6.0, 0.5f}});
    track("system_a.wav", {{6.0, 0.0f}});
    const std::string folder = dir.path().string();

    // Down: no reference part at all.
    reference.on("GET", "/status", test::ScriptedResponse::text(503, "busy"));
    auto [status, out] = run(folder);
    EXPECT_EQ(out[0], "bench-meetings: 1 pair(s); pyannote reference: down — native-only stats");
    // Dashes mean the reference was not asked; ERR, below, means it was asked and gave no result.
    EXPECT_EQ(out[2], "mic_a.wav | 1 | 1 | 13 | — | — | —");
    EXPECT_EQ(reference.requestCount(), 1u);

    // Up, but the start is refused, or the result never comes.
    reference.on("GET", "/status", test::ScriptedResponse::text(200, "{}"));
    // The body carries a usable id on purpose: the 500 alone must count as a refusal.
    reference.on("POST", "/live/start", test::ScriptedResponse::text(500, R"({"session_id":"x"})"));
    std::tie(status, out) = run(folder);
    EXPECT_EQ(out[2], "mic_a.wav | 1 | 1 | 13 | ERR | ERR | ERR");

    reference.on("POST", "/live/start", test::ScriptedResponse::text(200, R"({"session_id":"x"})"));
    reference.on("POST", "/live/x/stop", test::ScriptedResponse::text(200, "{}"));
    reference.on("POST", "/live/x/finalize", test::ScriptedResponse::text(200, "{}"));
    std::atomic<int> polls{0};
    reference.on("GET", "/live/x/finalize/progress", [&](const test::RecordedRequest&) {
        ++polls;
        return test::ScriptedResponse::text(200, R"({"status":"running"})");
    });
    std::tie(status, out) = run(folder);
    EXPECT_EQ(out[2], "mic_a.wav | 1 | 1 | 13 | ERR | ERR | ERR");
    // The job never completes, so the poll limit is what ends the wait.
    EXPECT_EQ(polls.load(), 5);
    EXPECT_EQ(status, 0);
}

TEST_F(BenchTest, SweepsThresholdsOverEveryLoudTrack) {
    track("mic_a.wav", {{12.0, 0.1f}, {14.0, 0.3f}});
    track("system_a.wav", {{10.0, 0.0f}});               // quiet: skipped
    std::ofstream(dir / "system_b.wav") << "not audio";  // unreadable: skipped
    track("other.wav", {{5.0, 0.5f}});                   // not a track name
    const std::string folder = dir.path().string();
    {
        // Just 0.6 and 3 survive: " 0.7" is dropped for its leading space, "junk" and the empty
        // entry for not being numbers.
        test::ScopedEnv sweep("BENCH_SWEEP", "0.6, 0.7,junk,,3");
        const auto [status, out] = run(folder);
        EXPECT_EQ(status, 0);
        // The digit row follows the voices in time, 1 for S1 and then 2 for S2. A threshold that
        // fails takes up its own line and leaves the other's result standing.
        EXPECT_EQ(out, (std::vector<std::string>{"== mic_a.wav", "  t=0.6 2 voices [S1=12s S2=14s]", "    122",
                                                 "  t=3.0 FAILED"}));
    }
    {
        test::ScopedEnv sweep("BENCH_SWEEP", "");
        EXPECT_EQ(run(folder).second, (std::vector<std::string>{"== mic_a.wav"}));
    }
    EXPECT_EQ(reference.requestCount(), 0u);
}

TEST(BenchFormatTest, ThresholdsReadAndPrintAsNumbers) {
    // An entry must be a number from end to end: a space before it, or after it as in "0.3 "
    // below, drops that entry and keeps the rest in order.
    EXPECT_EQ(BenchMeetings::thresholds("0.6, 0.7"), (std::vector<double>{0.6}));
    EXPECT_EQ(BenchMeetings::thresholds(",0.5,,1,+0.25,x,0.3 "), (std::vector<double>{0.5, 1.0, 0.25}));
    EXPECT_TRUE(BenchMeetings::thresholds("").empty());
    EXPECT_EQ(BenchMeetings::formatThreshold(0.7), "0.7");
    EXPECT_EQ(BenchMeetings::formatThreshold(1.0), "1.0");
    // The sum lies just above 0.3, and the digits printed are those needed to read the same double
    // back; rounding to 0.3 would name another threshold.
    EXPECT_EQ(BenchMeetings::formatThreshold(0.1 + 0.2), "0.30000000000000004");
}

}  // namespace
}  // namespace vd::app
