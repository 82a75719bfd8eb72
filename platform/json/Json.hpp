#pragma once

// The JSON convention for value records.
//
// A record lists its fields once, in its .cpp, and both directions derive
// from that table (see "Records declared once" below); its header declares
// the pair with VD_JSON_RECORD(Type) from platform/json/JsonFwd.hpp. The
// rules, whether a table or the helpers further down apply them:
//   - every key is named; required keys throw JsonError(keyNotFound) when
//     missing;
//   - optional keys read null or missing as "absent" and are left out when
//     written absent;
//   - keys with a default keep the field's default when missing;
//   - types are strict: an integer field rejects 1.5, "1" and true; a text
//     field rejects numbers; a number field accepts integers;
//   - unknown keys are ignored.
// Errors carry the key so a bad file can be reported precisely.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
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

// parse() for a document that is an array of many elements: each element is
// handed to EACH as soon as it has been read, in order, and then dropped,
// so the whole array is never held as JSON values. Returns the document
// without them: an empty array, or the document itself when it is no array
// (EACH then sees nothing). Errors as parse(), or what EACH throws.
Json parseEachElement(std::string_view text, const std::function<void(Json& element)>& each);

// At most 32 bytes of TEXT from around OFFSET, printable ASCII only (other
// bytes as \xNN): what an error message may quote of a value read from
// outside, so it never carries a huge or binary token into a log.
std::string excerpt(std::string_view text, std::size_t offset = 0);

// Pretty-printed with two-space indentation, "key" : value separators and
// keys in sorted order (objects keep their keys sorted).
std::string prettyPrinted(const Json& value);

