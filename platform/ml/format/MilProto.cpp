// A protobuf wire reader for exactly the messages of a Core ML model
// specification that running a program needs; unknown fields are skipped.

#include "platform/ml/format/MilProto.hpp"

#include "platform/ml/format/MilBlob.hpp"
#include "platform/ml/format/ModelMetadata.hpp"

#include <algorithm>
#include <cstring>

namespace vd::ml::mil {

namespace {

// Turns serialized model bytes into SpecModel, SpecDescription and Program values, and writes and
// reads the small archive that wraps a description. The message functions walk a Reader over a
// span and hand inner spans to the functions for nested messages, with a depth that grows on the
// way down. Those spans point into the caller's input, which must stay in place until the entry
// point returns. Failures travel up as WireError to readSpecification or readDescription, where
// they become a ModelError that names the model and the file.
constexpr int kMaxNesting = 64;

// Carries just the reason, because the readers do not know which model they are in; refuseWire
// adds the names. It does not derive from std::exception, so code that starts a Reader has to sit
// under a catch clause for this very type.
struct WireError {
    std::string what;
};

// The values are the low three bits of a tag. Protobuf's group markers, 3 and 4, have no name here
// and end in the refusal of skip.
enum Wire : int { varintWire = 0, fixed64Wire = 1, bytesWire = 2, fixed32Wire = 5 };

// A cursor over the bytes of one message, which it does not own. After next returns true the
// caller must consume the payload exactly once, by skip or one of the typed reads, before calling
// next again; otherwise payload bytes would be taken for a tag.
class Reader {
public:
    // The depth is counted by the callers, not read from the data: 64 passes, 65 throws. Types,
    // values and blocks are read by recursion, so this bound keeps a small file of deeply nested
    // messages from exhausting the stack.
    Reader(std::span<const std::uint8_t> bytes, int depth) : p_(bytes.data()), end_(bytes.data() + bytes.size()) {
        if (depth > kMaxNesting) throw WireError{"messages nested too deep"};
    }

    // Reaching the end between two fields is the normal finish, so an empty message is valid and
    // yields no fields. A tag is the field number times eight plus the wire type: 0x12 is field 2
    // with wire type 2.
    bool next() {
        if (p_ == end_) return false;
        const std::uint64_t tag = varint();
        field_ = tag >> 3;
        wire_ = static_cast<int>(tag & 7);
        if (field_ == 0) throw WireError{"a field numbered 0"};
        return true;
    }

    std::uint64_t field() const { return field_; }
    int wire() const { return wire_; }

    std::uint64_t varint() {
        std::uint64_t value = 0;
        // Seven bits per byte, lowest group first: 0xac 0x02 gives 0x2c + (2 << 7) = 300. The
        // shifts 0 to 63 allow ten bytes, and of the tenth just the lowest bit still fits; if that
        // byte asks for yet another one, the number is refused below.
        for (int shift = 0; shift < 64; shift += 7) {
            if (p_ == end_) throw WireError{"a message cut short"};
            const std::uint8_t byte = *p_++;
            value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
            if (!(byte & 0x80)) return value;
        }
        throw WireError{"an overlong number"};
    }

    std::span<const std::uint8_t> bytes() {
        const std::uint64_t length = varint();
        // The length is compared with the bytes left before p_ moves, since adding a huge length
        // first would already leave the buffer. The result is a view of the input, not a copy, and
        // may be empty.
        if (length > static_cast<std::uint64_t>(end_ - p_)) throw WireError{"a message cut short"};
        std::span<const std::uint8_t> out(p_, static_cast<std::size_t>(length));
        p_ += length;
        return out;
    }

    std::uint32_t fixed32() {
        if (end_ - p_ < 4) throw WireError{"a message cut short"};
        std::uint32_t value;
        std::memcpy(&value, p_, 4);
        p_ += 4;
        return value;
    }

    std::uint64_t fixed64() {
        if (end_ - p_ < 8) throw WireError{"a message cut short"};
        std::uint64_t value;
        std::memcpy(&value, p_, 8);
        p_ += 8;
        return value;
    }

    // Advances by parsing, so even an ignored field must be well formed. A wire type without a
    // case cannot be stepped over, because nothing tells how long its payload is.
    void skip() {
        switch (wire_) {
            case varintWire: varint(); return;
            case fixed64Wire: fixed64(); return;
            case bytesWire: bytes(); return;
            case fixed32Wire: fixed32(); return;
            default: throw WireError{"an unknown wire type"};
        }
    }

    // Taking a payload in the wrong wire form would misplace everything after it, so the read
    // stops instead. message, text and number call this themselves; bytes and varint do not, so
    // whoever calls those directly checks first.
    void require(int wire) const {
        if (wire_ != wire) throw WireError{"field " + std::to_string(field_) + " of an unexpected wire type"};
    }

    std::span<const std::uint8_t> message() {
        require(bytesWire);
        return bytes();
    }

    std::string text() {
        const auto data = message();
        return std::string(reinterpret_cast<const char*>(data.data()), data.size());
    }

    std::uint64_t number() {
        require(varintWire);
        return varint();
    }

