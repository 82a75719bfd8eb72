// Key release to text pasted, on one core, with an instant recogniser: what
// the dictation pipeline adds to the model's own time, split into capture
// drain, model, text passes (with the hand-offs between threads) and paste.
// It runs the real controller on a private X server and sound server with a
// large dictionary (200 words, 50 fixes, 20 snippets). Run by hand; the
// target is at most 30 ms beyond the model.

#include <sched.h>
#include <time.h>

#include <QApplication>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <vector>

#include "app/dictation/text/CleanupEngine.hpp"
#include "app/dictation/stores/Dictionary.hpp"
#include "app/dictation/text/Replacements.hpp"
#include "app/dictation/stores/Suggestions.hpp"
#include "app/dictation/text/TranscriptPolish.hpp"
#include "platform/a11y/Accessibility.hpp"
#include "platform/input/Input.hpp"
#include "platform/spell/SpellChecker.hpp"
#include "app/dictation/spine/DictationControllerImpl.hpp"
#include "app/dictation/stores/Snippets.hpp"
#include "app/dictation/desktop/TextInjector.hpp"
#include "app/core/Settings.hpp"
#include "tests/support/BenchFigures.hpp"
#include "tests/support/PulseTestServer.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/XvfbServer.hpp"

using vd::test::median;

namespace {

using Clock = std::chrono::steady_clock;

// A duration with a double count keeps the fraction that a cast to whole milliseconds would drop:
// 1500 microseconds come out as 1.5.
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes the model's place behind the controller's recogniser interface. It returns a fixed text
// and notes when it started and ended, so that main can subtract its time from each run.
class InstantRecognizer : public vd::app::SpeechRecognizer {
public:
    // Reports ready without loading anything, which lets the controller reach the ready state that
    // main waits for before the first run.
    vd::app::Transcriber::PrepareResult prepare(const std::string&, const std::function<void(double)>&) override {
        return vd::app::Transcriber::PrepareResult::ready();
    }
    std::string transcribe(const std::vector<float>&) override {
        // The start is taken before the text is built and stored together with the end under the
        // lock, so a reader finds two times of the same call.
        const auto start = Clock::now();
        std::string text =
            "um so I talked to Zorblat about the kubernets rollout and uh we should deploy it with cube control "
            "tonight new paragraph then send my address to the team and check the figmaa file before friday";
        std::lock_guard g(mutex);
        began = start;
        ended = Clock::now();
        return text;
    }
    void setVocabulary(const std::string&) override {}

