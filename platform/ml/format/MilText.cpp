// The text form of a Core ML program: reading it into the plain program
// record, checking its names, and printing a program back.

#include "platform/ml/format/MilProgram.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>
#include <unordered_set>

namespace vd::ml::mil {

namespace {

// Converts Core ML programs between MIL text and the in-memory program record, and checks the
// names and types such a record uses. Reading is recursive descent: a lexer holds one token in
// hand, each grammar method consumes what it recognises, and the first error throws through
// refuse(), so no partial program comes back. Validation is a separate walk with scoped name sets,
// and parsing does not run it. Printing mirrors the grammar, so a change to the syntax on one side
// needs the matching change on the other. Both directions take their element type names from one
// table.
struct TypeName {
    ElementType type;
    std::string_view name;
    int bits;
};

// One row per element type serves name lookup, type lookup and width. A new type needs a row here,
// a larger array count, and a place in isFloat() or the integer predicates, because the reader and
// printer choose between float and integer storage by isFloat(). String has width 0, as its
// elements have no fixed size, and bool counts as a whole byte.
constexpr std::array<TypeName, 22> kTypeNames{{
    {ElementType::boolean, "bool", 8},      {ElementType::string, "string", 0},   {ElementType::fp16, "fp16", 16},
    {ElementType::fp32, "fp32", 32},        {ElementType::fp64, "fp64", 64},      {ElementType::bf16, "bf16", 16},
    {ElementType::fp8e4m3, "fp8e4m3fn", 8}, {ElementType::fp8e5m2, "fp8e5m2", 8}, {ElementType::int4, "int4", 4},
    {ElementType::int8, "int8", 8},         {ElementType::int16, "int16", 16},    {ElementType::int32, "int32", 32},
    {ElementType::int64, "int64", 64},      {ElementType::uint1, "uint1", 1},     {ElementType::uint2, "uint2", 2},
    {ElementType::uint3, "uint3", 3},       {ElementType::uint4, "uint4", 4},     {ElementType::uint6, "uint6", 6},
    {ElementType::uint8, "uint8", 8},       {ElementType::uint16, "uint16", 16},  {ElementType::uint32, "uint32", 32},
    {ElementType::uint64, "uint64", 64},
}};

}  // namespace

std::string_view spelling(ElementType type) noexcept {
    for (const auto& entry : kTypeNames)
        if (entry.type == type) return entry.name;
    // A type without a row prints as "?", which elementTypeNamed() does not accept, so such text
    // cannot be read back as a valid type.
    return "?";
}

// The match is exact and case sensitive: "fp8e4m3fn" is found, while "fp8e4m3" is not, although
// the enumerator is spelled that way.
std::optional<ElementType> elementTypeNamed(std::string_view name) noexcept {
    for (const auto& entry : kTypeNames)
        if (entry.name == name) return entry.type;
    return std::nullopt;
}

// Widths are in bits, and several are below 8, so a caller sizing storage must multiply by the
// element count before rounding to bytes. Three uint6 elements take 18 bits, for instance.
int bitWidth(ElementType type) noexcept {
    for (const auto& entry : kTypeNames)
        if (entry.type == type) return entry.bits;
    return 0;
}

// Decides where elements live: scalar() stores these types in Value::floats, and storedElements()
// and printElements() look for them there. The two sides must agree, or printing would read the
// wrong vector.
bool isFloat(ElementType type) noexcept {
    switch (type) {
        case ElementType::fp16:
        case ElementType::fp32:
        case ElementType::fp64:
        case ElementType::bf16:
        case ElementType::fp8e4m3:
        case ElementType::fp8e5m2: return true;
        default: return false;
    }
}

// Bool and string belong to neither integer predicate, so a false result here does not imply
// unsigned.
bool isSignedInteger(ElementType type) noexcept {
    switch (type) {
        case ElementType::int4:
        case ElementType::int8:
        case ElementType::int16:
        case ElementType::int32:
        case ElementType::int64: return true;
        default: return false;
    }
}

bool isUnsignedInteger(ElementType type) noexcept {
    switch (type) {
        case ElementType::uint1:
        case ElementType::uint2:
        case ElementType::uint3:
        case ElementType::uint4:
        case ElementType::uint6:
        case ElementType::uint8:
        case ElementType::uint16:
        case ElementType::uint32:
        case ElementType::uint64: return true;
        default: return false;
    }
}

// Relies on the default kind of Type being a tensor. An empty shape makes a scalar, which is
// different from a type whose shape is unset.
Type Type::tensor(ElementType element, std::vector<std::int64_t> shape) {
    Type type;
    type.element = element;
    type.shape = std::move(shape);
    return type;
}

// Gives nothing for a non-tensor, an unset shape, an unknown extent (-1) or a product above
// kMaxElements. A scalar has an empty shape and so counts 1, [2, 3] counts 6, and [2, ?] has no
// count.
std::optional<std::int64_t> Type::elementCount() const {
    if (kind != Kind::tensor || !shape) return std::nullopt;
    std::int64_t count = 1;
    for (const auto extent : *shape) {
        if (extent < 0) return std::nullopt;
        // Dividing the limit instead of multiplying first keeps the product from overflowing. The
        // test for a positive extent also avoids a division by zero.
        if (extent > 0 && count > kMaxElements / extent) return std::nullopt;
        count *= extent;
    }
    return count;
}

// Counts the elements held in memory, not those the shape promises. A blob reference has its
// elements elsewhere and counts 0. Only one of the three vectors is expected to be filled, so the
// first non-empty one decides.
std::int64_t Value::count() const noexcept {
    if (form != Form::tensor) return 0;
    if (!floats.empty()) return static_cast<std::int64_t>(floats.size());
    if (!ints.empty()) return static_cast<std::int64_t>(ints.size());
    return static_cast<std::int64_t>(strings.size());
}

// A one-element tensor such as [1] passes as well as a true scalar, since only the number of
// strings is tested.
std::optional<std::string> Value::text() const {
    if (form == Form::tensor && strings.size() == 1) return strings.front();
    return std::nullopt;
}

// Accepts a single integer, or a single float with an integral value: 3.0 gives 3, while 3.5 gives
// nothing. Booleans are stored as integers, so true gives 1.
std::optional<std::int64_t> Value::integer() const {
    if (form != Form::tensor) return std::nullopt;
    if (ints.size() == 1) return ints.front();
    // Converting a double outside the int64 range is undefined behaviour in C++. The finite test
    // and the 9e18 bound, which lies just under 2^63, must therefore hold before the cast.
    if (floats.size() == 1 && std::isfinite(floats.front()) && std::floor(floats.front()) == floats.front() &&
        std::fabs(floats.front()) < 9e18)
        return static_cast<std::int64_t>(floats.front());
    return std::nullopt;
}

// Unlike integer(), this keeps fractions, infinities and NaN. An integer beyond 2^53 in magnitude
// may be rounded when it becomes a double.
std::optional<double> Value::number() const {
    if (form != Form::tensor) return std::nullopt;
    if (floats.size() == 1) return floats.front();
    if (ints.size() == 1) return static_cast<double>(ints.front());
    return std::nullopt;
}

// Returns a pointer into the arguments vector, so it is valid only until that vector changes. With
// repeated names the first one wins, and null means the name is absent.
const Argument* Operation::argument(std::string_view name) const noexcept {
    for (const auto& argument : arguments)
        if (argument.name == name) return &argument;
    return nullptr;
}

const Value* Operation::attribute(std::string_view name) const noexcept {
    for (const auto& [key, value] : attributes)
        if (key == name) return &value;
    return nullptr;
}

const Function* Program::function(std::string_view name) const noexcept {
    for (const auto& function : functions)
        if (function.name == name) return &function;
    return nullptr;
}

// The same number means different things by source: a line of text when the origin has lines,
// otherwise an operation's position. Zero or less means the place is unknown, and only the file is
// named.
std::string Origin::where(int line) const {
    if (!hasLines) return file + (line > 0 ? ", operation " + std::to_string(line) : std::string());
    return file + (line > 0 ? ", line " + std::to_string(line) : std::string());
}

// Makes text from a file fit for an error message. Each byte outside printable ASCII becomes "?",
// so one multi-byte UTF-8 character yields several of them, and "..." marks text cut at MAX bytes.
std::string printable(std::string_view text, std::size_t max) {
    std::string out;
    for (const char c : text.substr(0, max)) out += (c >= 0x20 && c < 0x7f) ? c : '?';
    if (text.size() > max) out += "...";
    return out;
}

// The shared way out for errors in this code: it always throws. WHAT may quote names straight from
// the model, so it is cleaned and cut to 400 bytes here rather than at each call.
void refuse(ModelErrorCode code, const Origin& origin, const std::string& what, int line) {
    throw ModelError(code, "Model " + origin.label + ": " + printable(what, 400) + " in " + origin.where(line));
}

// Maps a protobuf opset to its text spelling by adding 10: "CoreML5" becomes "ios15" and
// "CoreML20" becomes "ios30". Versions outside 5 to 20 give nothing.
std::optional<std::string> textOpset(std::string_view protobufOpset) {
    if (protobufOpset.substr(0, 6) != "CoreML") return std::nullopt;
    int version = 0;
    const auto digits = protobufOpset.substr(6);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), version);
    // The end pointer must reach the end of the digits, otherwise "CoreML6x" would pass as version
    // 6. An empty suffix fails through the error code.
    if (error != std::errc() || end != digits.data() + digits.size() || version < 5 || version > 20)
        return std::nullopt;
    return "ios" + std::to_string(version + 10);
}

