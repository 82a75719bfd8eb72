#pragma once

// A fast, read-only JSON reader for large model files (vocabularies,
// tokenizer and model configuration files of many megabytes). Values are
// light handles into one parsed document, valid while the document lives.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vd::json {

class FastJsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class FastJsonValue {
public:
    enum class Kind { null, boolean, integer, number, string, array, object };

    Kind kind() const;
    bool isNull() const { return kind() == Kind::null; }

    // Typed reads: absent when the value has another type. integer() also
    // accepts unsigned values that fit; number() accepts any number.
    std::optional<bool> boolean() const;
    std::optional<std::int64_t> integer() const;
    std::optional<double> number() const;
    std::optional<std::string_view> string() const;

    // Arrays and objects: their element or member count (0 otherwise).
    std::size_t size() const;
    // The member named KEY of an object, when present.
    std::optional<FastJsonValue> find(std::string_view key) const;
    // The element at INDEX of an array, when present.
    std::optional<FastJsonValue> at(std::size_t index) const;

    // Visits members (objects) or elements (arrays) in document order; the
    // visitor returns false to stop early.
    void forEachMember(const std::function<bool(std::string_view key, const FastJsonValue& value)>& visit) const;
    void forEachElement(const std::function<bool(const FastJsonValue& value)>& visit) const;

private:
    friend class FastJsonDocument;
    struct Handle;
    FastJsonValue(std::shared_ptr<const void> owner, const void* element);
    std::shared_ptr<const void> owner_;
    alignas(8) unsigned char element_[16];
};

class FastJsonDocument {
public:
    // Parse a file or a text; malformed input throws FastJsonError.
    static FastJsonDocument parseFile(const std::filesystem::path& file);
    static FastJsonDocument parse(std::string_view text);

    FastJsonValue root() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace vd::json
