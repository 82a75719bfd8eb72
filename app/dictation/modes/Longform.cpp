/*
 * Decodes one long recording under several Whisper prompt and chunking settings, then with the
 * recogniser that dictation uses, and prints figures to compare them. The audio, the two prompts
 * and the length in seconds are prepared once and reused for each decode. The segments of a
 * Whisper decode go to the gap report and its text to the marker check, while the final recogniser
 * returns only text and so gets no gap report. Loading problems end the run early, but a decode
 * that throws is printed and the next one still runs.
 */
#include "app/core/SettingsStore.hpp"
#include "app/dictation/modes/Longform.hpp"

#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <set>
#include <stdexcept>

#include "app/dictation/modes/Bench.hpp"
#include "app/dictation/stores/Dictionary.hpp"
#include "app/dictation/spine/DictationControllerImpl.hpp"
#include "platform/text/CFormat.hpp"
#include "app/recognition/ModelCatalog.hpp"
#include "platform/exec/Elapsed.hpp"
#include "platform/media/MediaProbe.hpp"
#include "platform/text/UnicodeText.hpp"
#include "app/core/Settings.hpp"
#include "app/core/VellumoxVocab.hpp"
#include "whisper/Whisper.hpp"

namespace vd::app {
// Default options come back when the prompt is empty, when the pipeline has no tokenizer or when
// no token survives the filter, so such a configuration decodes just like one without a prompt.
whisper::DecodingOptions Longform::options(const std::string& prompt, const whisper::Oremund& pipeline,
                                           std::optional<int> tokenCap) {
    whisper::DecodingOptions options;
    const whisper::WhisperTokenizer* tokenizer = pipeline.tokenizer();
    if (prompt.empty() || !tokenizer) return options;
    const int special = tokenizer->specialTokens().specialTokenBegin;
    std::vector<vd::whisper::Token> tokens;
    // The leading space matters because Whisper's tokenizer encodes a word differently after a
    // space than at the very start of a text. Ids from specialTokenBegin upwards are control
    // tokens, which must not enter the prompt as if they were words.
    for (const int t : tokenizer->encode(" " + prompt)) {
        if (t < special) tokens.push_back(t);
    }
    // The cap keeps the front of the prompt: with a cap of 48, a prompt of 120 tokens loses its
    // last 72, so terms that come late in it have no effect. A shorter prompt is left as it is.
    if (tokenCap && tokens.size() > static_cast<std::size_t>(*tokenCap))
        tokens.resize(static_cast<std::size_t>(*tokenCap));
    if (!tokens.empty()) {
        options.promptTokens = tokens;
        options.usePrefillPrompt = true;
    }
    return options;
}

std::vector<Longform::Configuration> Longform::configurations(const whisper::Oremund& pipeline,
                                                              const std::string& vocab, const std::string& boosted,
                                                              bool quick) {
    // Takes the options by value and returns the changed copy, so a configuration with chunking
    // differs from its partner in the chunking strategy alone.
    auto chunked = [](whisper::DecodingOptions o) {
        o.chunkingStrategy = whisper::ChunkingStrategy::vad;
        return o;
    };
    const std::string vocabLength = std::to_string(vd::unicode::characterCount(vocab));
    const std::string boostedLength = std::to_string(vd::unicode::characterCount(boosted));
    std::vector<Configuration> all{
        {"A. no prompt, no chunking (Oremund defaults)", whisper::DecodingOptions{}},
        {"B. app today \u2014 vocab prompt " + vocabLength + " chars", options(vocab, pipeline, std::nullopt)},
        {"C. nameBoost on \u2014 vocab prompt " + boostedLength + " chars", options(boosted, pipeline, std::nullopt)},
        {"D. no prompt + VAD chunking", chunked(whisper::DecodingOptions{})},
        {"E. vocab prompt + VAD chunking", chunked(options(vocab, pipeline, std::nullopt))},
        {"F. nameBoost prompt + VAD chunking", chunked(options(boosted, pipeline, std::nullopt))},
        {"G. nameBoost prompt capped to 48 tokens", options(boosted, pipeline, 48)},
        {"H. nameBoost prompt capped to 64 tokens", options(boosted, pipeline, 64)},
        {"I. nameBoost prompt capped to 48 tokens + VAD", chunked(options(boosted, pipeline, 48))},
    };
    // Quick mode keeps the last three entries, the capped prompts G, H and I. The choice goes by
    // position, so adding or reordering entries at the end of the list changes what quick mode
    // runs.
    if (quick) all.erase(all.begin(), all.end() - 3);
    return all;
}

// Sweeps the segments in order of start time, with the cursor at the latest end seen so far. For
// segments 0–4, 3–5 and 9–10 in 12 s of audio, it reports a gap of 4 s from 5 to 9 and a trailing
// one of 2 s, in total 6 s or 50%. With no segments, the whole length counts as trailing.
void Longform::report(std::ostream& out, std::vector<vd::whisper::TranscriptSegment> segments, float totalSeconds) {
    // The sweep relies on this order. The vector is the function's own copy, so the caller's
    // segments stay as they were.
    std::stable_sort(segments.begin(), segments.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    float cursor = 0, total = 0;
    for (const auto& s : segments) {
        const float gap = s.start - cursor;
        // Pauses of up to 1.5 s count as normal speech: they are neither printed nor added to the
        // total.
        if (gap > 1.5f) {
            out << vd::text::formatC("  GAP  %6.1f \u2192 %6.1f  (%.1fs of audio produced nothing)",
                                     static_cast<double>(cursor), static_cast<double>(s.start),
                                     static_cast<double>(gap))
                << "\n";
            total += gap;
        }
        // Taking the maximum keeps the cursor from moving back when a segment lies inside an
        // earlier one: after 0–10, a segment 2–3 leaves it at 10, and no false gap opens after 3.
        cursor = std::max(cursor, s.end);
    }
    const float trailing = totalSeconds - cursor;
    if (trailing > 1.5f) {
        out << vd::text::formatC("  GAP  %6.1f \u2192 %6.1f  (%.1fs trailing)", static_cast<double>(cursor),
                                 static_cast<double>(totalSeconds), static_cast<double>(trailing))
            << "\n";
        total += trailing;
    }
    // Audio of zero length would divide by zero, so its share is given as 0.
    const double share = totalSeconds > 0 ? static_cast<double>(total) / totalSeconds * 100 : 0;
    out << vd::text::formatC("  gaps: %.1fs of %.1fs (%.0f%% of the audio produced no text)",
                             static_cast<double>(total), static_cast<double>(totalSeconds), share)
        << "\n";
}

// Looks for numbers written in digits after "marker" or "Marker"; a number the model spells out as
// a word is not recognised. The set counts a repeated marker once.
void Longform::markers(std::ostream& out, const std::string& text) {
    static const QRegularExpression pattern(QStringLiteral("[Mm]arker (\\d+)"));
    std::set<long long> found;
    auto it = pattern.globalMatch(QString::fromStdString(text));
    while (it.hasNext()) {
        bool ok = false;
        // A run of digits too long for a 64-bit integer fails to convert and is ignored.
        const long long n = it.next().captured(1).toLongLong(&ok);
        if (ok) found.insert(n);
    }
    // A recording without spoken markers prints no marker line at all, instead of sixty missing
    // ones.
    if (found.empty()) return;
    std::string missing;
    for (long long n = 1; n <= 60; ++n) {
        if (found.count(n)) continue;
        missing += (missing.empty() ? "" : ", ") + std::to_string(n);
    }
    out << "  markers: " << found.size() << "/60 found"
        << (missing.empty() ? std::string(", none missing") : ", MISSING [" + missing + "]") << "\n";
}

int Longform::run(std::ostream& out, const std::filesystem::path& path, bool quick,
                  std::shared_ptr<SpeechRecognizer> shipped) {
    // A command-line mode reads the settings once, at its start.
    const SettingsStore settings;
    const std::string model = settings.current().model;
    out << "longform: model " << model << std::endl;
    // Checked before the audio is loaded, so a missing model is reported without first decoding a
    // long file.
    if (!ModelCatalog::isDownloaded(model)) {
        out << "longform: model not downloaded \u2014 open the app once first" << std::endl;
        return 1;
    }
    std::vector<float> audio;
    try {
        // The whole file is held as 16 kHz floats (230 MB an hour): a longer
        // one is refused before any of it is read. A file that cannot be
        // probed gets the loader's own error below.
        std::optional<double> declared;
        try {
            declared = vd::media::probeMedia(path).duration;
        } catch (const std::exception&) {
        }
        if (declared && *declared > kMaxAudioSeconds) {
            out << "longform: couldn't load " << path.string() << ": "
                << vd::text::formatC("it lasts %.1f hours; the long-form test reads at most %.0f hours",
                                     *declared / 3600.0, kMaxAudioSeconds / 3600.0)
                << std::endl;
            return 1;
        }
        audio = vd::whisper::loadAudioFile(path);
    } catch (const std::exception& e) {
        out << "longform: couldn't load " << path.string() << ": " << e.what() << std::endl;
        return 1;
    }
    // The length comes from the samples actually loaded, not from the duration the file declares.
    // The gap report and the characters-per-second figures both rest on it.
    const float seconds = static_cast<float>(audio.size()) / 16000.0f;
    out << vd::text::formatC("longform: %.1fs of audio (%d samples)", static_cast<double>(seconds),
                             static_cast<int>(audio.size()))
        << std::endl;

    const DictionaryData dictionary = DictionaryStore::load();
    const std::string boosted = nameBoostedPrompt(dictionary, VellumoxVocab::load());
    const std::string vocab = vocabularyPrompt(dictionary);

    // The first two branches skip only the Whisper configurations; control still reaches the check
    // of the application's own recogniser below.
    if (model == ModelCatalog::parakeetId) {
        // A Parakeet folder holds no Whisper models: building a Whisper
        // pipeline over it could only fail.
        out << "longform: " << model << " is not a Whisper model \u2014 the Whisper configurations are skipped"
            << std::endl;
    } else if (const auto package = whisper::installedWhisperPackage(); !package) {
        out << "longform: the Whisper package is not in this build \u2014 the Whisper configurations are skipped"
            << std::endl;
    } else {
        whisper::OremundConfig config;
        config.model = model;
        // The pipeline loads from the folder of the model already found on disk, and with
        // downloading turned off this mode fetches nothing.
        config.modelFolder = ModelCatalog::folder(model);
        config.verbose = true;
        config.logLevel = whisper::LogLevel::info;
        config.load = true;
        config.download = false;
        std::unique_ptr<whisper::Oremund> pipeline;
        try {
            pipeline = package->create(config);
            // An empty pointer is turned into an exception so that it shares the handler below
            // with a failed load.
            if (!pipeline) throw std::runtime_error("no pipeline");
        } catch (const std::exception& e) {
            out << "longform: model failed to load: " << e.what() << std::endl;
            return 1;
        }
        for (const auto& c : configurations(*pipeline, vocab, boosted, quick)) {
            out << "\n=== " << c.label << std::endl;
            const auto t0 = std::chrono::steady_clock::now();
            std::vector<whisper::TranscriptionResult> results;
            // A failure here costs only this configuration. The remaining ones still run, and the
            // exit status stays 0.
            try {
                results = pipeline->transcribe(audio, c.options);
            } catch (const std::exception& e) {
                out << "  FAILED: " << e.what() << std::endl;
                continue;
            }
            const double elapsed = vd::exec::secondsSince(t0);
            std::string text;
            std::vector<vd::whisper::TranscriptSegment> segments;
            // One decode can return several results. Their texts are joined with a space and their
            // segments put into one list, which report() sorts by time.
            for (const auto& r : results) {
                text += (text.empty() ? "" : " ") + r.text;
                segments.insert(segments.end(), r.segments.begin(), r.segments.end());
            }
            const auto chars = vd::unicode::characterCount(text);
            out << vd::text::formatC("  %.1fs decode \u00B7 %d chars \u00B7 %d segments \u00B7 %.1f chars/audio-sec",
                                     elapsed, static_cast<int>(chars), static_cast<int>(segments.size()),
                                     seconds > 0 ? static_cast<double>(chars) / seconds : 0.0)
                << std::endl;
            report(out, segments, seconds);
            markers(out, text);
        }
    }

    if (!shipped) shipped = makeTranscriberRecognizer();
    // Anything but ready skips this last check. The status is still 0, since the check counts as
    // skipped, not failed.
    if (shipped->prepare(model, [](double) {}).kind != Transcriber::PrepareResult::Kind::ready) {
        out << "\nlongform: shipped-path check skipped (model prepare failed)" << std::endl;
        return 0;
    }
    // Runs the recogniser without a prompt and then with the boosted one, on the same audio, so
    // the two texts show what the bias changes. The empty prompt is set explicitly because a
    // recogniser passed in by the caller may already hold a vocabulary.
    for (const auto& [label, prompt] :
         {std::pair<std::string, std::string>{"no bias", ""}, {"nameBoost bias", boosted}}) {
        shipped->setVocabulary(prompt);
        const auto t0 = std::chrono::steady_clock::now();
        std::string text;
        try {
            text = shipped->transcribe(audio);
        } catch (const std::exception& e) {
            out << "\n=== SHIPPED Transcriber (" << label << ")\n  FAILED: " << e.what() << std::endl;
            continue;
        }
        const double elapsed = vd::exec::secondsSince(t0);
        const auto chars = vd::unicode::characterCount(text);
        out << vd::text::formatC(
                   "\n=== SHIPPED Transcriber (%s)\n  %.1fs decode \u00B7 %d chars \u00B7 %.1f chars/audio-sec",
                   label.c_str(), elapsed, static_cast<int>(chars),
                   seconds > 0 ? static_cast<double>(chars) / seconds : 0.0)
            << std::endl;
        // What the app would type: the one way to read the words back.
        out << "  text: " << text << std::endl;
        markers(out, text);
    }
    return 0;
}

}  // namespace vd::app
