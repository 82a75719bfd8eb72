// vellumox-dadez-toggle [action]: what a desktop's keyboard shortcut runs
// where no app may watch a held key (GNOME). It taps the dictation key of
// the running program, as `vellumox-dadez --dictation-toggle` does, but
// links neither Qt nor the rest of the program, so the tap reaches the
// program within a millisecond or two of the key.

#include <cstdio>
#include <cstring>

#include "app/shell/ToggleClient.hpp"

int main(int argc, char** argv) {
    const bool action = argc == 2 && std::strcmp(argv[1], "action") == 0;
    if (argc > 2 || (argc == 2 && !action)) {
        std::fprintf(stderr, "usage: vellumox-dadez-toggle [action]\n");
        return 2;
    }
    const auto outcome = vd::app::toggle::tap(vd::app::toggle::defaultFolder(), action);
    if (outcome == vd::app::toggle::TapOutcome::delivered) return 0;
    std::fprintf(stderr, "vellumox-dadez-toggle: %s\n", vd::app::toggle::failureText(outcome));
    return 1;
}
