// Prints, for a two-hour meeting, how long preparing the upload WAV from
// its M4A mix takes beside ffmpeg on the same file, and how much the
// process's memory grows while the 230 MB result is uploaded to a
// pre-signed address (the body is streamed from disk, never held whole).

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/Meetings/Capture/AudioCompressor.hpp"
#include "app/Meetings/Library/MeetingStore.hpp"
#include "app/Meetings/Service/MeetingsAPI.hpp"
#include "app/core/LegalAcceptance.hpp"
#include "app/core/VellumoxClient.hpp"
#include "platform/media/AudioWriter.hpp"
#include "tests/app/core/CoreTestSupport.hpp"
#include "tests/support/TempHome.hpp"
#include "platform/sys/ProcessInfo.hpp"

using namespace vd::app;
namespace fs = std::filesystem;

namespace {

constexpr double kMeetingSeconds = 2 * 3600;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Speech-like content: a few drifting tones over noise, 48 kHz mono, as
// the mixdown's compressor writes it (AAC, 64 kbit/s).
void writeMix(const fs::path& path) {
    vd::media::AudioWriterSettings settings;
    settings.container = vd::media::AudioWriterSettings::Container::m4a;
    settings.codec = vd::media::AudioWriterSettings::Codec::aac;
    settings.sampleRate = 48000;
    settings.channels = 1;
    settings.bitRate = 64000;
    auto writer = vd::media::AudioWriter::create(path, settings);
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    std::vector<float> block(48000);
    // 7200 s at 48,000 samples per second is 345,600,000 samples, written as 7200 blocks of one
    // second, so the last block ends exactly at the total and no shorter one is needed.
    const auto total = static_cast<std::int64_t>(kMeetingSeconds * 48000);
    for (std::int64_t at = 0; at < total; at += static_cast<std::int64_t>(block.size())) {
        for (std::size_t i = 0; i < block.size(); ++i) {
            const double t = static_cast<double>(at + static_cast<std::int64_t>(i)) / 48000.0;
            const double pitch = 140 + 40 * std::sin(t * 0.7);
            block[i] = static_cast<float>(0.2 * std::sin(2 * M_PI * pitch * t) * (0.5 + 0.5 * std::sin(t * 3.1))) +
                       noise(random);
        }
        writer->write(block.data(), block.size());
    }
    writer->finish();
}

// Sets uploadWav during the first round, before ffmpeg is looked for, so the early returns below
// still leave uploadMemory() its file.
void conversion(const fs::path& folder, fs::path& uploadWav) {
    const fs::path mix = folder / "mix_bench.m4a";
    std::printf("writing a two-hour M4A mix…\n");
    writeMix(mix);

    StoredMeeting meeting;
    meeting.id = "bench";
    meeting.micFile = "mic_bench.wav";
    meeting.mixFile = "mix_bench.m4a";

    // Keeps the faster of two rounds, which tempers a cold cache or a busy moment; the huge start
    // value loses to the first round's time.
    double ours = 1e9;
    for (int round = 0; round < 2; ++round) {
        const auto start = std::chrono::steady_clock::now();
        const auto audio = MeetingStore::uploadReadyAudio(
            folder, meeting,
            [](const fs::path& source, const fs::path& wav) { AudioCompressor::decodeToWAV(source, wav); });
        ours = std::min(ours, secondsSince(start));
        // The first result is moved out before its directory is deleted below. That directory has
        // to be one made for the result alone: the mix in the bench folder is read again in round
        // two and by ffmpeg.
        if (round == 0) {
            uploadWav = folder / "upload_bench.wav";
            fs::rename(audio.url, uploadWav);
        }
        fs::remove_all(audio.url.parent_path());
    }
    std::printf("upload WAV from the 2 h M4A mix (16 kHz mono 16-bit): %.2f s\n", ours);

    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) {
        std::printf("  ffmpeg -i mix.m4a -ar 16000 -ac 1: ffmpeg is not installed\n");
        return;
    }
    double peer = 1e9;
    for (int round = 0; round < 2; ++round) {
        // -y lets the second round overwrite the first one's peer.wav, and -nostdin keeps ffmpeg
        // from reading the terminal. The time includes starting the shell and ffmpeg itself.
        const std::string command = "ffmpeg -nostdin -y -v error -i '" + mix.string() + "' -ar 16000 -ac 1 '" +
                                    (folder / "peer.wav").string() + "'";
        const auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) {
            std::printf("  ffmpeg failed\n");
            return;
        }
        peer = std::min(peer, secondsSince(start));
    }
    std::printf("  ffmpeg -i mix.m4a -ar 16000 -ac 1 on the same file: %.2f s\n", peer);
}

