#pragma once

// What a phonemising engine's manager holds once initialised: its model
// store and the synthesizer that runs the store's models. The synthesizer
// holds the store by reference, so it is made after the store and goes
// first when the manager unloads.

#include <memory>

namespace vd::speech {

template <typename Store, typename Synthesizer>
struct TtsEngineParts {
    std::unique_ptr<Store> store;
    std::unique_ptr<Synthesizer> synthesizer;

    // Ready to speak: the synthesizer stands.
    bool ready() const { return synthesizer != nullptr; }
    // The synthesizer dropped, then the store's models unloaded and the
    // store dropped; a later initialise makes both again.
    void unloadEngine() {
        synthesizer.reset();
        if (store) store->unload();
        store.reset();
    }
};

}  // namespace vd::speech