    // A repeated varint field, packed or not.
    template <typename Sink>
    void varints(Sink&& sink) {
        // An unpacked field brings one number per tag and the caller's loop brings the rest, while
        // a packed one runs the sink once per number in the span. Callers therefore append inside
        // the sink and test their limits there.
        if (wire_ == varintWire) {
            sink(varint());
            return;
        }
        require(bytesWire);
        Reader packed(bytes(), 0);
        while (packed.p_ != packed.end_) sink(packed.varint());
    }

private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
    std::uint64_t field_ = 0;
    int wire_ = 0;
};

// ---- description ------------------------------------------------------------------

std::optional<DataType> arrayDataType(std::uint64_t code) {
    // For the three floating types the code is 0x10000 plus the bit width, as in 65568 = 0x10000 +
    // 32; int32 is 0x20000 + 32. Other codes give nothing rather than an error, so the description
    // still loads.
    switch (code) {
        case 65568: return DataType::float32;
        case 65600: return DataType::float64;
        case 65552: return DataType::float16;
        case 131104: return DataType::int32;
        default: return std::nullopt;  // INT8 and the like: left to the program's own types
    }
}

std::vector<std::int64_t> shapeMessage(std::span<const std::uint8_t> bytes, int depth) {
    std::vector<std::int64_t> shape;
    Reader reader(bytes, depth);
    while (reader.next()) {
        if (reader.field() == 1) {
            reader.varints([&](std::uint64_t v) {
                // Tested before each append, because a single packed field can bring one dimension
                // per byte: 32 dimensions pass, the 33rd is refused.
                if (shape.size() >= kMaxRank) throw WireError{"a shape of too many dimensions"};
                shape.push_back(static_cast<std::int64_t>(v));
            });
        } else {
            reader.skip();
        }
    }
    return shape;
}

// Fills in the array part of a feature whose name featureMessage sets. Enumerated shapes and size
// ranges exclude each other: reading one clears the other, so if both occur, the later one on the
// wire decides.
void arrayFeature(std::span<const std::uint8_t> bytes, FeatureDescription& feature, int depth) {
    Reader reader(bytes, depth);
    std::vector<std::int64_t> shape;
    bool haveShape = false;
    while (reader.next()) {
        switch (reader.field()) {
            case 1:
                haveShape = true;
                reader.varints([&](std::uint64_t v) {
                    if (shape.size() >= kMaxRank) throw WireError{"a shape of too many dimensions"};
                    shape.push_back(static_cast<std::int64_t>(v));
                });
                break;
            case 2: feature.dataType = arrayDataType(reader.number()); break;
            case 21: {
                feature.enumeratedShapes.clear();
                Reader shapes(reader.message(), depth + 1);
                while (shapes.next()) {
                    if (shapes.field() != 1) {
                        shapes.skip();
                        continue;
                    }
                    if (feature.enumeratedShapes.size() >= 4096) throw WireError{"too many enumerated shapes"};
                    feature.enumeratedShapes.push_back(shapeMessage(shapes.message(), depth + 2));
                }
                feature.shapeRanges.clear();
                break;
            }
            case 31: {
                feature.shapeRanges.clear();
                Reader ranges(reader.message(), depth + 1);
                while (ranges.next()) {
                    if (ranges.field() != 1) {
                        ranges.skip();
                        continue;
                    }
                    if (feature.shapeRanges.size() >= kMaxRank) throw WireError{"too many size ranges"};
                    DimensionRange range;
                    Reader size(ranges.message(), depth + 2);
                    while (size.next()) {
                        // The lower bound loses its top bit so that it cannot turn negative in the
                        // signed type. The upper bound keeps its sign, and any negative one is
                        // brought to -1 after the loop, which leaves later code a single value to
                        // test for.
                        if (size.field() == 1)
                            range.lower = static_cast<std::int64_t>(size.number() & 0x7fffffffffffffff);
                        else if (size.field() == 2) range.upper = static_cast<std::int64_t>(size.number());
                        else size.skip();
                    }
                    if (range.upper < 0) range.upper = -1;
                    feature.shapeRanges.push_back(range);
                }
                feature.enumeratedShapes.clear();
                break;
            }
            default: reader.skip();
        }
    }
    // Decided after the loop, because the plain shape may come before or after the flexible forms.
    // With neither form it is the one fixed shape; with either, it becomes the default among the
    // shapes allowed.
    if (haveShape) {
        if (feature.enumeratedShapes.empty() && feature.shapeRanges.empty()) feature.shape = shape;
        else feature.defaultShape = shape;
    }
}

// Handles two kinds of type, an array (field 5) and a state wrapped around an array (field 8),
// which fills the same feature from its inner array. A feature of another kind comes back with
// little more than its name, but still takes its place in the list.
FeatureDescription featureMessage(std::span<const std::uint8_t> bytes, int depth) {
    FeatureDescription feature;
    Reader reader(bytes, depth);
    while (reader.next()) {
        if (reader.field() == 1) {
            feature.name = reader.text();
        } else if (reader.field() == 3) {
            Reader type(reader.message(), depth + 1);
            while (type.next()) {
                if (type.field() == 5) {
                    arrayFeature(type.message(), feature, depth + 2);
                } else if (type.field() == 8) {
                    Reader state(type.message(), depth + 2);
                    while (state.next()) {
                        if (state.field() == 1) arrayFeature(state.message(), feature, depth + 3);
                        else state.skip();
                    }
                } else {
                    type.skip();
                }
            }
        } else {
            reader.skip();
        }
    }
    return feature;
}

// Expects a reader whose current field is a feature and consumes that field. The limit is tested
// before the message is parsed, so a list holds at most 65536 features.
void featureList(Reader& reader, std::vector<FeatureDescription>& list, int depth) {
    if (list.size() >= 65536) throw WireError{"too many features"};
    list.push_back(featureMessage(reader.message(), depth + 1));
}

SpecDescription descriptionMessage(std::span<const std::uint8_t> bytes, int depth) {
    SpecDescription description;
    Reader reader(bytes, depth);
    while (reader.next()) {
        switch (reader.field()) {
            case 1: featureList(reader, description.inputs, depth); break;
            case 10: featureList(reader, description.outputs, depth); break;
            case 13: featureList(reader, description.states, depth); break;
            // A function brings lists of its own, apart from the top-level ones. The entry is put
            // together locally and appended when its message ends, so its fields may come in any
            // order.
            case 20: {
                DescribedFunction function;
                Reader entry(reader.message(), depth + 1);
                while (entry.next()) {
                    switch (entry.field()) {
                        case 1: function.name = entry.text(); break;
                        case 2: featureList(entry, function.inputs, depth + 1); break;
                        case 3: featureList(entry, function.outputs, depth + 1); break;
                        case 6: featureList(entry, function.states, depth + 1); break;
                        default: entry.skip();
                    }
                }
                if (description.functions.size() >= 4096) throw WireError{"too many functions"};
                description.functions.push_back(std::move(function));
                break;
            }
            case 21: description.defaultFunctionName = reader.text(); break;
            case 100: {
                Reader metadata(reader.message(), depth + 1);
                while (metadata.next()) {
                    if (metadata.field() != 100) {
                        metadata.skip();
                        continue;
                    }
                    // Both strings start empty for each entry, so a missing half is stored as an
                    // empty string. A key that occurs twice keeps its later value.
                    std::string key;
                    std::string value;
                    Reader pair(metadata.message(), depth + 2);
                    while (pair.next()) {
                        if (pair.field() == 1) key = pair.text();
                        else if (pair.field() == 2) value = pair.text();
                        else pair.skip();
                    }
                    description.creatorDefinedMetadata[key] = value;
                }
                break;
            }
            default: reader.skip();
        }
    }
    return description;
}

// ---- program ----------------------------------------------------------------------

// Names in a program follow the text form's rule, so that every program
// can be printed and every message names it legibly.
std::string identifier(Reader& reader, const char* what) {
    std::string name = reader.text();
    // The test for an empty name comes first, so name[0] is read just when there is a character.
    // For example \"conv_1\" passes, while \"1x\", \"a.b\" and a name of 1025 bytes are refused.
    bool valid = !name.empty() && name.size() <= 1024 && !(name[0] >= '0' && name[0] <= '9');
    for (const char c : name)
        valid = valid &&
                ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '@');
    if (!valid) throw WireError{std::string("an invalid ") + what};
    return name;
}

// A program numbers its element types differently from a description, so these codes have nothing
// in common with arrayDataType. An unknown code gives nothing here, which tensorType turns into a
// refusal.
std::optional<ElementType> programDataType(std::uint64_t code) {
    switch (code) {
        case 1: return ElementType::boolean;
        case 2: return ElementType::string;
        case 10: return ElementType::fp16;
        case 11: return ElementType::fp32;
        case 12: return ElementType::fp64;
        case 13: return ElementType::bf16;
        case 21: return ElementType::int8;
        case 22: return ElementType::int16;
        case 23: return ElementType::int32;
        case 24: return ElementType::int64;
        case 25: return ElementType::int4;
        case 31: return ElementType::uint8;
        case 32: return ElementType::uint16;
        case 33: return ElementType::uint32;
        case 34: return ElementType::uint64;
        case 35: return ElementType::uint4;
        case 36: return ElementType::uint2;
        case 37: return ElementType::uint1;
        case 38: return ElementType::uint6;
        case 39: return ElementType::uint3;
        case 40: return ElementType::fp8e4m3;
        case 41: return ElementType::fp8e5m2;
        default: return std::nullopt;
    }
}

std::int64_t dimensionMessage(std::span<const std::uint8_t> bytes, int depth) {
    // -1 marks an unknown extent and is the starting value, so a dimension message with no known
    // field reads as unknown, not as zero. A field 2 after a constant sets it back to unknown.
    std::int64_t size = -1;
    Reader reader(bytes, depth);
    while (reader.next()) {
        if (reader.field() == 1) {
            Reader constant(reader.message(), depth + 1);
            while (constant.next()) {
                if (constant.field() == 1) {
                    const auto v = constant.number();
                    // Compared as unsigned before the cast, so a number with its top bit set is
                    // refused instead of becoming a negative extent, which would read as unknown.
                    // An extent of exactly 2^40 still passes.
                    if (v > static_cast<std::uint64_t>(kMaxElements)) throw WireError{"a dimension too large"};
                    size = static_cast<std::int64_t>(v);
                } else {
                    constant.skip();
                }
            }
        } else if (reader.field() == 2) {
            reader.skip();
            size = -1;
        } else {
            reader.skip();
        }
    }
    return size;
}

Type valueType(std::span<const std::uint8_t> bytes, int depth);

Type tensorType(std::span<const std::uint8_t> bytes, int depth) {
    Type type;
    std::optional<std::int64_t> rank;
    std::vector<std::int64_t> dimensions;
    bool haveType = false;
    Reader reader(bytes, depth);
    while (reader.next()) {
        switch (reader.field()) {
            case 1: {
                const auto element = programDataType(reader.number());
                if (!element) throw WireError{"an unknown data type"};
                type.element = *element;
                haveType = true;
                break;
            }
            case 2: rank = static_cast<std::int64_t>(reader.number()); break;
            case 3:
                if (dimensions.size() >= kMaxRank) throw WireError{"a tensor type of too many dimensions"};
                dimensions.push_back(dimensionMessage(reader.message(), depth + 1));
                break;
            default: reader.skip();
        }
    }
    if (!haveType) throw WireError{"a tensor type without a data type"};
    // With a negative rank the shape stays without a value and any dimensions read are dropped.
    // Rank 0 is different: it gives a shape with no extents, a scalar.
    if (rank && *rank < 0) return type;  // rank unknown
    // The cast is sound because negative ranks have left already. A type of rank 2 with three
    // dimensions is refused; without a rank field the dimensions are taken as they come.
    if (rank && static_cast<std::size_t>(*rank) != dimensions.size())
        throw WireError{"a tensor type of another rank than its dimensions"};
    type.shape = std::move(dimensions);
    return type;
}

// Follows the nesting of the type by recursion, at a cost of two depth levels per wrapper. If a
// message holds several alternatives the last one replaces the others, and one with no known
// alternative is refused, so a caller never gets a Type that was not read.
Type valueType(std::span<const std::uint8_t> bytes, int depth) {
    Reader reader(bytes, depth);
    std::optional<Type> result;
    while (reader.next()) {
        switch (reader.field()) {
            case 1: result = tensorType(reader.message(), depth + 1); break;
            case 2: {
                Type list;
                list.kind = Type::Kind::list;
                Reader inner(reader.message(), depth + 1);
                while (inner.next()) {
                    // assign keeps exactly one element type however often the field occurs. A list
                    // without field 2 keeps its length of -1, unknown.
                    if (inner.field() == 1) list.items.assign(1, valueType(inner.message(), depth + 2));
                    else if (inner.field() == 2) list.length = dimensionMessage(inner.message(), depth + 2);
                    else inner.skip();
                }
                if (list.items.empty()) throw WireError{"a list type without its element type"};
                result = std::move(list);
                break;
            }
            case 3: {
                Type tuple;
                tuple.kind = Type::Kind::tuple;
                Reader inner(reader.message(), depth + 1);
                while (inner.next()) {
                    if (inner.field() != 1) {
                        inner.skip();
                        continue;
                    }
                    if (tuple.items.size() >= 4096) throw WireError{"a tuple type of too many members"};
                    tuple.items.push_back(valueType(inner.message(), depth + 2));
                }
                result = std::move(tuple);
                break;
            }
            case 4: {
                Type dict;
                dict.kind = Type::Kind::dict;
                // Key and value type are held apart until both are in, so items has the key first
                // and the value second whatever their order on the wire.
                std::optional<Type> key;
                std::optional<Type> value;
                Reader inner(reader.message(), depth + 1);
                while (inner.next()) {
                    if (inner.field() == 1) key = valueType(inner.message(), depth + 2);
                    else if (inner.field() == 2) value = valueType(inner.message(), depth + 2);
                    else inner.skip();
                }
                if (!key || !value) throw WireError{"a dictionary type without key or value type"};
                dict.items = {std::move(*key), std::move(*value)};
                result = std::move(dict);
                break;
            }
            case 5: {
                Type state;
                state.kind = Type::Kind::state;
                Reader inner(reader.message(), depth + 1);
                while (inner.next()) {
                    if (inner.field() == 1) state.items.assign(1, valueType(inner.message(), depth + 2));
                    else inner.skip();
                }
                // The test for empty comes first so that front() has an element to read.
                // Restricting the content to tensors lets users of a state take items.front() as a
                // tensor type without asking again.
                if (state.items.empty() || !state.items.front().isTensor())
                    throw WireError{"a state type without its tensor type"};
                result = std::move(state);
                break;
            }
            default: reader.skip();
        }
    }
    if (!result) throw WireError{"a value without a type"};
    return std::move(*result);
}

// Finds the concrete shape of count elements under a type that may leave extents open. With shape
// [2, ?] and 6 elements, known is 2 and the open extent becomes 3; with 7 elements, or with two
// open extents, the literal is refused. An unknown rank gives the one-dimensional shape [count].
std::vector<std::int64_t> literalShape(const Type& type, std::int64_t count) {
    if (!type.shape) return {count};
    auto shape = *type.shape;
    std::int64_t known = 1;
    int unknown = 0;
    for (const auto extent : shape) {
        if (extent < 0) ++unknown;
        else known *= extent;
    }
    // known > 0 stands before the remainder so that a zero extent beside the open one does not
    // divide by zero; that shape is refused next, since no single extent follows from it. A plain
    // [?] with no elements works: known is 1 and the extent becomes 0.
    if (unknown == 1 && known > 0 && count % known == 0)
        for (auto& extent : shape)
            if (extent < 0) extent = count / known;
    if (unknown > 1 || (unknown == 1 && (known == 0 || count % known != 0)))
        throw WireError{"a literal whose shape cannot be known"};
    // The product of no extents is 1, so a scalar needs exactly one element.
    std::int64_t total = 1;
    for (const auto extent : shape) total *= extent;
    if (total != count) throw WireError{"a literal of another size than its type"};
    return shape;
}

// value.type must be set before the call, since the element type decides how raw bytes are decoded
// and which list may hold the result. Once everything is read, the lists are checked against that
// type and the shape is worked out from the number of elements.
void tensorValue(std::span<const std::uint8_t> bytes, Value& value, int depth) {
    const ElementType element = value.type.element;
    Reader reader(bytes, depth);
    while (reader.next()) {
        Reader inner(reader.message(), depth + 1);
        // The outer field number tells which kind of list this is, while the elements themselves
        // lie in field 1 of the inner message. That is why the switch below works on this copy and
        // not on inner.field().
        const auto field = reader.field();
        while (inner.next()) {
            if (inner.field() != 1) {
                inner.skip();
                continue;
            }
            switch (field) {
                case 1: {  // floats
                    inner.require(bytesWire);
                    const auto data = inner.bytes();
                    // Refused before the loop, because copying a last, partial element would read
                    // past the end of the span. The doubles and the raw values below follow the
                    // same rule.
                    if (data.size() % 4) throw WireError{"packed floats of a broken length"};
                    for (std::size_t i = 0; i < data.size(); i += 4) {
                        float f;
                        std::memcpy(&f, data.data() + i, 4);
                        value.floats.push_back(f);
                    }
                    break;
                }
                case 6: {  // doubles
                    inner.require(bytesWire);
                    const auto data = inner.bytes();
                    if (data.size() % 8) throw WireError{"packed doubles of a broken length"};
                    for (std::size_t i = 0; i < data.size(); i += 8) {
                        double d;
                        std::memcpy(&d, data.data() + i, 8);
                        value.floats.push_back(d);
                    }
                    break;
                }
                case 2:  // ints (int32 on the wire)
                    inner.varints([&](std::uint64_t v) {
                        // Protobuf sign-extends a negative int32 to 64 bits, so -1 arrives as ten
                        // bytes. Keeping the low 32 bits and reading them as signed gives -1 back.
                        value.ints.push_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(v)));
                    });
                    break;
                case 3: inner.varints([&](std::uint64_t v) { value.ints.push_back(v != 0); }); break;
                case 5:
                    inner.varints([&](std::uint64_t v) { value.ints.push_back(static_cast<std::int64_t>(v)); });
                    break;
                case 4: value.strings.push_back(inner.text()); break;
                // Raw bytes, laid out by the element type alone: packed bits for elements under
                // eight bits, whole elements one after another from eight bits up.
                case 7: {
                    inner.require(bytesWire);
                    const auto data = inner.bytes();
                    const int bits = bitWidth(element);
                    if (bits < 8) {
                        // A fully known shape gives the exact count, since the last byte may carry
                        // unused bits: five 1-bit elements take one byte and leave three bits
                        // over. Otherwise the count comes from the bytes, so 3 bytes of uint4 give
                        // 24 / 4 = 6 elements.
                        const std::int64_t count = value.type.elementCount().value_or(
                            static_cast<std::int64_t>(data.size()) * 8 / std::max(bits, 1));
                        auto unpacked = unpackBits(data.data(), data.size(), count, bits, isSignedInteger(element));
                        if (static_cast<std::int64_t>(unpacked.size()) != count)
                            throw WireError{"packed values of a broken length"};
                        value.ints.assign(unpacked.begin(), unpacked.end());
                        break;
                    }
                    const std::size_t width = static_cast<std::size_t>(bits / 8);
                    if (data.size() % width) throw WireError{"raw values of a broken length"};
                    for (std::size_t i = 0; i < data.size(); i += width) {
                        const std::uint8_t* p = data.data() + i;
                        switch (element) {
                            case ElementType::fp16: {
                                std::uint16_t h;
                                std::memcpy(&h, p, 2);
                                value.floats.push_back(halfToFloat(h));
                                break;
                            }
                            case ElementType::bf16: {
                                std::uint16_t h;
                                std::memcpy(&h, p, 2);
                                // A bf16 is the upper half of an fp32, so moving it up by 16 bits
                                // gives the same number: 0x3f80 becomes 0x3f800000, which is 1.0.
                                const std::uint32_t w = static_cast<std::uint32_t>(h) << 16;
                                float f;
                                std::memcpy(&f, &w, 4);
                                value.floats.push_back(f);
                                break;
                            }
                            case ElementType::fp32: {
                                float f;
                                std::memcpy(&f, p, 4);
                                value.floats.push_back(f);
                                break;
                            }
                            case ElementType::int8: value.ints.push_back(static_cast<std::int8_t>(*p)); break;
                            case ElementType::uint8:
                            case ElementType::boolean: value.ints.push_back(*p); break;
                            case ElementType::int16: {
                                std::int16_t v;
                                std::memcpy(&v, p, 2);
                                value.ints.push_back(v);
                                break;
                            }
                            case ElementType::uint16: {
                                std::uint16_t v;
                                std::memcpy(&v, p, 2);
                                value.ints.push_back(v);
                                break;
                            }
                            case ElementType::int32: {
                                std::int32_t v;
                                std::memcpy(&v, p, 4);
                                value.ints.push_back(v);
                                break;
                            }
                            case ElementType::uint32: {
                                std::uint32_t v;
                                std::memcpy(&v, p, 4);
                                value.ints.push_back(v);
                                break;
                            }
                            // fp64, int64 and uint64 have no case above, so raw bytes of these
                            // types end here. Values of 64 bits come through the number lists of
                            // fields 5 and 6 instead.
                            default: throw WireError{"raw values of a type they cannot hold"};
                        }
                    }
                    break;
                }
                default: inner.skip();
            }
        }
    }
    // Everything read must agree with the element type.
    if (element == ElementType::string ? !value.floats.empty() || !value.ints.empty()
                                       : !value.strings.empty() || (isFloat(element) ? false : !value.floats.empty()))
        throw WireError{"a literal whose values do not fit its type"};
    // A floating tensor may be written with integers. They are converted and moved over, because
    // the elements of a floating type belong in floats and ints has to end up empty for it.
    if (isFloat(element) && !value.ints.empty()) {
        for (const auto v : value.ints) value.floats.push_back(static_cast<double>(v));
        value.ints.clear();
    }
    if (!isFloat(element) && element != ElementType::string && !value.floats.empty())
        throw WireError{"a literal whose values do not fit its type"};
    // Comes last, after the conversion, because the number of elements has to be final by then.
    value.shape = literalShape(value.type, value.count());
}