// "ios17" gives 17. Zero stands for a name that is not an opset of this form, including one whose
// number overflows an int. No range is applied, unlike in textOpset().
int opsetVersion(std::string_view opset) noexcept {
    if (opset.substr(0, 3) != "ios") return 0;
    int version = 0;
    const auto digits = opset.substr(3);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), version);
    if (error != std::errc() || end != digits.data() + digits.size()) return 0;
    return version;
}

// ---- reading -----------------------------------------------------------------

namespace {

// Keywords, type names, true, false, inf and nan all arrive as identifiers, and the grammar
// methods tell them apart. The arrow has its own kind because "-" may also begin a number.
enum class Token : std::uint8_t { end, identifier, number, string, punctuation, arrow };

// The nearest bfloat16 (ties to even), as a float.
double roundToBfloat16(float value) {
    // The bits are copied with memcpy because reading a float through an integer pointer would
    // break the aliasing rules.
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    // Adds just under half of the dropped 16 bits, plus one when the kept part is odd, so a tie
    // goes to the even neighbour: 0x3f808000 becomes 0x3f80, while 0x3f818000 becomes 0x3f82. A
    // carry into the exponent is right, and the largest floats round up to infinity. Infinity and
    // NaN skip the addition, which could disturb their exponent.
    if ((bits & 0x7f800000u) != 0x7f800000u) bits += 0x7fffu + ((bits >> 16) & 1u);
    bits &= 0xffff0000u;
    float rounded;
    std::memcpy(&rounded, &bits, 4);
    return rounded;
}

// The text is a view into the source, so a token costs no allocation but must not outlive that
// source. String tokens keep their quotes and escapes until unquote(). The line is where the token
// starts.
struct Lexeme {
    Token kind = Token::end;
    std::string_view text;
    int line = 1;
};

// Nesting of types, literals and blocks is bounded, so a hostile file
// cannot exhaust the stack.
constexpr int kMaxDepth = 64;

// Recursive descent over one token in hand. On entry to a grammar method current_ is the first
// token not yet consumed, and on return it is the first one after the construct.
class TextReader {
public:
    // The first advance() loads the first token, which the grammar methods expect to find. It may
    // already throw, for instance on an unexpected character. Both the text and the origin are
    // held by reference and must outlive the reader.
    TextReader(std::string_view text, const Origin& origin) : text_(text), origin_(origin) { advance(); }

    // Reads the form "program(1.0) [attributes] { functions }", where the attributes are optional.
    // It can be called once per reader, as it consumes the whole text.
    Program program() {
        Program program;
        expectWord("program");
        expect("(");
        if (current_.kind != Token::number) fail("expected a version");
        // The version is kept as written, not converted, so that "1.0" prints back as "1.0".
        program.version = std::string(current_.text);
        advance();
        expect(")");
        if (is("[")) program.attributes = attributes();
        expect("{");
        while (!is("}")) program.functions.push_back(function());
        expect("}");
        // Without this test, text after the closing brace would be silently dropped.
        if (current_.kind != Token::end) fail("expected the end of the file");
        if (program.functions.empty()) fail("expected a function");
        return program;
    }

private:
    // ---- tokens ----

