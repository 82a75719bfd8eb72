#include "platform/json/Json.hpp"

#include <algorithm>
#include <optional>
#include <string>

namespace vd::json {
namespace detail {

namespace {
const char* typeName(const Json& j) {
    switch (j.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "a Boolean";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "an integer";
        case Json::value_t::number_float: return "a number";
        case Json::value_t::string: return "a string";
        case Json::value_t::array: return "an array";
        case Json::value_t::object: return "an object";
        default: return "an unsupported value";
    }
}
}  // namespace

void mismatch(std::string_view key, const char* expected, const Json& found) {
    std::string message = "Expected " + std::string(expected);
    if (!key.empty()) message += " for key \"" + std::string(key) + "\"";
    message += " but found ";
    message += typeName(found);
    throw JsonError(JsonError::Code::typeMismatch, std::string(key), message);
}

void missing(std::string_view key) {
    throw JsonError(JsonError::Code::keyNotFound, std::string(key),
                    "No value associated with key \"" + std::string(key) + "\"");
}

void unreadable(std::string_view key, int id) {
    throw JsonError(JsonError::Code::typeMismatch, std::string(key),
                    "The value for key \"" + std::string(key) + "\" cannot be read (error " + std::to_string(id) + ")");
}

}  // namespace detail

std::string excerpt(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    const std::size_t begin = offset > 16 ? offset - 16 : 0;
    const std::size_t end = std::min(text.size(), begin + 32);
    std::string out;
    for (std::size_t i = begin; i < end; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            static const char* hex = "0123456789abcdef";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

namespace {

// The offset of the first bracket that opens a level deeper than LIMIT,
// outside strings; nothing when the text stays within it. Text that is not
// JSON may be misread here; the parser rejects it anyway.
std::optional<std::size_t> tooDeep(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool inString = false, escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return i;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return std::nullopt;
}

}  // namespace

namespace {

Json parseWith(std::string_view text, const Json::parser_callback_t& callback) {
    // Readers of records (and the library's own writer and comparisons)
    // recurse once per level: a hostile document nested a few thousand
    // levels deep would overflow the stack.
    if (const auto at = tooDeep(text, kMaxDepth)) {
        throw JsonError(JsonError::Code::dataCorrupted, "",
                        "The data is not valid JSON: nested deeper than " + std::to_string(kMaxDepth) +
                            " levels at byte " + std::to_string(*at + 1));
    }
    // Every failure of the JSON library (syntax, numbers out of range, …)
    // becomes our own error, with a short, printable excerpt instead of the
    // library's message (which quotes the whole offending token).
    try {
        return Json::parse(text.begin(), text.end(), callback);
    } catch (const nlohmann::json::parse_error& e) {
        const std::size_t at = e.byte > 0 ? e.byte - 1 : 0;
        throw JsonError(JsonError::Code::dataCorrupted, "",
                        "The data is not valid JSON: syntax error at byte " + std::to_string(e.byte) + " near '" +
                            excerpt(text, at) + "'");
    } catch (const nlohmann::json::exception& e) {
        throw JsonError(JsonError::Code::dataCorrupted, "",
                        "The data is not valid JSON: a value is out of range (error " + std::to_string(e.id) + ")");
    }
}

}  // namespace

Json parse(std::string_view text) { return parseWith(text, nullptr); }

Json parseEachElement(std::string_view text, const std::function<void(Json& element)>& each) {
    // The parser reports each value as it ends, with its depth: an element
    // of the outermost array ends at depth 1. Handed over and discarded
    // there, it never joins the array.
    bool array = false;
    return parseWith(text, [&](int depth, Json::parse_event_t event, Json& parsed) {
        using Event = Json::parse_event_t;
        if (depth == 0 && (event == Event::array_start || event == Event::object_start))
            array = event == Event::array_start;
        if (!array || depth != 1) return true;
        if (event == Event::object_end || event == Event::array_end || event == Event::value) {
            each(parsed);
            return false;
        }
        return true;
    });
}

namespace {

void write(std::string& out, const Json& value, int depth) {
    const std::string indent(static_cast<std::size_t>(depth + 1) * 2, ' ');
    const std::string closing(static_cast<std::size_t>(depth) * 2, ' ');
    if (value.is_object()) {
        if (value.empty()) {
            out += "{\n\n" + closing + "}";
            return;
        }
        out += "{\n";
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) out += ",\n";
            first = false;
            out += indent + Json(it.key()).dump() + " : ";
            write(out, it.value(), depth + 1);
        }
        out += "\n" + closing + "}";
    } else if (value.is_array()) {
        if (value.empty()) {
            out += "[\n\n" + closing + "]";
            return;
        }
        out += "[\n";
        bool first = true;
        for (const auto& e : value) {
            if (!first) out += ",\n";
            first = false;
            out += indent;
            write(out, e, depth + 1);
        }
        out += "\n" + closing + "]";
    } else {
        out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

}  // namespace

std::string prettyPrinted(const Json& value) {
    std::string out;
    write(out, value, 0);
    return out;
}

}  // namespace vd::json