// Works in two passes: the first collects the type and finds the contents, the second decodes
// them. The contents cannot be decoded on sight, because tensorValue needs the type and the two
// fields may come in either order.
Value valueMessage(std::span<const std::uint8_t> bytes, int depth) {
    Value value;
    std::span<const std::uint8_t> immediate;
    bool haveImmediate = false;
    bool haveType = false;
    Reader reader(bytes, depth);
    while (reader.next()) {
        switch (reader.field()) {
            case 2:
                value.type = valueType(reader.message(), depth + 1);
                haveType = true;
                break;
            case 3:
                immediate = reader.message();
                haveImmediate = true;
                break;
            case 5: {
                // A blob reference wins over inline contents whichever comes first: form stays
                // blob, and the function returns before the second pass.
                value.form = Value::Form::blob;
                haveImmediate = false;
                Reader blob(reader.message(), depth + 1);
                while (blob.next()) {
                    if (blob.field() == 1) value.blob.path = blob.text();
                    else if (blob.field() == 2) value.blob.offset = blob.number();
                    else blob.skip();
                }
                break;
            }
            default: reader.skip();
        }
    }
    if (!haveType) throw WireError{"a value without a type"};
    if (value.form == Value::Form::blob) {
        // The element count must be definite, because WeightFile::record checks a record's payload
        // against one. A known count also means that the type has a shape, which the next line
        // dereferences.
        if (!value.type.isTensor() || !value.type.elementCount()) throw WireError{"a blob of unknown size"};
        value.shape = *value.type.shape;
        return value;
    }
    if (!haveImmediate) throw WireError{"a value without its contents"};
    Reader inner(immediate, depth + 1);
    while (inner.next()) {
        switch (inner.field()) {
            case 1:
                if (!value.type.isTensor()) throw WireError{"a tensor value of another type"};
                value.form = Value::Form::tensor;
                tensorValue(inner.message(), value, depth + 2);
                break;
            case 2:
            case 3: {
                // Tuples and lists are stored alike, as plain members; value.type is what tells
                // them apart.
                value.form = Value::Form::items;
                Reader items(inner.message(), depth + 2);
                while (items.next()) {
                    if (items.field() != 1) {
                        items.skip();
                        continue;
                    }
                    value.items.push_back(valueMessage(items.message(), depth + 3));
                }
                break;
            }
            case 4: {
                value.form = Value::Form::items;
                Reader pairs(inner.message(), depth + 2);
                while (pairs.next()) {
                    if (pairs.field() != 1) {
                        pairs.skip();
                        continue;
                    }
                    std::optional<Value> key;
                    std::optional<Value> item;
                    Reader pair(pairs.message(), depth + 3);
                    while (pair.next()) {
                        if (pair.field() == 1) key = valueMessage(pair.message(), depth + 4);
                        else if (pair.field() == 2) item = valueMessage(pair.message(), depth + 4);
                        else pair.skip();
                    }
                    // Both halves are tested before either is appended, so items cannot slip out
                    // of its key, value, key, value order. Two entries give four items.
                    if (!key || !item) throw WireError{"a dictionary entry without key or value"};
                    value.items.push_back(std::move(*key));
                    value.items.push_back(std::move(*item));
                }
                break;
            }
            default: inner.skip();
        }
    }
    return value;
}