    void advance() {
        // Line counting depends on each newline being passed exactly once, either here or inside a
        // string literal. The language read here has no comment syntax.
        const char* const data = text_.data();
        const std::size_t size = text_.size();
        while (position_ < size) {
            const char c = data[position_];
            if (c == '\n') ++line_;
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                ++position_;
                continue;
            }
            break;
        }
        // The token is reset to an empty end token before scanning. At the end of the text it
        // stays that way, so repeated calls are harmless, and fail() uses the empty text to
        // recognise an error raised in the middle of a scan.
        current_ = Lexeme{Token::end, {}, line_};
        if (position_ >= size) return;
        const std::size_t start = position_;
        const char c = data[position_];
        const auto isWordStart = [](char ch) {
            return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_';
        };
        // "@" is allowed inside a word but not at its start.
        const auto isWordChar = [&](char ch) { return isWordStart(ch) || (ch >= '0' && ch <= '9') || ch == '@'; };
        if (isWordStart(c)) {
            while (position_ < size && isWordChar(data[position_])) ++position_;
            current_.kind = Token::identifier;
        } else if ((c >= '0' && c <= '9') || (c == '-' && position_ + 1 < size && data[position_ + 1] != '>') ||
                   c == '.') {
            // The scan is deliberately loose: it takes "1abc" as one token and leaves it to
            // integerToken() or parseFloat() to refuse. Signs are taken only right after an
            // exponent letter, so "0x1.8p+1" stays whole. "-inf" is a number token, while a bare
            // "inf" is an identifier.
            ++position_;
            // Digits, hexadecimal digits, the point, exponents with their
            // signs and the letters of inf and nan.
            while (position_ < size) {
                const char ch = data[position_];
                const char previous = data[position_ - 1];
                if ((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '.' ||
                    ((ch == '+' || ch == '-') &&
                     (previous == 'p' || previous == 'P' || previous == 'e' || previous == 'E'))) {
                    ++position_;
                    continue;
                }
                break;
            }
            current_.kind = Token::number;
        } else if (c == '"') {
            ++position_;
            while (position_ < size && data[position_] != '"') {
                // Steps over the character after a backslash, so that an escaped quote does not
                // close the string. That step may reach the end of the text, hence the bounds
                // check on the next line.
                if (data[position_] == '\\') ++position_;
                if (position_ < size && data[position_] == '\n') ++line_;
                ++position_;
            }
            if (position_ >= size) fail("unterminated string");
            ++position_;
            current_.kind = Token::string;
        } else if (c == '-' && position_ + 1 < size && data[position_ + 1] == '>') {
            position_ += 2;
            current_.kind = Token::arrow;
        } else if (std::string_view("()[]{}<>,=;?").find(c) != std::string_view::npos) {
            ++position_;
            current_.kind = Token::punctuation;
        } else {
            fail("unexpected character");
        }
        // For a string the slice includes both quotes, which unquote() counts on.
        current_.text = text_.substr(start, position_ - start);
    }

    // Builds the message from the token in hand, cut to 24 bytes. It must be called before that
    // token is consumed, or the message would name the next one.
    [[noreturn]] void fail(const std::string& what) const {
        std::string near;
        for (const char c : current_.text.substr(0, 24)) near += (c >= 0x20 && c < 0x7f) ? c : '?';
        if (current_.kind == Token::end && position_ >= text_.size())
            refuse(ModelErrorCode::invalidModel, origin_, "syntax error (" + what + " at the end of the file)",
                   current_.line);
        // The token is empty here only when advance() itself failed, so the character at the scan
        // position is shown instead. One that is not printable appears as an escape such as
        // "\x07".
        if (near.empty() && position_ < text_.size()) {
            const char c = text_[position_];
            near = (c >= 0x20 && c < 0x7f) ? std::string(1, c) : "\\x" + hex(static_cast<unsigned char>(c));
        }
        refuse(ModelErrorCode::invalidModel, origin_, "syntax error (" + what + ", found \"" + near + "\")",
               current_.line);
    }

    static std::string hex(unsigned value) {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "%02x", value);
        return buffer;
    }

    // Tests the token without consuming it. Checking the kind as well keeps identifiers, numbers
    // and strings from ever matching as punctuation.
    bool is(std::string_view punctuation) const {
        return (current_.kind == Token::punctuation || current_.kind == Token::arrow) && current_.text == punctuation;
    }

    void expect(std::string_view punctuation) {
        if (!is(punctuation)) fail("expected \"" + std::string(punctuation) + "\"");
        advance();
    }

    void expectWord(std::string_view word) {
        if (current_.kind != Token::identifier || current_.text != word) fail("expected \"" + std::string(word) + "\"");
        advance();
    }

    // WHAT only words the error. Reserved words are not excluded, so a value may bear a name such
    // as "tensor" or "int32", which operand() then has to tell from a type.
    std::string identifier(const char* what) {
        if (current_.kind != Token::identifier) fail(std::string("expected ") + what);
        std::string name(current_.text);
        advance();
        return name;
    }

    // Whether the identifier at hand starts a type: a type word followed
    // by "<", or an element type (the short spelling of a scalar).
    bool startsType(const Lexeme& word, const Lexeme& next) const {
        if (word.kind != Token::identifier) return false;
        const bool angle = next.kind == Token::punctuation && next.text == "<";
        if (angle && (word.text == "tensor" || word.text == "state" || word.text == "list" || word.text == "tuple" ||
                      word.text == "dict"))
            return true;
        return elementTypeNamed(word.text).has_value();
    }

    // Looks one token ahead by scanning and then putting back position, line and token. A new
    // piece of scanner state has to be saved here too. The returned token stays usable because its
    // text points into the source. A scanning error in the next token is raised already here.
    Lexeme peek() {
        const auto savedPosition = position_;
        const auto savedLine = line_;
        const auto saved = current_;
        advance();
        const Lexeme next = current_;
        position_ = savedPosition;
        line_ = savedLine;
        current_ = saved;
        return next;
    }

    // Guards one level of recursion for the length of a scope. Types, values, literals, tensor
    // brackets and blocks share the one counter, so the limit applies to their sum: a scalar
    // literal in a function body already stands at four levels (body, typed value, literal,
    // element).
    struct Depth {
        explicit Depth(TextReader& reader) : reader(reader) {
            if (++reader.depth_ > kMaxDepth) reader.fail("nesting too deep");
        }
        ~Depth() { --reader.depth_; }
        TextReader& reader;
    };

    // ---- types ----

