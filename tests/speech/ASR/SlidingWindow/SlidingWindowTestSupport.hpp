#pragma once

// Shared by the sliding-window recogniser's tests: a tiny Parakeet v3 set
// (real TorchScript folders that script tokens through the audio) with a
// vocabulary of chosen pieces, stream audio with token markers written to
// WAV files by sox and read back as buffers, a subscriber that applies
// every token revision, and draining of the recogniser's streams.

#include "platform/exec/Channel.hpp"
#include "platform/media/AudioFile.hpp"
#include "platform/media/AudioFormat.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"
#include "tests/speech/ASR/Parakeet/TinyParakeetModels.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/TempHome.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vd::speech::test {

namespace fs = std::filesystem;

inline const std::string kWordMark = "\xE2\x96\x81";

// The tiny set's vocabulary: "▁w<id>" for every id below the blank, with
// the pieces below in place of theirs.
inline const std::map<int, std::string>& scriptedPieces() {
    static const std::map<int, std::string> pieces{{1, kWordMark + "the"},
                                                   {2, kWordMark + "big"},
                                                   {3, kWordMark + "hel"},
                                                   {4, "lo"},
                                                   {5, kWordMark + "hello"},
                                                   {6, kWordMark + "world"},
                                                   {7, ","},
                                                   {8, "ing"},
                                                   {9, kWordMark + "sing"},
                                                   {10, kWordMark + "cat"},
                                                   {11, kWordMark + "dog"},
                                                   {12, kWordMark + "runs"},
                                                   {13, kWordMark + "fast"},
                                                   {14, "<unk>"},
                                                   {15, kWordMark + "kubern"},
                                                   {16, "etes"},
                                                   {20, kWordMark + "we"},
                                                   {21, kWordMark + "deploy"},
                                                   {22, kWordMark + "on"},
                                                   {23, kWordMark + "cub"},
                                                   {24, "er"},
                                                   {25, kWordMark + "net"},
                                                   {26, "es"}};
    return pieces;
}

inline std::string scriptedVocabularyJson() {
    std::string text = "[";
    for (int id = 0; id < 8192; ++id) {
        const auto found = scriptedPieces().find(id);
        std::string piece = found != scriptedPieces().end() ? found->second : kWordMark + "w" + std::to_string(id);
        text += (id ? ",\"" : "\"") + piece + "\"";
    }
    return text + "]";
}

// Audio carries a token as TOKEN / kMarkerScale (WAV files hold samples
// within ±1); the encoder scales it back.
inline constexpr double kMarkerScale = 8192.0;

// The tiny v3 set with the scripted vocabulary and the scaling encoder,
// written to FOLDER.
inline void writeScriptedModelSet(const fs::path& folder) {
    writeTinyModelSet(folder, AsrModelVersion::v3);
    const fs::path encoder = folder / *encoderFileName(AsrModelVersion::v3, ParakeetEncoderPrecision::int8);
    fs::remove_all(encoder);
    writeTinyEncoder(encoder, encoderHiddenSize(AsrModelVersion::v3), -1, kMarkerScale);
    std::ofstream(folder / vocabularyFileName(AsrModelVersion::v3), std::ios::trunc) << scriptedVocabularyJson();
}

inline const fs::path& scriptedModelFolder() {
    static const fs::path folder = [] {
        const fs::path made = vd::test::makeTempFolder("sliding-window-models-");
        writeScriptedModelSet(made);
        return made;
    }();
    return folder;
}

// That set loaded; built once per test program (copies share the models).
inline const AsrModels& tinyModels() {
    static const AsrModels models = AsrModels::loadLocal(scriptedModelFolder(), AsrModelVersion::v3);
    return models;
}

// SECONDS of silence with TOKEN spoken at each (frame, token): the marker
// (TOKEN / kMarkerScale) is
// written at the frame's first sample and half a frame later, so windows
// whose start falls on a frame and those that start half a frame in (every
// other window with the default geometry) both hear it at that frame.
inline std::vector<float> spokenAudio(double seconds, const std::vector<std::pair<int, int>>& frameTokens) {
    std::vector<float> audio(static_cast<std::size_t>(seconds * 16000.0), 0.0f);
    for (auto [frame, token] : frameTokens) {
        for (std::size_t at : {static_cast<std::size_t>(frame) * 1280, static_cast<std::size_t>(frame) * 1280 + 640})
            if (at < audio.size()) audio[at] = static_cast<float>(token / kMarkerScale);
    }
    return audio;
}