// Reads a single entry of a protobuf map and appends it. A map is sent as a repeated field, so the
// caller runs this once per entry. The key and the value may come in either order.
void valueMap(std::span<const std::uint8_t> bytes, std::vector<std::pair<std::string, Value>>& into, int depth) {
    std::string key;
    std::optional<Value> value;
    Reader reader(bytes, depth);
    while (reader.next()) {
        if (reader.field() == 1) key = identifier(reader, "attribute name");
        else if (reader.field() == 2) value = valueMessage(reader.message(), depth + 1);
        else reader.skip();
    }
    if (!value) throw WireError{"an attribute without a value"};
    into.emplace_back(std::move(key), std::move(*value));
}

NamedType namedValueType(std::span<const std::uint8_t> bytes, int depth) {
    NamedType named;
    bool haveType = false;
    Reader reader(bytes, depth);
    while (reader.next()) {
        if (reader.field() == 1) {
            named.name = identifier(reader, "value name");
        } else if (reader.field() == 2) {
            named.type = valueType(reader.message(), depth + 1);
            haveType = true;
        } else {
            reader.skip();
        }
    }
    if (!haveType) throw WireError{"a named value without a type"};
    return named;
}

// Declared ahead because operations contain blocks and blocks contain operations. Both pass on the
// same counter and a growing depth; a nested block costs two levels, so kMaxNesting also limits
// this recursion.
Block blockMessage(std::span<const std::uint8_t> bytes, int depth, int& counter);