    Type type() {
        Depth depth(*this);
        const std::string word = identifier("a type");
        Type result;
        if (word == "tensor") {
            expect("<");
            // Extents follow the element type, as in "tensor<fp32, [1, ?]>", where "?" becomes -1.
            result.element = elementType();
            expect(",");
            result.shape = shape();
            expect(">");
            return result;
        }
        if (word == "state") {
            result.kind = Type::Kind::state;
            expect("<");
            result.items.push_back(type());
            expect(">");
            // Tested after reading, because the inner type() would accept a list or another state.
            if (!result.items.front().isTensor()) fail("expected a tensor type inside state<>");
            return result;
        }
        if (word == "list") {
            result.kind = Type::Kind::list;
            expect("<");
            result.items.push_back(type());
            expect(",");
            // With "?" the length keeps its default, and the later length check applies only when
            // the length is zero or more.
            if (is("?")) {
                advance();
            } else {
                result.length = integerToken("a list length");
                if (result.length < 0) fail("expected a list length");
            }
            expect(">");
            return result;
        }
        if (word == "tuple") {
            result.kind = Type::Kind::tuple;
            expect("<");
            // "tuple<>" is valid and has no items.
            if (!is(">")) {
                result.items.push_back(type());
                while (is(",")) {
                    advance();
                    result.items.push_back(type());
                }
            }
            expect(">");
            return result;
        }
        if (word == "dict") {
            result.kind = Type::Kind::dict;
            expect("<");
            // The key type is items[0] and the value type items[1], the order literalInto() uses
            // for each pair.
            result.items.push_back(type());
            expect(",");
            result.items.push_back(type());
            expect(">");
            return result;
        }
        const auto element = elementTypeNamed(word);
        if (!element) refuse(ModelErrorCode::invalidModel, origin_, "unknown type " + word, current_.line);
        result.element = *element;
        // The short spelling "int32" means the same as "tensor<int32, []>". The shape must be set
        // to an empty list, not left unset, or elementCount() would give nothing instead of 1.
        result.shape = std::vector<std::int64_t>{};
        return result;
    }

    ElementType elementType() {
        // The line is noted before the word is consumed, as the token after it may stand on a
        // later line.
        const int line = current_.line;
        const std::string word = identifier("an element type");
        const auto element = elementTypeNamed(word);
        if (!element) refuse(ModelErrorCode::invalidModel, origin_, "unknown type " + word, line);
        return *element;
    }

    // "[]" is a scalar's shape. A trailing comma is refused, because after a comma the loop body
    // demands another extent.
    std::vector<std::int64_t> shape() {
        std::vector<std::int64_t> extents;
        expect("[");
        while (!is("]")) {
            if (!extents.empty()) expect(",");
            if (is("?")) {
                advance();
                extents.push_back(-1);
            } else {
                const auto extent = integerToken("a dimension");
                if (extent < 0) fail("expected a dimension");
                extents.push_back(extent);
            }
            // Checked inside the loop, so an overlong list is stopped at the first extent too many
            // instead of being read to its end.
            if (extents.size() > kMaxRank) fail("too many dimensions");
        }
        expect("]");
        return extents;
    }

    std::int64_t integerToken(const char* what) {
        if (current_.kind != Token::number) fail(std::string("expected ") + what);
        std::int64_t value = 0;
        const auto text = current_.text;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The whole token has to be a decimal integer. "2.0" stops at the point and "0x10" at the
        // "x", so both are refused, as is a number that does not fit in 64 bits.
        if (error != std::errc() || end != text.data() + text.size()) fail(std::string("expected ") + what);
        advance();
        return value;
    }

    // ---- values ----

    Value typedValue() {
        Depth depth(*this);
        Value value;
        value.type = type();
        expect("(");
        if (current_.kind == Token::identifier && current_.text == "BLOBFILE") {
            if (!value.type.isTensor()) fail("expected a tensor type for a BLOBFILE");
            value.form = Value::Form::blob;
            value.blob = blobFile();
            // With no literal to count, the size of blob data can come only from the type, so "?"
            // is not allowed here. A successful count also proves that the shape is set, which the
            // dereference below relies on.
            if (!value.type.elementCount())
                refuse(ModelErrorCode::invalidModel, origin_, "a BLOBFILE tensor without a known size", current_.line);
            value.shape = *value.type.shape;
        } else {
            literalInto(value, value.type);
        }
        expect(")");
        return value;
    }

    // Reads the pair "path = string("..."), offset = uint64(64)" in either order. Each value is
    // itself a typed value, so text() and integer() check that it is a single string or number. A
    // repeated key replaces the earlier value.
    BlobRef blobFile() {
        advance();  // BLOBFILE
        expect("(");
        BlobRef blob;
        bool havePath = false;
        bool haveOffset = false;
        while (!is(")")) {
            if (havePath || haveOffset) expect(",");
            const std::string key = identifier("path or offset");
            expect("=");
            const int line = current_.line;
            const Value value = typedValue();
            if (key == "path" && value.text()) {
                blob.path = *value.text();
                havePath = true;
            } else if (key == "offset" && value.integer() && *value.integer() >= 0) {
                blob.offset = static_cast<std::uint64_t>(*value.integer());
                haveOffset = true;
            } else {
                refuse(ModelErrorCode::invalidModel, origin_, "an invalid BLOBFILE " + key, line);
            }
        }
        expect(")");
        if (!havePath || !haveOffset) fail("expected a BLOBFILE path and offset");
        return blob;
    }

    // The literal of TYPE (without its type prefix) into VALUE.
    void literalInto(Value& value, const Type& type) {
        Depth depth(*this);
        // TYPE may refer to VALUE's own type, as in the call from typedValue(), so VALUE must not
        // be cleared before TYPE has been used. Nested items carry no type in the text, and this
        // assignment gives them the one the printer needs.
        value.type = type;
        switch (type.kind) {
            case Type::Kind::tensor: tensorLiteral(value, type); return;
            case Type::Kind::state: fail("a state cannot be written as a value");
            case Type::Kind::list: {
                value.form = Value::Form::items;
                expect("[");
                while (!is("]")) {
                    if (!value.items.empty()) expect(",");
                    Value item;
                    // Items are written without a type prefix; the list's item type applies to
                    // each of them.
                    literalInto(item, type.items.front());
                    value.items.push_back(std::move(item));
                }
                expect("]");
                if (type.length >= 0 && static_cast<std::int64_t>(value.items.size()) != type.length)
                    fail("a list of another length than its type");
                return;
            }
            case Type::Kind::tuple: {
                value.form = Value::Form::items;
                expect("(");
                // The type fixes the number of items, so a missing or extra one fails at the
                // expected comma or parenthesis.
                for (std::size_t i = 0; i < type.items.size(); ++i) {
                    if (i > 0) expect(",");
                    Value item;
                    literalInto(item, type.items[i]);
                    value.items.push_back(std::move(item));
                }
                expect(")");
                return;
            }
            // Pairs are flattened into items as key, value, key, value: {{"a", 1}, {"b", 2}} gives
            // four items. printLiteral() walks them two at a time.
            case Type::Kind::dict: {
                value.form = Value::Form::items;
                expect("{");
                while (!is("}")) {
                    if (!value.items.empty()) expect(",");
                    expect("{");
                    Value key;
                    literalInto(key, type.items[0]);
                    expect(",");
                    Value item;
                    literalInto(item, type.items[1]);
                    expect("}");
                    value.items.push_back(std::move(key));
                    value.items.push_back(std::move(item));
                }
                expect("}");
                return;
            }
        }
    }