    // Guards began and ended, which transcribe writes and main reads. Hold it for both reads, or
    // the pair may mix two calls.
    std::mutex mutex;
    Clock::time_point began, ended;
};

// CPU time used by every thread of the process so far, in milliseconds:
// the work itself, without the waits of a busy machine.
double processCpuMs() {
    // Seconds and nanoseconds are joined into one figure: 2 s and 500,000,000 ns give 2500 ms. A
    // single value means little here; main takes the difference of two.
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    // Pid 0 means the calling thread. Threads and child processes started later inherit its mask,
    // so this has to come before the servers, the application and the controller are made.
    sched_setaffinity(0, sizeof one, &one);

    // Locals are destroyed in reverse order: the controller and the application go first, then the
    // sound server, the X server and the home folder they ran on.
    vd::test::TempHome home;
    vd::test::XvfbServer x;
    vd::test::PulseTestServer pulse;
    const auto mic = pulse.addMicrophone();
    // Qt picks its platform plugin while QApplication is constructed, so setting this any later
    // would have no effect.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    QApplication app(argc, argv);

    using namespace vd::app;
    Settings::update([](Settings& s) {
        s.hasChosenModel = true;
        s.preferredMicUID = "fakemic";
        s.soundCues = false;
    });
    DictionaryData dictionary;
    // 196 made-up terms and the 4 words of the next line make up the 200. Two of those, Kubernetes
    // and Figma, are near the misspelt "kubernets" and "figmaa" in the recogniser's text.
    for (int i = 0; i < 196; ++i) dictionary.vocabulary.push_back("Term" + std::to_string(i) + "x");
    for (const char* w : {"Kubernetes", "Figma", "OKR", "Machine Learning Ops"}) dictionary.vocabulary.push_back(w);
    // 49 rules whose trigger does not occur in the spoken text, and one, "cube control", that
    // does: the pass pays for searching all 50 and for one replacement.
    for (int i = 0; i < 49; ++i) dictionary.fixes.push_back({"", "heard " + std::to_string(i), "fixed"});
    dictionary.fixes.push_back({"", "cube control", "kubectl"});
    DictionaryStore::save(dictionary);
    std::vector<Snippet> snippets;
    // As with the fixes, 19 triggers miss and "my address" hits.
    for (int i = 0; i < 19; ++i) snippets.push_back({"", "trigger " + std::to_string(i), "expansion"});
    snippets.push_back({"", "my address", "1 Main Street"});
    SnippetStore::save(snippets);

    // Shared, because main reads the times back from the same object that the controller calls.
    auto recognizer = std::make_shared<InstantRecognizer>();
    Clock::time_point pasteStart, pasteEnd;
    bool pasted = false;
    // The default services stay in place except for three: the recogniser, the check for a
    // downloaded model, and the insertion, which is wrapped to be timed.
    auto services = DictationControllerImpl::Services::defaults();
    services.recognizer = recognizer;
    services.isDownloaded = [](const std::string&) { return true; };
    // The lambda captures main's locals by reference, so they have to be declared before the
    // controller, which is then destroyed ahead of them.
    services.insertText = [&](const std::string& text, bool secure, const TextInjector::Target& target,
                              TextInjector::Done done) {
        pasteStart = Clock::now();
        // The real insertion runs between the two clock readings, and the caller's completion
        // callback is handed on to it. The flag is set last, so pasteEnd is filled in by the time
        // the wait below sees it.
        TextInjector::insert(text, secure, std::move(done), target);
        pasteEnd = Clock::now();
        pasted = true;
    };
    DictationControllerImpl controller(services);
    controller.start();
    // qWaitFor runs the event loop while it waits. A plain sleep would block whatever the
    // controller posts to this thread.
    if (!QTest::qWaitFor([&] { return controller.modelState().kind == ModelPrepareState::Kind::ready; }, 10000)) {
        std::cerr << "the recogniser was not ready in 10 s\n";
        return 1;
    }

    constexpr int runs = 15;
    std::vector<double> drain, model, passes, paste, total, cpu;
    for (int run = 0; run < runs; ++run) {
        QTest::qWait(300);  // past the clipboard restore of the last run
        controller.handlePress(61);
        pulse.play(vd::test::sineTone(300, 0.6, 0.3f));
        // Cleared before the release. Left true from the run before, it would end the wait below
        // at once and the old paste times would be used.
        pasted = false;
        // Read ahead of the wall clock, so that the cost of this call is not counted in the run's
        // total.
        const double cpuAtRelease = processCpuMs();
        const auto released = Clock::now();
        controller.finishRecording(DictationMode::dictate);
        const auto handedOff = Clock::now();
        if (!QTest::qWaitFor([&] { return pasted; }, 10000)) {
            std::cerr << "no paste in run " << run << "\n";
            return 1;
        }
        // Taken before the wait for idle, which keeps the work after the paste out of the figure.
        cpu.push_back(processCpuMs() - cpuAtRelease);
        // The next press needs a controller that has finished this dictation; the paste comes
        // before that point.
        if (!QTest::qWaitFor([&] { return controller.state().kind == DictationState::Kind::idle; }, 5000)) {
            std::cerr << "the dictation did not end in run " << run << "\n";
            return 1;
        }
        std::lock_guard g(recognizer->mutex);
        drain.push_back(ms(handedOff - released));
        model.push_back(ms(recognizer->ended - recognizer->began));
        // What lies between the hand-off and the paste, less the model: a hand-off at 5 ms, a
        // paste begun at 17 ms and a model time of 2 ms give 10 ms. Waits between threads are
        // included.
        passes.push_back(ms(pasteStart - handedOff) - ms(recognizer->ended - recognizer->began));
        paste.push_back(ms(pasteEnd - pasteStart));
        // Within one run the four parts add up to this total. The printed medians are taken
        // separately for each column and need not add up.
        total.push_back(ms(pasteEnd - released));
    }
    pulse.unloadModule(mic);

    // The same work stage by stage, without the hand-offs between threads.
    std::vector<double> cleanT, polishT, fixT, snippetT, formatT, scanT, probeT, ledgerT;
    // The ledger changes in memory on the UI thread; its file is written on
    // the store's queue.
    const auto stores = DictationStoreSet::fromFiles();
    const std::string heard = InstantRecognizer().transcribe({});
    for (int run = 0; run < runs; ++run) {
        auto t = Clock::now();
        // Stores the time since the last lap and restarts from the same reading, so the stages
        // follow each other without a gap. A new stage needs its own lap call, or its time goes to
        // the stage after it.
        auto lap = [&t](std::vector<double>& into) {
            const auto now = Clock::now();
            into.push_back(ms(now - t));
            t = now;
        };
        std::string text = RuleBasedCleaner().clean(heard);
        lap(cleanT);
        text = TranscriptPolish::snappingToVocabulary(text, dictionary.vocabulary, [](const std::string& w) {
            return vd::spell::SpellChecker::shared().isKnown(w);
        });
        text = TranscriptPolish::finishingSentence(text, 3);
        lap(polishT);
        // Kept apart from text because two later stages start from it: the snippets and the
        // suggestion scan, which therefore does not see expanded snippets.
        const std::string afterFixes = applyFixRules(text, dictionary.fixes);
        lap(fixT);
        text = applySnippets(afterFixes, snippets);
        lap(snippetT);
        text = FormatCommands::apply(text);
        lap(formatT);
        const auto scan = Suggestions::scan(afterFixes, {});
        lap(scanT);
        // Both results are dropped; the calls are made for their duration alone.
        vd::input::keyboardGrabbedElsewhere();
        vd::a11y::focusedElement();
        lap(probeT);
        stores->suggestions.update([&](SuggestionLedger& ledger) {
            ledger.observe(scan.candidates, scan.lowercaseWords, std::chrono::system_clock::now());
        });
        lap(ledgerT);
    }

    const double overhead = median(total) - median(model);
    std::printf("dictation pipeline, key release to text pasted (median of %d runs on one core):\n", runs);
    std::printf("  capture drain  %7.2f ms\n", median(drain));
    std::printf("  model          %7.2f ms  (instant recogniser)\n", median(model));
    std::printf("  text passes    %7.2f ms  (clean-up, polish, fixes, snippets, format, suggestion scan, hand-offs)\n",
                median(passes));
    std::printf("  paste          %7.2f ms\n", median(paste));
    std::printf("  total          %7.2f ms; beyond the model %.2f ms (target at most 30 ms)\n", median(total),
                overhead);
    std::printf("  CPU time from release to paste %.2f ms (wall time beyond it is waiting for a busy machine)\n",
                median(cpu));
    std::printf(
        "the text passes alone: clean-up %.2f, polish %.2f, fixes %.2f, snippets %.2f, format %.2f, "
        "suggestion scan %.2f, secure-input probe %.2f, suggestion file %.2f ms\n",
        median(cleanT), median(polishT), median(fixT), median(snippetT), median(formatT), median(scanT), median(probeT),
        median(ledgerT));
    return 0;
}