Operation operationMessage(std::span<const std::uint8_t> bytes, int depth, int& counter) {
    Operation operation;
    // Numbered on entry, before any nested block is read, so an outer operation comes before those
    // inside it. If the first operation holds a block of two, it gets 1, the inner ones 2 and 3,
    // and the next outer one 4.
    operation.line = ++counter;
    Reader reader(bytes, depth);
    while (reader.next()) {
        switch (reader.field()) {
            case 1: operation.type = identifier(reader, "operation type"); break;
            case 2: {
                Argument argument;
                Reader entry(reader.message(), depth + 1);
                while (entry.next()) {
                    if (entry.field() == 1) {
                        argument.name = identifier(entry, "argument name");
                    } else if (entry.field() == 2) {
                        Reader bindings(entry.message(), depth + 2);
                        while (bindings.next()) {
                            if (bindings.field() != 1) {
                                bindings.skip();
                                continue;
                            }
                            Operand operand;
                            Reader binding(bindings.message(), depth + 3);
                            while (binding.next()) {
                                // A binding is a name or a literal, and the later field decides: a
                                // name drops an earlier literal, and a literal makes isName false
                                // even if a name was read before.
                                if (binding.field() == 1) {
                                    operand.name = identifier(binding, "value name");
                                    operand.value.reset();
                                } else if (binding.field() == 2) {
                                    operand.value = valueMessage(binding.message(), depth + 4);
                                } else {
                                    binding.skip();
                                }
                            }
                            // Without this test a binding with neither field would count as a name
                            // while naming nothing.
                            if (operand.isName() && operand.name.empty()) throw WireError{"an empty binding"};
                            argument.operands.push_back(std::move(operand));
                        }
                    } else {
                        entry.skip();
                    }
                }
                // One operand makes a plain argument; none or several make a tuple, written in
                // parentheses in the text form.
                argument.tuple = argument.operands.size() != 1;
                operation.arguments.push_back(std::move(argument));
                break;
            }
            case 3: operation.outputs.push_back(namedValueType(reader.message(), depth + 1)); break;
            case 4: operation.blocks.push_back(blockMessage(reader.message(), depth + 1, counter)); break;
            case 5: valueMap(reader.message(), operation.attributes, depth + 1); break;
            default: reader.skip();
        }
    }
    if (operation.type.empty()) throw WireError{"an operation without a type"};
    // Protobuf does not fix the order of map entries on the wire, so arguments and attributes are
    // sorted by name to make the result independent of it. Outputs and blocks keep the order of
    // the file, as their position counts.
    std::sort(operation.arguments.begin(), operation.arguments.end(),
              [](const Argument& a, const Argument& b) { return a.name < b.name; });
    std::sort(operation.attributes.begin(), operation.attributes.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return operation;
}

// The three kinds of field may be interleaved, since each goes to a list of its own. No name is
// looked up here; whether the results are defined is for validate to check.
Block blockMessage(std::span<const std::uint8_t> bytes, int depth, int& counter) {
    Block block;
    Reader reader(bytes, depth);
    while (reader.next()) {
        switch (reader.field()) {
            case 1: block.inputs.push_back(namedValueType(reader.message(), depth + 1)); break;
            case 2: block.outputs.push_back(identifier(reader, "result name")); break;
            case 3: block.operations.push_back(operationMessage(reader.message(), depth + 1, counter)); break;
            default: reader.skip();
        }
    }
    return block;
}

Function functionMessage(std::span<const std::uint8_t> bytes, int depth) {
    Function function;
    std::string opset;
    // Bodies are held as undecoded spans until the opset is known, because its field may come
    // after them. A body for another opset is never decoded, so it costs no memory for its
    // operations.
    std::vector<std::pair<std::string, std::span<const std::uint8_t>>> specializations;
    Reader reader(bytes, depth);
    while (reader.next()) {
        switch (reader.field()) {
            case 1: function.inputs.push_back(namedValueType(reader.message(), depth + 1)); break;
            case 2: opset = reader.text(); break;
            case 3: {
                std::string key;
                std::span<const std::uint8_t> block;
                Reader entry(reader.message(), depth + 1);
                while (entry.next()) {
                    if (entry.field() == 1) key = entry.text();
                    else if (entry.field() == 2) block = entry.message();
                    else entry.skip();
                }
                specializations.emplace_back(std::move(key), block);
                break;
            }
            case 4: valueMap(reader.message(), function.attributes, depth + 1); break;
            default: reader.skip();
        }
    }
    // Refuses an opset this reader does not know and yields its spelling for the text form. The
    // search below still uses the string from the file, because the bodies are keyed by it:
    // \"CoreML7\" there, \"ios17\" in function.opset.
    const auto spelled = textOpset(opset);
    if (!spelled) throw WireError{"a function of unknown opset"};
    function.opset = *spelled;
    const auto chosen = std::find_if(specializations.begin(), specializations.end(),
                                     [&](const auto& entry) { return entry.first == opset; });
    if (chosen == specializations.end()) throw WireError{"a function without a body for its opset"};
    // Starts anew for each function, so an operation's position counts within its own function.
    // The depth goes up by two, for the map entry and the block inside it, as if the body had been
    // read in place.
    int counter = 0;
    function.body = blockMessage(chosen->second, depth + 2, counter);
    return function;
}

Program programMessage(std::span<const std::uint8_t> bytes, int depth) {
    Program program;
    std::int64_t version = 1;
    Reader reader(bytes, depth);
    while (reader.next()) {
        switch (reader.field()) {
            case 1: version = static_cast<std::int64_t>(reader.number()); break;
            case 2: {
                std::string name;
                std::optional<Function> function;
                Reader entry(reader.message(), depth + 1);
                while (entry.next()) {
                    if (entry.field() == 1) name = identifier(entry, "function name");
                    else if (entry.field() == 2) function = functionMessage(entry.message(), depth + 2);
                    else entry.skip();
                }
                if (!function) throw WireError{"a function entry without its function"};
                // The name lies in the map entry, outside the function message, so it is joined to
                // the function here, once both have been read in whichever order.
                function->name = name;
                program.functions.push_back(std::move(*function));
                break;
            }
            case 4: valueMap(reader.message(), program.attributes, depth + 1); break;
            default: reader.skip();
        }
    }
    (void)version;
    // The text version follows from the opsets: one function of opset 18 or later makes the whole
    // program \"1.3\". Otherwise it is \"1.0\", also for a program without functions.
    const bool newest = std::any_of(program.functions.begin(), program.functions.end(),
                                    [](const Function& f) { return opsetVersion(f.opset) >= 18; });
    program.version = newest ? "1.3" : "1.0";
    std::sort(program.functions.begin(), program.functions.end(),
              [](const Function& a, const Function& b) { return a.name < b.name; });
    return program;
}

// Does not return, so the code after the catch clauses runs just for input that was read to its
// end.
[[noreturn]] void refuseWire(const Origin& origin, const WireError& error) {
    throw ModelError(ModelErrorCode::invalidModel, "Model " + origin.label + ": " + origin.file +
                                                       " is not a readable model specification (" + error.what + ")");
}

void completeAll(std::vector<FeatureDescription>& features, const Origin& origin) {
    for (auto& feature : features) vd::ml::detail::completeFlexibility(feature, origin.label);
}

// Runs once the whole message is read, when the features have all their fields. The lists of each
// function need the same treatment as the top-level ones, so a new feature list in the description
// needs its call here too.
void complete(SpecDescription& description, const Origin& origin) {
    completeAll(description.inputs, origin);
    completeAll(description.outputs, origin);
    completeAll(description.states, origin);
    for (auto& function : description.functions) {
        completeAll(function.inputs, origin);
        completeAll(function.outputs, origin);
        completeAll(function.states, origin);
    }
}

}  // namespace

