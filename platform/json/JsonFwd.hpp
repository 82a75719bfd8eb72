#pragma once

// What a record's header needs for its JSON form: the forward declarations
// of the JSON library and the one-line declaration of the two converters,
//
//   VD_JSON_RECORD(Span);
//
// whose field table sits in the record's .cpp (VD_JSON_FIELDS, Json.hpp).

#include <nlohmann/json_fwd.hpp>

#define VD_JSON_RECORD(Type)                              \
    void to_json(::nlohmann::json& j, const Type& value); \
    void from_json(const ::nlohmann::json& j, Type& value)
