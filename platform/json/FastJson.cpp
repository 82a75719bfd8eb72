/*
 * Wraps simdjson's DOM in value handles, so that the header needs none of its types. Parsing fills
 * a heap-allocated Impl with the parser, whose buffers hold the document, and the root element
 * that points into them. Each handle stores a copy of one element and shares ownership of the
 * Impl, which lookups and visits pass on to the handles they make. Reading a value as the wrong
 * type gives an empty result, while a failed parse throws.
 */
#include "platform/json/FastJson.hpp"

#include <simdjson.h>

#include <cstring>

namespace vd::json {

// The header reserves 16 raw bytes for the element; a larger one would be built past their end.
static_assert(sizeof(simdjson::dom::element) <= 16, "element handle must fit its storage");

struct FastJsonDocument::Impl {
    simdjson::dom::parser parser;
    simdjson::dom::element root;
};

namespace {

// Valid only on storage in which the constructor below, or a copy of such a handle, has put an
// element.
const simdjson::dom::element& el(const unsigned char* storage) {
    return *reinterpret_cast<const simdjson::dom::element*>(storage);
}

}  // namespace

FastJsonValue::FastJsonValue(std::shared_ptr<const void> owner, const void* element) : owner_(std::move(owner)) {
    // The element is copied, so the pointer may be to a local variable, as in find and at. What it
    // refers to stays alive through owner_.
    new (element_) simdjson::dom::element(*static_cast<const simdjson::dom::element*>(element));
}

FastJsonValue::Kind FastJsonValue::kind() const {
    using T = simdjson::dom::element_type;
    switch (el(element_).type()) {
        case T::NULL_VALUE: return Kind::null;
        case T::BOOL: return Kind::boolean;
        case T::INT64:
        case T::UINT64: return Kind::integer;
        case T::DOUBLE: return Kind::number;
        case T::STRING: return Kind::string;
        case T::ARRAY: return Kind::array;
        case T::OBJECT: return Kind::object;
    }
    return Kind::null;
}

std::optional<bool> FastJsonValue::boolean() const {
    bool v;
    if (el(element_).get_bool().get(v) != simdjson::SUCCESS) return std::nullopt;
    return v;
}

// Empty for an integer above the signed range too: 9223372036854775808 has kind integer but can
// only be read through number(), as a double.
std::optional<std::int64_t> FastJsonValue::integer() const {
    std::int64_t v;
    if (el(element_).get_int64().get(v) != simdjson::SUCCESS) return std::nullopt;
    return v;
}

std::optional<double> FastJsonValue::number() const {
    const auto& e = el(element_);
    if (e.is_double()) return double(e.get_double().value_unsafe());
    if (e.is_int64()) return double(e.get_int64().value_unsafe());
    if (e.is_uint64()) return double(e.get_uint64().value_unsafe());
    return std::nullopt;
}

std::optional<std::string_view> FastJsonValue::string() const {
    std::string_view v;
    if (el(element_).get_string().get(v) != simdjson::SUCCESS) return std::nullopt;
    // The view points into the parser's buffer and owns nothing, so it must not outlive the last
    // handle or document that shares the Impl.
    return v;
}

std::size_t FastJsonValue::size() const {
    const auto& e = el(element_);
    simdjson::dom::array a;
    if (e.get_array().get(a) == simdjson::SUCCESS) return a.size();
    simdjson::dom::object o;
    if (e.get_object().get(o) == simdjson::SUCCESS) return o.size();
    return 0;
}

std::optional<FastJsonValue> FastJsonValue::find(std::string_view key) const {
    simdjson::dom::object o;
    if (el(element_).get_object().get(o) != simdjson::SUCCESS) return std::nullopt;
    simdjson::dom::element v;
    // A missing key and a value that is not an object give the same empty result.
    if (o.at_key(key).get(v) != simdjson::SUCCESS) return std::nullopt;
    return FastJsonValue(owner_, &v);
}

std::optional<FastJsonValue> FastJsonValue::at(std::size_t index) const {
    simdjson::dom::array a;
    if (el(element_).get_array().get(a) != simdjson::SUCCESS) return std::nullopt;
    simdjson::dom::element v;
    // simdjson walks the array from its start to reach an index, so forEachElement is the cheaper
    // way through a long one.
    if (a.at(index).get(v) != simdjson::SUCCESS) return std::nullopt;
    return FastJsonValue(owner_, &v);
}

void FastJsonValue::forEachMember(const std::function<bool(std::string_view, const FastJsonValue&)>& visit) const {
    simdjson::dom::object o;
    if (el(element_).get_object().get(o) != simdjson::SUCCESS) return;
    for (auto field : o) {
        FastJsonValue v(owner_, &field.value);
        if (!visit(field.key, v)) return;
    }
}

void FastJsonValue::forEachElement(const std::function<bool(const FastJsonValue&)>& visit) const {
    simdjson::dom::array a;
    if (el(element_).get_array().get(a) != simdjson::SUCCESS) return;
    for (simdjson::dom::element e : a) {
        FastJsonValue v(owner_, &e);
        if (!visit(v)) return;
    }
}

FastJsonDocument FastJsonDocument::parseFile(const std::filesystem::path& file) {
    FastJsonDocument doc;
    doc.impl_ = std::make_shared<Impl>();
    auto error = doc.impl_->parser.load(file.string()).get(doc.impl_->root);
    if (error != simdjson::SUCCESS) {
        throw FastJsonError("cannot read JSON from " + file.string() + ": " + simdjson::error_message(error));
    }
    return doc;
}

FastJsonDocument FastJsonDocument::parse(std::string_view text) {
    FastJsonDocument doc;
    doc.impl_ = std::make_shared<Impl>();
    // simdjson reads a little beyond the text, hence the padded copy. It may go when this function
    // returns, because the parsed strings lie in the parser's own buffers.
    simdjson::padded_string padded(text);
    auto error = doc.impl_->parser.parse(padded).get(doc.impl_->root);
    if (error != simdjson::SUCCESS) {
        throw FastJsonError(std::string("malformed JSON: ") + simdjson::error_message(error));
    }
    return doc;
}

FastJsonValue FastJsonDocument::root() const {
    // A default-constructed document has no Impl to read from.
    if (!impl_) throw FastJsonError("empty JSON document");
    return FastJsonValue(impl_, &impl_->root);
}

}  // namespace vd::json