    void tensorLiteral(Value& value, const Type& type) {
        value.form = Value::Form::tensor;
        // The literal is read first and its shape compared afterwards. For tensor<int32, [2,
        // ?]>([[1, 2, 3], [4, 5, 6]]) the extents read are {2, 3}, and the declared -1 accepts the
        // 3.
        std::vector<std::int64_t> extents = nested(value, type.element, 0);
        if (type.shape) {
            const auto& declared = *type.shape;
            bool matches = declared.size() == extents.size();
            for (std::size_t d = 0; matches && d < declared.size(); ++d)
                matches = declared[d] < 0 || declared[d] == extents[d];
            // An empty list stands for any empty tensor.
            if (!matches && value.count() == 0 && type.elementCount() == 0) {
                matches = true;
                // Takes the declared shape, since "[]" alone reads as {0}: for a declared [2, 0]
                // the value's shape becomes {2, 0}.
                extents = declared;
            }
            if (!matches) fail("a value of another shape than its type");
        }
        // Stores the shape actually read, so unknown extents of the type are resolved in the
        // value.
        value.shape = std::move(extents);
    }

    // A scalar, or "[" items "]" whose items all have one shape; gives the
    // shape read.
    std::vector<std::int64_t> nested(Value& value, ElementType element, std::size_t level) {
        Depth depth(*this);
        if (!is("[")) {
            // Elements are appended to one flat vector in reading order, which makes the storage
            // row-major. The brackets survive only in the returned shape.
            scalar(value, element);
            return {};
        }
        advance();
        std::optional<std::vector<std::int64_t>> inner;
        std::int64_t count = 0;
        while (!is("]")) {
            if (count > 0) expect(",");
            // Checked before descending, so that no shape of more than kMaxRank extents is built.
            if (level + 1 > kMaxRank) fail("too many dimensions");
            auto shape = nested(value, element, level + 1);
            // Each item must have the shape of the one before it: [[1, 2], [3]] compares {2} with
            // {1} and fails.
            if (inner && *inner != shape) fail("a ragged tensor value");
            inner = std::move(shape);
            ++count;
        }
        advance();
        // The count of items goes before the shape they share: [[1, 2], [3, 4]] gives {2, 2}.
        // Empty brackets give {0}, and [[], []] gives {2, 0}.
        std::vector<std::int64_t> result{count};
        if (inner) result.insert(result.end(), inner->begin(), inner->end());
        return result;
    }

    // Appends exactly one element to the vector that fits the type: strings, floats, or ints,
    // which also holds booleans as 0 and 1.
    void scalar(Value& value, ElementType element) {
        if (element == ElementType::string) {
            if (current_.kind != Token::string) fail("expected a string");
            value.strings.push_back(unquote(current_.text));
            advance();
            return;
        }
        if (current_.kind == Token::identifier && (current_.text == "true" || current_.text == "false")) {
            if (element != ElementType::boolean) fail("expected a number");
            value.ints.push_back(current_.text == "true" ? 1 : 0);
            advance();
            return;
        }
        // Identifiers are let through because a bare "inf" or "nan" is scanned as one. The integer
        // branch below refuses them by token kind.
        if (current_.kind != Token::number && current_.kind != Token::identifier) fail("expected a number");
        const auto text = current_.text;
        if (isFloat(element)) {
            const auto number = parseFloat(text);
            if (!number) fail("expected a number");
            double result = *number;
            // Narrow types are rounded on reading, so the stored double is a value the type can
            // hold: 0.1 as fp16 becomes 0.0999755859375.
            if (element == ElementType::fp16) result = halfToFloat(floatToHalf(static_cast<float>(result)));
            else if (element == ElementType::bf16) result = roundToBfloat16(static_cast<float>(result));
            else if (element != ElementType::fp64) result = static_cast<double>(static_cast<float>(result));
            value.floats.push_back(result);
        } else {
            std::int64_t number = 0;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
            // uint64 values beyond int64 are refused rather than wrapped.
            if (error == std::errc::result_out_of_range) fail("a number out of range");
            if (error != std::errc() || end != text.data() + text.size() || current_.kind != Token::number)
                fail("expected an integer");
            // A boolean may also be written as 0 or 1, and it prints back as false or true.
            if (element == ElementType::boolean && number != 0 && number != 1) fail("expected a boolean");
            value.ints.push_back(number);
        }
        advance();
    }