// AUDIO (16 kHz mono) as a WAV file made by sox: 32-bit float samples, with
// CHANNELS copies of the one channel.
inline fs::path writeWav(const fs::path& folder, const std::string& name, const std::vector<float>& audio,
                         int channels = 1) {
    const fs::path raw = folder / (name + ".f32");
    const fs::path wav = folder / (name + ".wav");
    {
        std::ofstream out(raw, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(audio.data()), static_cast<std::streamsize>(audio.size() * 4));
    }
    const std::string sox = vd::test::findProgram("sox");
    if (sox.empty()) throw std::runtime_error("sox is not installed");
    vd::test::runCommand(sox + " -t f32 -r 16000 -c 1 '" + raw.string() + "' -e floating-point -b 32 -c " +
                         std::to_string(channels) + " '" + wav.string() + "'");
    fs::remove(raw);
    return wav;
}

// FILE read in buffers of FRAMES frames (its own format).
inline std::vector<vd::media::PcmBuffer> wavBuffers(const fs::path& file, std::uint32_t frames) {
    auto audio = vd::media::AudioFile::openForReading(file);
    std::vector<vd::media::PcmBuffer> buffers;
    while (true) {
        auto buffer = vd::media::PcmBuffer::make(audio.processingFormat(), frames);
        if (!buffer) throw std::runtime_error("no memory for a buffer");
        if (audio.read(*buffer, frames) == 0) break;
        buffers.push_back(std::move(*buffer));
    }
    return buffers;
}

// SAMPLES as one 16 kHz mono float buffer.
inline vd::media::PcmBuffer monoBuffer(const std::vector<float>& samples) {
    auto buffer = vd::media::PcmBuffer::make(*vd::media::AudioFormat::makeFloat(16000, 1),
                                             static_cast<std::uint32_t>(std::max<std::size_t>(samples.size(), 1)));
    buffer->setFrameLength(static_cast<std::uint32_t>(samples.size()));
    std::copy(samples.begin(), samples.end(), buffer->floatChannelData(0));
    return std::move(*buffer);
}

// Everything a stream holds now, and how it ended (null: normally; not
// ended yet: ENDED false).
template <typename T>
struct Drained {
    std::vector<T> values;
    bool ended = false;
    std::exception_ptr error;
};

template <typename T>
Drained<T> drain(typename vd::exec::Channel<T>::Reader& reader) {
    Drained<T> out;
    try {
        while (auto value = reader.tryNext()) out.values.push_back(std::move(*value));
        out.ended = reader.isDone();
    } catch (...) {
        out.ended = true;
        out.error = std::current_exception();
    }
    return out;
}

// The code of a token-stream error, or nothing for any other end.
inline std::optional<SlidingWindowTokenStreamError::Code> tokenErrorCode(const std::exception_ptr& error) {
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const SlidingWindowTokenStreamError& e) {
        return e.code();
    } catch (...) {
        return std::nullopt;
    }
}

inline bool isCancelled(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const vd::exec::CancelledError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// A subscriber that keeps its own token list by applying every revision
// as the token stream's contract says.
struct RevisionApplier {
    std::optional<vd::crypto::Uuid> job;
    std::int64_t lastOrdinal = 0;
    std::vector<TokenTiming> tokens;
    std::int64_t stable = 0;
    bool terminal = false;

    void apply(const SlidingWindowTokenUpdate& update) {
        const auto& revision = update.revision;
        if (!job) job = revision.jobID;
        ASSERT_EQ(revision.jobID, *job);
        ASSERT_EQ(revision.ordinal, lastOrdinal + 1);
        ASSERT_EQ(revision.previousTokenCount, static_cast<std::int64_t>(tokens.size()));
        ASSERT_FALSE(terminal);
        ASSERT_LE(revision.retainedTokenCount, revision.previousTokenCount);
        tokens.resize(static_cast<std::size_t>(revision.retainedTokenCount));
        tokens.insert(tokens.end(), update.tokens.begin(), update.tokens.end());
        ASSERT_GE(revision.stableTokenCount, stable);
        stable = revision.stableTokenCount;
        lastOrdinal = revision.ordinal;
        terminal = revision.isTerminal;
    }

    std::vector<int> ids() const {
        std::vector<int> out;
        for (const auto& t : tokens) out.push_back(t.tokenId);
        return out;
    }
};

}  // namespace vd::speech::test
