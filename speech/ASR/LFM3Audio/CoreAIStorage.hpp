#pragma once

// A shared holder of exactly one value, for members that must be owned by
// reference (the audio language model's runtime handles).

#include <utility>

namespace vd::speech {

template <typename T>
class CoreAIStorage {
public:
    explicit CoreAIStorage(T wrappedValue) : wrappedValue(std::move(wrappedValue)) {}
    T wrappedValue;
};

}  // namespace vd::speech