    static std::optional<double> parseFloat(std::string_view text) {
        bool negative = false;
        if (!text.empty() && text.front() == '-') {
            // The sign is taken off first, since the "0x" prefix has to be found at the front, and
            // put back at the end. "-0x1.8p+1" is read as 1.8p+1 in hexadecimal, which is 3, and
            // returned as -3.
            negative = true;
            text.remove_prefix(1);
        }
        const auto lowered = [&] {
            std::string out(text);
            for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return out;
        }();
        double result = 0;
        if (lowered == "inf" || lowered == "infinity") {
            result = std::numeric_limits<double>::infinity();
        } else if (lowered == "nan") {
            result = std::numeric_limits<double>::quiet_NaN();
        } else {
            auto format = std::chars_format::general;
            if (lowered.size() > 2 && lowered[0] == '0' && lowered[1] == 'x') {
                // std::from_chars does not accept the "0x" prefix even in its hexadecimal format,
                // so it has to be removed here.
                text.remove_prefix(2);
                format = std::chars_format::hex;
            }
            // Reached with a lone "-", which the scanner passes on as a number token.
            if (text.empty()) return std::nullopt;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), result, format);
            if (error == std::errc::result_out_of_range) {
                // Beyond the range of a double: an infinity or a zero, as a
                // C reader would give.
                result = text.find_first_of(format == std::chars_format::hex ? "p-" : "e-") != std::string_view::npos &&
                                 text.find('-') != std::string_view::npos
                             ? 0.0
                             : std::numeric_limits<double>::infinity();
            } else if (error != std::errc() || end != text.data() + text.size()) {
                return std::nullopt;
            }
        }
        return negative ? -result : result;
    }

    std::string unquote(std::string_view quoted) const {
        std::string out;
        for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
            char c = quoted[i];
            if (c == '\\' && i + 2 < quoted.size()) {
                const char next = quoted[++i];
                switch (next) {
                    case 'n': c = '\n'; break;
                    case 't': c = '\t'; break;
                    case 'r': c = '\r'; break;
                    case '0': c = '\0'; break;
                    default: c = next; break;
                }
            }
            out += c;
        }
        return out;
    }

    // Keeps the attributes in file order in a list, so that printing repeats that order. The
    // opening bracket is required here; callers test for it first where attributes are optional.
    std::vector<std::pair<std::string, Value>> attributes() {
        std::vector<std::pair<std::string, Value>> list;
        expect("[");
        while (!is("]")) {
            if (!list.empty()) expect(",");
            std::string key = identifier("an attribute name");
            expect("=");
            list.emplace_back(std::move(key), typedValue());
        }
        expect("]");
        return list;
    }

    // ---- functions and statements ----

    Function function() {
        Function function;
        function.line = current_.line;
        expectWord("func");
        function.name = identifier("a function name");
        expect("<");
        function.opset = identifier("an opset");
        expect(">");
        function.inputs = parameters();
        if (is("[")) function.attributes = attributes();
        function.body = body();
        expect(";");
        return function;
    }

    std::vector<NamedType> parameters() {
        std::vector<NamedType> list;
        expect("(");
        while (!is(")")) {
            if (!list.empty()) expect(",");
            NamedType parameter;
            parameter.type = type();
            parameter.name = identifier("a parameter name");
            list.push_back(std::move(parameter));
        }
        expect(")");
        return list;
    }

    // Shared by functions and nested blocks. It fills only operations and outputs; parameters come
    // before the brace and are read by the caller.
    Block body() {
        Depth depth(*this);
        Block block;
        expect("{");
        while (!is("}")) block.operations.push_back(statement());
        expect("}");
        expect("->");
        expect("(");
        while (!is(")")) {
            if (!block.outputs.empty()) expect(",");
            block.outputs.push_back(identifier("a result name"));
        }
        expect(")");
        return block;
    }

    Operation statement() {
        Operation operation;
        operation.line = current_.line;
        // An identifier directly followed by "(" is an operation without results. With results the
        // statement opens with a type, followed by "<" or by a name, as in "int32 n = ...".
        const bool hasResults =
            !(current_.kind == Token::identifier && peek().kind == Token::punctuation && peek().text == "(");
        if (hasResults) {
            while (true) {
                NamedType result;
                result.type = type();
                result.name = identifier("a result name");
                operation.outputs.push_back(std::move(result));
                if (!is(",")) break;
                advance();
            }
            expect("=");
        }
        // Set again because the result types may fill earlier lines; errors should point to the
        // line with the operation's name.
        operation.line = current_.line;
        operation.type = identifier("an operation");
        expect("(");
        while (!is(")")) {
            if (!operation.arguments.empty()) expect(",");
            Argument argument;
            argument.name = identifier("an argument name");
            expect("=");
            if (is("(")) {
                // The flag records that parentheses were written, since "values = (a)" and "values
                // = a" both have one operand and would otherwise look alike.
                argument.tuple = true;
                advance();
                while (!is(")")) {
                    if (!argument.operands.empty()) expect(",");
                    argument.operands.push_back(operand());
                }
                advance();
            } else {
                argument.operands.push_back(operand());
            }
            operation.arguments.push_back(std::move(argument));
        }
        expect(")");
        if (is("[")) operation.attributes = attributes();
        // Nested blocks follow the attributes, each with its own parameters, and are stored in the
        // order written. Their closing semicolon is the one of the whole statement.
        while (is("(")) {
            Block block;
            block.inputs = parameters();
            Block inner = body();
            block.operations = std::move(inner.operations);
            block.outputs = std::move(inner.outputs);
            operation.blocks.push_back(std::move(block));
        }
        expect(";");
        return operation;
    }

    // An argument is either the name of a value or a typed literal. Names may equal type words, so
    // the next token decides: "int32(3)" is a literal, while "int32" before a comma is a name.
    Operand operand() {
        Operand result;
        if (current_.kind == Token::identifier) {
            const Lexeme next = peek();
            const bool typed = startsType(current_, next) &&
                               ((next.kind == Token::punctuation && (next.text == "<" || next.text == "(")));
            if (!typed) {
                result.name = std::string(current_.text);
                advance();
                return result;
            }
        }
        result.value = typedValue();
        return result;
    }

    std::string_view text_;
    const Origin& origin_;
    // Points just past current_, not at its start.
    std::size_t position_ = 0;
    int line_ = 1;
    int depth_ = 0;
    Lexeme current_;
};

}  // namespace

// Checks syntax and literals only. Undefined or repeated names pass here and are found by
// validate().
Program parseText(std::string_view text, const Origin& origin) { return TextReader(text, origin).program(); }

// ---- checking names -------------------------------------------------------------

namespace {

// Walks one function in program order, with a stack of scopes for what can be seen and one set for
// what was ever defined.
class Validator {
public:
    explicit Validator(const Origin& origin) : origin_(origin) {}

    void function(const Function& function) {
        defined_.clear();
        scopes_.clear();
        // The outermost scope holds the parameters and the results of the function's top-level
        // operations. define() writes to the last scope, so one must exist before the first name.
        scopes_.emplace_back();
        for (const auto& input : function.inputs) {
            checkType(input.type, function.line);
            define(input.name, function.line);
        }
        block(function.body, function.line);
    }

private:
    void block(const Block& block, int line) {
        // Statements run in order, each adding its results for the next, so a name used before its
        // definition is refused. The outputs are checked last, when the block's own results are
        // visible.
        for (const auto& operation : block.operations) statement(operation);
        for (const auto& name : block.outputs)
            if (!visible(name)) refuse(ModelErrorCode::invalidModel, origin_, "undefined value " + name, line);
    }