namespace detail {

[[noreturn]] void mismatch(std::string_view key, const char* expected, const Json& found);
[[noreturn]] void missing(std::string_view key);
// A value of KEY the JSON library failed to convert (its error ID).
[[noreturn]] void unreadable(std::string_view key, int id);

template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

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

// Whether TEXT is a JSON document that converts to T with the strict rules
// above: the test a stored file passes before a save may replace it.
template <typename T>
bool decodesStrictly(std::string_view text) {
    try {
        (void)strictGet<T>(parse(text));
        return true;
    } catch (const std::exception&) {
        return false;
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

// ---- Records declared once ----
//
// A record's .cpp lists its fields, and the pair of converters follows:
//
//   VD_JSON_FIELDS(Span,
//                  json::field("text", &Span::text),             // std::string
//                  json::field("speaker", &Span::speaker),       // std::optional<int>
//                  json::defaulted("weight", &Span::weight))     // double, 1 by default
//
//   field(key, &R::m)       a required key; for a std::optional member an
//                           optional key instead (missing or null reads
//                           absent; absent is left out when writing)
//   defaulted(key, &R::m)   missing or null keeps the member as it was (the
//                           record's default); always written
//   lenient(key, &R::m)     a value that is missing, null or unreadable
//                           (a wrong type, a bad nested record) leaves an
//                           optional member absent and any other member as
//                           it was; for replies whose extras may be malformed
//   computed(key, get, set) a required key that is no single member: written
//                           from get(record), read into set(record, value)
//
// Each takes a codec as its template argument where a value is not written
// and read by the strict rules (Strict): field<Converted>(…) for a type with
// a converter of its own that checks its input itself (an enum spelt as
// text), or a codec of the record's own: a struct with, for the member type
// T (the value type of an optional member), templates or overloads of
//
//   static Json write(const T& value, std::string_view key);
//   static void read(const Json& j, std::string_view key, T& out);
//
// Reading needs an object (anything else throws typeMismatch before a key
// is looked up) and fills the members in table order; writing makes an
// object, its keys in table order for an ordered JSON type.
//
// A record with a private member makes its two converters friends and
// names the member in the table. A record that needs more than the table
// (checks across fields, a value built after reading) calls fields(…)
// .write / .read from converters of its own.

// The strict rules: written as the JSON library writes the type, read with
// strictGet.
struct Strict {
    template <typename T>
    static Json write(const T& value, std::string_view) {
        return Json(value);
    }
    template <typename T>
    static void read(const Json& j, std::string_view key, T& out) {
        out = strictGet<T>(j, key);
    }
};

// The type's own to_json/from_json, which check their input themselves.
struct Converted {
    template <typename T>
    static Json write(const T& value, std::string_view) {
        return Json(value);
    }
    template <typename T>
    static void read(const Json& j, std::string_view, T& out) {
        out = j.get<T>();
    }
};

namespace detail {

enum class Presence { required, optional, defaulted, lenient };

template <typename J>
void store(J& object, std::string_view key, Json&& value) {
    if constexpr (std::is_same_v<J, Json>) {
        object[std::string(key)] = std::move(value);
    } else {
        object[std::string(key)] = J(value);
    }
}

// Reads one value with CODEC; a failure of the JSON library inside a
// converter becomes our own error for KEY, never the library's message.
template <typename Codec, typename T>
void readValue(const Json& j, std::string_view key, T& out) {
    try {
        Codec::read(j, key, out);
    } catch (const JsonError&) {
        throw;
    } catch (const nlohmann::json::exception& e) {
        unreadable(key, e.id);
    }
}

template <typename Codec, typename Record, typename Member, Presence P>
struct MemberField {
    std::string_view key;
    Member Record::*member;

    template <typename J>
    void write(J& object, const Record& record) const {
        const Member& value = record.*member;
        if constexpr (IsOptional<Member>::value) {
            if (value) store(object, key, Codec::write(*value, key));
        } else {
            store(object, key, Codec::write(value, key));
        }
    }

    void read(const Json& object, Record& record) const {
        Member& value = record.*member;
        const auto it = object.find(key);
        if constexpr (P == Presence::optional) {
            if (it == object.end() || it->is_null()) {
                value.reset();
            } else {
                typename Member::value_type inner{};
                readValue<Codec>(*it, key, inner);
                value = std::move(inner);
            }
        } else if constexpr (P == Presence::defaulted) {
            if (it != object.end() && !it->is_null()) readValue<Codec>(*it, key, value);
        } else if constexpr (P == Presence::lenient) {
            if constexpr (IsOptional<Member>::value) value.reset();
            if (it == object.end() || it->is_null()) return;
            try {
                if constexpr (IsOptional<Member>::value) {
                    typename Member::value_type inner{};
                    readValue<Codec>(*it, key, inner);
                    value = std::move(inner);
                } else {
                    Member read = value;
                    readValue<Codec>(*it, key, read);
                    value = std::move(read);
                }
            } catch (const JsonError&) {
                // Left as it was.
            }
        } else {
            if (it == object.end()) missing(key);
            readValue<Codec>(*it, key, value);
        }
    }
};

template <typename Codec, typename Get, typename Set>
struct ComputedField {
    std::string_view key;
    Get get;
    Set set;

    template <typename J, typename Record>
    void write(J& object, const Record& record) const {
        const auto value = std::invoke(get, record);
        store(object, key, Codec::write(value, key));
    }

    template <typename Record>
    void read(const Json& object, Record& record) const {
        const auto it = object.find(key);
        if (it == object.end()) missing(key);
        std::decay_t<std::invoke_result_t<const Get&, const Record&>> value{};
        readValue<Codec>(*it, key, value);
        std::invoke(set, record, std::move(value));
    }
};

}  // namespace detail

template <typename... Field>
struct Fields {
    std::tuple<Field...> list;

    // J is Json or nlohmann::ordered_json.
    template <typename J, typename Record>
    void write(J& object, const Record& record) const {
        object = J::object();
        std::apply([&](const auto&... field) { (field.write(object, record), ...); }, list);
    }

    template <typename Record>
    void read(const Json& object, Record& record) const {
        requireObject(object);
        std::apply([&](const auto&... field) { (field.read(object, record), ...); }, list);
    }
};

template <typename... Field>
Fields<Field...> fields(Field... field) {
    return {{std::move(field)...}};
}

template <typename Codec = Strict, typename Record, typename Member>
auto field(std::string_view key, Member Record::*member) {
    constexpr auto presence =
        detail::IsOptional<Member>::value ? detail::Presence::optional : detail::Presence::required;
    return detail::MemberField<Codec, Record, Member, presence>{key, member};
}

template <typename Codec = Strict, typename Record, typename Member>
auto defaulted(std::string_view key, Member Record::*member) {
    return detail::MemberField<Codec, Record, Member, detail::Presence::defaulted>{key, member};
}

template <typename Codec = Strict, typename Record, typename Member>
auto lenient(std::string_view key, Member Record::*member) {
    return detail::MemberField<Codec, Record, Member, detail::Presence::lenient>{key, member};
}

template <typename Codec = Strict, typename Get, typename Set>
auto computed(std::string_view key, Get get, Set set) {
    return detail::ComputedField<Codec, Get, Set>{key, std::move(get), std::move(set)};
}

}  // namespace vd::json

// Defines to_json and from_json of TYPE from its field table; use it in the
// namespace of TYPE, where its header declared them with VD_JSON_RECORD.
#define VD_JSON_FIELDS(Type, ...)                                                                             \
    void to_json(::nlohmann::json& j, const Type& value) { ::vd::json::fields(__VA_ARGS__).write(j, value); } \
    void from_json(const ::nlohmann::json& j, Type& value) { ::vd::json::fields(__VA_ARGS__).read(j, value); }
