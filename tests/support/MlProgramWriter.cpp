/*
 * Builds small Core ML models for tests, as program text, weight file, JSON metadata and protobuf.
 * MilWriter gathers the text of functions while its weights_ gathers the payloads that the text
 * refers to by offset, so both must be saved from the same writer. A caller opens a function, adds
 * constants and operations, and ends it before asking for the program. writeCompiled() saves that
 * text as it stands; writePackage() has it parsed back and encoded field by field with the small
 * Message encoder, which also makes the description inside the compiled archive.
 */
#include "tests/support/MlProgramWriter.hpp"

#include "platform/ml/DataType.hpp"
#include "platform/ml/format/MilProgram.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace vd::ml::test {

namespace fs = std::filesystem;

namespace {

// Overwrites four bytes that must already exist, lowest byte first whatever the host's order: 502
// is stored as F6 01 00 00.
void putU32(std::string& out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

void putU64(std::string& out, std::size_t at, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

}  // namespace

void writeBytes(const fs::path& file, std::string_view bytes) {
    if (file.has_parent_path()) fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

// ---- weights ----------------------------------------------------------------------

MilWeights::MilWeights() : bytes_(64, '\0') { putU32(bytes_, 4, 2); }

// Appends a 64-byte metadata record and then the payload, and returns the offset of the record,
// not of the payload. Records start on multiples of 64: the first is at 64, right after the file
// header, with its payload at 128; if that payload has 10 bytes it ends at 138, and the next
// record starts at 192.
std::uint64_t MilWeights::add(std::uint32_t typeCode, std::string_view payload, std::uint64_t paddingBits) {
    while (bytes_.size() % 64) bytes_ += '\0';
    const std::uint64_t offset = bytes_.size();
    std::string metadata(64, '\0');
    putU32(metadata, 0, 0xDEADBEEFu);
    putU32(metadata, 4, typeCode);
    putU64(metadata, 8, payload.size());
    // The payload's position counts from the start of the file, and the payload follows its
    // 64-byte record directly.
    putU64(metadata, 16, offset + 64);
    putU64(metadata, 24, paddingBits);
    bytes_ += metadata;
    bytes_.append(payload);
    // The number of blobs is kept nowhere but in the first four bytes of the file header, so it is
    // read back from there and raised by one.
    std::uint32_t count = 0;
    std::memcpy(&count, bytes_.data(), 4);
    putU32(bytes_, 0, count + 1);
    return offset;
}

std::uint64_t MilWeights::addFloats(const std::vector<double>& values, bool half) {
    std::string payload;
    for (const double v : values) {
        if (half) {
            // Values pass through float before they become halves, so they are rounded twice.
            const std::uint16_t h = floatToHalf(static_cast<float>(v));
            payload.append(reinterpret_cast<const char*>(&h), 2);
        } else {
            const float f = static_cast<float>(v);
            payload.append(reinterpret_cast<const char*>(&f), 4);
        }
    }
    return add(half ? 1 : 2, payload);
}

// Packs the values without gaps, lowest bit first, letting a value run across a byte boundary.
// With 3 bits each, {5, 3, 6} takes 9 bits: the bytes are 9D 01, and the 7 unused bits at the end
// are reported as padding.
std::uint64_t MilWeights::addPacked(std::uint32_t typeCode, const std::vector<std::int64_t>& values, int bits) {
    const std::uint64_t totalBits = values.size() * static_cast<std::uint64_t>(bits);
    std::string payload((totalBits + 7) / 8, '\0');
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The mask keeps the low bits of the two's complement form, so -1 in 4 bits is stored as
        // 15.
        const std::uint64_t value = static_cast<std::uint64_t>(values[i]) & ((1u << bits) - 1u);
        for (int b = 0; b < bits; ++b) {
            if (!((value >> b) & 1)) continue;
            const std::uint64_t bit = i * static_cast<std::uint64_t>(bits) + static_cast<std::uint64_t>(b);
            payload[bit / 8] = static_cast<char>(static_cast<unsigned char>(payload[bit / 8]) | (1u << (bit % 8)));
        }
    }
    return add(typeCode, payload, payload.size() * 8 - totalBits);
}

// ---- spelling ---------------------------------------------------------------------

std::string hexFloat(double value) {
    if (std::isnan(value)) return "nan";
    // These are spelled by hand because printf may put a sign before a nan.
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[64];
    // Hexadecimal notation is exact, so the value survives the trip through text without decimal
    // rounding.
    std::snprintf(buffer, sizeof buffer, "%a", value);
    return buffer;
}

// A negative extent is an unknown size, so fp16 with {2, -1} gives "tensor<fp16, [2, ?]>". An
// empty shape gives "tensor<fp16, []>", the long spelling of a scalar.
std::string tensorType(const std::string& dtype, const std::vector<std::int64_t>& shape) {
    std::string text = "tensor<" + dtype + ", [";
    for (std::size_t i = 0; i < shape.size(); ++i)
        text += (i ? ", " : "") + (shape[i] < 0 ? std::string("?") : std::to_string(shape[i]));
    return text + "]>";
}

namespace {

// Each level of recursion writes one dimension, and NEXT is shared by all levels so that the flat
// values are used up in row-major order. For shape {2, 2} and 1 to 4 the text is [[1, 2], [3, 4]].
// An extent of 0 gives [] and uses no value.
void nestedInto(std::string& out, const std::vector<double>& values, const std::vector<std::int64_t>& shape,
                std::size_t level, std::size_t& next, bool floats) {
    if (level == shape.size()) {
        // Throws when the shape asks for more values than there are; extra values are left out
        // silently.
        const double v = values.at(next++);
        out += floats ? hexFloat(v) : std::to_string(static_cast<std::int64_t>(v));
        return;
    }
    out += '[';
    for (std::int64_t i = 0; i < shape[level]; ++i) {
        if (i) out += ", ";
        nestedInto(out, values, shape, level + 1, next, floats);
    }
    out += ']';
}

}  // namespace

std::string nestedList(const std::vector<double>& values, const std::vector<std::int64_t>& shape, bool floats) {
    std::string out;
    std::size_t next = 0;
    nestedInto(out, values, shape, 0, next, floats);
    return out;
}

// ---- metadata.json ----------------------------------------------------------------

namespace {

std::string listText(const std::vector<std::int64_t>& values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + std::to_string(values[i]);
    return text + "]";
}

// Lists, flags and numbers are all written as JSON strings, not as JSON arrays or booleans: a
// shape {1, 3} becomes the string "[1, 3]", and a range from 1 to 512 becomes "[[1, 512]]".
nlohmann::json schemaEntry(const MilFeature& feature, const char* kind) {
    nlohmann::json entry = {{"name", feature.name}, {"type", kind}, {"isOptional", "0"}, {"shortDescription", ""}};
    if (!feature.dataType.empty()) entry["dataType"] = feature.dataType;
    entry["shape"] = listText(feature.shape);
    // Either kind of flexibility sets the flag, and the key for a kind is present just when that
    // kind is given.
    const bool flexible = !feature.enumeratedShapes.empty() || !feature.ranges.empty();
    entry["hasShapeFlexibility"] = flexible ? "1" : "0";
    if (!feature.enumeratedShapes.empty()) {
        std::string text = "[";
        for (std::size_t i = 0; i < feature.enumeratedShapes.size(); ++i)
            text += (i ? ", " : "") + listText(feature.enumeratedShapes[i]);
        entry["enumeratedShapes"] = text + "]";
    }
    if (!feature.ranges.empty()) {
        std::string text = "[";
        for (std::size_t i = 0; i < feature.ranges.size(); ++i)
            text += (i ? ", " : "") + listText({feature.ranges[i].first, feature.ranges[i].second});
        entry["shapeRange"] = text + "]";
    }
    return entry;
}

}  // namespace

std::string coreMlMetadata(const MilDescription& description) {
    nlohmann::json object;
    object["metadataOutputVersion"] = "3.0";
    object["specificationVersion"] = 9;
    object["modelType"] = {{"name", "MLModelType_mlProgram"}};
    object["inputSchema"] = nlohmann::json::array();
    object["outputSchema"] = nlohmann::json::array();
    for (const auto& f : description.inputs) object["inputSchema"].push_back(schemaEntry(f, "MultiArray"));
    for (const auto& f : description.outputs) object["outputSchema"].push_back(schemaEntry(f, "MultiArray"));
    // The key is left out altogether for a model without states, while the input and output lists
    // are present even when empty.
    if (!description.states.empty()) {
        object["stateSchema"] = nlohmann::json::array();
        for (const auto& f : description.states) object["stateSchema"].push_back(schemaEntry(f, "State"));
    }
    object["userDefinedMetadata"] = description.userDefined;
    object["computePrecision"] = "Mixed (Float16, Float32, Int32)";
    // The top level is an array holding the one model object.
    return nlohmann::json::array({object}).dump(2);
}

// ---- the program's text -----------------------------------------------------------

MilWriter::MilWriter(std::string opset) : opset_(std::move(opset)) {}

// The newer spelling writes a scalar's type bare, as int32; the older one writes it as a tensor
// without dimensions, tensor<int32, []>. Scalars go through here so that one program never mixes
// the two.
std::string MilWriter::scalarType(const std::string& dtype) const {
    return newSpelling() ? dtype : tensorType(dtype, {});
}

std::string MilWriter::scalar(const std::string& dtype, const std::string& value) const {
    return scalarType(dtype) + "(" + value + ")";
}

// The value is put between quotes unchanged, so it must not need escaping.
std::string MilWriter::text(const std::string& value) const { return scalar("string", "\"" + value + "\""); }

std::string MilWriter::literal(const std::string& dtype, const std::vector<std::int64_t>& shape,
                               const std::vector<double>& values) const {
    // Types whose name begins with "fp" are written as hexadecimal floats; the others are cut to
    // whole numbers.
    const bool floats = dtype.rfind("fp", 0) == 0;
    if (shape.empty())
        return scalar(dtype, floats ? hexFloat(values.at(0)) : std::to_string(std::int64_t(values.at(0))));
    return tensorType(dtype, shape) + "(" + nestedList(values, shape, floats) + ")";
}

// OFFSET must be the one MilWeights::add() returned, which points at the metadata record. The path
// and the offset are themselves scalars, so they follow the program's spelling too.
std::string MilWriter::blob(const std::string& dtype, const std::vector<std::int64_t>& shape,
                            std::uint64_t offset) const {
    return tensorType(dtype, shape) + "(BLOBFILE(path = " + text("@model_path/weights/weight.bin") +
           ", offset = " + scalar("uint64", std::to_string(offset)) + "))";
}

// Leaves the body open for the lines that follow, until end() closes it. The parameters are
// inserted as given, so each must already hold its type and name.
void MilWriter::function(const std::string& name, const std::vector<std::string>& parameters,
                         const std::string& attributes) {
    text_ += "    func " + name + "<" + opset_ + ">(";
    for (std::size_t i = 0; i < parameters.size(); ++i) text_ += (i ? ", " : "") + parameters[i];
    text_ += ")";
    if (!attributes.empty()) text_ += " " + attributes;
    text_ += " {\n";
}

// Ten or more fp16, fp32, int8 or uint8 values go to the weight file; shorter lists, other types
// and forced ones are written inline. So nine fp16 values stay in the text, ten leave it, and an
// int32 list stays whatever its length. Returns the name, ready to be used as an operand.
std::string MilWriter::constant(const std::string& name, const std::string& dtype,
                                const std::vector<std::int64_t>& shape, const std::vector<double>& values,
                                bool forceInline) {
    std::string value;
    if (!forceInline && values.size() >= 10 && (dtype == "fp16" || dtype == "fp32")) {
        value = blob(dtype, shape, weights_.addFloats(values, dtype == "fp16"));
    } else if (!forceInline && values.size() >= 10 && (dtype == "int8" || dtype == "uint8")) {
        std::string payload;
        // The detour through a 64-bit integer matters: a uint8 value of 200 does not fit a signed
        // char, and converting it there straight from double would be undefined.
        for (const double v : values) payload += static_cast<char>(static_cast<std::int64_t>(v));
        value = blob(dtype, shape, weights_.add(dtype == "int8" ? 4 : 3, payload));
    } else {
        value = literal(dtype, shape, values);
    }
    text_ += "            " + (shape.empty() ? scalarType(dtype) : tensorType(dtype, shape)) + " " + name +
             " = const()[name = " + this->text(name) + ", val = " + value + "];\n";
    return name;
}

// VALUE is used as already spelled, so a string must bring its own quotes and a float its
// hexadecimal form.
std::string MilWriter::constantScalar(const std::string& name, const std::string& dtype, const std::string& value) {
    text_ += "            " + scalarType(dtype) + " " + name + " = const()[name = " + text(name) +
             ", val = " + scalar(dtype, value) + "];\n";
    return name;
}

// RESULTS holds the types and names to the left of the equals sign, and may be empty. The counter
// gives each operation its own name, op_1, op_2 and so on, and runs on across functions.
void MilWriter::op(const std::string& results, const std::string& call, const std::string& extra) {
    text_ += "            ";
    if (!results.empty()) text_ += results + " = ";
    text_ +=
        call + "[name = " + text("op_" + std::to_string(++counter_)) + (extra.empty() ? "" : ", " + extra) + "];\n";
}

void MilWriter::raw(const std::string& line) { text_ += line + "\n"; }

// Closes the body that function() opened and names the values it returns.
void MilWriter::end(const std::vector<std::string>& outputs) {
    text_ += "        } -> (";
    for (std::size_t i = 0; i < outputs.size(); ++i) text_ += (i ? ", " : "") + outputs[i];
    text_ += ");\n";
}

// The version in the first line goes with the spelling of scalars: 1.3 for the bare form, 1.0 for
// the tensor form. The text is put together anew on each call and the writer is left unchanged, so
// it can be called more than once.
std::string MilWriter::program() const {
    return std::string("program(") + (newSpelling() ? "1.3" : "1.0") + ")\n" + "[buildInfo = dict<" +
           scalarType("string") + ", " + scalarType("string") + ">({{\"coremltools-version\", \"8.1\"}})]\n{\n" +
           text_ + "}\n";
}

void MilWriter::writeCompiled(const fs::path& folder, const std::optional<MilDescription>& description) const {
    fs::create_directories(folder);
    writeBytes(folder / "model.mil", program());
    // The weight file begins with a 64-byte header, so a larger size means that at least one blob
    // was added; without any, no file is written.
    if (weights_.bytes().size() > 64) writeBytes(folder / "weights" / "weight.bin", weights_.bytes());
    if (description) writeBytes(folder / "metadata.json", coreMlMetadata(*description));
    // Published folders always hold the compiler's archive, described or
    // not; the cache counts a folder complete by it.
    writeBytes(folder / "coremldata.bin", compiledArchiveOf(description.value_or(MilDescription{}), 9));
}

void MilWriter::writePackage(const fs::path& folder, const MilDescription& description,
                             std::int64_t specificationVersion) const {
    fs::create_directories(folder);
    // Paths here are relative to the Data folder and must match the ones used below, and the root
    // identifier must equal the key of the model's entry.
    writeBytes(folder / "Manifest.json", R"({
  "fileFormatVersion": "1.0.0",
  "itemInfoEntries": {
    "6C0E3A5B-0D1F-4C3A-9E57-2B8F8A1D0C11": {"author": "com.apple.CoreML", "description": "CoreML Model Specification",
                                             "name": "model.mlmodel", "path": "com.apple.CoreML/model.mlmodel"},
    "0F4B7C2D-9A18-4E6B-B3C5-7D2E1F0A9B22": {"author": "com.apple.CoreML", "description": "CoreML Model Weights",
                                             "name": "weights", "path": "com.apple.CoreML/weights"}
  },
  "rootModelIdentifier": "6C0E3A5B-0D1F-4C3A-9E57-2B8F8A1D0C11"
})");
    const fs::path data = folder / "Data" / "com.apple.CoreML";
    // The text is not stored in a package; the specification carries the program it parses to.
    writeBytes(data / "model.mlmodel", encodeSpecification(program(), description, specificationVersion));
    if (weights_.bytes().size() > 64) writeBytes(data / "weights" / "weight.bin", weights_.bytes());
}

// ---- protobuf ---------------------------------------------------------------------

namespace {

// Appends protobuf fields in the order of the calls. It knows no schema, so field numbers and
// types are up to the caller, and repeated calls with one number make a repeated field. The
// methods return the object itself, so calls can be chained.
class Message {
public:
    Message& varint(std::uint32_t field, std::uint64_t value) {
        key(field, 0);
        raw(value);
        return *this;
    }
    // Serves strings, packed numbers and nested messages alike, since protobuf writes them all as
    // a length followed by the bytes.
    Message& bytes(std::uint32_t field, std::string_view data) {
        key(field, 2);
        raw(data.size());
        out_.append(data);
        return *this;
    }
    // Copies the inner bytes as they are now, so a nested message must be complete before it is
    // added; later changes to it have no effect here.
    Message& message(std::uint32_t field, const Message& inner) { return bytes(field, inner.out_); }
    const std::string& str() const { return out_; }

private:
    // The key joins the field number and the wire type and is itself a varint: field 1 with wire
    // type 2 is the byte 0A, and field 21 is 170, written AA 01.
    void key(std::uint32_t field, int wire) { raw((static_cast<std::uint64_t>(field) << 3) | wire); }
    // Writes seven bits at a time, lowest first, with the high bit set on each byte but the last:
    // 300 becomes AC 02. A negative number cast to unsigned takes ten bytes.
    void raw(std::uint64_t value) {
        while (value >= 0x80) {
            out_ += static_cast<char>((value & 0x7f) | 0x80);
            value >>= 7;
        }
        out_ += static_cast<char>(value);
    }
    std::string out_;
};

using mil::ElementType;

// These codes go into the file, so they are spelled out here and do not depend on the order of the
// enumeration.
std::uint64_t dataTypeCode(ElementType type) {
    switch (type) {
        case ElementType::boolean: return 1;
        case ElementType::string: return 2;
        case ElementType::fp16: return 10;
        case ElementType::fp32: return 11;
        case ElementType::fp64: return 12;
        case ElementType::bf16: return 13;
        case ElementType::int8: return 21;
        case ElementType::int16: return 22;
        case ElementType::int32: return 23;
        case ElementType::int64: return 24;
        case ElementType::int4: return 25;
        case ElementType::uint8: return 31;
        case ElementType::uint16: return 32;
        case ElementType::uint32: return 33;
        case ElementType::uint64: return 34;
        case ElementType::uint4: return 35;
        case ElementType::uint2: return 36;
        case ElementType::uint1: return 37;
        case ElementType::uint6: return 38;
        case ElementType::uint3: return 39;
        case ElementType::fp8e4m3: return 40;
        case ElementType::fp8e5m2: return 41;
    }
    return 0;
}

// A known size goes in field 1 and an unknown one, given as negative, in field 2. A size of 0
// counts as known.
Message dimension(std::int64_t size) {
    Message dim;
    if (size < 0) dim.message(2, Message().varint(1, 0));
    else dim.message(1, Message().varint(1, static_cast<std::uint64_t>(size)));
    return dim;
}

// The kind of type selects the field, 1 to 5. Nested types are encoded by recursion and are
// expected in ITEMS: the element first for a list or state, and the key and then the value type
// for a dict.
Message valueType(const mil::Type& type) {
    Message out;
    switch (type.kind) {
        case mil::Type::Kind::tensor: {
            Message tensor;
            tensor.varint(1, dataTypeCode(type.element));
            // A tensor of unknown rank gets rank -1 and no dimensions, which tells it apart from a
            // scalar, whose rank is 0 and which has no dimensions either.
            tensor.varint(2, type.shape ? type.shape->size() : static_cast<std::uint64_t>(-1));
            if (type.shape)
                for (const auto extent : *type.shape) tensor.message(3, dimension(extent));
            out.message(1, tensor);
            break;
        }
        case mil::Type::Kind::list:
            out.message(2, Message().message(1, valueType(type.items[0])).message(2, dimension(type.length)));
            break;
        case mil::Type::Kind::tuple: {
            Message tuple;
            for (const auto& item : type.items) tuple.message(1, valueType(item));
            out.message(3, tuple);
            break;
        }
        case mil::Type::Kind::dict:
            out.message(4, Message().message(1, valueType(type.items[0])).message(2, valueType(type.items[1])));
            break;
        case mil::Type::Kind::state: out.message(5, Message().message(1, valueType(type.items[0]))); break;
    }
    return out;
}

Message value(const mil::Value& v);

// The element type decides which field holds the numbers and how they are laid out. In each case
// the data sits in field 1 of the inner message, which is then wrapped under the chosen number.
Message tensorValue(const mil::Value& v) {
    const auto element = v.type.element;
    std::string packed;
    Message inner;
    int field = 0;
    switch (element) {
        case ElementType::fp32:
            field = 1;
            for (const double d : v.floats) {
                const float f = static_cast<float>(d);
                packed.append(reinterpret_cast<const char*>(&f), 4);
            }
            inner.bytes(1, packed);
            break;
        case ElementType::fp64:
            field = 6;
            for (const double d : v.floats) packed.append(reinterpret_cast<const char*>(&d), 8);
            inner.bytes(1, packed);
            break;
        case ElementType::int32:
        case ElementType::int16:
        case ElementType::uint16:
        case ElementType::int64:
        case ElementType::uint64:
        case ElementType::boolean: {
            // Booleans, 64-bit integers and the remaining integers here go to separate fields,
            // though all are written as varints. Widening keeps the sign, so -1 takes ten bytes
            // even as int32, as protobuf requires.
            field = element == ElementType::boolean                                     ? 3
                    : (element == ElementType::int64 || element == ElementType::uint64) ? 5
                                                                                        : 2;
            Message numbers;
            for (const auto i : v.ints) {
                std::uint64_t raw = static_cast<std::uint64_t>(i);
                while (raw >= 0x80) {
                    packed += static_cast<char>((raw & 0x7f) | 0x80);
                    raw >>= 7;
                }
                packed += static_cast<char>(raw);
            }
            inner.bytes(1, packed);
            break;
        }
        // Strings cannot be packed, so each becomes an entry of its own.
        case ElementType::string:
            field = 4;
            for (const auto& s : v.strings) inner.bytes(1, s);
            break;
        // Halves go into the raw bytes field, two bytes each, unlike fp32 and fp64, which have
        // fields of their own.
        case ElementType::fp16:
            field = 7;
            for (const double d : v.floats) {
                const std::uint16_t h = floatToHalf(static_cast<float>(d));
                packed.append(reinterpret_cast<const char*>(&h), 2);
            }
            inner.bytes(1, packed);
            break;
        case ElementType::int8:
        case ElementType::uint8:
            field = 7;
            for (const auto i : v.ints) packed += static_cast<char>(i);
            inner.bytes(1, packed);
            break;
        case ElementType::uint32:
            field = 7;
            for (const auto i : v.ints) {
                const auto u = static_cast<std::uint32_t>(i);
                packed.append(reinterpret_cast<const char*>(&u), 4);
            }
            inner.bytes(1, packed);
            break;
        // The types not named above, such as int4, are packed lowest bit first as in
        // MilWeights::addPacked(): the int4 values {1, 2, 3} make the bytes 21 03, with the last
        // half byte left zero.
        default: {
            field = 7;
            const int bits = mil::bitWidth(element);
            packed.assign((v.ints.size() * bits + 7) / 8, '\0');
            for (std::size_t i = 0; i < v.ints.size(); ++i)
                for (int b = 0; b < bits; ++b)
                    if ((static_cast<std::uint64_t>(v.ints[i]) >> b) & 1) {
                        const std::size_t bit = i * bits + b;
                        packed[bit / 8] =
                            static_cast<char>(static_cast<unsigned char>(packed[bit / 8]) | (1u << (bit % 8)));
                    }
            inner.bytes(1, packed);
        }
    }
    return Message().message(field, inner);
}

// The type is written first, then the content: field 3 for a value held in the program, field 5
// for a reference into the weight file.
Message value(const mil::Value& v) {
    Message out;
    out.message(2, valueType(v.type));
    switch (v.form) {
        case mil::Value::Form::blob: out.message(5, Message().bytes(1, v.blob.path).varint(2, v.blob.offset)); break;
        case mil::Value::Form::tensor: out.message(3, Message().message(1, tensorValue(v))); break;
        case mil::Value::Form::items: {
            Message items;
            if (v.type.kind == mil::Type::Kind::dict) {
                // A dict keeps its keys and values alternating in one flat list, so four items
                // make two entries, (0, 1) and (2, 3).
                for (std::size_t i = 0; i + 1 < v.items.size(); i += 2)
                    items.message(1, Message().message(1, value(v.items[i])).message(2, value(v.items[i + 1])));
                out.message(3, Message().message(4, items));
            } else {
                for (const auto& item : v.items) items.message(1, value(item));
                // Tuples and lists share the layout of their items and differ only in the field
                // number, 2 or 3.
                out.message(3, Message().message(v.type.kind == mil::Type::Kind::tuple ? 2 : 3, items));
            }
            break;
        }
    }
    return out;
}

Message namedValueType(const mil::NamedType& named) {
    return Message().bytes(1, named.name).message(2, valueType(named.type));
}

// Declared ahead because operations hold nested blocks and blocks hold operations.
Message block(const mil::Block& b);

Message operation(const mil::Operation& op) {
    Message out;
    out.bytes(1, op.type);
    for (const auto& argument : op.arguments) {
        Message bindings;
        for (const auto& operand : argument.operands) {
            // An operand is either the name of an earlier value or a literal written in place, so
            // one that is not a name must carry a value. Several operands of one argument become
            // bindings under it, in order.
            if (operand.isName()) bindings.message(1, Message().bytes(1, operand.name));
            else bindings.message(1, Message().message(2, value(*operand.value)));
        }
        out.message(2, Message().bytes(1, argument.name).message(2, bindings));
    }
    for (const auto& output : op.outputs) out.message(3, namedValueType(output));
    for (const auto& nested : op.blocks) out.message(4, block(nested));
    for (const auto& [key, attribute] : op.attributes)
        out.message(5, Message().bytes(1, key).message(2, value(attribute)));
    return out;
}

Message block(const mil::Block& b) {
    Message out;
    for (const auto& input : b.inputs) out.message(1, namedValueType(input));
    // Outputs are given by name alone; the operations that define them carry their types.
    for (const auto& name : b.outputs) out.bytes(2, name);
    for (const auto& op : b.operations) out.message(3, operation(op));
    return out;
}

Message arrayFeature(const MilFeature& feature) {
    Message array;
    Message shape;
    std::string packed;
    for (const auto extent : feature.shape) {
        std::uint64_t raw = static_cast<std::uint64_t>(extent);
        while (raw >= 0x80) {
            packed += static_cast<char>((raw & 0x7f) | 0x80);
            raw >>= 7;
        }
        packed += static_cast<char>(raw);
    }
    // The shape is packed: {1, 3, 300} becomes the four bytes 01 03 AC 02 under one key.
    array.bytes(1, packed);
    const std::map<std::string, std::uint64_t> codes = {
        {"Float32", 65568}, {"Double", 65600}, {"Float16", 65552}, {"Int32", 131104}, {"Int8", 131080}};
    // A data type outside the table, or an empty one, leaves the field out instead of failing.
    if (codes.count(feature.dataType)) array.varint(2, codes.at(feature.dataType));
    if (!feature.enumeratedShapes.empty()) {
        Message shapes;
        for (const auto& s : feature.enumeratedShapes) {
            Message one;
            // Each extent gets its own key, so {1, 3} is 08 01 08 03, where the packed form would
            // be 0A 02 01 03. Protobuf readers must accept both, and the shape above uses the
            // packed one.
            for (const auto extent : s) one.varint(1, static_cast<std::uint64_t>(extent));  // unpacked on purpose
            shapes.message(1, one);
        }
        array.message(21, shapes);
    }
    if (!feature.ranges.empty()) {
        Message ranges;
        for (const auto& [lower, upper] : feature.ranges)
            ranges.message(
                1, Message().varint(1, static_cast<std::uint64_t>(lower)).varint(2, static_cast<std::uint64_t>(upper)));
        array.message(31, ranges);
    }
    return array;
}

// A state wraps the array type in one more message and uses another field number; otherwise it is
// described like an input or output.
Message feature(const MilFeature& f, bool state) {
    Message type;
    if (state) type.message(8, Message().message(1, arrayFeature(f)));
    else type.message(5, arrayFeature(f));
    return Message().bytes(1, f.name).message(3, type);
}

// Used for both the specification and the compiled archive, so the two hold the same bytes for the
// same description. Features of the model itself and those of its functions use different field
// numbers.
Message describe(const MilDescription& description) {
    Message descriptionMessage;
    for (const auto& f : description.inputs) descriptionMessage.message(1, feature(f, false));
    for (const auto& f : description.outputs) descriptionMessage.message(10, feature(f, false));
    for (const auto& f : description.states) descriptionMessage.message(13, feature(f, true));
    for (const auto& function : description.functions) {
        Message fd;
        fd.bytes(1, function.name);
        for (const auto& f : function.inputs) fd.message(2, feature(f, false));
        for (const auto& f : function.outputs) fd.message(3, feature(f, false));
        for (const auto& f : function.states) fd.message(6, feature(f, true));
        descriptionMessage.message(20, fd);
    }
    // Left out when empty, so a model without named functions carries no default.
    if (!description.defaultFunction.empty()) descriptionMessage.bytes(21, description.defaultFunction);
    Message metadata;
    metadata.bytes(3, "tests");
    for (const auto& [key, text] : description.userDefined)
        metadata.message(100, Message().bytes(1, key).bytes(2, text));
    descriptionMessage.message(100, metadata);

    return descriptionMessage;
}

}  // namespace

// Parses the program's text and encodes the result, so the package cannot differ from the text
// that writeCompiled() saves. The description is taken from the caller and is not compared with
// the program.
std::string encodeSpecification(const std::string& programText, const MilDescription& description,
                                std::int64_t specificationVersion) {
    const mil::Program parsed = mil::parseText(programText, mil::Origin{"writer", "model.mil"});
    Message program;
    program.varint(1, 1);
    for (const auto& [key, attribute] : parsed.attributes)
        program.message(4, Message().bytes(1, key).message(2, value(attribute)));
    for (const auto& function : parsed.functions) {
        Message f;
        for (const auto& input : function.inputs) f.message(1, namedValueType(input));
        // The text names an opset by platform release and the specification by Core ML generation,
        // ten lower: version 18 becomes CoreML8.
        const std::string opset = "CoreML" + std::to_string(mil::opsetVersion(function.opset) - 10);
        f.bytes(2, opset);
        // The body is stored under the opset's name, which must be the same string as the one in
        // field 2 for a reader to find it.
        f.message(3, Message().bytes(1, opset).message(2, block(function.body)));
        program.message(2, Message().bytes(1, function.name).message(2, f));
    }
    const Message descriptionMessage = describe(description);

    Message model;
    model.varint(1, static_cast<std::uint64_t>(specificationVersion));
    model.message(2, descriptionMessage);
    // The field number itself tells the kind of model; 502 is also what compiledArchiveOf() writes
    // at the start of its header.
    model.message(502, program);
    return model.str();
}

std::string compiledArchiveOf(const MilDescription& description, std::int64_t specificationVersion) {
    // The layout a compiler writes: the model kind (502, a program), the
    // archive's version, the kind of archive ("generic"), the
    // specification version, then the description's length and bytes.
    const std::string message = describe(description).str();
    // The header is 0x53 bytes because its last field, the 8-byte length at 0x4b, ends there and
    // the description follows at once.
    std::string out(0x53, '\0');
    putU32(out, 0x00, 502);
    // Versions up to 7 all give 5 and later ones give themselves: 6 becomes 5, 9 stays 9.
    putU32(out, 0x04, specificationVersion <= 7 ? 5 : static_cast<std::uint32_t>(specificationVersion));
    // The length of the word that follows 8 bytes later. The word replaces exactly seven zeros, so
    // the later offsets do not move.
    putU64(out, 0x1c, 7);
    out.replace(0x24, 7, "generic");
    putU32(out, 0x2b, static_cast<std::uint32_t>(specificationVersion));
    putU64(out, 0x4b, message.size());
    out += message;
    // The model kind is repeated after the description, in the first 8 of 16 closing bytes; the
    // rest stay zero.
    std::string tail(16, '\0');
    putU64(tail, 0, 502);
    return out + tail;
}

// A minimal model of another kind, under field 500 instead of 502, with one input "x" that has no
// type and one named layer. A reader that looks for a program finds none in it.
std::string encodeNeuralNetworkSpecification() {
    Message model;
    model.varint(1, 4);
    model.message(2, Message().message(1, Message().bytes(1, "x")));
    model.message(500, Message().message(1, Message().bytes(1, "layer")));
    return model.str();
}

}  // namespace vd::ml::test
