/*
 * Prepares the configured speech model, then times how long one synthetic clip takes to transcribe
 * under vocabulary prompts of growing length. The clip and the full prompt are built once before
 * the loop, so the lines of figures differ only in the prompt prefix handed to the recogniser.
 * Preparation has to succeed before anything is timed. A failed preparation, or an exception while
 * a case runs, ends the run with status 1.
 */
#include "app/core/SettingsStore.hpp"
#include "app/dictation/modes/Bench.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ostream>

#include "app/dictation/stores/Dictionary.hpp"
#include "app/dictation/spine/DictationControllerImpl.hpp"
#include "platform/text/CFormat.hpp"
#include "platform/exec/Elapsed.hpp"
#include "platform/text/UnicodeText.hpp"
#include "app/core/Settings.hpp"
#include "app/core/VellumoxVocab.hpp"

namespace vd::app {
std::vector<float> Bench::testClip() {
    std::vector<float> clip(128000);
    // The seed is fixed, so each run times the same samples and figures from different runs can be
    // compared.
    std::uint64_t state = 0x12345678u;
    for (std::size_t i = 0; i < clip.size(); ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const float u = static_cast<float>(state >> 33) / 1073741824.0f;
        // A 3 Hz sine shapes the noise. Clamping its negative half to zero below leaves about 1/6
        // s of sound and 1/6 s of silence in each 1/3 s cycle.
        const float s = std::sin(static_cast<float>(i) / 16000.0f * 2.0f * 3.1415926f * 3.0f);
        clip[i] = u * 0.3f * std::max(s, 0.0f);
    }
    return clip;
}

std::vector<std::string> Bench::promptCases(const std::string& prompt) {
    const auto chars = vd::unicode::characters(prompt);
    std::vector<std::string> out;
    // Prefixes are cut by character, not by byte, so a multi-byte character is never split. A
    // prompt shorter than a step is used whole: 150 characters give lengths 0, 100, 150, 150 and
    // 150, so the same case is measured again.
    for (const std::size_t n : {std::size_t{0}, std::size_t{100}, std::size_t{200}, std::size_t{300}, chars.size()}) {
        std::string prefix;
        for (std::size_t i = 0; i < std::min(n, chars.size()); ++i) prefix += chars[i];
        out.push_back(std::move(prefix));
    }
    return out;
}

int Bench::run(std::ostream& out, std::shared_ptr<SpeechRecognizer> recognizer) {
    // A command-line mode reads the settings once, at its start.
    const SettingsStore settings;
    const std::string model = settings.current().model;
    out << "bench: preparing model " << model << "\u2026" << std::endl;
    if (!recognizer) recognizer = makeTranscriberRecognizer();
    const auto prepared = recognizer->prepare(model, [](double) {});
    if (prepared.kind == Transcriber::PrepareResult::Kind::failed) {
        out << "bench: model failed to prepare: failed(\"" << prepared.message << "\")" << std::endl;
        return 1;
    }
    const auto clip = testClip();
    const std::string prompt = nameBoostedPrompt(DictionaryStore::load(), VellumoxVocab::load());
    out << "bench: vocab prompt = " << vd::unicode::characterCount(prompt) << " chars" << std::endl;
    // A failing model is said once, not timed as if it had heard the clip.
    try {
        for (const auto& casePrompt : promptCases(prompt)) {
            char label[32];
            std::snprintf(label, sizeof label, "%3d chars", static_cast<int>(vd::unicode::characterCount(casePrompt)));
            // The prompt is set before the untimed pass, so first-use costs of a new prompt fall
            // on the warm-up and not on the three timed runs.
            recognizer->setVocabulary(casePrompt);
            recognizer->transcribe(clip);  // warm-up, not timed
            std::string line = std::string("bench: ") + label;
            for (int run = 0; run < 3; ++run) {
                const auto t0 = std::chrono::steady_clock::now();
                recognizer->transcribe(clip);
                const double seconds = vd::exec::secondsSince(t0);
                line += "  " + vd::text::formatC("%.2fs", seconds);
            }
            out << line << std::endl;
        }
    } catch (const std::exception& e) {
        out << "bench: transcription failed: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}

}  // namespace vd::app
