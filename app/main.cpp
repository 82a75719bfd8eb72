// The entry point: a developer flag runs its command-line mode and ends the
// process with that mode's status; otherwise the application starts.

#include <iostream>
#include <string>
#include <vector>

#include "app/shell/AppDelegate.hpp"
#include "app/core/Log.hpp"
#include "app/shell/Modes.hpp"
#include "app/shell/Registry.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    vd::app::Registry registry = vd::app::builtRegistry(args);
    const vd::app::ModeChoice choice = vd::app::chooseMode(args);
    using Kind = vd::app::ModeChoice::Kind;
    const bool windowed = choice.kind == Kind::launch || choice.kind == Kind::todoHudPreview;
    if (windowed && !vd::app::displayAvailable()) {
        std::cerr << vd::app::noDisplayMessage << std::endl;
        return 1;
    }
    switch (choice.kind) {
        case Kind::launch: return vd::app::runApplication(argc, argv, std::move(registry));
        case Kind::todoHudPreview: return vd::app::runTodoPreview(argc, argv, choice.edit, registry);
        default: {
            const int status = vd::app::runCommandLineMode(choice, registry.modes);
            vd::app::Log::flush();
            return status;
        }
    }
}
