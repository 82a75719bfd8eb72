#pragma once

// What a speech engine's manager holds once initialised (the set its
// ManagerLife keeps): its model store and the synthesizer that runs the
// store's models. The synthesizer holds the store by reference, so it is
// made after the store, and it goes first when the set is dropped (members
// are destroyed in reverse order), the store's models with the store.

#include <memory>

namespace vd::speech {

template <typename Store, typename Synthesizer>
struct TtsEngineParts {
    std::unique_ptr<Store> store;
    std::unique_ptr<Synthesizer> synthesizer;
};

}  // namespace vd::speech