SpecModel readSpecification(std::span<const std::uint8_t> bytes, const Origin& origin) {
    SpecModel model;
    try {
        Reader reader(bytes, 0);
        while (reader.next()) {
            const auto field = reader.field();
            // The last field that names a model type sets the kind. The order of the tests
            // matters: 502, 500, 403 and 501 are themselves at least 200 and would be recorded as
            // other if the general test came first.
            if (field == 1) {
                model.specificationVersion = static_cast<std::int64_t>(reader.number());
            } else if (field == 2) {
                const auto data = reader.message();
                // The serialized form is copied beside the decoded one, as the input need not
                // outlive the call. It is the form in which compiledArchive takes a description.
                model.descriptionBytes.assign(reinterpret_cast<const char*>(data.data()), data.size());
                model.description = descriptionMessage(data, 1);
            } else if (field == 502) {
                model.program = programMessage(reader.message(), 1);
                model.kind = ModelKind::program;
            } else if (field == 500 || field == 403 || field == 501) {
                reader.skip();
                model.kind = ModelKind::neuralNetwork;
            } else if (field >= 200 && reader.wire() == bytesWire) {
                reader.skip();
                model.kind = ModelKind::other;
            } else {
                reader.skip();
            }
        }
    } catch (const WireError& error) {
        refuseWire(origin, error);
    }
    if (model.description) complete(*model.description, origin);
    return model;
}