long residentKiB() { return static_cast<long>(vd::sys::residentMemoryBytes().value_or(0) / 1024); }

// A loopback server that takes one PUT, reads its body into a small buffer
// and throws it away.
class Sink {
public:
    Sink() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The port stays 0 from the zeroed address, so the system picks a free one; getsockname()
        // then reads it back for port().
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 1);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Started last, once the members serve() uses are set. A client may connect before
        // accept() runs, because the socket already listens.
        thread_ = std::thread([this] { serve(); });
    }
    ~Sink() {
        // Waits for serve() to end, which takes one client that connects and then finishes or
        // hangs up; the listener is closed only afterwards because accept() uses it.
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }
    long long received() const { return received_; }

private:
    void serve() {
        const int connection = ::accept(listener_, nullptr, nullptr);
        std::vector<char> buffer(64 * 1024);
        std::string head;
        // -1 means the header's blank line hasn't arrived yet; from then on this holds the body
        // length.
        long long expected = -1;
        while (true) {
            const ssize_t n = ::read(connection, buffer.data(), buffer.size());
            if (n <= 0) break;
            if (expected < 0) {
                head.append(buffer.data(), static_cast<std::size_t>(n));
                const auto end = head.find("\r\n\r\n");
                if (end == std::string::npos) continue;
                std::string lower = head.substr(0, end);
                std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
                const auto at = lower.find("content-length:");
                // 15 is the length of "content-length:", and atoll skips the space after it.
                // Without such a header the body counts as empty.
                expected = at == std::string::npos ? 0 : std::atoll(lower.c_str() + at + 15);
                // A client that sent this header may hold its body back until the interim reply
                // arrives.
                if (lower.find("expect: 100-continue") != std::string::npos) {
                    const char cont[] = "HTTP/1.1 100 Continue\r\n\r\n";
                    (void)!::write(connection, cont, sizeof cont - 1);
                }
                // Bytes read past the four-byte separator are already body: 1000 bytes with end at
                // 196 count as 800.
                received_ += static_cast<long long>(head.size() - end - 4);
                head.clear();
            } else {
                received_ += n;
            }
            // Stops by count, since a client waiting for the reply keeps the connection open and
            // another read would block.
            if (received_ >= expected) break;
        }
        const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)!::write(connection, reply, sizeof reply - 1);
        ::close(connection);
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<long long> received_{0};
    std::thread thread_;
};

void uploadMemory(const fs::path& file) {
    vd::test::FakeKeychainFile keychain;
    keychain.update([](Settings& s) {
        s.vellumoxBaseURL = "http://127.0.0.1:9/api/v1";
        s.vellumoxAccessToken = "token";
    });
    meetings::MeetingsAPI::Config config;
    config.refresher = std::make_shared<VellumoxClient>(
        keychain.load(), VellumoxClient::Services{keychain.file, std::make_shared<LegalAcceptance>()});
    meetings::MeetingsAPI api(std::move(config));

    Sink sink;
    // Taken once the client and the sink exist, so their own memory isn't counted as growth.
    const long before = residentKiB();
    std::atomic<bool> done{false};
    std::atomic<long> peak{before};
    std::thread sampler([&] {
        while (!done) {
            // Only this thread writes peak, so the separate load and store can't lose an update.
            // Samples are about 5 ms apart, so a shorter spike can go unseen.
            peak = std::max(peak.load(), residentKiB());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    // Catching here lets the sampler be stopped and joined after a failed upload; destroying a
    // thread that is still joinable would end the process.
    try {
        api.uploadAudio({"http://127.0.0.1:" + std::to_string(sink.port()) + "/put?sig=1", "k", "audio/wav"}, file);
    } catch (const std::exception& error) {
        std::printf("upload failed: %s\n", error.what());
    }
    const double took = secondsSince(start);
    done = true;
    sampler.join();
    // peak is read after the join, so it is final. The file size is in units of 10^6 bytes (7200 s
    // × 16,000 samples × 2 bytes is 230.4 MB), the growth in units of 2^20. The target is only
    // printed, not enforced.
    std::printf(
        "upload of a %.0f MB file: resident memory grew %.1f MB (target at most 32 MB), %.2f s, %lld bytes "
        "received\n",
        static_cast<double>(fs::file_size(file)) / 1e6, static_cast<double>(peak - before) / 1024.0, took,
        sink.received());
}

}  // namespace

int main() {
    vd::test::TempHome home;
    vd::test::TempDir dir;
    fs::path uploadWav;
    // This has to run first, as it fills uploadWav; the file lives in dir, which outlasts both
    // steps.
    conversion(dir.path(), uploadWav);
    uploadMemory(uploadWav);
    return 0;
}
