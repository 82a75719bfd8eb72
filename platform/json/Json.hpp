#pragma once

// The JSON convention for value records.
//
// A record declares `to_json`/`from_json` next to itself (include
// <nlohmann/json_fwd.hpp> in its header) and implements them with the
// helpers below, naming every key explicitly:
//   - required keys throw JsonError(keyNotFound) when missing;
//   - optional keys read null or missing as "absent" and are left out when
//     written absent;
//   - keys with a default keep the field's default when missing;
//   - types are strict: an integer field rejects 1.5, "1" and true; a text
//     field rejects numbers; a number field accepts integers;
//   - unknown keys are ignored.
// Errors carry the key path so a bad file can be reported precisely.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vd::json {

using Json = nlohmann::json;

class JsonError : public std::runtime_error {
public:
    enum class Code { keyNotFound, typeMismatch, dataCorrupted };
    JsonError(Code code, std::string path, const std::string& message)
        : std::runtime_error(message), code_(code), path_(std::move(path)) {}
    Code code() const { return code_; }
    const std::string& path() const { return path_; }

private:
    Code code_;
    std::string path_;
};

// Deepest nesting of arrays and objects parse() accepts.
inline constexpr std::size_t kMaxDepth = 512;

// Parses text; malformed JSON, and JSON nested deeper than kMaxDepth,
// throws JsonError(dataCorrupted).
Json parse(std::string_view text);

// Pretty-printed with two-space indentation, "key" : value separators and
// keys in sorted order (objects keep their keys sorted).
std::string prettyPrinted(const Json& value);

namespace detail {

[[noreturn]] void mismatch(std::string_view key, const char* expected, const Json& found);
[[noreturn]] void missing(std::string_view key);

template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <typename T>
struct IsStringMap : std::false_type {};
template <typename T, typename C, typename A>
struct IsStringMap<std::map<std::string, T, C, A>> : std::true_type {};

}  // namespace detail

// A record is read from an object: anything else throws
// JsonError(typeMismatch) before a key is looked up.
inline void requireObject(const Json& j) {
    if (!j.is_object()) detail::mismatch("", "an object", j);
}

// Converts one JSON value to T with the strict rules above.
template <typename T>
T strictGet(const Json& j, std::string_view key = {}) {
    if constexpr (std::is_same_v<T, bool>) {
        if (!j.is_boolean()) detail::mismatch(key, "a Boolean", j);
        return j.get<bool>();
    } else if constexpr (std::is_integral_v<T>) {
        if (!j.is_number_integer()) detail::mismatch(key, "an integer", j);
        if (j.is_number_unsigned()) {
            const auto v = j.get<std::uint64_t>();
            if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                detail::mismatch(key, "a smaller integer", j);
            return static_cast<T>(v);
        }
        const auto v = j.get<std::int64_t>();
        if constexpr (std::is_signed_v<T>) {
            if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
                v > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
                detail::mismatch(key, "a smaller integer", j);
            }
        } else {
            if (v < 0) detail::mismatch(key, "a non-negative integer", j);
        }
        return static_cast<T>(v);
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!j.is_number()) detail::mismatch(key, "a number", j);
        return j.get<T>();
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!j.is_string()) detail::mismatch(key, "a string", j);
        return j.get<std::string>();
    } else if constexpr (detail::IsVector<T>::value) {
        if (!j.is_array()) detail::mismatch(key, "an array", j);
        T out;
        out.reserve(j.size());
        for (const auto& e : j) out.push_back(strictGet<typename T::value_type>(e, key));
        return out;
    } else if constexpr (detail::IsStringMap<T>::value) {
        if (!j.is_object()) detail::mismatch(key, "an object", j);
        T out;
        for (auto it = j.begin(); it != j.end(); ++it) {
            out.emplace(it.key(), strictGet<typename T::mapped_type>(it.value(), it.key()));
        }
        return out;
    } else if constexpr (std::is_same_v<T, Json>) {
        return j;
    } else {
        // A nested record: its own from_json applies the same rules.
        if (!j.is_object()) detail::mismatch(key, "an object", j);
        return j.get<T>();
    }
}

// Reads a required key.
template <typename T>
void require(const Json& object, std::string_view key, T& out) {
    auto it = object.find(key);
    if (it == object.end()) detail::missing(key);
    out = strictGet<T>(*it, key);
}

// Reads an optional key: missing or null leaves it absent.
template <typename T>
void optional(const Json& object, std::string_view key, std::optional<T>& out) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        out.reset();
        return;
    }
    out = strictGet<T>(*it, key);
}

// Reads a key that has a default: missing (or null) keeps OUT as it is.
template <typename T>
void withDefault(const Json& object, std::string_view key, T& out) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return;
    out = strictGet<T>(*it, key);
}

// Writes a key.
template <typename T>
void put(Json& object, std::string_view key, const T& value) {
    object[std::string(key)] = value;
}

// Writes an optional key only when it holds a value.
template <typename T>
void putOptional(Json& object, std::string_view key, const std::optional<T>& value) {
    if (value) object[std::string(key)] = *value;
}

}  // namespace vd::json