// Reads a description that stands alone, so its own message is the outermost one and starts at
// depth 0. readCompiledDescription ends here with the bytes it cuts out of an archive.
SpecDescription readDescription(std::span<const std::uint8_t> bytes, const Origin& origin) {
    SpecDescription description;
    try {
        description = descriptionMessage(bytes, 0);
    } catch (const WireError& error) {
        refuseWire(origin, error);
    }
    complete(description, origin);
    return description;
}

namespace {

constexpr std::uint32_t kProgramArchive = 502;
// The length takes eight bytes and ends where the description begins: 0x4b + 8 = 0x53. Reader and
// writer share both constants, so the two offsets have to move together.
constexpr std::size_t kDescriptionLengthAt = 0x4b;
constexpr std::size_t kDescriptionAt = 0x53;

// Starts from the last byte, so the result does not depend on the host's byte order or on
// alignment: f6 01 00 00 gives 0x1f6 = 502. At most eight bytes fit, and the caller makes sure
// they are there.
std::uint64_t littleEndian(const std::uint8_t* p, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}

// Overwrites bytes that out already has and does not grow it, so out must be at least at + bytes
// long.
void putLittleEndian(std::string& out, std::size_t at, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xff);
}

}  // namespace

bool isProgramArchive(std::span<const std::uint8_t> bytes) noexcept {
    return bytes.size() >= 4 && littleEndian(bytes.data(), 4) == kProgramArchive;
}

