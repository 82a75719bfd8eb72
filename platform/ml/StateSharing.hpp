#pragma once

// Internal to the model layer: which states a model accepts. The functions
// of one multi-function model folder often share their caches (a decode
// and a prefill function over the same key/value cache); a state made by
// one of them is accepted by a sibling that declares exactly the same
// states (names, element types, shapes, in order), and refused otherwise.

#include "platform/ml/Model.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vd::ml::detail {

struct StateSignature {
    // The model folder, as the functions of one folder all name it.
    std::string folder;
    std::vector<FeatureDescription> states;
};

// The base of every state the runtime makes: who made it and what it holds.
class SignedState : public ModelState {
public:
    SignedState(const void* owner, std::shared_ptr<const StateSignature> signature)
        : owner(owner), signature(std::move(signature)) {}
    const void* owner;
    std::shared_ptr<const StateSignature> signature;
};

// Why MINE cannot run against a state made with GIVEN: nothing when it
// can; otherwise a text naming the first state that differs ("state
// \"keyCache\" is float16 [1, 8, 64] here, float16 [1, 8, 32] in the state
// given"), or saying the state comes from another model.
std::optional<std::string> stateRefusal(const StateSignature& mine, const StateSignature& given);

// The extents of a declared state shape with every flexible (negative)
// dimension made FLEXIBLEEXTENT; nothing when the shape is flexible and no
// extent is given.
std::optional<std::vector<std::int64_t>> resolvedStateShape(const std::vector<std::int64_t>& declared,
                                                            std::optional<std::int64_t> flexibleExtent);

}  // namespace vd::ml::detail
