// The entry point: a developer flag runs its command-line mode and ends the
// process with that mode's status; otherwise the application starts.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "app/shell/AppDelegate.hpp"
#include "app/core/Log.hpp"
#include "app/shell/Modes.hpp"
#include "app/shell/Registry.hpp"
#include "platform/exec/Executor.hpp"
#include "platform/ml/Model.hpp"

namespace {

// The application has quit: work still on the executor (a meeting's final
// pass, a model loading) gets a moment to finish. Where it goes on, the
// process ends without the libraries' static teardown, which took the
// model runtime away under it: quitting during a meeting's final pass
// crashed.
int endOnceWorkSettles(int status) {
    if (vd::exec::Executor::shared().waitUntilIdle(std::chrono::seconds(3))) return status;
    vd::app::Log::line("quitting: work still running; ending without it");
    vd::app::Log::flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    const vd::app::ModeChoice choice = vd::app::chooseMode(args);
    using Kind = vd::app::ModeChoice::Kind;
    // A command line that cannot run as given starts nothing: no restart,
    // no settings, no window.
    if (!choice.misuse.empty()) return vd::app::refuseMisuse(choice.misuse);
    // Qt and FFmpeg bring in libgomp, the model runtime's thread pool,
    // before main: a mode that may run a model starts again with the pool's
    // threads set to sleep between their pieces of work, as they do in the
    // benchmarks (left spinning, three of them held 60% of a core each and
    // halved the speed of a transcription). Help, the version and the
    // dictation toggle run no model and keep their quick start.
    if (choice.kind != Kind::help && choice.kind != Kind::version && choice.kind != Kind::dictationToggle)
        vd::ml::restartWithThreadPoolSettled(argv);
    vd::app::Registry registry = vd::app::builtRegistry(args);
    const bool windowed = choice.kind == Kind::launch || choice.kind == Kind::todoHudPreview;
    if (windowed && !vd::app::displayAvailable(args)) {
        std::cerr << vd::app::noDisplayMessage << std::endl;
        return 1;
    }
    switch (choice.kind) {
        case Kind::launch: return endOnceWorkSettles(vd::app::runApplication(argc, argv, std::move(registry)));
        case Kind::todoHudPreview: return vd::app::runTodoPreview(argc, argv, choice.edit, registry);
        default: {
            const int status = vd::app::runCommandLineMode(choice, registry.modes);
            vd::app::Log::flush();
            return status;
        }
    }
}