std::optional<SpecDescription> readCompiledDescription(std::span<const std::uint8_t> bytes, const Origin& origin) {
    // Nothing means a file of another kind, also one under four bytes, and leaves the choice to
    // the caller. Once the leading number matches, a damaged file is an error instead.
    if (!isProgramArchive(bytes)) return std::nullopt;
    // Makes sure the length field can be read and that the subtraction below does not wrap. A file
    // of exactly 0x53 bytes passes, and the one length that fits it is 0.
    if (bytes.size() < kDescriptionAt)
        throw ModelError(ModelErrorCode::invalidModel, "Model " + origin.label + ": " + origin.file + " is cut short");
    const std::uint64_t length = littleEndian(bytes.data() + kDescriptionLengthAt, 8);
    // Compares with the space left instead of adding the length to the offset, which could
    // overflow. Bytes after the description, such as the tail that compiledArchive writes, are
    // accepted.
    if (length > bytes.size() - kDescriptionAt)
        throw ModelError(ModelErrorCode::invalidModel, "Model " + origin.label + ": " + origin.file +
                                                           " is cut short (its description runs past its end)");
    return readDescription(bytes.subspan(kDescriptionAt, static_cast<std::size_t>(length)), origin);
}

// Wraps a serialized description so that readCompiledDescription can read it back. The header
// starts as 0x53 zero bytes and is written in place, so bytes that no line sets stay zero. A
// description of 100 bytes gives 83 + 100 + 16 = 199 bytes.
std::string compiledArchive(std::string_view description, std::int64_t specificationVersion) {
    std::string out(kDescriptionAt, '\0');
    putLittleEndian(out, 0x00, kProgramArchive, 4);
    // Versions up to 7 are written as 5 here and later ones as they are: 6 gives 5, 8 gives 8. The
    // field at 0x2b holds the unchanged version in either case.
    putLittleEndian(out, 0x04, specificationVersion <= 7 ? 5 : static_cast<std::uint64_t>(specificationVersion), 4);
    // The 7 is the length of the word that follows it: 0x1c + 8 = 0x24, where the word starts, and
    // 0x24 + 7 = 0x2b, where the version starts. A longer or shorter word would shift the offsets
    // after it.
    putLittleEndian(out, 0x1c, 7, 8);
    out.replace(0x24, 7, "generic");
    putLittleEndian(out, 0x2b, static_cast<std::uint64_t>(specificationVersion), 4);
    putLittleEndian(out, kDescriptionLengthAt, description.size(), 8);
    out.append(description);
    // Closes the archive with the leading number once more, now in eight bytes, and eight zero
    // bytes.
    std::string tail(16, '\0');
    putLittleEndian(tail, 0, kProgramArchive, 8);
    out += tail;
    return out;
}

}  // namespace vd::ml::mil
