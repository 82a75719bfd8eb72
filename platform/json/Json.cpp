#include "platform/json/Json.hpp"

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

}  // namespace detail

Json parse(std::string_view text) {
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::parse_error& e) {
        throw JsonError(JsonError::Code::dataCorrupted, "", std::string("The data is not valid JSON: ") + e.what());
    }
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