    void statement(const Operation& operation) {
        // Operands and nested blocks are checked before the results are defined, so an operation
        // can use neither its own result nor let its blocks use it.
        for (const auto& argument : operation.arguments)
            for (const auto& operand : argument.operands) {
                if (operand.isName()) {
                    if (!visible(operand.name))
                        refuse(ModelErrorCode::invalidModel, origin_, "undefined value " + operand.name,
                               operation.line);
                } else {
                    checkValue(*operand.value, operation.line);
                }
            }
        for (const auto& [key, value] : operation.attributes) checkValue(value, operation.line);
        for (const auto& nested : operation.blocks) {
            // The scope holds the block's parameters and results and stays open while block()
            // checks its outputs. After the pop these names can no longer be used outside; the
            // operation's results are what the enclosing block sees.
            scopes_.emplace_back();
            for (const auto& input : nested.inputs) {
                checkType(input.type, operation.line);
                define(input.name, operation.line);
            }
            block(nested, operation.line);
            scopes_.pop_back();
        }
        for (const auto& output : operation.outputs) {
            checkType(output.type, operation.line);
            define(output.name, operation.line);
        }
    }

    void define(const std::string& name, int line) {
        // Names are unique in a function, nested blocks included.
        if (!defined_.insert(name).second)
            refuse(ModelErrorCode::invalidModel, origin_, "value " + name + " defined twice", line);
        scopes_.back().insert(name);
    }

    bool visible(const std::string& name) const {
        // Searches enclosing scopes too, so a nested block can use values defined before it in the
        // blocks around it.
        for (const auto& scope : scopes_)
            if (scope.count(name)) return true;
        return false;
    }

    // The reader has already bounded its own types, but a program record can also be built from
    // another source, so rank, extents and nesting are checked again.
    void checkType(const Type& type, int line, int depth = 0) const {
        if (depth > kMaxDepth) refuse(ModelErrorCode::invalidModel, origin_, "a type nested too deep", line);
        if (type.isTensor() && type.shape) {
            if (type.shape->size() > kMaxRank)
                refuse(ModelErrorCode::invalidModel, origin_, "a tensor type of too many dimensions", line);
            std::int64_t count = 1;
            for (const auto extent : *type.shape) {
                if (extent < -1) refuse(ModelErrorCode::invalidModel, origin_, "a negative dimension", line);
                // Zero and unknown extents are left out of the product, so it bounds the known
                // ones: [0, N] is still held to the limit on N. Skipping zero also avoids a
                // division by it.
                if (extent <= 0) continue;
                if (count > kMaxElements / extent)
                    refuse(ModelErrorCode::invalidModel, origin_, "a tensor type of more than 2^40 elements", line);
                count *= extent;
            }
        }
        for (const auto& item : type.items) checkType(item, line, depth + 1);
    }

    // Follows list, tuple and dictionary items. Each value's type is checked with a depth of its
    // own, starting from zero.
    void checkValue(const Value& value, int line, int depth = 0) const {
        checkType(value.type, line);
        if (depth > kMaxDepth) refuse(ModelErrorCode::invalidModel, origin_, "a value nested too deep", line);
        for (const auto& item : value.items) checkValue(item, line, depth + 1);
    }

    const Origin& origin_;
    std::unordered_set<std::string> defined_;
    std::vector<std::unordered_set<std::string>> scopes_;
};

}  // namespace

// Returns normally when the program passes and throws at the first problem. Function names must
// differ, but value names are checked per function with a fresh Validator, so two functions may
// both use "x".
void validate(const Program& program, const Origin& origin) {
    std::set<std::string> names;
    for (const auto& function : program.functions) {
        if (!names.insert(function.name).second)
            refuse(ModelErrorCode::invalidModel, origin, "function " + function.name + " defined twice", function.line);
        Validator(origin).function(function);
    }
}

// ---- printing -------------------------------------------------------------------

namespace {

// Scalars come out in the long form: a type read as "int32" prints as "tensor<int32, []>", which
// reads back as the same type. State and list take their first item, so they must have one.
void printType(std::string& out, const Type& type) {
    switch (type.kind) {
        case Type::Kind::tensor:
            out += "tensor<";
            out += spelling(type.element);
            out += ", [";
            if (type.shape)
                for (std::size_t i = 0; i < type.shape->size(); ++i) {
                    if (i > 0) out += ", ";
                    out += (*type.shape)[i] < 0 ? std::string("?") : std::to_string((*type.shape)[i]);
                }
            out += "]>";
            return;
        case Type::Kind::state:
            out += "state<";
            printType(out, type.items.front());
            out += ">";
            return;
        case Type::Kind::list:
            out += "list<";
            printType(out, type.items.front());
            out += ", " + (type.length < 0 ? std::string("?") : std::to_string(type.length)) + ">";
            return;
        case Type::Kind::tuple:
        case Type::Kind::dict:
            out += type.kind == Type::Kind::tuple ? "tuple<" : "dict<";
            for (std::size_t i = 0; i < type.items.size(); ++i) {
                if (i > 0) out += ", ";
                printType(out, type.items[i]);
            }
            out += ">";
            return;
    }
}

void printString(std::string& out, const std::string& text) {
    out += '"';
    // The escapes match those unquote() undoes. Other bytes, UTF-8 included, are copied as they
    // are, which the reader also does.
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\0': out += "\\0"; break;
            default: out += c;
        }
    }
    out += '"';
}

void printNumber(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "nan";
    } else if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
    } else {
        char buffer[64];
        // The hexadecimal form is exact, so reading it back restores the same double, which a
        // short decimal might not. NaN and infinity are printed as words because parseFloat()
        // expects them so. The longest output is well under the buffer's 64 bytes.
        std::snprintf(buffer, sizeof buffer, "%a", value);
        out += buffer;
    }
}

// Picks the vector by element type, the same way scalar() fills it; booleans are counted among the
// integers.
std::size_t storedElements(const Value& value) {
    if (value.type.element == ElementType::string) return value.strings.size();
    if (isFloat(value.type.element)) return value.floats.size();
    return value.ints.size();
}

