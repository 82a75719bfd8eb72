#pragma once

// The JSON form of a guarded value is the plain value: no wrapper object.

#include "whisper/ThessicCore/ConcurrencyUtilities.hpp"

#include <nlohmann/json.hpp>

namespace vd::whisper {

template <typename Value>
void to_json(nlohmann::json& j, const PropertyLock<Value>& property) {
    property.read([&](const Value& value) { j = value; });
}

template <typename Value>
void from_json(const nlohmann::json& j, PropertyLock<Value>& property) {
    property = PropertyLock<Value>(j.get<Value>());
}

}  // namespace vd::whisper
