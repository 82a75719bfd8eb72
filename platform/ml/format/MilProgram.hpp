#pragma once

// Internal to the model layer: a Core ML program (the typed operations of
// "model.mil", or of the protobuf program inside a package) as plain data,
// with its readers and its printer. Nothing here runs a program; the
// interpreter in the runtime module does. Every reader treats its input as
// hostile: errors are ModelError invalidModel naming the file (and, for the
// text, the line), and memory stays bounded by the input's size.

#include "platform/ml/Model.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vd::ml::mil {

enum class ElementType : std::uint8_t {
    boolean,
    string,
    fp16,
    fp32,
    fp64,
    bf16,
    fp8e4m3,
    fp8e5m2,
    int4,
    int8,
    int16,
    int32,
    int64,
    uint1,
    uint2,
    uint3,
    uint4,
    uint6,
    uint8,
    uint16,
    uint32,
    uint64,
};

// "fp16", "int32", "bool", ...; the names of the text form.
std::string_view spelling(ElementType type) noexcept;
std::optional<ElementType> elementTypeNamed(std::string_view name) noexcept;
// Bits per element (0 for strings).
int bitWidth(ElementType type) noexcept;
bool isFloat(ElementType type) noexcept;
bool isSignedInteger(ElementType type) noexcept;
bool isUnsignedInteger(ElementType type) noexcept;

// The largest element count a declared tensor may have.
constexpr std::int64_t kMaxElements = std::int64_t{1} << 40;
constexpr std::size_t kMaxRank = 32;

struct Type {
    enum class Kind : std::uint8_t { tensor, state, list, tuple, dict };
    Kind kind = Kind::tensor;
    ElementType element = ElementType::fp32;  // tensors
    // Tensors: one extent per dimension, -1 for an unknown one ("?");
    // nothing when even the rank is unknown.
    std::optional<std::vector<std::int64_t>> shape;
    // state: the wrapped tensor type; list: the element type; tuple: the
    // members; dict: key and value type.
    std::vector<Type> items;
    std::int64_t length = -1;  // lists: -1 when unknown

    static Type tensor(ElementType element, std::vector<std::int64_t> shape);
    bool isTensor() const noexcept { return kind == Kind::tensor; }
    // Elements of a tensor with a fully known shape.
    std::optional<std::int64_t> elementCount() const;
};

// A reference to a record of a weight file.
struct BlobRef {
    std::string path;  // as written, e.g. "@model_path/weights/weight.bin"
    std::uint64_t offset = 0;
};

// A literal value.
struct Value {
    enum class Form : std::uint8_t { tensor, blob, items };
    Type type;
    Form form = Form::tensor;
    // A tensor's elements in row-major order: floating types in `floats`,
    // integers and booleans in `ints`, strings in `strings`.
    std::vector<double> floats;
    std::vector<std::int64_t> ints;
    std::vector<std::string> strings;
    // Shape of an inline tensor (the type may leave extents unknown).
    std::vector<std::int64_t> shape;
    BlobRef blob;
    // Tuple and list members; for a dictionary key, value, key, value...
    std::vector<Value> items;

    std::int64_t count() const noexcept;
    // Scalar readers, for attributes and parameters; nothing when the
    // value is not a one-element tensor of a fitting kind.
    std::optional<std::string> text() const;
    std::optional<std::int64_t> integer() const;
    std::optional<double> number() const;
};

struct Operand {
    std::string name;            // a variable, or empty for a literal
    std::optional<Value> value;  // the literal
    bool isName() const noexcept { return !value; }
};

struct Argument {
    std::string name;
    std::vector<Operand> operands;
    bool tuple = false;  // written as "(a, b)"
};

struct NamedType {
    Type type;
    std::string name;
};

struct Block;

struct Operation {
    std::string type;
    std::vector<Argument> arguments;
    std::vector<NamedType> outputs;
    std::vector<std::pair<std::string, Value>> attributes;
    std::vector<Block> blocks;
    int line = 0;  // in the text; the operation's position for a protobuf program

    const Argument* argument(std::string_view name) const noexcept;
    const Value* attribute(std::string_view name) const noexcept;
};

struct Block {
    std::vector<NamedType> inputs;
    std::vector<Operation> operations;
    std::vector<std::string> outputs;
};

struct Function {
    std::string name;
    std::string opset;  // "ios15" ... "ios18"
    std::vector<NamedType> inputs;
    std::vector<std::pair<std::string, Value>> attributes;
    Block body;
    int line = 0;
};

struct Program {
    std::string version;  // "1.0", "1.3"
    std::vector<std::pair<std::string, Value>> attributes;
    std::vector<Function> functions;

    const Function* function(std::string_view name) const noexcept;
};

// Where a program came from, for messages: LABEL is the model folder, FILE
// the program's path as shown ("<folder>/model.mil").
struct Origin {
    std::string label;
    std::string file;
    bool hasLines = true;  // text programs name lines, protobuf ones operations
    std::string where(int line) const;
};

// TEXT from a model file made fit for a message: printable ASCII (other
// bytes become "?"), at most MAX characters.
std::string printable(std::string_view text, std::size_t max = 200);

// Throws ModelError "Model <label>: <what> in <file>, line <n>", WHAT made
// printable.
[[noreturn]] void refuse(ModelErrorCode code, const Origin& origin, const std::string& what, int line);

// Parses the text form.
Program parseText(std::string_view text, const Origin& origin);

// Checks what a reader cannot check while reading: every name a statement
// uses is defined before it (in its block or an enclosing one), no name is
// defined twice, every result list names defined values, every declared
// tensor type is bounded (kMaxElements, kMaxRank).
void validate(const Program& program, const Origin& origin);

// The program in the text form, which parseText reads back to the same
// program.
std::string printText(const Program& program);

// The opset spelled in the text ("ios17") for a protobuf opset
// ("CoreML7"); nothing for one unknown.
std::optional<std::string> textOpset(std::string_view protobufOpset);
// 15 for "ios15"; 0 when unknown.
int opsetVersion(std::string_view opset) noexcept;

}  // namespace vd::ml::mil