// A value read from a file may hold fewer elements than its shape names:
// only the stored ones are printed, and the walk stops when they run out.
void printElements(std::string& out, const Value& value, std::size_t level, std::int64_t& next) {
    // A full index has been reached, so one element is printed. NEXT is the position in the flat
    // storage, shared by the whole recursion, which makes the walk row-major. A scalar has an
    // empty shape and comes here at once.
    if (level == value.shape.size()) {
        const auto i = static_cast<std::size_t>(next++);
        if (i >= storedElements(value)) return;
        if (value.type.element == ElementType::string) printString(out, value.strings[i]);
        else if (value.type.element == ElementType::boolean) out += value.ints[i] ? "true" : "false";
        else if (isFloat(value.type.element)) printNumber(out, value.floats[i]);
        else out += std::to_string(value.ints[i]);
        return;
    }
    out += '[';
    for (std::int64_t i = 0; i < value.shape[level]; ++i) {
        // Tested before the separator, so no comma is left dangling. Shape {2, 2} with three
        // stored elements prints [[1, 2], [3]]. An empty tensor of shape {2, 0} prints as "[]",
        // which tensorLiteral() accepts for it.
        if (static_cast<std::size_t>(next) >= storedElements(value)) break;
        if (i > 0) out += ", ";
        printElements(out, value, level + 1, next);
    }
    out += ']';
}

void printLiteral(std::string& out, const Value& value) {
    switch (value.type.kind) {
        case Type::Kind::tensor: {
            if (value.form == Value::Form::blob) {
                // Path and offset are written as typed values because blobFile() reads them
                // through typedValue().
                out += "BLOBFILE(path = string(";
                printString(out, value.blob.path);
                out += "), offset = uint64(" + std::to_string(value.blob.offset) + "))";
                return;
            }
            std::int64_t next = 0;
            printElements(out, value, 0, next);
            return;
        }
        case Type::Kind::list:
            out += '[';
            for (std::size_t i = 0; i < value.items.size(); ++i) {
                if (i > 0) out += ", ";
                // Only the literal is printed for an item, as its type already appears in the type
                // of the enclosing value.
                printLiteral(out, value.items[i]);
            }
            out += ']';
            return;
        case Type::Kind::tuple:
            out += '(';
            for (std::size_t i = 0; i < value.items.size(); ++i) {
                if (i > 0) out += ", ";
                printLiteral(out, value.items[i]);
            }
            out += ')';
            return;
        case Type::Kind::dict:
            out += '{';
            // Takes items in pairs, key then value; the bound on i + 1 keeps the access to the
            // second one in range.
            for (std::size_t i = 0; i + 1 < value.items.size(); i += 2) {
                if (i > 0) out += ", ";
                out += '{';
                printLiteral(out, value.items[i]);
                out += ", ";
                printLiteral(out, value.items[i + 1]);
                out += '}';
            }
            out += '}';
            return;
        case Type::Kind::state: return;
    }
}

// The counterpart of typedValue(): the type, then the literal in parentheses.
void printValue(std::string& out, const Value& value) {
    printType(out, value.type);
    out += '(';
    printLiteral(out, value);
    out += ')';
}

void printAttributes(std::string& out, const std::vector<std::pair<std::string, Value>>& attributes) {
    // An empty list prints nothing, since the reader treats the whole bracket as optional.
    if (attributes.empty()) return;
    out += '[';
    for (std::size_t i = 0; i < attributes.size(); ++i) {
        if (i > 0) out += ", ";
        out += attributes[i].first + " = ";
        printValue(out, attributes[i].second);
    }
    out += ']';
}

void printParameters(std::string& out, const std::vector<NamedType>& parameters) {
    out += '(';
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        if (i > 0) out += ", ";
        printType(out, parameters[i].type);
        out += ' ' + parameters[i].name;
    }
    out += ')';
}

// Declared ahead because operations and blocks print each other.
void printBlock(std::string& out, const Block& block, const std::string& indent);

void printOperation(std::string& out, const Operation& operation, const std::string& indent) {
    out += indent;
    for (std::size_t i = 0; i < operation.outputs.size(); ++i) {
        if (i > 0) out += ", ";
        printType(out, operation.outputs[i].type);
        out += ' ' + operation.outputs[i].name;
    }
    if (!operation.outputs.empty()) out += " = ";
    out += operation.type + '(';
    for (std::size_t i = 0; i < operation.arguments.size(); ++i) {
        const auto& argument = operation.arguments[i];
        if (i > 0) out += ", ";
        out += argument.name + " = ";
        // Parentheses are also needed when there are no operands or several, as the reader takes
        // exactly one operand without them. The tuple flag keeps them around a single operand that
        // was written with them.
        const bool parenthesised = argument.tuple || argument.operands.size() != 1;
        if (parenthesised) out += '(';
        for (std::size_t j = 0; j < argument.operands.size(); ++j) {
            if (j > 0) out += ", ";
            if (argument.operands[j].isName()) out += argument.operands[j].name;
            else printValue(out, *argument.operands[j].value);
        }
        if (parenthesised) out += ')';
    }
    out += ')';
    printAttributes(out, operation.attributes);
    for (const auto& block : operation.blocks) {
        out += ' ';
        printParameters(out, block.inputs);
        out += ' ';
        // Passes the operation's own indent: printBlock() adds four spaces for the inner
        // operations and puts the closing brace level with this operation.
        printBlock(out, block, indent);
    }
    out += ";\n";
}

// Ends after the outputs without a semicolon, because the caller adds it once further blocks, if
// present, are printed.
void printBlock(std::string& out, const Block& block, const std::string& indent) {
    out += "{\n";
    for (const auto& operation : block.operations) printOperation(out, operation, indent + "    ");
    out += indent + "} -> (";
    for (std::size_t i = 0; i < block.outputs.size(); ++i) {
        if (i > 0) out += ", ";
        out += block.outputs[i];
    }
    out += ')';
}

}  // namespace

std::string printText(const Program& program) {
    // The reader demands a version number, so an empty one is printed as 1.0.
    std::string out = "program(" + (program.version.empty() ? std::string("1.0") : program.version) + ")\n";
    if (!program.attributes.empty()) {
        printAttributes(out, program.attributes);
        out += '\n';
    }
    out += "{\n";
    for (const auto& function : program.functions) {
        out += "    func " + function.name + '<' + function.opset + '>';
        printParameters(out, function.inputs);
        if (!function.attributes.empty()) {
            out += ' ';
            printAttributes(out, function.attributes);
        }
        out += ' ';
        // With this indent the operations of the body start at twelve spaces and its closing brace
        // at eight.
        printBlock(out, function.body, "        ");
        out += ";\n";
    }
    out += "}\n";
    return out;
}

}  // namespace vd::ml::mil
