/*
 * Translates TorchScript model folders into program-form models and mirrors a whole set of them,
 * copying what is not a model as it stands. For each function the folder's metadata is read, the
 * module's graph is inlined and simplified, and a Sampler runs it once on example inputs to learn
 * the type and rank of its values. A Translator then walks the same graph and writes program text,
 * folding what is already known and calling one emitter per operator from a shared table. Changes
 * in place, which a program lacks, become new values tracked per root tensor. The sampler must
 * finish first, as emitters ask it for result types.
 */
#include "tests/support/ProgramTwins.hpp"

#include "tests/support/MlProgramWriter.hpp"

#include <torch/csrc/jit/passes/constant_propagation.h>
#include <torch/csrc/jit/passes/dead_code_elimination.h>
#include <torch/csrc/jit/passes/inliner.h>
#include <torch/csrc/jit/passes/loop_unrolling.h>
#include <torch/csrc/jit/passes/lower_tuples.h>
#include <torch/csrc/jit/passes/peephole.h>
#include <torch/csrc/jit/passes/remove_exceptions.h>
#include <torch/script.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <tuple>
#include <unordered_map>
#include <vector>

// Every emitter takes the same arguments, whether or not it reads them.
#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace vd::ml::test {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using c10::IValue;
using torch::jit::Block;
using torch::jit::Node;
using torch::jit::Value;

// Every refusal of the translation goes through here. It throws a std::exception, which
// Sampler::explore relies on to give up a branch quietly; elsewhere it reaches writeProgramTwinAt,
// which adds the module's file to the message.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("program twin: " + what); }

// A file that cannot be opened gives an empty text and no error here; the JSON parse of that text
// is then what fails.
std::string readText(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

// ---- what the TorchScript folder declares ------------------------------------------------

struct Feature {
    // What the metadata says of one input, output or state. The optional fields tell "not
    // declared" from an empty value: an empty shape is a scalar, a missing one is unknown, and
    // describedFeature and exampleShape treat the two differently.
    std::string name;
    std::optional<std::string> dataType;  // "float32", "float16", "int32", "float64"
    std::optional<std::vector<std::int64_t>> shape;
    std::optional<std::vector<std::int64_t>> defaultShape;
    // One (lower, upper) pair per dimension, in the order of the shape; an upper bound of zero or
    // less is read as no bound when an example shape is made.
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    // The only shapes the feature may take; when there are some, they replace the ranges in the
    // written description.
    std::vector<std::vector<std::int64_t>> enumerated;
};

// A feature may be given by its name alone, and then everything else stays undeclared. In the
// object form "name" is required: at() throws when it is missing, while every other key is
// optional.
Feature featureFrom(const json& item) {
    Feature feature;
    if (item.is_string()) {
        feature.name = item.get<std::string>();
        return feature;
    }
    feature.name = item.at("name").get<std::string>();
    if (item.contains("dataType")) feature.dataType = item["dataType"].get<std::string>();
    if (item.contains("shape")) feature.shape = item["shape"].get<std::vector<std::int64_t>>();
    if (item.contains("defaultShape")) feature.defaultShape = item["defaultShape"].get<std::vector<std::int64_t>>();
    if (item.contains("shapeRange"))
        for (const auto& range : item["shapeRange"])
            feature.ranges.emplace_back(range.at(0).get<std::int64_t>(), range.at(1).get<std::int64_t>());
    if (item.contains("enumeratedShapes"))
        feature.enumerated = item["enumeratedShapes"].get<std::vector<std::vector<std::int64_t>>>();
    return feature;
}

// An absent key gives nullopt and an empty list an empty vector. Later code needs the difference:
// without declared outputs a tuple result cannot be named and is refused.
std::optional<std::vector<Feature>> featuresOf(const json& scope, const char* key) {
    if (!scope.is_object() || !scope.contains(key)) return std::nullopt;
    std::vector<Feature> out;
    for (const auto& item : scope[key]) out.push_back(featureFrom(item));
    return out;
}

// One function to translate: where its module is, and which declarations hold for it after
// folderSpec has merged the folder's with the function's own.
struct FunctionSpec {
    std::string name;  // the program's function name
    fs::path file;
    std::string exampleKey;  // "" or the function's own name
    std::optional<std::vector<Feature>> inputs, outputs;
    std::vector<Feature> states;
};

// What the metadata says of a whole model folder. The default function matters only when there are
// several: its description then stands for the model as a whole.
struct FolderSpec {
    std::vector<FunctionSpec> functions;
    std::string defaultFunction;
    std::map<std::string, std::string> userDefined;
};

// Handles two layouts. With "functions" in the metadata, each entry is a function with a module
// file of its own; without it, the folder is a single function "main" in model.pt. A folder
// without metadata.json takes the second way with nothing declared.
FolderSpec folderSpec(const fs::path& folder) {
    json metadata = json::object();
    if (fs::exists(folder / "metadata.json")) metadata = json::parse(readText(folder / "metadata.json"));
    FolderSpec spec;
    // User metadata is text in the program's description, so a string goes in as it is and any
    // other value as its JSON: the number 3 becomes "3".
    if (metadata.is_object() && metadata.contains("userDefinedMetadata"))
        for (const auto& [key, value] : metadata["userDefinedMetadata"].items())
            spec.userDefined[key] = value.is_string() ? value.get<std::string>() : value.dump();
    // Fills in the declarations of F from SCOPE. All three fields are overwritten each time, so a
    // second call replaces the first one's result whole and does not add to it.
    const auto base = [&](const json& scope, FunctionSpec& f) {
        f.inputs = featuresOf(scope, "inputs");
        f.outputs = featuresOf(scope, "outputs");
        f.states = featuresOf(scope, "states").value_or(std::vector<Feature>{});
    };
    if (metadata.is_object() && metadata.contains("functions")) {
        for (const auto& [name, entry] : metadata["functions"].items()) {
            FunctionSpec f;
            f.name = name;
            f.exampleKey = name;
            base(metadata, f);
            if (entry.is_string()) {
                f.file = folder / entry.get<std::string>();
            } else {
                f.file = folder / entry.at("file").get<std::string>();
                // The folder's declarations are the defaults and the entry overrides them key by
                // key. An entry that gives only "inputs" keeps the folder's "outputs" and
                // "states".
                json scope = metadata;
                for (const char* key : {"inputs", "outputs", "states"})
                    if (entry.contains(key)) scope[key] = entry[key];
                base(scope, f);
            }
            spec.functions.push_back(std::move(f));
        }
        spec.defaultFunction = metadata.value("defaultFunction", std::string("main"));
    } else {
        FunctionSpec f;
        f.name = "main";
        f.file = folder / "model.pt";
        base(metadata, f);
        spec.functions.push_back(std::move(f));
        spec.defaultFunction = "main";
    }
    return spec;
}

// ---- element types ------------------------------------------------------------------

enum class Elem { f32, f16, i32, b };

// The spelling of each element type in program text, used in types, in literals and as the target
// of a cast.
const char* milName(Elem e) {
    switch (e) {
        case Elem::f32: return "fp32";
        case Elem::f16: return "fp16";
        case Elem::i32: return "int32";
        case Elem::b: return "bool";
    }
    return "fp32";
}

bool isFloat(Elem e) { return e == Elem::f32 || e == Elem::f16; }

// Narrows torch's types to the four used here: float64 and bfloat16 are handled as fp32, and every
// type not named, int64 among them, as int32. Values that do not fit int32 are caught later, when
// a literal is written.
Elem elemOf(at::ScalarType type) {
    switch (type) {
        case at::kHalf: return Elem::f16;
        case at::kFloat:
        case at::kDouble:
        case at::kBFloat16: return Elem::f32;
        case at::kBool: return Elem::b;
        default: return Elem::i32;
    }
}

// A scalar is written as the bare element type. A tensor gives only its rank, every extent being
// left open: fp32 of rank 2 is "tensor<fp32, [?, ?]>". The translation thus never has to work out
// an extent.
std::string milType(Elem e, int rank) {
    if (rank == 0) return milName(e);
    std::string dims;
    for (int i = 0; i < rank; ++i) dims += i ? ", ?" : "?";
    return std::string("tensor<") + milName(e) + ", [" + dims + "]>";
}

// A scalar literal of type E from a double, which holds every int32 and float exactly. For int32
// the fraction is dropped, so 2.7 becomes int32(2); for bool anything but zero is true.
std::string literalNumber(Elem e, double v) {
    if (e == Elem::b) return std::string("bool(") + (v != 0 ? "true" : "false") + ")";
    if (e == Elem::i32) {
        // Checked before the conversion, as torch's integers are 64 bits wide and a larger one has
        // no literal of this type.
        if (v > std::numeric_limits<std::int32_t>::max() || v < std::numeric_limits<std::int32_t>::min())
            fail("an integer constant beyond int32: " + std::to_string(v));
        return "int32(" + std::to_string(static_cast<std::int64_t>(v)) + ")";
    }
    // Infinities and NaN have no hexadecimal digits and are spelled out, ahead of the general
    // case.
    if (std::isinf(v)) return std::string(milName(e)) + (v > 0 ? "(inf)" : "(-inf)");
    if (std::isnan(v)) return std::string(milName(e)) + "(nan)";
    // Rounded to float first, so that the digits written are those of the value an fp32 can hold
    // and reading them back gives the same number.
    return std::string(milName(e)) + "(" + hexFloat(e == Elem::f16 ? v : static_cast<double>(static_cast<float>(v))) +
           ")";
}

// A 1-D int32 literal, its length in the type: {1, -1} gives tensor<int32, [2]>([1, -1]), and an
// empty list tensor<int32, [0]>([]). Shapes, axes, strides and paddings all pass through here, so
// the int32 range is checked for each entry.
std::string intsLiteral(const std::vector<std::int64_t>& values) {
    std::string text = "tensor<int32, [" + std::to_string(values.size()) + "]>([";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i] > std::numeric_limits<std::int32_t>::max() ||
            values[i] < std::numeric_limits<std::int32_t>::min())
            fail("an integer list entry beyond int32");
        text += (i ? ", " : "") + std::to_string(values[i]);
    }
    return text + "])";
}

// The same form for masks, one entry per dimension of the tensor they belong to.
std::string boolsLiteral(const std::vector<bool>& values) {
    std::string text = "tensor<bool, [" + std::to_string(values.size()) + "]>([";
    for (std::size_t i = 0; i < values.size(); ++i) text += std::string(i ? ", " : "") + (values[i] ? "true" : "false");
    return text + "])";
}

// ---- one run of the module on example inputs, for types -----------------------------------

struct Info {
    // What the example run tells about a value's type. KNOWN stays false for lists, strings, None
    // and the like, and the caller must then find the type some other way; TENSOR tells a tensor
    // of rank 0 from a plain number.
    bool known = false;
    bool tensor = false;
    Elem elem = Elem::f32;
    int rank = 0;
    std::vector<std::int64_t> sizes;
};

// Plain numbers get the element type their literals will have: an int is int32, a double fp32.
// Anything else that is not a tensor comes back unknown.
Info infoOf(const IValue& v) {
    Info info;
    if (v.isTensor()) {
        const auto& t = v.toTensor();
        info.known = true;
        info.tensor = true;
        info.elem = elemOf(t.scalar_type());
        info.rank = static_cast<int>(t.dim());
        info.sizes = t.sizes().vec();
    } else if (v.isInt()) {
        info = {true, false, Elem::i32, 0, {}};
    } else if (v.isDouble()) {
        info = {true, false, Elem::f32, 0, {}};
    } else if (v.isBool()) {
        info = {true, false, Elem::b, 0, {}};
    }
    return info;
}

// Where NODE comes from in the TorchScript, for messages.
std::string where(const Node* node) {
    // A node that a graph pass made may have no source; the text is then empty and the message
    // merely lacks its place.
    const auto range = node->sourceRange();
    std::ostringstream text;
    if (const auto source = range.source()) {
        const auto line = source->lineno_for_offset(range.start());
        text << "TorchScript line " << line + source->starting_line_no() << ": ";
        const auto full = source->text_str().str();
        // The search backwards begins one character before the node, so a line break standing at
        // the node's own position does not end the line too early. Position 0 has nothing before
        // it and is kept from wrapping round.
        const auto start = full.rfind('\n', range.start() == 0 ? 0 : range.start() - 1);
        const auto end = full.find('\n', range.start());
        text << full.substr(
            start == std::string::npos ? 0 : start + 1,
            end == std::string::npos ? std::string::npos : end - (start == std::string::npos ? 0 : start + 1));
    }
    return text.str();
}

// Runs NODE on STACK: the list and tuple constructions the interpreter
// does itself, else the node's operator.
void runNode(Node* node, torch::jit::Stack& stack) {
    const auto kind = node->kind();
    const std::size_t inputs = node->inputs().size();
    // Takes the last COUNT values off the stack and gives them in the order they were pushed, the
    // order of the node's inputs.
    const auto take = [&](std::size_t count) {
        std::vector<IValue> values(stack.end() - static_cast<std::ptrdiff_t>(count), stack.end());
        stack.resize(stack.size() - count);
        return values;
    };
    if (kind == c10::prim::ListConstruct) {
        // The element type comes from the graph: an empty list has no element to tell it, and
        // operators given the list check it.
        c10::impl::GenericList list(node->output()->type()->expectRef<c10::ListType>().getElementType());
        for (auto& v : take(inputs)) list.push_back(std::move(v));
        stack.emplace_back(std::move(list));
        return;
    }
    if (kind == c10::prim::TupleConstruct) {
        stack.emplace_back(c10::ivalue::Tuple::create(take(inputs)));
        return;
    }
    // Pushes however many items the value holds. Whether that matches the node's outputs is left
    // to the caller, and Sampler::step checks it.
    if (kind == c10::prim::ListUnpack || kind == c10::prim::TupleUnpack) {
        const IValue whole = take(1).front();
        if (whole.isTuple()) {
            for (const auto& v : whole.toTupleRef().elements()) stack.push_back(v);
        } else {
            for (const auto& v : whole.toListRef()) stack.push_back(v);
        }
        return;
    }
    if (kind == c10::prim::DictConstruct) {
        const auto& type = node->output()->type()->expectRef<c10::DictType>();
        c10::impl::GenericDict dict(type.getKeyType(), type.getValueType());
        const auto values = take(inputs);
        // Keys and values alternate on the stack: inputs k1, v1, k2, v2 make two entries.
        for (std::size_t i = 0; i + 1 < values.size(); i += 2) dict.insert(values[i], values[i + 1]);
        stack.emplace_back(std::move(dict));
        return;
    }
    if (kind == c10::prim::TupleIndex) {
        // The index was pushed last and lies on top, with the tuple beneath it. A negative index
        // counts from the end: -1 of three elements is element 2. at() throws for one out of
        // range.
        const auto index = stack.back().toInt();
        stack.pop_back();
        const auto tuple = stack.back().toTuple();
        stack.pop_back();
        const auto count = static_cast<std::int64_t>(tuple->elements().size());
        stack.push_back(tuple->elements().at(static_cast<std::size_t>(index < 0 ? index + count : index)));
        return;
    }
    // An operator with a variable number of inputs (aten::format, say) takes
    // their count from the top of the stack, as TorchScript's interpreter
    // pushes it; without it the operator reads its last input as the count
    // and runs off the front of the stack.
    if (const auto* schema = node->maybeSchema(); schema && schema->is_vararg())
        stack.emplace_back(static_cast<std::int64_t>(inputs));
    node->getOperation()(stack);
}

// The kinds that runNode carries out by itself. The translator asks this before it folds a node,
// as these need no registered operator; the two lists must name the same kinds, or a node would be
// folded that cannot run, or not folded though it could.
bool runsItself(const Node* node) {
    const auto kind = node->kind();
    return kind == c10::prim::ListConstruct || kind == c10::prim::TupleConstruct || kind == c10::prim::ListUnpack ||
           kind == c10::prim::TupleUnpack || kind == c10::prim::DictConstruct || kind == c10::prim::TupleIndex;
}

// Interprets the graph on the example inputs and remembers what each value was. Branches that the
// example does not take are tried as well, since both sides of an If can end up in the program and
// the translator needs the types there too; their changes in place must not reach the values of
// the real run.
class Sampler {
public:
    // The last value each graph value had; inside a loop that is the one of the last trip. The
    // caller puts in the graph's inputs before run(), and the translator reads the map afterwards
    // without changing it.
    std::unordered_map<const Value*, IValue> seen;

    void run(Block* block) {
        for (Node* node : block->nodes()) step(node);
    }

private:
    // The If nodes whose other branch was already tried: as it stands, or on copies. An If inside
    // a loop is met at every trip, and these sets keep the extra runs to one of each sort.
    std::set<const Node*> explored_, exploredCopies_;
    bool exploring_ = false;  // running a branch the example does not take
    // Running a branch that changes values in place on copies: attributes
    // read give copies of their own (one per attribute, so that two reads
    // still share one value), attributes set are put back afterwards.
    bool onCopies_ = false;
    // Keyed by the object's address and the attribute's name, as two objects may have attributes
    // of one name.
    std::map<std::pair<const c10::ivalue::Object*, std::string>, IValue> attributeCopies_;
    // The values that assignments in an explored branch replaced, oldest first. exploreOnCopies
    // takes them off from the end to undo the assignments.
    std::vector<std::tuple<c10::intrusive_ptr<c10::ivalue::Object>, std::string, IValue>> attributesSet_;

    // A copy of V that a change in place leaves V as it was: tensors cloned,
    // lists and dicts copied with their tensors cloned. Objects stay shared:
    // their attributes are copied when read (attribute()).
    static IValue copied(const IValue& v) {
        // A tensor without storage cannot be cloned and has nothing to change, so it is handed
        // back as it is.
        if (v.isTensor()) return v.toTensor().defined() ? IValue(v.toTensor().clone()) : v;
        if (v.isList()) {
            // copy() makes a new list that still holds the same tensors, hence the clone of each
            // one: without it a change to a tensor in the copied list would show in the original.
            auto list = v.toList().copy();
            for (std::size_t i = 0; i < list.size(); ++i)
                if (const IValue item = list.get(i); item.isTensor() && item.toTensor().defined())
                    list.set(i, item.toTensor().clone());
            return list;
        }
        if (v.isGenericDict()) return v.toGenericDict().copy();
        return v;
    }

    // Outside an explored branch this is a plain read of the live object. On copies, the first
    // read makes the copy and later ones find it, so a change made through one read is seen by the
    // next.
    IValue attribute(const c10::intrusive_ptr<c10::ivalue::Object>& object, const std::string& name) {
        if (!onCopies_) return object->getAttr(name);
        const auto key = std::make_pair(object.get(), name);
        if (const auto found = attributeCopies_.find(key); found != attributeCopies_.end()) return found->second;
        return attributeCopies_.emplace(key, copied(object->getAttr(name))).first->second;
    }

    void setAttribute(const c10::intrusive_ptr<c10::ivalue::Object>& object, const std::string& name,
                      const IValue& value) {
        // The old value is noted before it is overwritten, and the new one also goes into the
        // copies, where the branch's later reads look first. Without that entry they would still
        // get the copy made before the assignment.
        if (onCopies_) {
            attributesSet_.emplace_back(object, name, object->getAttr(name));
            attributeCopies_[std::make_pair(object.get(), name)] = value;
        }
        object->setAttr(name, value);
    }

    // Runs BLOCK, which changes values in place, on copies of the values it
    // reads from outside it, so that the example run's values stay as they
    // were; what it makes is kept. Only what the branch reads is copied: a
    // copy of every value seen (the module's weights among them) for every
    // such branch made a large model's translation take minutes.
    void exploreOnCopies(Block* block) {
        // Everything the block defines itself, nested blocks and their inputs included. Such
        // values need no copy, as the rest of the run does not depend on them.
        std::set<const Value*> made;
        std::function<void(Block*)> collectMade = [&](Block* b) {
            for (const Value* in : b->inputs()) made.insert(in);
            for (Node* inner : b->nodes()) {
                for (const Value* out : inner->outputs()) made.insert(out);
                for (Block* nested : inner->blocks()) collectMade(nested);
            }
        };
        collectMade(block);
        std::unordered_map<const Value*, IValue> outside;
        // Swaps a value from outside for a copy in SEEN and keeps the original aside. Doing it the
        // other way round, keeping the copy aside, would let the branch write into storage that
        // other values share.
        const auto copyRead = [&](const Value* v) {
            if (made.count(v) || outside.count(v)) return;
            if (const auto found = seen.find(v); found != seen.end()) {
                outside.emplace(v, found->second);
                found->second = copied(found->second);
            }
        };
        std::function<void(Block*)> copyReads = [&](Block* b) {
            for (Node* inner : b->nodes()) {
                for (const Value* in : inner->inputs()) copyRead(in);
                for (Block* nested : inner->blocks()) copyReads(nested);
            }
            for (const Value* out : b->outputs()) copyRead(out);
        };
        // Copies are made before the branch runs: afterwards the originals could already have been
        // changed.
        copyReads(block);
        // Values the branch made in an earlier trip, when the example did take it. They come from
        // the real run, so they are put back over what this trial makes.
        std::unordered_map<const Value*, IValue> before;
        for (const Value* v : made)
            if (const auto found = seen.find(v); found != seen.end()) before.emplace(v, found->second);

        // The former mode is remembered since such a branch can hold another one. The inner call
        // must neither end the copying of the outer one nor undo assignments that were made before
        // it began.
        const bool was = onCopies_;
        const std::size_t setBefore = attributesSet_.size();
        onCopies_ = true;
        explore(block);
        onCopies_ = was;
        // Undone from the newest back: an attribute set twice, from a to b to c, goes to b and
        // then to a. The other order would leave b.
        for (; attributesSet_.size() > setBefore; attributesSet_.pop_back()) {
            auto& [object, name, value] = attributesSet_.back();
            object->setAttr(name, value);
        }
        // Only the outermost call drops the copies; an enclosing branch still needs its own for
        // the reads that follow.
        if (!onCopies_) attributeCopies_.clear();

        // The outside values back as they were; the branch's own values stay
        // (those seen before it, in an earlier trip of a loop, stay too).
        for (auto& [v, held] : outside) seen[v] = std::move(held);
        for (auto& [v, held] : before) seen[v] = std::move(held);
    }

    // Runs a branch for its types alone. An error ends the branch and is swallowed, with the
    // values made up to there kept; those never reached stay unknown and resultInfo has to guess
    // them. The flag also turns on the type check in step().
    void explore(Block* block) {
        const bool was = exploring_;
        exploring_ = true;
        try {
            run(block);
        } catch (const std::exception&) {
        }
        exploring_ = was;
    }

    // Whether BLOCK changes a value in place or an attribute.
    static bool mutates(Block* block) {
        // A trailing underscore marks torch's operators that work in place, as in add_. Names such
        // as __and__ end with one too but begin with two, and change nothing. Nested blocks count,
        // as they run as part of this one.
        for (Node* node : block->nodes()) {
            const std::string name = node->kind().toUnqualString();
            if (node->kind() == c10::prim::SetAttr || node->kind() == c10::aten::append ||
                node->kind() == c10::aten::_set_item ||
                (name.size() > 1 && name.back() == '_' && name.rfind("__", 0) != 0))
                return true;
            for (Block* nested : node->blocks())
                if (mutates(nested)) return true;
        }
        return false;
    }

    // The reference points into SEEN. A missing value mostly means that an explored branch gave up
    // before it got there.
    const IValue& at(const Value* v) {
        const auto found = seen.find(v);
        if (found == seen.end()) fail("the example run reads a value it never made (" + v->debugName() + ")");
        return found->second;
    }

    // Runs one node and files its results in SEEN. Control flow, attributes and constants are
    // handled here; everything else gets its inputs on a stack, as in TorchScript's interpreter,
    // and leaves its outputs there.
    void step(Node* node) {
        const auto kind = node->kind();
        if (kind == c10::prim::Constant) {
            seen[node->output()] = torch::jit::toIValue(node->output()).value();
        } else if (kind == c10::prim::If) {
            // Block 0 is the branch for true and block 1 the one for false. The outputs are copied
            // from the chosen branch before the other is tried, so the trial cannot alter them.
            const bool condition = at(node->input()).toBool();
            Block* chosen = node->blocks()[condition ? 0 : 1];
            run(chosen);
            for (std::size_t i = 0; i < node->outputs().size(); ++i)
                seen[node->outputs()[i]] = at(chosen->outputs()[i]);
            // The other branch too, once, on copies: its values' types are
            // the program's as well. What it cannot run stays unknown.
            Block* other = node->blocks()[condition ? 1 : 0];
            // insert() gives true only the first time, so a branch that changes nothing in place
            // is tried at most once. One that does falls through to the second test, where the
            // other set gives the same limit.
            if (explored_.insert(node).second && !mutates(other)) {
                // Nothing there changes a value it did not make: run it as is.
                explore(other);
            } else if (explored_.count(node) && mutates(other) && exploredCopies_.insert(node).second) {
                exploreOnCopies(other);
            }
        } else if (kind == c10::prim::Loop) {
            // A Loop's inputs are the greatest number of trips, the first condition and the
            // carried values. Its body takes the trip number and the carried values, and gives the
            // next condition followed by the new carried values, hence the shifts by two and by
            // one below.
            const std::int64_t trips = at(node->inputs()[0]).toInt();
            bool go = at(node->inputs()[1]).toBool();
            std::vector<IValue> carried;
            for (std::size_t i = 2; i < node->inputs().size(); ++i) carried.push_back(at(node->inputs()[i]));
            Block* body = node->blocks()[0];
            for (std::int64_t i = 0; i < trips && go; ++i) {
                seen[body->inputs()[0]] = IValue(i);
                for (std::size_t k = 0; k < carried.size(); ++k) seen[body->inputs()[k + 1]] = carried[k];
                // The body's values are overwritten at each trip. With no trip at all they are
                // never made, and the node's outputs are simply the first carried values.
                run(body);
                go = at(body->outputs()[0]).toBool();
                for (std::size_t k = 0; k < carried.size(); ++k) carried[k] = at(body->outputs()[k + 1]);
            }
            for (std::size_t k = 0; k < carried.size(); ++k) seen[node->outputs()[k]] = carried[k];
        } else if (kind == c10::prim::GetAttr) {
            seen[node->output()] = attribute(at(node->input()).toObject(), node->s(c10::attr::name));
        } else if (kind == c10::prim::SetAttr) {
            setAttribute(at(node->inputs()[0]).toObject(), node->s(c10::attr::name), at(node->inputs()[1]));
        } else {
            // Each node gets a stack of its own with just its inputs, so whatever is left on it
            // afterwards is the node's outputs.
            torch::jit::Stack stack;
            for (const Value* input : node->inputs()) stack.push_back(at(input));
            // A branch the example does not take runs on the values of the
            // one it took: an operation given a value of another type than
            // its graph's reads it as that type, so it does not run.
            if (exploring_)
                for (std::size_t i = 0; i < stack.size(); ++i)
                    if (!stack[i].type()->isSubtypeOf(*node->inputs()[i]->type()))
                        fail(std::string(node->kind().toQualString()) + " is given a " + stack[i].type()->str() +
                             " for a " + node->inputs()[i]->type()->str() + " in the example run at " + where(node));
            try {
                runNode(node, stack);
            } catch (const c10::Error& e) {
                // Torch's own error tells the reason but not the model's line, so it is wrapped
                // with the operator and the place in the source.
                fail(std::string(node->kind().toQualString()) + " failed in the example run (" +
                     e.what_without_backtrace() + ") at " + where(node));
            }
            // A branch explored on another branch's values can unpack a
            // list of another length than the graph's outputs.
            if (stack.size() != node->outputs().size())
                fail(std::string(node->kind().toQualString()) + " gave " + std::to_string(stack.size()) +
                     " values for " + std::to_string(node->outputs().size()) + " outputs in the example run at " +
                     where(node));
            for (std::size_t i = 0; i < node->outputs().size(); ++i) seen[node->outputs()[i]] = stack[i];
        }
    }
};

// ---- the translation -----------------------------------------------------------------------

// What a TorchScript value is in the program.
struct Slot {
    // complex: a complex tensor as its real and imaginary parts (items).
    enum class Kind { none, constant, value, list, complex };
    // Tells which of the other fields count: CONSTANT for a value known now, NAME with ELEM and
    // RANK for a variable of the program, ITEMS for a list or the two parts of a complex tensor. A
    // default-made Slot is a missing argument.
    Kind kind = Kind::none;
    IValue constant;
    // Only a name: the text that defines it is already written, so a Slot may be copied freely and
    // its value never changes. A change in place makes a new Slot under a new name.
    std::string name;  // the program's variable
    Elem elem = Elem::f32;
    // Only the rank is followed. Extents are asked for at run time with the program's shape
    // operation, or taken from the example where the program text needs a number.
    int rank = 0;
    // A Python int list held as a 1-D int32 tensor (a shape) of this length.
    int listLength = -1;
    // Lists, tuples and dictionaries are all kept this way, a dictionary as key, value, key,
    // value. They exist only during the translation; the program sees their elements.
    std::vector<Slot> items;  // a list of runtime items

    // A None of the graph arrives as a constant and a missing argument as an empty Slot; isNone()
    // covers both, so emitters need not tell them apart.
    bool isConstant() const { return kind == Kind::constant; }
    bool isNone() const { return kind == Kind::none || (kind == Kind::constant && constant.isNone()); }
    bool isValue() const { return kind == Kind::value; }
};

// Wraps a value known at translation time. Nothing is written to the program until an operand or a
// variable is asked of it.
Slot constantSlot(IValue v) {
    Slot s;
    s.kind = Slot::Kind::constant;
    s.constant = std::move(v);
    return s;
}

// How a value is derived from the tensor that owns its storage: the steps from ROOT outwards. With
// an empty chain it is the root itself under another name. For y = x[0] and z = y[2:], z has the
// root x and the chain select, slice.
struct ViewOf {
    const Value* root = nullptr;
    std::vector<std::pair<Node*, std::size_t>> chain;  // each step: the node and its output used
};

// Operators whose result shares storage with their first input, or may do so, as "to" does when
// the type already fits. Their results are noted as views, so that an assignment to either side
// shows on the other.
bool isViewOp(const std::string& op) {
    static const std::set<std::string> views{
        "select",    "slice",   "narrow",    "view",      "reshape", "transpose",  "t",          "permute",
        "unsqueeze", "squeeze", "expand",    "expand_as", "view_as", "reshape_as", "contiguous", "detach",
        "alias",     "flatten", "unflatten", "movedim",   "to",      "type_as",    "numpy_T",    "unchecked_cast"};
    return views.count(op) > 0;
}

// Holds for add_ and copy_ and not for __getitem__, by the same rule as Sampler::mutates; the two
// should change together.
bool isInPlace(const std::string& op) { return op.size() > 1 && op.back() == '_' && op.rfind("__", 0) != 0; }

// These are never folded into constants: that would freeze one draw into the program. As the table
// has no emitter for them either, a graph that gets to one is refused.
bool isRandom(const std::string& op) {
    static const std::set<std::string> random{"rand",       "randn",   "randint",   "rand_like",
                                              "randn_like", "normal",  "bernoulli", "multinomial",
                                              "uniform_",   "normal_", "randperm"};
    return random.count(op) > 0;
}

// Declared ahead so that the type of an emitter can name it: the class calls the table of
// emitters, and the emitters call back into the class for operands and new lines.
class Translator;
using Emitter = std::function<std::vector<Slot>(Translator&, Node*, const std::vector<Slot>&)>;
// Defined after the class, since the emitters need its full definition, while its run() needs the
// table.
const std::unordered_map<std::string, Emitter>& emitters();

// Turns the graph into program text, one node after another. Each graph value maps to a Slot, and
// emitters append lines through emit() and line(). As the program's variables cannot change,
// assignments in place are followed with roots, views and version counts, and a value read after
// its root changed is derived again.
class Translator {
public:
    // Both are held by reference and must outlive the translator; the sample has to be filled
    // already.
    Translator(MilWriter& writer, const Sampler& sample) : writer_(writer), sample_(sample) {}

    // ---- text ----
    std::vector<std::string> prologue;
    // Where line() writes: the function's body at first, and the block being built while a cond or
    // a loop is translated. It must be set before the first emit. Constants go to the prologue
    // instead, so one first met inside a block can still be used after it.
    std::vector<std::string>* lines = nullptr;

    // One counter serves every stem, so a number is used once per function: t_1, c_2, t_3. It is
    // not part of the snapshots, and names used in a discarded or finished block do not come back.
    std::string fresh(const std::string& stem = "t") { return stem + "_" + std::to_string(++counter_); }

    // The margin is that of a function's body; lines that land in a nested block are shifted four
    // further when the block is written out.
    void line(const std::string& text) { lines->push_back("            " + text); }

    // CALL is the operation with its arguments, closed by its bracket; type, name and name
    // attribute are put round it. emit(Elem::f32, 1, "relu(x = t_3)") could write: tensor<fp32,
    // [?]> t_4 = relu(x = t_3)[name = string("t_4")]; The Slot that comes back names the result.
    Slot emit(Elem elem, int rank, const std::string& call, const std::string& name = {}) {
        Slot s;
        s.kind = Slot::Kind::value;
        s.name = name.empty() ? fresh() : name;
        s.elem = elem;
        s.rank = rank;
        line(milType(elem, rank) + " " + s.name + " = " + call + "[name = string(\"" + s.name + "\")];");
        return s;
    }

    // Two results of one operation.
    std::pair<Slot, Slot> emit2(Elem e0, int r0, Elem e1, int r1, const std::string& call) {
        // An operation carries a single name attribute, and it takes the first result's.
        Slot a, b;
        a.kind = b.kind = Slot::Kind::value;
        a.name = fresh();
        b.name = fresh();
        a.elem = e0;
        a.rank = r0;
        b.elem = e1;
        b.rank = r1;
        line(milType(e0, r0) + " " + a.name + ", " + milType(e1, r1) + " " + b.name + " = " + call +
             "[name = string(\"" + a.name + "\")];");
        return {a, b};
    }

    // ---- operands ----
    // A program operand for S: a variable, or an inline literal for a
    // constant scalar or list; a constant tensor becomes a const.
    std::string operand(const Slot& s) { return operand(s, std::nullopt); }

    // WANT sets the type of a literal, or has a variable cast. Casts, constants and shape pieces
    // are written while this runs; as callers build the call's text before they write its line,
    // those lines come out ahead of the one that uses them.
    std::string operand(const Slot& s, std::optional<Elem> want) {
        if (s.isValue()) {
            if (want && *want != s.elem) return cast(s, *want).name;
            return s.name;
        }
        // A list used as an operand is taken to be a list of integers, such as a shape. Operations
        // on a list of tensors go through its items themselves.
        if (s.kind == Slot::Kind::list) return intList(s).name;
        if (!s.isConstant()) fail("a missing value used as an operand");
        const IValue& v = s.constant;
        // A number takes the wanted type directly, with no cast in the program: the integer 2
        // added to an fp32 tensor is written as an fp32 literal.
        if (v.isInt()) return literalNumber(want.value_or(Elem::i32), static_cast<double>(v.toInt()));
        if (v.isDouble()) return literalNumber(want.value_or(Elem::f32), v.toDouble());
        if (v.isBool()) return literalNumber(want.value_or(Elem::b), v.toBool() ? 1 : 0);
        if (v.isString()) return "string(\"" + v.toStringRef() + "\")";
        if (v.isIntList()) return intsLiteral(v.toIntVector());
        if (v.isDoubleList()) {
            const auto values = v.toDoubleVector();
            return writer_.literal(milName(want.value_or(Elem::f32)), {static_cast<std::int64_t>(values.size())},
                                   values);
        }
        if (v.isBoolList()) {
            std::vector<bool> values;
            for (const bool b : v.toBoolList()) values.push_back(b);
            return boolsLiteral(values);
        }
        if (v.isTensor()) {
            const auto t = v.toTensor();
            const Elem elem = want.value_or(elemOf(t.scalar_type()));
            return constantTensor(t, elem).name;
        }
        fail("a constant of kind " + v.tagKind() + " used as an operand");
    }

    // S as a program variable of its own element type (or WANT).
    Slot value(const Slot& s, std::optional<Elem> want = std::nullopt) {
        // Unlike operand() this gives a variable and never a bare literal, for places that need a
        // name, an element type and a rank to go on with. A constant scalar therefore becomes an
        // identity of its literal.
        if (s.isValue()) return want && *want != s.elem ? cast(s, *want) : s;
        if (s.kind == Slot::Kind::list) return intList(s);
        if (!s.isConstant()) fail("a missing value used as a tensor");
        const IValue& v = s.constant;
        if (v.isTensor()) return constantTensor(v.toTensor(), want.value_or(elemOf(v.toTensor().scalar_type())));
        if (v.isIntList()) return intList(s);
        // Without a wanted type a Python number takes that of its kind: fp32 for a float, bool for
        // a bool, int32 for an integer.
        const Elem elem = want.value_or(v.isDouble() ? Elem::f32 : v.isBool() ? Elem::b : Elem::i32);
        if (v.isInt() || v.isDouble() || v.isBool()) return emit(elem, 0, "identity(x = " + operand(s, elem) + ")");
        if (v.isDoubleList()) return emit(elem, 1, "identity(x = " + operand(s, elem) + ")");
        fail("a constant of kind " + v.tagKind() + " used as a tensor");
    }

    Slot cast(const Slot& s, Elem to) {
        // A constant is written in the new type straight away, which saves a cast at run time.
        if (s.isConstant()) return value(s, to);
        if (s.elem == to || (isFloat(s.elem) && isFloat(to) && to == Elem::f32 && s.elem == Elem::f16))
            return s.elem == to ? s : retype(s, to);
        return emit(to, s.rank, "cast(dtype = string(\"" + std::string(milName(to)) + "\"), x = " + s.name + ")");
    }

    // Writes the cast without asking whether it is needed; cast() is the one that tests this
    // first.
    Slot retype(const Slot& s, Elem to) {
        return emit(to, s.rank, "cast(dtype = string(\"" + std::string(milName(to)) + "\"), x = " + s.name + ")");
    }

    // An int list (constant, items or a shape tensor) as a 1-D int32 tensor.
    Slot intList(const Slot& s) {
        // A variable is taken as it stands: by then it is a shape or another vector of integers.
        if (s.isValue()) return s;
        if (s.isConstant()) {
            if (!s.constant.isIntList()) fail("an integer list expected, got " + s.constant.tagKind());
            const auto values = s.constant.toIntVector();
            return emit(Elem::i32, 1, "identity(x = " + intsLiteral(values) + ")");
        }
        if (s.kind != Slot::Kind::list) fail("an integer list expected");
        std::vector<std::string> parts;
        std::vector<std::int64_t> run;
        // Neighbouring constants are gathered into one literal. For [1, n, 3, 4] the parts are the
        // literal [1], n made into a vector, and the literal [3, 4], joined by one concat.
        const auto flush = [&] {
            if (!run.empty()) parts.push_back(intsLiteral(run));
            run.clear();
        };
        for (const auto& item : s.items) {
            if (item.isConstant() && item.constant.isInt()) {
                run.push_back(item.constant.toInt());
                continue;
            }
            flush();
            // An item may be a scalar of the graph or a vector already; a concat joins vectors
            // only, so a scalar gets an axis first.
            const Slot v = value(item, Elem::i32);
            parts.push_back(
                v.rank == 0
                    ? emit(Elem::i32, 1, "expand_dims(axes = " + intsLiteral({0}) + ", x = " + v.name + ")").name
                    : v.name);
        }
        flush();
        // A lone part that is a variable is already the whole list. A lone literal, known by its
        // type at the front, still goes through the concat to get a name.
        if (parts.size() == 1 && parts.front().rfind("tensor<", 0) != 0) return named(parts.front(), Elem::i32, 1);
        std::string values;
        for (std::size_t i = 0; i < parts.size(); ++i) values += (i ? ", " : "") + parts[i];
        return emit(Elem::i32, 1, "concat(axis = int32(0), interleave = bool(false), values = (" + values + "))");
    }

    // A Slot for a variable whose defining text is written elsewhere, such as a parameter, a
    // block's argument or one of several results. Nothing is written here.
    static Slot named(const std::string& name, Elem elem, int rank) {
        Slot s;
        s.kind = Slot::Kind::value;
        s.name = name;
        s.elem = elem;
        s.rank = rank;
        return s;
    }

    // Declares a constant tensor once per element type and hands out the same variable after that.
    // The declaration goes to the prologue, so it holds for the whole function even when the first
    // use lies inside a branch.
    Slot constantTensor(const at::Tensor& tensor, Elem elem) {
        const auto key = std::make_tuple(tensor.unsafeGetTensorImpl(), tensor.storage_offset(), static_cast<int>(elem));
        if (const auto found = constants_.find(key); found != constants_.end()) return found->second;
        // The key is the address of the tensor object. Were the tensor freed, another could take
        // that address and be mistaken for it, so each tensor used as a key is kept alive as long
        // as the map.
        keep_.push_back(tensor);
        auto t = tensor.contiguous();
        const std::vector<std::int64_t> shape = t.sizes().vec();
        const int rank = static_cast<int>(shape.size());
        Slot s;
        s.kind = Slot::Kind::value;
        s.name = fresh("c");
        s.elem = elem;
        s.rank = rank;
        const auto declare = milType(elem, rank);
        // A const is declared with its extents, since its value spells them out too; the fill
        // below gets open extents as any computed value does.
        const auto exact = [&] {
            std::string dims;
            for (std::size_t i = 0; i < shape.size(); ++i) dims += (i ? ", " : "") + std::to_string(shape[i]);
            return std::string("tensor<") + milName(elem) + ", [" + dims + "]>";
        }();
        const auto doubles = t.to(at::kDouble).contiguous();
        std::vector<double> values(doubles.data_ptr<double>(), doubles.data_ptr<double>() + doubles.numel());
        std::string val;
        // A tensor of 16 or more equal values is written as a fill and not stored. NaN is unequal
        // to itself, so a tensor full of NaN needs the second test.
        const bool uniform = values.size() >= 16 && std::all_of(values.begin(), values.end(), [&](double v) {
                                 return v == values.front() || (std::isnan(v) && std::isnan(values.front()));
                             });
        if (rank == 0) {
            val = literalNumber(elem, values.at(0));
        } else if (uniform) {
            prologue.push_back("            " + declare + " " + s.name + " = fill(shape = " + intsLiteral(shape) +
                               ", value = " + literalNumber(elem, values.front()) + ")[name = string(\"" + s.name +
                               "\")];");
            constants_[key] = s;
            return s;
        } else if (isFloat(elem) && values.size() >= 10) {
            // Floats in numbers go to the weight file and the text only refers to them: a tensor
            // of ten or more is stored there, one of nine is spelled out in place. Integers and
            // booleans are spelled out unless they are uniform.
            val = writer_.blob(milName(elem), shape, writer_.weights().addFloats(values, elem == Elem::f16));
        } else {
            if (t.numel() == 0) {
                // An empty tensor still has a shape, such as [0, 4], and its type keeps that while
                // the list of values is empty.
                val = exact + "([])";
            } else {
                val = writer_.literal(milName(elem), shape, values);
            }
        }
        prologue.push_back("            " + exact + " " + s.name + " = const()[name = string(\"" + s.name +
                           "\"), val = " + val + "];");
        constants_[key] = s;
        return s;
    }

    // ---- constants ----
    static bool constantInt(const Slot& s, std::int64_t& out) {
        // OUT is written only when the answer is true, so callers can give it a default
        // beforehand.
        if (!s.isConstant()) return false;
        if (s.constant.isInt()) {
            out = s.constant.toInt();
            return true;
        }
        // Torch often passes an integer as a tensor with a single element. A floating one is not
        // taken, as its fraction would be lost.
        if (s.constant.isTensor() && s.constant.toTensor().numel() == 1 && !s.constant.toTensor().is_floating_point()) {
            out = s.constant.toTensor().item<std::int64_t>();
            return true;
        }
        return false;
    }

    // For arguments that must be fixed when the program is written, such as an axis. WHAT and the
    // place of the current node go into the message, so current_ has to be right when an emitter
    // runs.
    std::int64_t requireInt(const Slot& s, const char* what) {
        std::int64_t v = 0;
        if (!constantInt(s, v)) fail(std::string("needs a constant ") + what + " at " + where(current_));
        return v;
    }

    std::vector<std::int64_t> requireInts(const Slot& s, const char* what) {
        if (s.isConstant() && s.constant.isIntList()) return s.constant.toIntVector();
        // Torch lets one number stand for a list, as in a stride of 2. It comes back as a single
        // entry, and spreading it over the dimensions is left to the caller.
        if (s.isConstant() && s.constant.isInt()) return {s.constant.toInt()};
        if (s.kind == Slot::Kind::list) {
            std::vector<std::int64_t> out;
            for (const auto& item : s.items) out.push_back(requireInt(item, what));
            return out;
        }
        fail(std::string("needs constant ") + what + " at " + where(current_));
    }

    double requireNumber(const Slot& s, const char* what) {
        // Accepts any plain number: the graph passes an alpha or a fill value as an integer just
        // as often as a float.
        if (s.isConstant()) {
            if (s.constant.isDouble()) return s.constant.toDouble();
            if (s.constant.isInt()) return static_cast<double>(s.constant.toInt());
            if (s.constant.isBool()) return s.constant.toBool() ? 1 : 0;
        }
        fail(std::string("needs a constant ") + what + " at " + where(current_));
    }

    bool requireBool(const Slot& s, const char* what) {
        if (s.isConstant() && s.constant.isBool()) return s.constant.toBool();
        // Flags sometimes come as integers; anything but zero is true.
        if (s.isConstant() && s.constant.isInt()) return s.constant.toInt() != 0;
        fail(std::string("needs a constant ") + what + " at " + where(current_));
    }

    std::string requireString(const Slot& s, const char* what) {
        if (s.isConstant() && s.constant.isString()) return s.constant.toStringRef();
        fail(std::string("needs a constant ") + what + " at " + where(current_));
    }

    // The example's value itself, for emitters that need more than a type, such as an extent or a
    // number of parts. Null when the example run never made it; the pointer stays good because the
    // sample no longer changes.
    const IValue* sampleSeen(const Value* v) const {
        const auto found = sample_.seen.find(v);
        return found == sample_.seen.end() ? nullptr : &found->second;
    }

    // ---- types of results ----
    Info resultInfo(Node* node, std::size_t index, const std::vector<Slot>& in) const {
        // The example run is the authority on a result's type and rank, so emitters need no type
        // rules of their own. A list or None gives no type, and the search goes on as if the value
        // had not been seen.
        if (const auto found = sample_.seen.find(node->outputs()[index]); found != sample_.seen.end()) {
            auto info = infoOf(found->second);
            if (info.known) return info;
        }
        // Not reached by the example run: as its first tensor input.
        for (const auto& s : in)
            if (s.isValue()) return Info{true, true, s.elem, s.rank, {}};
        fail("cannot tell the type of a value the example run never reached, at " + where(node));
    }

    // INDEX picks the output of a node that has several, as the values and the indices of a max.
    Elem outElem(Node* node, const std::vector<Slot>& in, std::size_t index = 0) const {
        return resultInfo(node, index, in).elem;
    }
    int outRank(Node* node, const std::vector<Slot>& in, std::size_t index = 0) const {
        return resultInfo(node, index, in).rank;
    }
    // Numbers, lists and missing values count as rank 0.
    static int rankOf(const Slot& s) {
        if (s.isValue()) return s.rank;
        if (s.isConstant() && s.constant.isTensor()) return static_cast<int>(s.constant.toTensor().dim());
        return 0;
    }
    // Whatever has no element type of its own, lists among them, counts as int32.
    static Elem elemOfSlot(const Slot& s) {
        if (s.isValue()) return s.elem;
        if (s.isConstant()) {
            const auto& v = s.constant;
            if (v.isTensor()) return elemOf(v.toTensor().scalar_type());
            if (v.isDouble()) return Elem::f32;
            if (v.isBool()) return Elem::b;
        }
        return Elem::i32;
    }

    // ---- values of the graph ----
    std::unordered_map<const Value*, Slot> slots;
    // The four maps from here work together. SLOTS holds what a value was when last derived; VIEWS
    // tells which root it shares storage with and through which steps.
    std::unordered_map<const Value*, ViewOf> views;
    // A root's value after its latest assignment. It is looked up before everything else, so a
    // root read after a change gives the new value.
    std::unordered_map<const Value*, Slot> current;
    // How many times each root was assigned; absent means never. A cond or a loop that assigns a
    // root raises it as well.
    std::unordered_map<const Value*, int> versions;
    // The root's version that a view's entry in SLOTS was derived from. When the root has moved
    // on, slotOf() derives the view anew.
    std::unordered_map<const Value*, int> slotVersions;
    std::map<std::string, const Value*> attributeRoots;  // attribute path -> its first read
    std::map<std::string, std::string> stateNames;       // attribute path -> the program's state
    std::map<std::string, Slot> stateReads;              // attribute path -> its read_state
    std::map<const Value*, std::string> argumentStates;  // a forward argument -> its program state
    std::set<const Value*> stateValues;
    std::unordered_map<const Value*, std::string> objects;  // module values -> their attribute path
    IValue self;

    // Every state's root is made here, before any branch or loop could
    // make it where the rest of the function cannot see it.
    void setStates(const std::map<std::string, Slot>& reads, IValue module, const Value* selfValue) {
        // Must come after the lines that read the states and before the graph is translated. The
        // module itself gets the empty path, and the paths of its attributes are built up from
        // there.
        stateReads = reads;
        self = std::move(module);
        objects[selfValue] = "";
        for (const auto& [path, read] : reads) {
            // Roots are identified by a graph value. A state has none before its first read, so
            // one is borrowed from a private graph that is used for nothing else.
            const Value* root = stateGraph_->addInput();
            attributeRoots[path] = root;
            slots[root] = read;
        }
    }

    // Every state the function assigned, written back at its end.
    void writeStates() {
        const auto write = [&](const Value* root, const std::string& name) {
            // A state that was read but never assigned is not written back; it keeps its contents
            // anyway.
            if (!versions.count(root) || versions[root] == 0) return;
            // The state was declared with the element type of its read, so the new value is
            // brought to that type before it is written.
            const Slot read = slots.count(root) ? slots[root] : current[root];
            const Slot now = value(current.at(root), read.elem);
            line("write_state(data = " + now.name + ", input = " + name + ")[name = string(\"" + fresh("w") + "\")];");
        };
        for (const auto& [path, name] : stateNames)
            if (const auto root = attributeRoots.find(path); root != attributeRoots.end()) write(root->second, name);
        for (const auto& [value, name] : argumentStates) write(value, name);
    }

    // A value that is no view of another owns its storage and is its own root.
    const Value* rootOf(const Value* v) const {
        const auto found = views.find(v);
        return found == views.end() ? v : found->second.root;
    }

    Slot slotOf(const Value* v) {
        // The order of the three lookups matters: the latest assignment first, then a view that
        // may be out of date, and only then the value as it was made.
        if (const auto found = current.find(v); found != current.end()) return found->second;
        if (const auto view = views.find(v); view != views.end()) {
            const Value* root = view->second.root;
            const int version = versions.count(root) ? versions[root] : 0;
            // Say y = x[0] was made with x at version 0. After x is assigned it is at version 1,
            // so reading y runs the select again on the new x and notes version 1; a further read
            // finds the two equal and reuses the result.
            if (version != (slotVersions.count(v) ? slotVersions[v] : 0)) {
                Slot s = slotOf(root);
                for (const auto& [step, index] : view->second.chain) {
                    std::vector<Slot> in;
                    // The first input of every step is the tensor viewed, replaced by the result
                    // of the step before. Indices and sizes are read as usual.
                    for (std::size_t i = 0; i < step->inputs().size(); ++i)
                        in.push_back(i == 0 ? s : slotOf(step->inputs()[i]));
                    // The replay writes new lines into the block being built, so the fresh value
                    // is defined where it is being read.
                    s = run(step, in).at(index);
                }
                slots[v] = s;
                slotVersions[v] = version;
                return s;
            }
        }
        const auto found = slots.find(v);
        if (found == slots.end()) fail("a value used before it is made (" + v->debugName() + ")");
        return found->second;
    }

    // The whole new value of TARGET (a root or a view of one of slices).
    void assign(const Value* target, Slot whole) {
        // An assignment in place, made functional: the root gets a new value and a higher version,
        // and its views notice that at their next read. The variables written before stay as they
        // were.
        const Value* root = rootOf(target);
        const auto view = views.find(target);
        const Slot base = slotOf(root);
        const Elem elem = elemOfSlot(base);
        // An assignment in place keeps the type of the tensor written to, so the new value is
        // brought to it and not the other way round.
        whole = value(whole, elem);
        // No slicing between target and root: the new value replaces the root entirely.
        if (view == views.end() || view->second.chain.empty()) {
            current[root] = whole;
            ++versions[root];
            return;
        }
        // Slices of the root: one slice_update.
        const int rank = rankOf(base);
        // Maps each dimension of the view, as it stands after the steps so far, to the root's
        // dimension. With x[:, 2][:, 1:3] on a rank of 3, the select drops dimension 1 and leaves
        // {0, 2}, so the later slice of the view's dimension 1 lands on dimension 2 of the root.
        std::vector<int> dims(static_cast<std::size_t>(rank));
        for (int d = 0; d < rank; ++d) dims[static_cast<std::size_t>(d)] = d;
        // A dimension starts out as whole: its zeros are ignored while its masks are true. Each
        // step then narrows the one it names.
        std::vector<Slot> begin(static_cast<std::size_t>(rank), constantSlot(IValue(std::int64_t{0})));
        std::vector<Slot> end(static_cast<std::size_t>(rank), constantSlot(IValue(std::int64_t{0})));
        std::vector<std::int64_t> stride(static_cast<std::size_t>(rank), 1);
        std::vector<bool> beginMask(static_cast<std::size_t>(rank), true),
            endMask(static_cast<std::size_t>(rank), true), squeeze(static_cast<std::size_t>(rank), false),
            touched(static_cast<std::size_t>(rank), false);
        for (const auto& [step, index] : view->second.chain) {
            const std::string op = step->kind().toUnqualString();
            const auto input = [&](std::size_t i) { return slotOf(step->inputs()[i]); };
            const auto viewDim = [&](std::int64_t d) {
                const auto r = static_cast<std::int64_t>(dims.size());
                if (d < 0) d += r;
                if (d < 0 || d >= r) fail("a slice assignment outside the tensor at " + where(step));
                return static_cast<std::size_t>(d);
            };
            if (op == "select") {
                const auto d = viewDim(requireInt(input(1), "dimension"));
                const auto bd = static_cast<std::size_t>(dims[d]);
                // There is one begin and one end per dimension in a slice_update. A slice of a
                // slice would need the two combined, and is refused instead.
                if (touched[bd]) fail("two slices of one dimension in an assignment at " + where(step));
                touched[bd] = true;
                begin[bd] = input(2);
                beginMask[bd] = false;
                // The update has no such dimension, since select removed it; the squeeze mask
                // tells the operation so.
                squeeze[bd] = true;
                dims.erase(dims.begin() + static_cast<std::ptrdiff_t>(d));
            } else if (op == "slice" || op == "narrow") {
                const auto d = viewDim(requireInt(input(1), "dimension"));
                const auto bd = static_cast<std::size_t>(dims[d]);
                if (touched[bd]) fail("two slices of one dimension in an assignment at " + where(step));
                touched[bd] = true;
                const Slot start = input(2);
                if (op == "narrow") {
                    begin[bd] = start;
                    beginMask[bd] = false;
                    // narrow gives a length where slice gives an end: start 2 and length 3 become
                    // the end 5, worked out now when both are constants.
                    end[bd] = add(start, input(3));
                    endMask[bd] = false;
                    continue;
                }
                if (!start.isNone()) {
                    begin[bd] = start;
                    beginMask[bd] = false;
                }
                const Slot stop = input(3);
                std::int64_t stopValue = 0;
                // An open end such as x[2:] comes as a huge integer that fits no int32. It means
                // "to the end", which the mask already says.
                if (!stop.isNone() &&
                    !(constantInt(stop, stopValue) && stopValue >= std::numeric_limits<std::int32_t>::max())) {
                    end[bd] = stop;
                    endMask[bd] = false;
                }
                stride[bd] = requireInt(input(4), "step");
            } else if (op == "contiguous" || op == "detach" || op == "alias" || op == "unchecked_cast" ||
                       op == "__getitem__") {
                // These steps leave the elements and their order as they are, so there is nothing
                // to narrow.
                continue;
            } else {
                fail("an assignment through " + op + " (only slices and elements are assigned) at " + where(step));
            }
        }
        std::vector<std::int64_t> strideValues = stride;
        std::vector<bool> bm = beginMask, em = endMask;
        // The root's old value with the update laid into the slice, as a new tensor of the root's
        // rank.
        const std::string call = "slice_update(begin = " + operand(listOf(begin)) +
                                 ", begin_mask = " + boolsLiteral(bm) + ", end = " + operand(listOf(end)) +
                                 ", end_mask = " + boolsLiteral(em) + ", squeeze_mask = " + boolsLiteral(squeeze) +
                                 ", stride = " + intsLiteral(strideValues) + ", update = " + operand(whole, elem) +
                                 ", x = " + operand(base, elem) + ")";
        current[root] = emit(elem, rank, call);
        ++versions[root];
    }

    // All entries known gives a constant list, which operand() writes as one literal. With a
    // single one unknown the whole stays a list of items, and intList() joins it at run time.
    static Slot listOf(const std::vector<Slot>& items) {
        bool allConstant = true;
        std::vector<std::int64_t> values;
        for (const auto& item : items) {
            std::int64_t v = 0;
            allConstant = allConstant && constantInt(item, v);
            values.push_back(v);
        }
        if (allConstant) return constantSlot(IValue(values));
        Slot s;
        s.kind = Slot::Kind::list;
        s.items = items;
        return s;
    }

    // Index arithmetic: done now when both sides are known, so that bounds stay literals where
    // they can, and as an int32 add otherwise.
    Slot add(const Slot& a, const Slot& b) {
        std::int64_t x = 0, y = 0;
        if (constantInt(a, x) && constantInt(b, y)) return constantSlot(IValue(x + y));
        return emit(Elem::i32, 0, "add(x = " + operand(a, Elem::i32) + ", y = " + operand(b, Elem::i32) + ")");
    }

    // ---- nodes ----
    Node* current_ = nullptr;

    // Calls the emitter for NODE with the inputs given, which need not be the ones the graph
    // shows: slotOf() passes a newer root when it replays a view.
    std::vector<Slot> run(Node* node, const std::vector<Slot>& in) {
        // Calls nest, as reading a value can replay other nodes. The former node is put back so
        // that later messages name the right place.
        Node* saved = current_;
        current_ = node;
        const std::string op = node->kind().toUnqualString();
        const auto& table = emitters();
        // The table's keys carry the namespace, as "aten::relu" or "prim::ListConstruct"; prim and
        // aten both have an operator named max.
        std::string key = std::string(node->kind().ns().toUnqualString()) + "::" + op;
        auto found = table.find(key);
        if (found == table.end()) fail("no translation for " + key + " at " + where(node));
        auto out = found->second(*this, node, in);
        current_ = saved;
        return out;
    }

    void block(Block* block) {
        for (Node* node : block->nodes()) step(node);
    }

    // Translates one node. The order of the cases matters: attributes, control flow, list and
    // dictionary changes and assignments in place come first because they alter the translator's
    // own records. What is left is either folded now or handed to its emitter, and then noted as a
    // view if it is one.
    void step(Node* node) {
        current_ = node;
        const auto kind = node->kind();
        const std::string op = kind.toUnqualString();
        if (kind == c10::prim::Constant) {
            slots[node->output()] = constantSlot(torch::jit::toIValue(node->output()).value());
            return;
        }
        if (kind == c10::prim::GetAttr) {
            const auto owner = objects.find(node->input());
            if (owner == objects.end()) fail("reads an attribute of something other than the module at " + where(node));
            // The path from the module down, such as "encoder.weight", identifies an attribute
            // wherever it is read: each read is another graph value, but they must all see the
            // same assignments.
            const std::string path =
                owner->second.empty() ? node->s(c10::attr::name) : owner->second + "." + node->s(c10::attr::name);
            if (const auto root = attributeRoots.find(path); root != attributeRoots.end()) {
                // Read before, or a state: the new value is a view with no steps, so it follows
                // later assignments to the root.
                views[node->output()] = ViewOf{root->second, {}};
                slots[node->output()] = slotOf(root->second);
                slotVersions[node->output()] = versions.count(root->second) ? versions[root->second] : 0;
                return;
            }
            if (const auto read = stateReads.find(path); read != stateReads.end()) {
                attributeRoots[path] = node->output();
                slots[node->output()] = read->second;
                return;
            }
            // The path is walked from the module itself, one object per dot, and the last part
            // names the attribute.
            IValue value = self;
            std::string rest = path;
            for (auto dot = rest.find('.'); dot != std::string::npos; dot = rest.find('.')) {
                value = value.toObject()->getAttr(rest.substr(0, dot));
                rest = rest.substr(dot + 1);
            }
            value = value.toObject()->getAttr(rest);
            if (value.isObject()) {
                // A submodule is not a value of the program. Only its path is kept, for the
                // attributes read from it next.
                objects[node->output()] = path;
                return;
            }
            // A parameter, buffer or number of the module: its value, the
            // same at every prediction. (One the module changes without
            // declaring it a state starts from this value each time.)
            if (!value.isTensor()) {
                // A number cannot be changed in place, so it needs no root.
                slots[node->output()] = constantSlot(value);
                return;
            }
            // The first read of a tensor attribute becomes its root. The tensor stays a constant
            // of the translation and is written to the program only if something uses it.
            attributeRoots[path] = node->output();
            slots[node->output()] = constantSlot(value.toTensor());
            return;
        }
        if (kind == c10::prim::SetAttr) {
            const auto owner = objects.find(node->inputs()[0]);
            if (owner == objects.end())
                fail("writes an attribute of something other than the module at " + where(node));
            const std::string path =
                owner->second.empty() ? node->s(c10::attr::name) : owner->second + "." + node->s(c10::attr::name);
            const auto root = attributeRoots.find(path);
            if (root == attributeRoots.end()) {
                // Never read before: the assigned value itself becomes the root that later reads
                // refer to.
                attributeRoots[path] = node->inputs()[1];
                if (stateReads.count(path)) {
                    // Assigned before it was read: the state's root is the new value.
                    const Value* v = node->inputs()[1];
                    current[v] = slotOf(v);
                    ++versions[v];
                }
                return;
            }
            assign(root->second, slotOf(node->inputs()[1]));
            return;
        }
        if (kind == c10::prim::If) return ifNode(node);
        if (kind == c10::prim::Loop) return loopNode(node);
        if (kind == c10::prim::RaiseException) fail("raises an exception on the example run's path, at " + where(node));

        std::vector<Slot> in;
        // Reading the inputs through slotOf() also brings views up to date, so the emitters below
        // see values as they are at this point of the graph.
        for (const Value* input : node->inputs()) in.push_back(slotOf(input));

        // A list element that is a tensor aliases it.
        if (kind == c10::aten::__getitem__ && in.size() == 2 && in[0].kind == Slot::Kind::list) {
            std::int64_t index = 0;
            if (constantInt(in[1], index)) {
                const auto count = static_cast<std::int64_t>(in[0].items.size());
                // A negative index counts from the end, as in Python: -1 of three items is item 2.
                if (index < 0) index += count;
                if (index < 0 || index >= count) fail("a list index out of range at " + where(node));
                // Only a list still as it was constructed leads back to the graph value of its
                // element. After an append the counts differ, and the item is taken below without
                // its link to the element.
                const Node* list = node->inputs()[0]->node();
                if (list->kind() == c10::prim::ListConstruct &&
                    static_cast<std::int64_t>(list->inputs().size()) == count) {
                    const Value* element = list->inputs()[static_cast<std::size_t>(index)];
                    const Value* root = rootOf(element);
                    ViewOf view{root, {}};
                    // The element may itself be a view. Its steps are taken over, so that an
                    // assignment through the list's element reaches the tensor beneath.
                    if (const auto parent = views.find(element); parent != views.end())
                        view.chain = parent->second.chain;
                    if (root != node->output()) views[node->output()] = view;
                    slots[node->output()] = slotOf(element);
                    slotVersions[node->output()] = versions.count(root) ? versions[root] : 0;
                    return;
                }
                slots[node->output()] = in[0].items[static_cast<std::size_t>(index)];
                return;
            }
        }

        // Lists are the translation's own: an append extends the list.
        if (kind == c10::aten::append) {
            Slot list = slotOf(node->inputs()[0]);
            if (list.isConstant() && list.constant.isList()) {
                // A constant list is opened into items first, as what is appended may be known
                // only at run time.
                Slot items;
                items.kind = Slot::Kind::list;
                for (const auto& v : list.constant.toListRef()) items.items.push_back(constantSlot(v));
                list = items;
            }
            if (list.kind != Slot::Kind::list) fail("an append to an unknown list at " + where(node));
            list.items.push_back(in[1]);
            // The extended list is stored under the list's own value, where later nodes look it
            // up, and under the append's result as well.
            slots[node->inputs()[0]] = list;
            slots[node->output()] = list;
            return;
        }

        // A dictionary's items are the translation's own too (key, value,
        // key, value...): an assignment replaces or adds a pair.
        if (kind == c10::aten::_set_item && node->inputs()[0]->type()->kind() == c10::TypeKind::DictType) {
            // A dictionary that was folded to a constant is opened into its pairs first. The key
            // has to be known now: which entry is meant cannot be left to the program.
            Slot dict = structured(slotOf(node->inputs()[0]));
            if (dict.kind != Slot::Kind::list || !in[1].isConstant())
                fail("an assignment to an unknown dictionary at " + where(node));
            bool replaced = false;
            for (std::size_t i = 0; i + 1 < dict.items.size(); i += 2)
                if (dict.items[i].isConstant() && dict.items[i].constant == in[1].constant) {
                    dict.items[i + 1] = in[2];
                    replaced = true;
                }
            if (!replaced) {
                dict.items.push_back(in[1]);
                dict.items.push_back(in[2]);
            }
            slots[node->inputs()[0]] = dict;
            return;
        }

        if (isInPlace(op)) {
            // The operator without its underscore computes the new value, and assign() then makes
            // it the target's: x.add_(y) becomes x = add(x, y).
            const std::string functional = op.substr(0, op.size() - 1);
            std::vector<Slot> out;
            if (functional == "copy" || functional == "fill" || functional == "zero") {
                const Slot target = in[0];
                Slot source = functional == "zero" ? constantSlot(IValue(0.0)) : in[1];
                // copy_, fill_ and zero_ ignore the old contents but keep the old shape, so the
                // source is spread to it; the plain name has no emitter that does this.
                out = {broadcastTo(source, target)};
            } else {
                Node* saved = current_;
                const auto& table = emitters();
                const auto found = table.find("aten::" + functional);
                if (found == table.end()) fail("no translation for in-place aten::" + op + " at " + where(node));
                out = found->second(*this, node, in);
                current_ = saved;
            }
            assign(node->inputs()[0], out.at(0));
            // The result is the target itself.
            const Value* root = rootOf(node->inputs()[0]);
            // x.add_(1) gives x itself, not a copy. The result takes over the target's root and
            // steps, so a further change through it lands in the same tensor.
            ViewOf view{root, {}};
            if (const auto parent = views.find(node->inputs()[0]); parent != views.end())
                view.chain = parent->second.chain;
            if (root != node->output()) views[node->output()] = view;
            slotVersions[node->output()] = -1;  // derived again when read
            return;
        }

        // Folded now when every input is known.
        const bool foldable = std::all_of(in.begin(), in.end(),
                                          [](const Slot& s) { return s.isConstant() || s.kind == Slot::Kind::none; }) &&
                              !isRandom(op) && kind != c10::prim::ListConstruct && kind != c10::prim::TupleConstruct &&
                              kind != c10::prim::DictConstruct && (runsItself(node) || node->maybeOperator());
        std::vector<Slot> out;
        // Folding runs torch's own operator now. It decides conditions, list lengths and indices
        // that the program could not express, and it keeps computed constants out of the program.
        // Constructions of lists, tuples and dictionaries are left to their emitters, which give
        // Slots that can be taken apart.
        if (foldable) {
            torch::jit::Stack stack;
            // A missing argument goes on the stack as None: operators expect every argument in its
            // place.
            for (const auto& s : in) stack.push_back(s.isConstant() ? s.constant : IValue());
            runNode(node, stack);
            for (auto& v : stack) out.push_back(constantSlot(v));
        } else {
            out = run(node, in);
        }
        if (out.size() != node->outputs().size())
            fail("the translation of " + op + " gave " + std::to_string(out.size()) + " values for " +
                 std::to_string(node->outputs().size()) + " at " + where(node));
        for (std::size_t i = 0; i < out.size(); ++i) slots[node->outputs()[i]] = out[i];
        // Views of a tensor follow its later assignments.
        if (isViewOp(op) && !node->inputs().empty() && node->inputs()[0]->type()->kind() == c10::TypeKind::TensorType) {
            // The chain of the input plus this node, so a view of a view still leads to the tensor
            // that owns the storage. The current version is noted with it, as the value has just
            // been derived.
            const Value* source = node->inputs()[0];
            ViewOf view{rootOf(source), {}};
            if (const auto parent = views.find(source); parent != views.end()) view.chain = parent->second.chain;
            view.chain.emplace_back(node, 0);
            views[node->output()] = view;
            slotVersions[node->output()] = versions.count(view.root) ? versions[view.root] : 0;
        }
    }

    // SOURCE broadcast to the shape of TARGET, in TARGET's element type.
    Slot broadcastTo(const Slot& source, const Slot& target) {
        // A program has no operation here that just broadcasts, so zeros of the target's shape are
        // made and the source added: a source of 1 and a target of [4, 8] give 32 ones. For
        // booleans an "or" with false does the same. Of the target only shape and type are used.
        const Elem elem = elemOfSlot(target);
        const Slot t = value(target);
        const Slot zeros =
            emit(elem, t.rank, "fill_like(ref_tensor = " + t.name + ", value = " + literalNumber(elem, 0) + ")");
        if (elem == Elem::b)
            return emit(elem, t.rank, "logical_or(x = " + zeros.name + ", y = " + operand(source, elem) + ")");
        return emit(elem, t.rank, "add(x = " + zeros.name + ", y = " + operand(source, elem) + ")");
    }

    // The records that depend on where in the graph the translation stands. Constants, the
    // prologue and the name counter are left out on purpose: constants made in a block are
    // declared for the whole function, and names must not be given twice.
    struct Snapshot {
        std::unordered_map<const Value*, Slot> slots, current;
        std::unordered_map<const Value*, ViewOf> views;
        std::unordered_map<const Value*, int> versions, slotVersions;
        std::map<std::string, const Value*> attributeRoots;
        std::unordered_map<const Value*, std::string> objects;
    };
    Snapshot snapshot() const { return {slots, current, views, versions, slotVersions, attributeRoots, objects}; }
    // Puts the records back but leaves LINES alone: which text is being written is switched by the
    // caller.
    void restore(const Snapshot& s) {
        slots = s.slots;
        current = s.current;
        views = s.views;
        versions = s.versions;
        slotVersions = s.slotVersions;
        attributeRoots = s.attributeRoots;
        objects = s.objects;
    }

    // Translates an If. A known condition picks its branch for good and writes it inline.
    // Otherwise both branches become blocks of a cond: first both are translated, then their
    // results are matched for type, and last the values each block hands out are written at its
    // end.
    void ifNode(Node* node) {
        const Slot condition = slotOf(node->input());
        // The branch not chosen is not translated at all, so it may hold operators that have no
        // emitter.
        if (condition.isConstant()) {
            Block* chosen = node->blocks()[requireBool(condition, "condition") ? 0 : 1];
            block(chosen);
            for (std::size_t i = 0; i < node->outputs().size(); ++i)
                slots[node->outputs()[i]] = slotOf(chosen->outputs()[i]);
            return;
        }
        // Both branches as blocks of a cond; roots either assigns are
        // results too.
        const auto before = snapshot();
        std::vector<std::string>* outer = lines;
        struct Branch {
            std::vector<std::string> lines;
            std::vector<Slot> results;
            std::unordered_map<const Value*, Slot> current;
            std::unordered_map<const Value*, int> versions;
        };
        Branch branches[2];
        for (int b = 0; b < 2; ++b) {
            // Both branches start from the same records; without this the second would see the
            // assignments of the first.
            restore(before);
            lines = &branches[b].lines;
            Block* body = node->blocks()[static_cast<std::size_t>(b)];
            block(body);
            // Read while the branch's own records are in force, as a result may be a view that has
            // to be derived within the branch.
            for (const Value* out : body->outputs()) branches[b].results.push_back(slotOf(out));
            branches[b].current = current;
            branches[b].versions = versions;
        }
        lines = outer;
        restore(before);
        // The tensors from outside that either branch changed, each once. After the cond their
        // value depends on which branch ran, so they must be results of it too.
        std::vector<const Value*> assigned;
        for (const auto& branch : branches)
            for (const auto& [root, version] : branch.versions)
                if (version != (before.versions.count(root) ? before.versions.at(root) : 0) &&
                    std::find(assigned.begin(), assigned.end(), root) == assigned.end())
                    assigned.push_back(root);
        // The results, leaf by leaf: a list or dictionary result keeps its
        // shape, constants both branches agree on stay constants, and every
        // other leaf is a result of the cond, of one type.
        struct Leaf {
            // One value that the cond gives: what each branch has for it, and the type both must
            // give it in.
            Slot then, otherwise;
            Elem elem = Elem::f32;
            int rank = 0;
        };
        std::vector<Leaf> leaves;
        std::function<Slot(const Slot&, const Slot&, Node*, std::size_t)> combine =
            [&](const Slot& a0, const Slot& b0, Node* at, std::size_t index) -> Slot {
            // Constant tuples and dictionaries are opened, so that a branch that folded to a
            // constant still matches one that built the same structure at run time.
            const Slot a = structured(a0), b = structured(b0);
            if (a.kind == Slot::Kind::list && b.kind == Slot::Kind::list && a.items.size() == b.items.size()) {
                Slot list;
                list.kind = Slot::Kind::list;
                for (std::size_t k = 0; k < a.items.size(); ++k)
                    list.items.push_back(combine(a.items[k], b.items[k], at, index));
                return list;
            }
            if (a.isConstant() && b.isConstant() && !a.constant.isTensor() && !b.constant.isTensor() &&
                a.constant == b.constant)
                return a;
            // The result of a cond has one type, and there is none that covers both a tensor and
            // None.
            if (a.isNone() || b.isNone()) fail("a branch result that is None in one branch at " + where(at));
            Leaf leaf{a, b};
            // A runtime value decides the type before a constant does, since a constant can be
            // written in whatever type is asked for.
            if (a.isValue()) {
                leaf.elem = a.elem;
                leaf.rank = a.rank;
            } else if (b.isValue()) {
                leaf.elem = b.elem;
                leaf.rank = b.rank;
            } else {
                leaf.elem = elemOfSlot(a);
                leaf.rank = rankOf(a);
            }
            if (const auto seen = sampleSeen(at->outputs()[index])) {
                const auto info = infoOf(*seen);
                if (info.known && info.tensor == (leaf.rank > 0 || (a.isValue() || b.isValue()))) leaf.elem = info.elem;
            }
            leaves.push_back(leaf);
            Slot placeholder;
            placeholder.kind = Slot::Kind::value;
            placeholder.name = "#" + std::to_string(leaves.size() - 1);
            placeholder.elem = leaf.elem;
            placeholder.rank = leaf.rank;
            return placeholder;
        };
        std::vector<Slot> shapes;
        for (std::size_t i = 0; i < node->outputs().size(); ++i)
            shapes.push_back(combine(branches[0].results[i], branches[1].results[i], node, i));
        std::vector<std::string> names[2];
        for (int b = 0; b < 2; ++b) {
            // A second pass over both branches, now that each leaf's type is settled: the casts
            // and identities this may need go to the end of that branch's own lines.
            lines = &branches[b].lines;
            restore(before);
            // The leaves were read before, but the assigned roots are read only now and need the
            // values they had at the end of this branch.
            current = branches[b].current;
            versions = branches[b].versions;
            for (const auto& leaf : leaves)
                names[b].push_back(operandVariable(b == 0 ? leaf.then : leaf.otherwise, leaf.elem));
            for (const Value* root : assigned) names[b].push_back(operandVariable(slotOf(root), std::nullopt));
        }
        lines = outer;
        restore(before);
        std::string results;
        std::vector<Slot> outs;
        for (std::size_t i = 0; i < leaves.size() + assigned.size(); ++i) {
            Slot s;
            s.kind = Slot::Kind::value;
            s.name = fresh();
            if (i < leaves.size()) {
                // The leaves come first and the assigned roots after them, in the order the names
                // were gathered for both branches. The three lists must keep in step, as results
                // are matched by position.
                s.elem = leaves[i].elem;
                s.rank = leaves[i].rank;
            } else {
                const Slot root = slotOf(assigned[i - leaves.size()]);
                s.elem = elemOfSlot(root);
                s.rank = rankOf(root);
            }
            results += (i ? ", " : "") + milType(s.elem, s.rank) + " " + s.name;
            outs.push_back(s);
        }
        const auto joined = [](const std::vector<std::string>& v) {
            std::string t;
            for (std::size_t i = 0; i < v.size(); ++i) t += (i ? ", " : "") + v[i];
            return t;
        };
        // What a branch does reaches the rest of the function through its results and the roots it
        // assigned. With neither there is nothing to write, and its lines are dropped.
        if (!outs.empty()) {
            // One entry of LINES holds the whole operation, blocks included, so an enclosing block
            // can treat it as a line. The condition's operand is worked out here, while the outer
            // lines are current, and comes out ahead of the cond.
            std::string text = "            " + results + " = cond(pred = " + operand(condition, Elem::b) +
                               ")[name = string(\"" + outs.front().name + "\")] () {\n";
            for (const auto& l : branches[0].lines) text += "    " + l + "\n";
            text += "            } -> (" + joined(names[0]) + ") () {\n";
            for (const auto& l : branches[1].lines) text += "    " + l + "\n";
            text += "            } -> (" + joined(names[1]) + ");";
            lines->push_back(text);
        }
        std::function<Slot(const Slot&)> fill = [&](const Slot& shape) -> Slot {
            if (shape.kind == Slot::Kind::list) {
                Slot list = shape;
                for (auto& item : list.items) item = fill(item);
                return list;
            }
            if (shape.isValue() && !shape.name.empty() && shape.name[0] == '#')
                return outs[static_cast<std::size_t>(std::stoi(shape.name.substr(1)))];
            return shape;
        };
        for (std::size_t i = 0; i < shapes.size(); ++i) slots[node->outputs()[i]] = fill(shapes[i]);
        for (std::size_t k = 0; k < assigned.size(); ++k) {
            // The roots take their values after the cond, and the higher version makes every view
            // of them be derived again.
            current[assigned[k]] = outs[leaves.size() + k];
            ++versions[assigned[k]];
        }
    }

    // A constant dictionary, list or tuple as a list of its items
    // (dictionaries as key, value, key, value...).
    static Slot structured(const Slot& s) {
        // Runtime values and lists that are items already pass through unchanged, so callers need
        // not ask first what they have.
        if (!s.isConstant()) return s;
        const IValue& v = s.constant;
        Slot list;
        list.kind = Slot::Kind::list;
        if (v.isGenericDict()) {
            for (const auto& entry : v.toGenericDict()) {
                list.items.push_back(constantSlot(entry.key()));
                list.items.push_back(constantSlot(entry.value()));
            }
            return list;
        }
        if (v.isTuple()) {
            for (const auto& item : v.toTupleRef().elements()) list.items.push_back(constantSlot(item));
            return list;
        }
        if (v.isTensorList()) {
            for (const auto& item : v.toTensorVector()) list.items.push_back(constantSlot(item));
            return list;
        }
        // Any other constant, a list of integers for instance, stays one value and is written as
        // one literal.
        return s;
    }

    // A list of constants (or items) as a list of items; a shape tensor stays.
    static Slot structuredList(const Slot& s) {
        // Goes further than structured(): a constant list of any element type is opened, as
        // joining and slicing lists need the items.
        if (s.isConstant() && s.constant.isList()) {
            Slot list;
            list.kind = Slot::Kind::list;
            for (const auto& v : s.constant.toListRef()) list.items.push_back(constantSlot(v));
            return list;
        }
        return structured(s);
    }

    // A variable holding S (a block result must name one).
    std::string operandVariable(const Slot& s, std::optional<Elem> elem) {
        const Slot v = value(s, elem);
        // A constant lives in the prologue, outside the block, while a block's result is to be
        // made in it; an identity gives it a name there. Constants are known by the stem "c",
        // which only constantTensor() uses.
        if (v.name.rfind("c_", 0) == 0) return emit(v.elem, v.rank, "identity(x = " + v.name + ")").name;
        return v.name;
    }

    // A loop with a known count and a known condition is written out trip by trip, which keeps
    // indices constant and lets list building work. The rest, or one of more than 4096 trips,
    // becomes a while_loop of the program.
    void loopNode(Node* node) {
        // Loops of a known count are unrolled (the graph passes unroll the
        // constant ones; the count may be known only now).
        const Slot trips = slotOf(node->inputs()[0]);
        const Slot go = slotOf(node->inputs()[1]);
        std::int64_t count = 0;
        if (!constantInt(trips, count) || !go.isConstant() || count > 4096) return whileLoop(node, trips, go);
        bool more = requireBool(go, "loop condition");
        Block* body = node->blocks()[0];
        std::vector<Slot> carried;
        for (std::size_t i = 2; i < node->inputs().size(); ++i) carried.push_back(slotOf(node->inputs()[i]));
        for (std::int64_t i = 0; i < count && more; ++i) {
            if (i > 4096) fail("a loop of more than 4096 trips at " + where(node));
            // The trip number is a constant in each copy of the body, so an index such as xs[i] is
            // resolved now.
            slots[body->inputs()[0]] = constantSlot(IValue(i));
            for (std::size_t k = 0; k < carried.size(); ++k) {
                slots[body->inputs()[k + 1]] = carried[k];
                const Value* from = node->inputs()[k + 2];
                views.erase(body->inputs()[k + 1]);
                current.erase(body->inputs()[k + 1]);
                if (const auto v = views.find(from); v != views.end()) views[body->inputs()[k + 1]] = v->second;
                else if (from->type()->kind() == c10::TypeKind::TensorType && rootOf(from) == from &&
                         (current.count(from) || versions.count(from)))
                    views[body->inputs()[k + 1]] = ViewOf{from, {}};
            }
            // Values made in the body are made again each trip.
            for (Node* inner : body->nodes())
                for (const Value* out : inner->outputs()) {
                    // Records of the previous trip would otherwise count for this one: a value
                    // that was assigned in place would still show its old contents in CURRENT,
                    // which is looked up first.
                    views.erase(out);
                    current.erase(out);
                    versions.erase(out);
                    slotVersions.erase(out);
                }
            block(body);
            // The condition must be known after every trip, as the trips written so far cannot be
            // taken back. If it turns out to depend on the inputs, the translation stops.
            const Slot next = slotOf(body->outputs()[0]);
            if (!next.isConstant())
                fail("a loop whose continuation depends on the inputs after its first trips, at " + where(node));
            more = requireBool(next, "loop condition");
            // Read before the next trip clears the records of the body's values.
            for (std::size_t k = 0; k < carried.size(); ++k) carried[k] = slotOf(body->outputs()[k + 1]);
        }
        // With no trip the outputs are the values the loop was given.
        for (std::size_t k = 0; k < carried.size(); ++k) slots[node->outputs()[k]] = carried[k];
    }

    // A loop whose count or continuation the inputs decide: a while_loop
    // over a counter, the continuation, the carried values and the roots
    // the body assigns.
    void whileLoop(Node* node, const Slot& trips, const Slot& go) {
        // Translates the body twice. The first run is thrown away and only tells which outer
        // tensors it assigns; these must join the loop's variables, since a block cannot change
        // what lies outside it. The second run, with them bound, gives the text. The loop's
        // variables keep one order throughout: counter, continuation, carried values, roots.
        Block* body = node->blocks()[0];
        const std::size_t carriedCount = node->inputs().size() - 2;
        std::vector<Info> infos;
        for (std::size_t k = 0; k < carriedCount; ++k) {
            // A loop variable has one type for all trips. The example's type of the loop's result
            // is used, with that of the first value to fall back on.
            std::vector<Slot> in = {slotOf(node->inputs()[k + 2])};
            infos.push_back(resultInfo(node, k, in));
        }
        // Ties the body's inputs to a set of block parameters. Old records of those inputs are
        // cleared, or a value from outside would be found in place of the parameter.
        const auto bindBody = [&](const std::vector<Slot>& params, const std::vector<const Value*>& roots) {
            slots[body->inputs()[0]] = params[0];
            for (std::size_t k = 0; k < carriedCount; ++k) {
                const Value* in = body->inputs()[k + 1];
                slots[in] = params[k + 2];
                views.erase(in);
                current.erase(in);
                versions.erase(in);
            }
            for (std::size_t j = 0; j < roots.size(); ++j) {
                // Inside the body a root starts each trip from its parameter; the raised version
                // makes views taken before the loop be derived from it.
                current[roots[j]] = params[2 + carriedCount + j];
                ++versions[roots[j]];
            }
        };
        // Every call gives new names. The condition block, the body block and the loop's results
        // each need a set of their own with the same types in the same order.
        const auto paramsFor = [&](const std::vector<const Value*>& roots) {
            std::vector<Slot> params;
            params.push_back(named(fresh("i"), Elem::i32, 0));
            params.push_back(named(fresh("go"), Elem::b, 0));
            for (const auto& info : infos) params.push_back(named(fresh("l"), info.elem, info.rank));
            for (const Value* root : roots) {
                const Slot r = slotOf(root);
                params.push_back(named(fresh("r"), elemOfSlot(r), rankOf(r)));
            }
            return params;
        };
        // Which roots of the enclosing scope the body assigns: a trial run.
        const auto before = snapshot();
        std::vector<std::string>* outer = lines;
        // The text of the trial run goes here and is dropped. Constants it met stay declared in
        // the prologue and are used again by the real run.
        std::vector<std::string> scratch;
        lines = &scratch;
        bindBody(paramsFor({}), {});
        block(body);
        // Only tensors that existed before the loop count: the body's inputs are carried already,
        // and values made inside it are made anew at each trip.
        std::vector<const Value*> roots;
        for (const auto& [root, version] : versions)
            if (version != (before.versions.count(root) ? before.versions.at(root) : 0) &&
                std::find(body->inputs().begin(), body->inputs().end(), root) == body->inputs().end() &&
                before.slots.count(root) + before.current.count(root) > 0)
                roots.push_back(root);
        restore(before);

        // The loop's first values.
        lines = outer;
        std::vector<std::string> initial;
        // The first values, in the order of the parameters. They are written before the blocks,
        // into the lines that surround the loop.
        initial.push_back(emit(Elem::i32, 0, "identity(x = int32(0))").name);
        initial.push_back(operandVariable(go, Elem::b));
        for (std::size_t k = 0; k < carriedCount; ++k)
            initial.push_back(operandVariable(slotOf(node->inputs()[k + 2]), infos[k].elem));
        for (const Value* root : roots) initial.push_back(operandVariable(slotOf(root), std::nullopt));

        // Made after the trial run, when the roots are known.
        const auto condParams = paramsFor(roots);
        const auto bodyParams = paramsFor(roots);
        std::vector<std::string> condLines, bodyLines;
        lines = &condLines;
        // The test runs before each trip: the counter below the greatest count, and the flag the
        // last trip left. With trips = 3 the body sees 0, 1 and 2.
        const Slot within =
            emit(Elem::b, 0, "less(x = " + condParams[0].name + ", y = " + operand(trips, Elem::i32) + ")");
        const Slot goOn = emit(Elem::b, 0, "logical_and(x = " + within.name + ", y = " + condParams[1].name + ")");
        lines = &bodyLines;
        // Binds the real parameters, this time with the roots, and translates the body again into
        // its own lines.
        bindBody(bodyParams, roots);
        block(body);
        std::vector<std::string> results;
        // The next trip's variables, again in the order counter, continuation, carried values,
        // roots. Each is brought to the type its parameter was declared with.
        results.push_back(emit(Elem::i32, 0, "add(x = " + bodyParams[0].name + ", y = int32(1))").name);
        results.push_back(operandVariable(slotOf(body->outputs()[0]), Elem::b));
        for (std::size_t k = 0; k < carriedCount; ++k)
            results.push_back(operandVariable(slotOf(body->outputs()[k + 1]), infos[k].elem));
        for (const Value* root : roots) results.push_back(operandVariable(current.at(root), std::nullopt));
        lines = outer;
        // The body's records do not hold after the loop; outputs and roots are set below from the
        // loop's results.
        restore(before);

        const auto joined = [](const std::vector<std::string>& v) {
            std::string t;
            for (std::size_t i = 0; i < v.size(); ++i) t += (i ? ", " : "") + v[i];
            return t;
        };
        const auto declared = [&](const std::vector<Slot>& params) {
            std::vector<std::string> out;
            for (const auto& p : params) out.push_back(milType(p.elem, p.rank) + " " + p.name);
            return joined(out);
        };
        // The loop's results repeat all its variables. Counter and continuation come first and are
        // not used afterwards, hence the offset of 2 below.
        std::vector<Slot> outs = paramsFor(roots);
        // The text holds the results, the first values, the condition block with its single
        // answer, and the body block with the next values. Like a cond it becomes one entry of
        // LINES.
        std::string text = "            " + declared(outs) + " = while_loop(loop_vars = (" + joined(initial) +
                           "))[name = string(\"" + outs.front().name + "\")] (" + declared(condParams) + ") {\n";
        for (const auto& l : condLines) text += "    " + l + "\n";
        text += "            } -> (" + goOn.name + ") (" + declared(bodyParams) + ") {\n";
        for (const auto& l : bodyLines) text += "    " + l + "\n";
        text += "            } -> (" + joined(results) + ");";
        lines->push_back(text);
        for (std::size_t k = 0; k < carriedCount; ++k) slots[node->outputs()[k]] = outs[k + 2];
        for (std::size_t j = 0; j < roots.size(); ++j) {
            current[roots[j]] = outs[2 + carriedCount + j];
            ++versions[roots[j]];
        }
    }

private:
    // Gives setStates() its root values. The graph must live as long as the maps that use their
    // addresses as keys.
    std::shared_ptr<torch::jit::Graph> stateGraph_ = std::make_shared<torch::jit::Graph>();
    MilWriter& writer_;
    // Filled before the translation and only read during it.
    const Sampler& sample_;
    int counter_ = 0;
    // Keyed by tensor address, storage offset and element type, so one tensor used as fp32 and as
    // int32 gets two declarations.
    std::map<std::tuple<const void*, std::int64_t, int>, Slot> constants_;
    std::vector<at::Tensor> keep_;
};

// ---- emitters --------------------------------------------------------------------------------

using T = Translator;
using Slots = std::vector<Slot>;

// Arithmetic of two operands in the result's element type.
Emitter binary(const char* op, bool comparison = false) {
    return [op, comparison](T& t, Node* node, const Slots& in) -> Slots {
        Elem elem = t.outElem(node, in);
        const int rank = t.outRank(node, in);
        Elem operands = elem;
        // The result of a comparison is bool and says nothing about its operands, so these get a
        // common type of their own: fp32 when either is a float, bool when both are, int32
        // otherwise. Comparing an integer with 0.5 thus happens in floats.
        if (comparison) {
            const Elem a = T::elemOfSlot(in[0]), b = T::elemOfSlot(in[1]);
            operands = isFloat(a) || isFloat(b) ? Elem::f32 : (a == Elem::b && b == Elem::b) ? Elem::b : Elem::i32;
        }
        Slot x = in[0], y = in[1];
        // add/sub with alpha
        if (in.size() > 2 && !in[2].isNone() && (std::string(op) == "add" || std::string(op) == "sub")) {
            // torch's add(x, y, alpha) is x + alpha * y. The factor is applied to y first, and
            // left out when it is 1, the usual case.
            const double alpha = t.requireNumber(in[2], "alpha");
            if (alpha != 1)
                y = t.emit(operands, T::rankOf(y),
                           "mul(x = " + t.operand(y, operands) + ", y = " + literalNumber(operands, alpha) + ")");
        }
        return {t.emit(elem, rank,
                       std::string(op) + "(x = " + t.operand(x, operands) + ", y = " + t.operand(y, operands) + ")")};
    };
}

// Makes an emitter for a function of one operand. With KEEPTYPE the operand takes the result's
// type, as for abs or floor of integers; without it the operand is computed as fp32, so the exp of
// an integer tensor gets a cast. EXTRA holds arguments written ahead of x.
Emitter unary(const char* op, bool keepType = false, std::string extra = {}) {
    return [op, keepType, extra](T& t, Node* node, const Slots& in) -> Slots {
        const Elem elem = t.outElem(node, in);
        const Elem operandElem = keepType ? elem : Elem::f32;
        return {t.emit(elem, t.outRank(node, in),
                       std::string(op) + "(" + extra + "x = " + t.operand(in[0], operandElem) + ")")};
    };
}

// Torch counts negative axes from the end: -1 of rank 3 is 2. The range is not checked here.
std::int64_t normalized(std::int64_t axis, int rank) { return axis < 0 ? axis + rank : axis; }

// The dimensions of X from FIRST to LAST (exclusive) as a 1-D int32 tensor.
Slot dimsOf(T& t, const Slot& x, int first, int last) {
    // Read at run time, as only the rank is known now. For x of [2, 3, 4, 5], first 1 and last 3
    // give [3, 4].
    const Slot v = t.value(x);
    const Slot shape = t.emit(Elem::i32, 1, "shape(x = " + v.name + ")");
    return t.emit(Elem::i32, 1,
                  "slice_by_index(begin = " + intsLiteral({first}) + ", end = " + intsLiteral({last}) +
                      ", x = " + shape.name + ")");
}

// One extent as a scalar: a slice of length one whose axis the squeeze mask removes.
Slot dimOf(T& t, const Slot& x, int d) {
    const Slot v = t.value(x);
    const Slot shape = t.emit(Elem::i32, 1, "shape(x = " + v.name + ")");
    return t.emit(Elem::i32, 0,
                  "slice_by_index(begin = " + intsLiteral({d}) + ", end = " + intsLiteral({d + 1}) +
                      ", squeeze_mask = " + boolsLiteral({true}) + ", x = " + shape.name + ")");
}

std::string axesLiteral(const std::vector<std::int64_t>& axes) { return intsLiteral(axes); }

// X reshaped to its first KEEP dimensions followed by TAIL (a reshape's 0
// would copy the dimension aligned from the right, not from the left).
Slot reshapeKeeping(T& t, const Slot& x0, int keep, const std::vector<std::int64_t>& tail) {
    // The kept extents are read at run time and joined with the given tail. For [B, T, 512], KEEP
    // = 2 and the tail {8, 64} give [B, T, 8, 64]; a -1 in the tail is worked out by the reshape.
    const Slot x = t.value(x0);
    const Slot lead = dimsOf(t, x, 0, keep);
    const Slot shape = t.emit(
        Elem::i32, 1,
        "concat(axis = int32(0), interleave = bool(false), values = (" + lead.name + ", " + intsLiteral(tail) + "))");
    return t.emit(x.elem, keep + static_cast<int>(tail.size()),
                  "reshape(shape = " + shape.name + ", x = " + x.name + ")");
}

// Shared by the reductions that take the same arguments; OP is the program's name for it. With
// three or more inputs the second holds the dimensions and the third keepdim, with fewer there are
// none.
Slots reduceOp(T& t, Node* node, const Slots& in, const char* op) {
    // (x, dims?, keepdim, dtype?) or (x, dtype?)
    const Slot x = in[0];
    const int rank = T::rankOf(x);
    std::vector<std::int64_t> axes;
    bool keep = false;
    if (in.size() >= 3 && !in[1].isNone() &&
        !(in[1].isConstant() && in[1].constant.isInt() &&
          node->inputs()[1]->type()->kind() != c10::TypeKind::ListType && false)) {
        axes = t.requireInts(in[1], "dimensions");
        keep = t.requireBool(in[2], "keepdim");
    }
    // No dimensions, or an empty list, means all of them.
    if (axes.empty())
        for (int d = 0; d < rank; ++d) axes.push_back(d);
    for (auto& a : axes) a = normalized(a, rank);
    // The operand is taken in the result's type. A sum over booleans has an integer result, so
    // they are cast to int32 and the sum counts those that are true.
    const Elem elem = t.outElem(node, in);
    return {t.emit(elem, t.outRank(node, in),
                   std::string(op) + "(axes = " + axesLiteral(axes) + ", keep_dims = bool(" +
                       (keep ? "true" : "false") + "), x = " + t.operand(x, isFloat(elem) ? Elem::f32 : elem) + ")")};
}

std::string perm(const std::vector<std::int64_t>& p) { return intsLiteral(p); }

// ORDER[i] names the dimension of x that comes to stand at i; the rank and the element type stay.
Slot transposeSlot(T& t, const Slot& x, std::vector<std::int64_t> order) {
    return t.emit(T::elemOfSlot(x), T::rankOf(x), "transpose(perm = " + perm(order) + ", x = " + t.operand(x) + ")");
}

// The convolution family: conv or conv_transpose with explicit padding.
Slots convolution(T& t, Node* node, const Slot& x, const Slot& w, const Slot& b,
                  const std::vector<std::int64_t>& stride, const Slot& paddingSlot,
                  const std::vector<std::int64_t>& dilation, bool transposed,
                  const std::vector<std::int64_t>& outputPadding, std::int64_t groups) {
    const int rank = T::rankOf(x);
    // The first two dimensions are batch and channels; the rest are the ones the kernel moves
    // over.
    const auto spatial = static_cast<std::size_t>(rank - 2);
    // One number stands for all spatial dimensions: a stride of [2] in two dimensions becomes [2,
    // 2].
    const auto expand = [&](std::vector<std::int64_t> v) {
        if (v.size() == 1 && spatial > 1) v.assign(spatial, v[0]);
        return v;
    };
    std::string padText;
    // Torch allows the words "same" and "valid" in place of numbers, and the program has both as
    // padding types.
    if (paddingSlot.isConstant() && paddingSlot.constant.isString()) {
        const auto mode = paddingSlot.constant.toStringRef();
        padText = "pad_type = string(\"" + std::string(mode == "same" ? "same" : "valid") + "\")";
    } else {
        const auto pads = expand(t.requireInts(paddingSlot, "padding"));
        std::vector<std::int64_t> both;
        // The program wants an amount before and one after each dimension. For a transposed
        // convolution the output padding lengthens the result at its end, which is the same as
        // cutting less there: padding 1 with output padding 1 gives 1 and 0.
        for (std::size_t d = 0; d < pads.size(); ++d) {
            const std::int64_t after =
                transposed ? pads[d] - (d < outputPadding.size() ? outputPadding[d] : 0) : pads[d];
            // Cutting less than nothing cannot be said with a padding.
            if (after < 0) fail("an output padding larger than the padding at " + where(node));
            both.push_back(pads[d]);
            both.push_back(after);
        }
        padText = "pad = " + intsLiteral(both) + ", pad_type = string(\"custom\")";
    }
    std::string call = std::string(transposed ? "conv_transpose" : "conv") + "(" +
                       (b.isNone() ? std::string() : "bias = " + t.operand(b, Elem::f32) + ", ") +
                       "dilations = " + intsLiteral(expand(dilation)) + ", groups = int32(" + std::to_string(groups) +
                       "), " + padText + ", strides = " + intsLiteral(expand(stride)) +
                       ", weight = " + t.operand(w, Elem::f32) + ", x = " + t.operand(x, Elem::f32) + ")";
    return {t.emit(Elem::f32, rank, call)};
}

// LSTM layers: torch's gate order [i, f, g, o] becomes [i, f, o, g].
at::Tensor reorderGates(const at::Tensor& w) {
    // The four gates lie one after another along the first dimension, in weights of [4H, I] and
    // biases of [4H] alike, so one function serves both.
    const auto parts = w.chunk(4, 0);
    return at::cat({parts[0], parts[1], parts[3], parts[2]}, 0).contiguous();
}
at::Tensor reorderGru(const at::Tensor& w) {
    // torch [r, z, n] -> [r, n, z]
    const auto parts = w.chunk(3, 0);
    return at::cat({parts[0], parts[2], parts[1]}, 0).contiguous();
}

// Writes one operation per layer, each fed by the sequence the layer below gave. Three layouts
// have to be turned round: the order of the gates, the states, which torch stacks over layers and
// directions, and the batch, which may come first. The dropout and training arguments are not
// read, as modules are put in evaluation mode on loading.
Slots recurrent(T& t, Node* node, const Slots& in, bool gru) {
    // lstm.input(x, hx[], params[], has_biases, num_layers, dropout, train, bidirectional, batch_first)
    // gru.input(x, hx, params[], has_biases, num_layers, dropout, train, bidirectional, batch_first)
    Slot x = in[0];
    const Slot hx = in[1];
    const Slot params = in[2];
    const bool biases = t.requireBool(in[3], "has_biases");
    const std::int64_t layers = t.requireInt(in[4], "num_layers");
    const bool bidirectional = t.requireBool(in[7], "bidirectional");
    const bool batchFirst = t.requireBool(in[8], "batch_first");
    std::vector<at::Tensor> weights;
    if (params.isConstant() && params.constant.isTensorList()) {
        for (const auto& w : params.constant.toTensorVector()) weights.push_back(w);
    } else {
        // The weights were gathered into a list that did not fold to one constant; each of them
        // must still be a constant tensor, as it is reordered now.
        for (const auto& item : params.items) {
            if (!item.isConstant() || !item.constant.isTensor())
                fail("recurrent weights that are not constants at " + where(node));
            weights.push_back(item.constant.toTensor());
        }
    }
    const int directions = bidirectional ? 2 : 1;
    // Per layer and direction: input weights, hidden weights and, with biases, one bias for each.
    const std::size_t perDirection = biases ? 4 : 2;
    // A projected LSTM brings further weights, and the count gives it away before they are read in
    // the wrong places.
    if (weights.size() != static_cast<std::size_t>(layers * directions) * perDirection)
        fail("recurrent weights of an unexpected count at " + where(node));
    if (T::rankOf(x) != 3) fail("a recurrent input that is not [sequence, batch, features] at " + where(node));
    // The program's operation takes the sequence first; the result is turned back at the end.
    if (batchFirst) x = transposeSlot(t, x, {1, 0, 2});
    Slot h0, c0;
    if (gru) {
        h0 = hx;
    } else {
        // The pair (h, c) may be one constant list of two tensors or a list of two items.
        const auto& items = hx.isConstant() && hx.constant.isTensorList()
                                ? std::vector<Slot>{constantSlot(hx.constant.toTensorVector()[0]),
                                                    constantSlot(hx.constant.toTensorVector()[1])}
                                : hx.items;
        if (items.size() != 2) fail("an LSTM state that is not (h, c) at " + where(node));
        h0 = items[0];
        c0 = items[1];
    }
    const auto layerState = [&](const Slot& all, std::int64_t layer) {
        // [L*D, B, H] rows of LAYER -> [B, D*H]
        const Slot v = t.value(all, Elem::f32);
        // Torch keeps one row per layer and direction. With two directions, layer 1 owns rows 2
        // and 3, so the slice runs from 2 to 4. The program wants both directions side by side in
        // the last dimension.
        const Slot rows = t.emit(Elem::f32, 3,
                                 "slice_by_index(begin = " + intsLiteral({layer * directions, 0, 0}) +
                                     ", end = " + intsLiteral({(layer + 1) * directions, 0, 0}) +
                                     ", end_mask = " + boolsLiteral({false, true, true}) + ", x = " + v.name + ")");
        const Slot batchMajor = transposeSlot(t, rows, {1, 0, 2});
        return reshapeKeeping(t, batchMajor, 1, {-1});
    };
    std::vector<Slot> hs, cs;
    Slot y = t.value(x, Elem::f32);
    std::size_t k = 0;
    for (std::int64_t layer = 0; layer < layers; ++layer) {
        std::string weightText;
        for (int d = 0; d < directions; ++d) {
            const at::Tensor wih = weights[k], whh = weights[k + 1];
            // An LSTM adds both of torch's biases to every gate, so their sum does the same work
            // and the program's operation takes just one. The GRU branch keeps them apart, because
            // there the reset gate applies to the hidden part with its bias.
            at::Tensor bias = biases ? weights[k + 2] + weights[k + 3] : at::zeros({wih.size(0)});
            at::Tensor inputBias = biases ? weights[k + 2] : at::zeros({wih.size(0)});
            at::Tensor hiddenBias = biases ? weights[k + 3] : at::zeros({wih.size(0)});
            // Moves on to the next direction's weights, which follow directly in torch's list.
            k += perDirection;
            const std::string suffix = d == 0 ? "" : "_back";
            if (gru) {
                weightText += "weight_ih" + suffix + " = " + t.constantTensor(reorderGru(wih), Elem::f32).name + ", ";
                weightText += "weight_hh" + suffix + " = " + t.constantTensor(reorderGru(whh), Elem::f32).name + ", ";
                weightText +=
                    "input_bias" + suffix + " = " + t.constantTensor(reorderGru(inputBias), Elem::f32).name + ", ";
                weightText += "bias" + suffix + " = " + t.constantTensor(reorderGru(hiddenBias), Elem::f32).name + ", ";
            } else {
                weightText += "weight_ih" + suffix + " = " + t.constantTensor(reorderGates(wih), Elem::f32).name + ", ";
                weightText += "weight_hh" + suffix + " = " + t.constantTensor(reorderGates(whh), Elem::f32).name + ", ";
                weightText += "bias" + suffix + " = " + t.constantTensor(reorderGates(bias), Elem::f32).name + ", ";
            }
        }
        // One more case the translation does not cover; it is refused rather than run in one
        // direction.
        if (gru && bidirectional) fail("a bidirectional GRU at " + where(node));
        const Slot h = layerState(h0, layer);
        std::string call = std::string(gru ? "gru(" : "lstm(") + "direction = string(\"" +
                           (bidirectional ? "bidirectional" : "forward") + "\"), " +
                           (gru ? std::string() : "initial_c = " + layerState(c0, layer).name + ", ") +
                           "initial_h = " + h.name + ", output_sequence = bool(true), " +
                           (gru ? "reset_after = bool(true), " : "") + weightText + "x = " + y.name + ")";
        if (gru) {
            auto [out, hn] = t.emit2(Elem::f32, 3, Elem::f32, 2, call);
            // The sequence feeds the next layer, and the last state is kept for the stacked
            // result.
            y = out;
            hs.push_back(hn);
        } else {
            // Three results at once, which emit2() does not cover, so the line is put together by
            // hand; the Slots are then made from the names.
            const std::string hName = t.fresh(), cName = t.fresh(), yName = t.fresh();
            t.line(milType(Elem::f32, 3) + " " + yName + ", " + milType(Elem::f32, 2) + " " + hName + ", " +
                   milType(Elem::f32, 2) + " " + cName + " = " + call + "[name = string(\"" + yName + "\")];");
            y = T::named(yName, Elem::f32, 3);
            hs.push_back(T::named(hName, Elem::f32, 2));
            cs.push_back(T::named(cName, Elem::f32, 2));
        }
    }
    const auto stacked = [&](const std::vector<Slot>& states) {
        // each [B, D*H] -> [D, B, H]; concat over layers
        std::string parts;
        for (std::size_t i = 0; i < states.size(); ++i) {
            // The reverse of layerState(): [B, D*H] is parted into directions and turned to [D, B,
            // H], and the layers are then joined along the first dimension as torch returns them.
            const Slot r = reshapeKeeping(t, states[i], 1, {directions, -1});
            parts += (i ? ", " : "") + transposeSlot(t, r, {1, 0, 2}).name;
        }
        return t.emit(Elem::f32, 3, "concat(axis = int32(0), interleave = bool(false), values = (" + parts + "))");
    };
    if (batchFirst) y = transposeSlot(t, y, {1, 0, 2});
    if (gru) return {y, stacked(hs)};
    return {y, stacked(hs), stacked(cs)};
}

// The table of emitters, one per operator, under the name that Translator::run() builds. Most
// write one operation of the same meaning; some spell out a formula where the program has none. To
// support another operator, add an entry here. It must return as many Slots as the node has
// outputs.
const std::unordered_map<std::string, Emitter>& emitters() {
    // Built at the first call and kept until the process ends, so references to it stay good.
    static const auto* table = [] {
        auto* m = new std::unordered_map<std::string, Emitter>();
        auto& e = *m;
        // For operators that change nothing in the value: the result is the input's own Slot and
        // no line is written.
        const auto alias = [](T&, Node*, const Slots& in) -> Slots { return {in[0]}; };

        // arithmetic
        e["aten::add"] = [](T& t, Node* node, const Slots& in) -> Slots {
            // The same operator joins two lists, and the type of the result tells which is meant.
            if (node->output()->type()->kind() != c10::TypeKind::ListType) return binary("add")(t, node, in);
            // Two lists joined.
            const Slot a = Translator::structuredList(in[0]), b = Translator::structuredList(in[1]);
            // Both are known item by item: joined here, with nothing written to the program. Only
            // when one is a shape known at run time do the lines below write a concat.
            if (a.kind == Slot::Kind::list && b.kind == Slot::Kind::list) {
                Slot joined = a;
                joined.items.insert(joined.items.end(), b.items.begin(), b.items.end());
                return {joined};
            }
            const Slot x = t.intList(in[0]), y = t.intList(in[1]);
            Slot joined =
                t.emit(Elem::i32, 1,
                       "concat(axis = int32(0), interleave = bool(false), values = (" + x.name + ", " + y.name + "))");
            // The length of the joined list is known only when both are. Without it, unpacking and
            // indexing the list later would fail.
            if (in[0].listLength >= 0 && in[1].listLength >= 0) joined.listLength = in[0].listLength + in[1].listLength;
            return {joined};
        };
        // Slots are copied by value and an append replaces the Slot of its own list only, so the
        // copy and the original do not affect each other.
        e["aten::list"] = [](T&, Node*, const Slots& in) -> Slots { return {in[0]}; };
        e["aten::sub"] = binary("sub");
        e["aten::mul"] = binary("mul");
        e["aten::pow"] = binary("pow");
        e["aten::maximum"] = binary("maximum");
        e["aten::minimum"] = binary("minimum");
        e["aten::remainder"] = binary("mod");
        e["aten::floor_divide"] = binary("floor_div");
        e["aten::floordiv"] = binary("floor_div");
        // Reversed: rsub(x, y, alpha) is y - alpha * x, so x = 3, y = 10 and alpha = 2 give 4. The
        // scaling is done here, and the subtraction gets just two inputs so that it does not look
        // for an alpha again.
        e["aten::rsub"] = [](T& t, Node* node, const Slots& in) -> Slots {
            Slots swapped = {in[1], in[0]};
            if (in.size() > 2) swapped.push_back(constantSlot(IValue(1.0)));
            Slot scaled = in[0];
            if (in.size() > 2 && !in[2].isNone() && t.requireNumber(in[2], "alpha") != 1) {
                const Elem elem = t.outElem(node, in);
                scaled = t.emit(elem, T::rankOf(in[0]),
                                "mul(x = " + t.operand(in[0], elem) +
                                    ", y = " + literalNumber(elem, t.requireNumber(in[2], "alpha")) + ")");
            }
            return binary("sub")(t, node, {in[1], scaled});
        };
        e["aten::div"] = [](T& t, Node* node, const Slots& in) -> Slots {
            // With no rounding mode this is a true division: integers are divided as floats, and 7
            // / 2 gives 3.5.
            std::string mode;
            if (in.size() > 2 && !in[2].isNone()) mode = t.requireString(in[2], "rounding mode");
            const Elem elem = t.outElem(node, in);
            const int rank = t.outRank(node, in);
            if (mode == "floor")
                return {t.emit(elem, rank,
                               "floor_div(x = " + t.operand(in[0], elem) + ", y = " + t.operand(in[1], elem) + ")")};
            const Slot q =
                t.emit(Elem::f32, rank,
                       "real_div(x = " + t.operand(in[0], Elem::f32) + ", y = " + t.operand(in[1], Elem::f32) + ")");
            if (mode == "trunc") {
                // Rounding towards zero by way of the size: for -3.5 the sign is -1, the floor of
                // 3.5 is 3, and the product is -3, where a plain floor would give -4.
                const Slot s = t.emit(Elem::f32, rank, "sign(x = " + q.name + ")");
                const Slot a = t.emit(Elem::f32, rank, "abs(x = " + q.name + ")");
                const Slot f = t.emit(Elem::f32, rank, "floor(x = " + a.name + ")");
                const Slot r = t.emit(Elem::f32, rank, "mul(x = " + s.name + ", y = " + f.name + ")");
                return {t.cast(r, elem)};
            }
            return {t.cast(q, elem)};
        };
        // Copies the entry as it is at this point, so such lines have to come after the one they
        // copy.
        e["aten::true_divide"] = e["aten::div"];
        e["aten::neg"] = [](T& t, Node* node, const Slots& in) -> Slots {
            const Elem elem = t.outElem(node, in);
            return {t.emit(elem, t.outRank(node, in),
                           "mul(x = " + t.operand(in[0], elem) + ", y = " + literalNumber(elem, -1) + ")")};
        };
        e["aten::reciprocal"] = [](T& t, Node* node, const Slots& in) -> Slots {
            return {t.emit(Elem::f32, t.outRank(node, in),
                           "real_div(x = fp32(0x1p+0), y = " + t.operand(in[0], Elem::f32) + ")")};
        };
        e["aten::square"] = [](T& t, Node* node, const Slots& in) -> Slots {
            const Elem elem = t.outElem(node, in);
            // Made once and named twice: asking for the operand a second time could write the same
            // cast again.
            const auto x = t.operand(in[0], elem);
            return {t.emit(elem, t.outRank(node, in), "mul(x = " + x + ", y = " + x + ")")};
        };
        for (const char* cmp : {"eq", "ne", "lt", "le", "gt", "ge"}) {
            static const std::map<std::string, const char*> names{{"eq", "equal"},   {"ne", "not_equal"},
                                                                  {"lt", "less"},    {"le", "less_equal"},
                                                                  {"gt", "greater"}, {"ge", "greater_equal"}};
            e[std::string("aten::") + cmp] = binary(names.at(cmp), true);
        }
        // These go by the comparison rule as well: the result is bool, so the operands' type is
        // found from the operands themselves.
        e["aten::__and__"] = binary("logical_and", true);
        e["aten::__or__"] = binary("logical_or", true);
        e["aten::logical_and"] = binary("logical_and", true);
        e["aten::logical_or"] = binary("logical_or", true);
        e["aten::logical_xor"] = binary("logical_xor", true);
        e["aten::bitwise_and"] = binary("logical_and", true);
        e["aten::bitwise_or"] = binary("logical_or", true);
        e["aten::logical_not"] = unary("logical_not", true);
        e["aten::bitwise_not"] = unary("logical_not", true);
        e["aten::__not__"] = unary("logical_not", true);

        // elementwise functions
        e["aten::exp"] = unary("exp");
        e["aten::sqrt"] = unary("sqrt");
        // The operation has an epsilon that it adds to x; zero is given so that the result is that
        // of torch's function.
        e["aten::rsqrt"] = unary("rsqrt", false, "epsilon = fp32(0x0p+0), ");
        e["aten::log"] = unary("log", false, "epsilon = fp32(0x0p+0), ");
        e["aten::sin"] = unary("sin");
        e["aten::cos"] = unary("cos");
        e["aten::tanh"] = unary("tanh");
        e["aten::sigmoid"] = unary("sigmoid");
        e["aten::relu"] = unary("relu");
        e["aten::silu"] = unary("silu");
        e["aten::erf"] = unary("erf");
        e["aten::abs"] = [](T& t, Node* node, const Slots& in) -> Slots {
            // The magnitude of a complex tensor from its two parts: 3 and 4 give the square root
            // of 9 + 16, which is 5.
            if (in[0].kind == Slot::Kind::complex) {
                const auto& re = in[0].items[0];
                const auto& im = in[0].items[1];
                const Slot a = t.emit(Elem::f32, re.rank, "mul(x = " + re.name + ", y = " + re.name + ")");
                const Slot b = t.emit(Elem::f32, re.rank, "mul(x = " + im.name + ", y = " + im.name + ")");
                const Slot sum = t.emit(Elem::f32, re.rank, "add(x = " + a.name + ", y = " + b.name + ")");
                return {t.emit(Elem::f32, re.rank, "sqrt(x = " + sum.name + ")")};
            }
            return unary("abs", true)(t, node, in);
        };
        e["aten::floor"] = unary("floor", true);
        e["aten::ceil"] = unary("ceil", true);
        e["aten::sign"] = unary("sign", true);
        e["aten::round"] = unary("round", true);
        e["aten::atan"] = unary("atan");
        e["aten::log10"] = [](T& t, Node* node, const Slots& in) -> Slots {
            const Slot l = t.emit(Elem::f32, t.outRank(node, in),
                                  "log(epsilon = fp32(0x0p+0), x = " + t.operand(in[0], Elem::f32) + ")");
            // The natural logarithm times 1 / ln 10: for 100 that is 4.605 * 0.4343, or 2.
            return {t.emit(Elem::f32, l.rank,
                           "mul(x = " + l.name + ", y = " + literalNumber(Elem::f32, 1.0 / std::log(10.0)) + ")")};
        };
        e["aten::log1p"] = [](T& t, Node* node, const Slots& in) -> Slots {
            const Slot p = t.emit(Elem::f32, t.outRank(node, in),
                                  "add(x = " + t.operand(in[0], Elem::f32) + ", y = fp32(0x1p+0))");
            return {t.emit(Elem::f32, p.rank, "log(epsilon = fp32(0x0p+0), x = " + p.name + ")")};
        };
        e["aten::gelu"] = [](T& t, Node* node, const Slots& in) -> Slots {
            std::string mode = "none";
            if (in.size() > 1 && !in[1].isNone()) mode = t.requireString(in[1], "approximation");
            // Only "tanh" asks for the approximation; torch's default is the exact form.
            return {t.emit(Elem::f32, t.outRank(node, in),
                           "gelu(mode = string(\"" + std::string(mode == "tanh" ? "TANH_APPROXIMATION" : "EXACT") +
                               "\"), x = " + t.operand(in[0], Elem::f32) + ")")};
        };
        e["aten::glu"] = [](T& t, Node* node, const Slots& in) -> Slots {
            const Slot x = t.value(in[0], Elem::f32);
            // The axis is halved: the first half passes, scaled by the sigmoid of the second. An
            // extent of 8 gives 4.
            const auto d = normalized(in.size() > 1 ? t.requireInt(in[1], "dimension") : -1, x.rank);
            const std::string a = t.fresh(), b = t.fresh();
            t.line(milType(Elem::f32, x.rank) + " " + a + ", " + milType(Elem::f32, x.rank) + " " + b +
                   " = split(axis = int32(" + std::to_string(d) + "), num_splits = int32(2), x = " + x.name +
                   ")[name = string(\"" + a + "\")];");
            const Slot gate = t.emit(Elem::f32, x.rank, "sigmoid(x = " + b + ")");
            return {t.emit(Elem::f32, x.rank, "mul(x = " + a + ", y = " + gate.name + ")")};
        };
        e["aten::hardswish"] = [](T& t, Node* node, const Slots& in) -> Slots {
            const Slot x = t.value(in[0], Elem::f32);
            // The factors are 1/6 and 1/2, so the gate is x / 6 + 0.5 held between 0 and 1. At x =
            // 3 it is 1 and x passes whole; at -3 it is 0.
            const Slot gate =
                t.emit(Elem::f32, x.rank,
                       "sigmoid_hard(alpha = fp32(0x1.555556p-3), beta = fp32(0x1p-1), x = " + x.name + ")");
            return {t.emit(Elem::f32, x.rank, "mul(x = " + x.name + ", y = " + gate.name + ")")};
        };
        e["aten::hardsigmoid"] = [](T& t, Node* node, const Slots& in) -> Slots {
            return {t.emit(Elem::f32, T::rankOf(in[0]),
                           "sigmoid_hard(alpha = fp32(0x1.555556p-3), beta = fp32(0x1p-1), x = " +
                               t.operand(in[0], Elem::f32) + ")")};
        };
        e["aten::leaky_relu"] = [](T& t, Node* node, const Slots& in) -> Slots {
            // 0.01 is torch's default slope.
            const double slope = in.size() > 1 ? t.requireNumber(in[1], "slope") : 0.01;
            return {t.emit(Elem::f32, t.outRank(node, in),
                           "leaky_relu(alpha = " + literalNumber(Elem::f32, slope) +
                               ", x = " + t.operand(in[0], Elem::f32) + ")")};
        };
        e["aten::elu"] = [](T& t, Node* node, const Slots& in) -> Slots {
            const double alpha = t.requireNumber(in[1], "alpha");
            return {t.emit(
                Elem::f32, t.outRank(node, in),
                "elu(alpha = " + literalNumber(Elem::f32, alpha) + ", x = " + t.operand(in[0], Elem::f32) + ")")};
        };
        e["aten::softplus"] = [](T& t, Node* node, const Slots& in) -> Slots {
            const double beta = in.size() > 1 ? t.requireNumber(in[1], "beta") : 1;
            const auto x = t.operand(in[0], Elem::f32);
            // A beta of 1 is the plain function. Otherwise the argument is multiplied by beta and
            // the result divided by it, as softplus(beta * x) / beta.
            if (beta == 1) return {t.emit(Elem::f32, t.outRank(node, in), "softplus(x = " + x + ")")};
            const Slot bx = t.emit(Elem::f32, t.outRank(node, in),
                                   "mul(x = " + x + ", y = " + literalNumber(Elem::f32, beta) + ")");
            const Slot sp = t.emit(Elem::f32, bx.rank, "softplus(x = " + bx.name + ")");
            return {t.emit(Elem::f32, bx.rank,
                           "real_div(x = " + sp.name + ", y = " + literalNumber(Elem::f32, beta) + ")")};
        };
        e["aten::hardtanh"] = [](T& t, Node* node, const Slots& in) -> Slots {
            return {t.emit(Elem::f32, t.outRank(node, in),
                           "clip(alpha = " + literalNumber(Elem::f32, t.requireNumber(in[1], "min")) +
                               ", beta = " + literalNumber(Elem::f32, t.requireNumber(in[2], "max")) +
                               ", x = " + t.operand(in[0], Elem::f32) + ")")};
        };
        e["aten::clamp"] = [](T& t, Node* node, const Slots& in) -> Slots {
            const Elem elem = t.outElem(node, in);
            const int rank = t.outRank(node, in);
            // Either bound may be missing. The lower one is applied first, so where the bounds
            // cross the upper one wins, as in torch: 5 clamped to at least 3 and at most 2 gives
            // 2.
            Slot x = t.value(in[0], elem);
            if (!in[1].isNone())
                x = t.emit(elem, rank, "maximum(x = " + x.name + ", y = " + t.operand(in[1], elem) + ")");
            if (in.size() > 2 && !in[2].isNone())
                x = t.emit(elem, rank, "minimum(x = " + x.name + ", y = " + t.operand(in[2], elem) + ")");
            return {x};
        };
        e["aten::clip"] = e["aten::clamp"];
        e["aten::clamp_min"] = [](T& t, Node* node, const Slots& in) -> Slots {
            const Elem elem = t.outElem(node, in);
            return {t.emit(elem, t.outRank(node, in),
                           "maximum(x = " + t.operand(in[0], elem) + ", y = " + t.operand(in[1], elem) + ")")};
        };
        e["aten::clamp_max"] = [](T& t, Node* node, const Slots& in) -> Slots {
            const Elem elem = t.outElem(node, in);
            return {t.emit(elem, t.outRank(node, in),
                           "minimum(x = " + t.operand(in[0], elem) + ", y = " + t.operand(in[1], elem) + ")")};
        };
        e["aten::max"] = [](T& t, Node* node, const Slots& in) -> Slots {
            // One operator with three meanings. With a single input it is the greatest element,
            // with two outputs the greatest along a dimension and where it stands, and else the
            // greater of two tensors, element by element.
            if (in.size() == 1) {
                const Elem elem = t.outElem(node, in);
                return {t.emit(elem, 0, "reduce_max(keep_dims = bool(false), x = " + t.operand(in[0], elem) + ")")};
            }
            if (node->outputs().size() == 2) {
                const Elem elem = t.outElem(node, in);
                const int rank = T::rankOf(in[0]);
                const auto d = normalized(t.requireInt(in[1], "dimension"), rank);
                const bool keep = in.size() > 2 && t.requireBool(in[2], "keepdim");
                // Both reductions read the same operand, so it is made once. The indices come as
                // int32, torch's 64-bit ones being narrowed throughout.
                const auto x = t.operand(in[0], elem);
                const std::string k = keep ? "true" : "false";
                return {
                    t.emit(elem, t.outRank(node, in),
                           "reduce_max(axes = " + intsLiteral({d}) + ", keep_dims = bool(" + k + "), x = " + x + ")"),
                    t.emit(Elem::i32, t.outRank(node, in, 1),
                           "reduce_argmax(axis = int32(" + std::to_string(d) + "), keep_dims = bool(" + k +
                               "), x = " + x + ")")};
            }
            return binary("maximum")(t, node, in);
        };
        e["aten::min"] = [](T& t, Node* node, const Slots& in) -> Slots {
            if (in.size() == 1) {
                const Elem elem = t.outElem(node, in);
                return {t.emit(elem, 0, "reduce_min(keep_dims = bool(false), x = " + t.operand(in[0], elem) + ")")};
            }
            if (node->outputs().size() == 2) {
                const Elem elem = t.outElem(node, in);
                const int rank = T::rankOf(in[0]);
                const auto d = normalized(t.requireInt(in[1], "dimension"), rank);
                const bool keep = in.size() > 2 && t.requireBool(in[2], "keepdim");
                const auto x = t.operand(in[0], elem);
                const std::string k = keep ? "true" : "false";
                return {
                    t.emit(elem, t.outRank(node, in),
                           "reduce_min(axes = " + intsLiteral({d}) + ", keep_dims = bool(" + k + "), x = " + x + ")"),
                    t.emit(Elem::i32, t.outRank(node, in, 1),
                           "reduce_argmin(axis = int32(" + std::to_string(d) + "), keep_dims = bool(" + k +
                               "), x = " + x + ")")};
            }
            return binary("minimum")(t, node, in);
        };
        e["prim::max"] = binary("maximum");
        e["prim::min"] = binary("minimum");
        e["prim::abs"] = unary("abs", true);
        e["aten::where"] = [](T& t, Node* node, const Slots& in) -> Slots {
            const Elem elem = t.outElem(node, in);
            // select takes A where the condition holds and B elsewhere, the order of torch's
            // where.
            return {t.emit(elem, t.outRank(node, in),
                           "select(a = " + t.operand(in[1], elem) + ", b = " + t.operand(in[2], elem) +
                               ", cond = " + t.operand(in[0], Elem::b) + ")")};
        };
        e["aten::masked_fill"] = [](T& t, Node* node, const Slots& in) -> Slots {
            const Elem elem = t.outElem(node, in);
            // The fill value stands where the mask is true, hence it comes first here though it is
            // torch's last argument.
            return {t.emit(elem, t.outRank(node, in),
                           "select(a = " + t.operand(in[2], elem) + ", b = " + t.operand(in[0], elem) +
                               ", cond = " + t.operand(in[1], Elem::b) + ")")};
        };
        e["aten::isnan"] = [](T& t, Node* node, const Slots& in) -> Slots {
            const auto x = t.operand(in[0], Elem::f32);
            // NaN is the only value that is unequal to itself.
            return {t.emit(Elem::b, t.outRank(node, in), "not_equal(x = " + x + ", y = " + x + ")")};
        };

        // reductions
        e["aten::sum"] = [](T& t, Node* node, const Slots& in) { return reduceOp(t, node, in, "reduce_sum"); };
        e["aten::mean"] = [](T& t, Node* node, const Slots& in) { return reduceOp(t, node, in, "reduce_mean"); };
        e["aten::amax"] = [](T& t, Node* node, const Slots& in) { return reduceOp(t, node, in, "reduce_max"); };
        e["aten::amin"] = [](T& t, Node* node, const Slots& in) { return reduceOp(t, node, in, "reduce_min"); };
        e["aten::logsumexp"] = [](T& t, Node* node, const Slots& in) {
            return reduceOp(t, node, in, "reduce_log_sum_exp");
        };
        e["aten::prod"] = [](T& t, Node* node, const Slots& in) -> Slots {
            // The form with a dimension also brings keepdim; the short one multiplies everything.
            if (in.size() >= 3) {
                const int rank = T::rankOf(in[0]);
                const auto d = normalized(t.requireInt(in[1], "dimension"), rank);
                const bool keep = t.requireBool(in[2], "keepdim");
                const Elem elem = t.outElem(node, in);
                return {t.emit(elem, t.outRank(node, in),
                               "reduce_prod(axes = " + intsLiteral({d}) + ", keep_dims = bool(" +
                                   (keep ? "true" : "false") + "), x = " + t.operand(in[0], elem) + ")")};
            }
            const Elem elem = t.outElem(node, in);
            return {t.emit(elem, 0, "reduce_prod(keep_dims = bool(false), x = " + t.operand(in[0], elem) + ")")};
        };
        e["aten::argmax"] = [](T& t, Node* node, const Slots& in) -> Slots {
            Slot x = t.value(in[0]);
            std::int64_t d = 0;
            bool keep = in.size() > 2 && t.requireBool(in[2], "keepdim");
            if (in.size() < 2 || in[1].isNone()) {
                // Without a dimension torch gives the position in the flattened tensor, so it is
                // flattened first and there is no dimension left to keep.
                x = t.emit(x.elem, 1, "reshape(shape = " + intsLiteral({-1}) + ", x = " + x.name + ")");
                keep = false;
            } else {
                d = normalized(t.requireInt(in[1], "dimension"), x.rank);
            }
            return {t.emit(Elem::i32, t.outRank(node, in),
                           "reduce_argmax(axis = int32(" + std::to_string(d) + "), keep_dims = bool(" +
                               (keep ? "true" : "false") + "), x = " + x.name + ")")};
        };
        e["aten::argmin"] = [](T& t, Node* node, const Slots& in) -> Slots {
            Slot x = t.value(in[0]);
            std::int64_t d = 0;
            bool keep = in.size() > 2 && t.requireBool(in[2], "keepdim");
            if (in.size() < 2 || in[1].isNone()) {
                x = t.emit(x.elem, 1, "reshape(shape = " + intsLiteral({-1}) + ", x = " + x.name + ")");
                keep = false;
            } else {
                d = normalized(t.requireInt(in[1], "dimension"), x.rank);
            }
            return {t.emit(Elem::i32, t.outRank(node, in),
                           "reduce_argmin(axis = int32(" + std::to_string(d) + "), keep_dims = bool(" +
                               (keep ? "true" : "false") + "), x = " + x.name + ")")};
        };
        // One maker for all and any. On a list the answer may be known at once; on a tensor the
        // booleans are reduced as 0 and 1, where the least is 1 only if all are, and the greatest
        // is 1 if any is.
        const auto allOrAny = [](bool all) {
            return [all](T& t, Node* node, const Slots& in) -> Slots {
                if (in[0].kind == Slot::Kind::list) {
                    // The answer for an empty list: true for all and false for any. It is also the
                    // value that leaves the rest unchanged, so constant items equal to it can be
                    // skipped.
                    Slot result = constantSlot(IValue(all));
                    for (const auto& item : in[0].items) {
                        if (item.isConstant()) {
                            const bool v = item.constant.toBool();
                            // A single false settles all, and a single true settles any, whatever
                            // the runtime items are.
                            if (v != all) return {constantSlot(IValue(v))};
                            continue;
                        }
                        result = result.isConstant()
                                     ? t.value(item, Elem::b)
                                     : t.emit(Elem::b, 0,
                                              std::string(all ? "logical_and" : "logical_or") + "(x = " + result.name +
                                                  ", y = " + t.operand(item, Elem::b) + ")");
                    }
                    return {result};
                }
                const Slot x = t.value(in[0], Elem::i32);
                std::string axes;
                bool keep = false;
                if (in.size() >= 3 && !in[1].isNone()) {
                    axes = "axes = " + intsLiteral({normalized(t.requireInt(in[1], "dimension"), x.rank)}) + ", ";
                    keep = t.requireBool(in[2], "keepdim");
                }
                const Slot r = t.emit(Elem::i32, t.outRank(node, in),
                                      std::string(all ? "reduce_min" : "reduce_max") + "(" + axes +
                                          "keep_dims = bool(" + (keep ? "true" : "false") + "), x = " + x.name + ")");
                return {t.cast(r, Elem::b)};
            };
        };
        e["aten::all"] = allOrAny(true);
        e["aten::any"] = allOrAny(false);
        // Variance and deviation: the mean removed, squares summed, divided by
        // the count less the correction.
        const auto spread = [](bool deviation) {
            return [deviation](T& t, Node* node, const Slots& in) -> Slots {
                // (x, dims?, unbiased | correction, keepdim)
                const Slot x = t.value(in[0], Elem::f32);
                // The overloads differ in length and in type: (x, unbiased), (x, dims, unbiased,
                // keepdim) and (x, dims, correction, keepdim). A third input that is a bool is the
                // flag, anything else the number to take off the count.
                std::vector<std::int64_t> axes;
                double correction = 1;
                bool keep = false;
                if (in.size() == 2) {
                    correction = t.requireBool(in[1], "unbiased") ? 1 : 0;
                } else if (in.size() >= 3) {
                    if (!in[1].isNone()) axes = t.requireInts(in[1], "dimensions");
                    const auto kind = node->inputs()[2]->type()->kind();
                    if (kind == c10::TypeKind::BoolType) correction = t.requireBool(in[2], "unbiased") ? 1 : 0;
                    else if (!in[2].isNone()) correction = t.requireNumber(in[2], "correction");
                    if (in.size() > 3) keep = t.requireBool(in[3], "keepdim");
                }
                if (axes.empty())
                    for (int d = 0; d < x.rank; ++d) axes.push_back(d);
                for (auto& a : axes) a = normalized(a, x.rank);
                const std::string axesText = "axes = " + intsLiteral(axes) + ", ";
                // Kept in full rank whatever the caller asked for, so that it broadcasts against x
                // in the subtraction.
                const Slot mean = t.emit(Elem::f32, x.rank,
                                         "reduce_mean(" + axesText + "keep_dims = bool(true), x = " + x.name + ")");
                const Slot diff = t.emit(Elem::f32, x.rank, "sub(x = " + x.name + ", y = " + mean.name + ")");
                const Slot square = t.emit(Elem::f32, x.rank, "mul(x = " + diff.name + ", y = " + diff.name + ")");
                const std::string k = keep ? "true" : "false";
                const int rank = t.outRank(node, in);
                const Slot sum =
                    t.emit(Elem::f32, rank,
                           "reduce_sum(" + axesText + "keep_dims = bool(" + k + "), x = " + square.name + ")");
                // The count is the sum of ones over the same axes, since the extents may be known
                // only at run time. For the values 1 and 3: mean 2, squares 1 + 1 = 2, count 2
                // less 1, variance 2.
                const Slot ones =
                    t.emit(Elem::f32, x.rank, "fill_like(ref_tensor = " + x.name + ", value = fp32(0x1p+0))");
                const Slot count = t.emit(
                    Elem::f32, rank, "reduce_sum(" + axesText + "keep_dims = bool(" + k + "), x = " + ones.name + ")");
                const Slot divisor = t.emit(
                    Elem::f32, rank, "sub(x = " + count.name + ", y = " + literalNumber(Elem::f32, correction) + ")");
                const Slot variance =
                    t.emit(Elem::f32, rank, "real_div(x = " + sum.name + ", y = " + divisor.name + ")");
                // The deviation is the root of the variance, so both share all the steps up to
                // here.
                if (!deviation) return {variance};
                return {t.emit(Elem::f32, rank, "sqrt(x = " + variance.name + ")")};
            };
        };
        e["aten::var"] = spread(false);
        e["aten::std"] = spread(true);
        e["aten::softmax"] = [](T& t, Node* node, const Slots& in) -> Slots {
            const int rank = T::rankOf(in[0]);
            const auto d = normalized(t.requireInt(in[1], "dimension"), rank);
            return {
                t.emit(Elem::f32, rank,
                       "softmax(axis = int32(" + std::to_string(d) + "), x = " + t.operand(in[0], Elem::f32) + ")")};
        };
        e["aten::log_softmax"] = [](T& t, Node* node, const Slots& in) -> Slots {
            const int rank = T::rankOf(in[0]);
            const auto d = normalized(t.requireInt(in[1], "dimension"), rank);
            const auto x = t.operand(in[0], Elem::f32);
            // x less the logarithm of the summed exponentials. Taking the log of a softmax would
            // give minus infinity wherever a small probability has rounded to zero.
            const Slot l =
                t.emit(Elem::f32, rank,
                       "reduce_log_sum_exp(axes = " + intsLiteral({d}) + ", keep_dims = bool(true), x = " + x + ")");
            return {t.emit(Elem::f32, rank, "sub(x = " + x + ", y = " + l.name + ")")};
        };
        e["aten::cumsum"] = [](T& t, Node* node, const Slots& in) -> Slots {
            const Elem elem = t.outElem(node, in);
            const int rank = T::rankOf(in[0]);
            const auto d = normalized(t.requireInt(in[1], "dimension"), rank);
            return {t.emit(elem, rank,
                           "cumsum(axis = int32(" + std::to_string(d) + "), x = " + t.operand(in[0], elem) + ")")};
        };

        // linear algebra
        e["aten::matmul"] = [](T& t, Node* node, const Slots& in) -> Slots {
            return {t.emit(Elem::f32, t.outRank(node, in),
                           "matmul(x = " + t.operand(in[0], Elem::f32) + ", y = " + t.operand(in[1], Elem::f32) + ")")};
        };
        // The special forms for matrices, batches and vectors are cases of the general product.
        e["aten::mm"] = e["aten::matmul"];
        e["aten::bmm"] = e["aten::matmul"];
        e["aten::mv"] = e["aten::matmul"];
        e["aten::linear"] = [](T& t, Node* node, const Slots& in) -> Slots {
            const int rank = t.outRank(node, in);
            // Its text is made before the rank is looked at, and an empty one later tells that
            // there is no bias.
            const std::string bias =
                in.size() > 2 && !in[2].isNone() ? "bias = " + t.operand(in[2], Elem::f32) + ", " : "";
            if (rank <= 3)
                return {t.emit(Elem::f32, rank,
                               "linear(" + bias + "weight = " + t.operand(in[1], Elem::f32) +
                                   ", x = " + t.operand(in[0], Elem::f32) + ")")};
            // For higher ranks the layer is spelled out: torch keeps the weights as [out, in], so
            // the product takes them transposed, and the bias is added as a step of its own.
            const Slot y = t.emit(Elem::f32, rank,
                                  "matmul(transpose_y = bool(true), x = " + t.operand(in[0], Elem::f32) +
                                      ", y = " + t.operand(in[1], Elem::f32) + ")");
            if (bias.empty()) return {y};
            return {t.emit(Elem::f32, rank, "add(x = " + y.name + ", y = " + t.operand(in[2], Elem::f32) + ")")};
        };
        e["aten::addmm"] = [](T& t, Node* node, const Slots& in) -> Slots {
            const Slot p =
                t.emit(Elem::f32, 2,
                       "matmul(x = " + t.operand(in[1], Elem::f32) + ", y = " + t.operand(in[2], Elem::f32) + ")");
            return {t.emit(Elem::f32, 2, "add(x = " + p.name + ", y = " + t.operand(in[0], Elem::f32) + ")")};
        };
        e["aten::baddbmm"] = [](T& t, Node* node, const Slots& in) -> Slots {
            // beta * input + alpha * (b1 @ b2)
            const double beta = in.size() > 3 ? t.requireNumber(in[3], "beta") : 1;
            const double alpha = in.size() > 4 ? t.requireNumber(in[4], "alpha") : 1;
            Slot p = t.emit(Elem::f32, 3,
                            "matmul(x = " + t.operand(in[1], Elem::f32) + ", y = " + t.operand(in[2], Elem::f32) + ")");
            if (alpha != 1)
                p = t.emit(Elem::f32, 3, "mul(x = " + p.name + ", y = " + literalNumber(Elem::f32, alpha) + ")");
            // With beta 0 the input does not count at all; multiplying it by zero would still let
            // a NaN in it through.
            if (beta == 0) return {p};
            Slot base = t.value(in[0], Elem::f32);
            if (beta != 1)
                base = t.emit(Elem::f32, base.rank,
                              "mul(x = " + base.name + ", y = " + literalNumber(Elem::f32, beta) + ")");
            return {t.emit(Elem::f32, 3, "add(x = " + base.name + ", y = " + p.name + ")")};
        };
        // The fused encoder layer a frozen nn.TransformerEncoderLayer calls,
        // as the layer's own arithmetic.
        e["aten::_transformer_encoder_layer_fwd"] = [](T& t, Node* node, const Slots& in) -> Slots {
            // (src, embed_dim, num_heads, qkv_weight, qkv_bias, proj_weight, proj_bias, use_gelu, norm_first,
            //  eps, norm_weight_1, norm_bias_1, norm_weight_2, norm_bias_2, ffn_weight_1, ffn_bias_1,
            //  ffn_weight_2, ffn_bias_2, mask, mask_type)
            const std::int64_t width = t.requireInt(in[1], "width");
            const std::int64_t heads = t.requireInt(in[2], "heads");
            const bool gelu = t.requireBool(in[7], "activation");
            const bool normFirst = t.requireBool(in[8], "norm_first");
            const double eps = t.requireNumber(in[9], "epsilon");
            const Slot x0 = t.value(in[0], Elem::f32);
            // The three helpers below work on [batch, sequence, width], which is why the rank is
            // fixed at 3.
            const auto linear = [&](const Slot& x, const Slot& w, const Slot& b) {
                return t.emit(Elem::f32, 3,
                              "linear(bias = " + t.operand(b, Elem::f32) + ", weight = " + t.operand(w, Elem::f32) +
                                  ", x = " + x.name + ")");
            };
            const auto norm = [&](const Slot& x, const Slot& g, const Slot& b) {
                return t.emit(Elem::f32, 3,
                              "layer_norm(axes = " + intsLiteral({-1}) + ", beta = " + t.operand(b, Elem::f32) +
                                  ", epsilon = " + literalNumber(Elem::f32, eps) +
                                  ", gamma = " + t.operand(g, Elem::f32) + ", x = " + x.name + ")");
            };
            const auto attention = [&](const Slot& x) {
                // One projection gives queries, keys and values side by side, three widths in the
                // last dimension, and the split parts them in that order.
                const Slot qkv = linear(x, in[3], in[4]);
                const std::string q = t.fresh(), k = t.fresh(), v = t.fresh();
                t.line(milType(Elem::f32, 3) + " " + q + ", " + milType(Elem::f32, 3) + " " + k + ", " +
                       milType(Elem::f32, 3) + " " + v + " = split(axis = int32(2), num_splits = int32(3), x = " +
                       qkv.name + ")[name = string(\"" + q + "\")];");
                const auto heads4 = [&](const std::string& name) {
                    // [B, S, W] becomes [B, S, H, W/H] and then [B, H, S, W/H], so the products
                    // below run per head. A width of 512 with 8 heads gives 64 per head.
                    const Slot r = reshapeKeeping(t, T::named(name, Elem::f32, 3), 2, {heads, width / heads});
                    return transposeSlot(t, r, {0, 2, 1, 3});
                };
                const Slot qh = heads4(q), kh = heads4(k), vh = heads4(v);
                Slot scores =
                    t.emit(Elem::f32, 4, "matmul(transpose_y = bool(true), x = " + qh.name + ", y = " + kh.name + ")");
                // The usual scaling by the root of the head's width: for 64 the factor is 1/8.
                scores = t.emit(
                    Elem::f32, 4,
                    "mul(x = " + scores.name +
                        ", y = " + literalNumber(Elem::f32, 1.0 / std::sqrt(static_cast<double>(width / heads))) + ")");
                if (in.size() > 18 && !in[18].isNone()) {
                    const std::int64_t type =
                        in.size() > 19 && !in[19].isNone() ? t.requireInt(in[19], "mask type") : 0;
                    Slot mask = t.value(in[18]);
                    // True marks a position that may not be attended to. Minus infinity added
                    // before the softmax gives it a weight of 0, and the zeros elsewhere change
                    // nothing.
                    if (mask.elem == Elem::b)
                        mask = t.emit(Elem::f32, mask.rank,
                                      "select(a = fp32(-inf), b = fp32(0x0p+0), cond = " + mask.name + ")");
                    // A padding mask has one row per batch entry; the two new axes spread it over
                    // heads and queries. Other masks are added in the shape they have.
                    if (type == 1) {  // [B, S] padding: [B, 1, 1, S]
                        mask = t.emit(Elem::f32, 4,
                                      "expand_dims(axes = " + intsLiteral({1, 2}) + ", x = " + mask.name + ")");
                    }
                    scores = t.emit(Elem::f32, 4, "add(x = " + scores.name + ", y = " + mask.name + ")");
                }
                const Slot weights = t.emit(Elem::f32, 4, "softmax(axis = int32(-1), x = " + scores.name + ")");
                const Slot mixed = t.emit(Elem::f32, 4, "matmul(x = " + weights.name + ", y = " + vh.name + ")");
                // Undoes the parting into heads, so that the output projection sees [B, S, W]
                // again.
                const Slot back = transposeSlot(t, mixed, {0, 2, 1, 3});
                const Slot merged = reshapeKeeping(t, back, 2, {width});
                return linear(merged, in[5], in[6]);
            };
            const auto feedForward = [&](const Slot& x) {
                const Slot h = linear(x, in[14], in[15]);
                const Slot a = gelu ? t.emit(Elem::f32, 3, "gelu(mode = string(\"EXACT\"), x = " + h.name + ")")
                                    : t.emit(Elem::f32, 3, "relu(x = " + h.name + ")");
                return linear(a, in[16], in[17]);
            };
            const auto plus = [&](const Slot& a, const Slot& b) {
                return t.emit(Elem::f32, 3, "add(x = " + a.name + ", y = " + b.name + ")");
            };
            // The two arrangements of such a layer: normalising what goes into each part, with the
            // sum left as it is, or normalising each sum.
            if (normFirst) {
                const Slot x1 = plus(x0, attention(norm(x0, in[10], in[11])));
                return {plus(x1, feedForward(norm(x1, in[12], in[13])))};
            }
            const Slot x1 = norm(plus(x0, attention(x0)), in[10], in[11]);
            return {norm(plus(x1, feedForward(x1)), in[12], in[13])};
        };
        e["aten::einsum"] = [](T& t, Node* node, const Slots& in) -> Slots {
            const std::string equation = t.requireString(in[0], "equation");
            const auto& list = in[1];
            // The operands come as one list, of items or as one constant; both end up as items, in
            // the equation's order.
            std::vector<Slot> items = list.kind == Slot::Kind::list ? list.items : std::vector<Slot>{};
            if (list.isConstant() && list.constant.isTensorList())
                for (const auto& tensor : list.constant.toTensorVector()) items.push_back(constantSlot(tensor));
            std::string values;
            for (std::size_t i = 0; i < items.size(); ++i) values += (i ? ", " : "") + t.operand(items[i], Elem::f32);
            return {t.emit(Elem::f32, t.outRank(node, in),
                           "einsum(equation = string(\"" + equation + "\"), values = (" + values + "))")};
        };

        // convolution, normalisation, recurrence
        e["aten::conv1d"] = [](T& t, Node* node, const Slots& in) -> Slots {
            // Rank decides between one and two spatial dimensions inside convolution(), so both
            // operators share this entry.
            return convolution(t, node, in[0], in[1], in[2], t.requireInts(in[3], "stride"), in[4],
                               t.requireInts(in[5], "dilation"), false, {}, t.requireInt(in[6], "groups"));
        };
        e["aten::conv2d"] = e["aten::conv1d"];
        e["aten::_convolution"] = [](T& t, Node* node, const Slots& in) -> Slots {
            // The general form, where a flag tells whether it is transposed; the tuning flags
            // after the groups are not read.
            return convolution(t, node, in[0], in[1], in[2], t.requireInts(in[3], "stride"), in[4],
                               t.requireInts(in[5], "dilation"), t.requireBool(in[6], "transposed"),
                               t.requireInts(in[7], "output padding"), t.requireInt(in[8], "groups"));
        };
        e["aten::convolution"] = e["aten::_convolution"];
        e["aten::conv_transpose1d"] = [](T& t, Node* node, const Slots& in) -> Slots {
            // (x, w, b, stride, padding, output_padding, groups, dilation)
            return convolution(t, node, in[0], in[1], in[2], t.requireInts(in[3], "stride"), in[4],
                               t.requireInts(in[7], "dilation"), true, t.requireInts(in[5], "output padding"),
                               t.requireInt(in[6], "groups"));
        };
        // Pooling: (x, kernel, stride, padding, [dilation,] ceil_mode[, count_include_pad])
        const auto pooling = [](bool average, int spatial) {
            // The returned emitter serves one sort of pooling in SPATIAL dimensions. An average
            // takes no dilation, so the arguments after the padding stand one place earlier for
            // it, which NEXT accounts for.
            return [average, spatial](T& t, Node* node, const Slots& in) -> Slots {
                const Slot x = t.value(in[0], Elem::f32);
                const auto expand = [&](std::vector<std::int64_t> v, std::int64_t fallback) {
                    if (v.empty()) v.push_back(fallback);
                    if (static_cast<int>(v.size()) == 1 && spatial > 1)
                        v.assign(static_cast<std::size_t>(spatial), v[0]);
                    return v;
                };
                const auto kernel = expand(t.requireInts(in[1], "kernel"), 1);
                // A stride left out, or given as an empty list, is the kernel's size, so the
                // windows do not overlap.
                const auto stride = in[2].isNone() ? kernel : expand(t.requireInts(in[2], "stride"), kernel[0]);
                const auto padding = expand(t.requireInts(in[3], "padding"), 0);
                std::size_t next = 4;
                if (!average) {
                    const auto dilation = expand(t.requireInts(in[4], "dilation"), 1);
                    // The program's pooling is written without a dilation, so only 1 is accepted.
                    if (std::any_of(dilation.begin(), dilation.end(), [](std::int64_t d) { return d != 1; }))
                        fail("a dilated pooling at " + where(node));
                    next = 5;
                }
                const bool ceil = in.size() > next && t.requireBool(in[next], "ceil_mode");
                // Torch says whether padding counts in the average, the program whether it is left
                // out, so the flag is turned round below. When the argument is missing, padding
                // counts.
                const bool countPadding =
                    !average || in.size() <= next + 1 || t.requireBool(in[next + 1], "count_include_pad");
                if (average && in.size() > next + 2 && !in[next + 2].isNone())
                    fail("a pooling divisor at " + where(node));
                std::vector<std::int64_t> pads;
                // Torch pads both sides alike, and the program takes one number for each side.
                for (const auto p : padding) {
                    pads.push_back(p);
                    pads.push_back(p);
                }
                std::string call = std::string(average ? "avg_pool(" : "max_pool(") + "ceil_mode = bool(" +
                                   (ceil ? "true" : "false") + "), ";
                if (average)
                    call +=
                        std::string("exclude_padding_from_average = bool(") + (countPadding ? "false" : "true") + "), ";
                call += "kernel_sizes = " + intsLiteral(kernel) + ", pad = " + intsLiteral(pads) +
                        ", pad_type = string(\"custom\"), strides = " + intsLiteral(stride) + ", x = " + x.name + ")";
                return {t.emit(Elem::f32, x.rank, call)};
            };
        };
        e["aten::avg_pool1d"] = pooling(true, 1);
        e["aten::avg_pool2d"] = pooling(true, 2);
        e["aten::max_pool1d"] = pooling(false, 1);
        e["aten::max_pool2d"] = pooling(false, 2);
        e["aten::layer_norm"] = [](T& t, Node* node, const Slots& in) -> Slots {
            const auto shape = t.requireInts(in[1], "normalized shape");
            const int rank = T::rankOf(in[0]);
            // The normalised dimensions are the last ones, as many as the shape has entries: a
            // shape of [512] on rank 3 gives axis 2. Only their number matters here, not their
            // extents.
            std::vector<std::int64_t> axes;
            for (std::size_t i = 0; i < shape.size(); ++i)
                axes.push_back(rank - static_cast<int>(shape.size()) + static_cast<int>(i));
            std::string call = "layer_norm(axes = " + intsLiteral(axes) + ", ";
            // Weight and bias are each optional, and are named gamma and beta in the program.
            if (!in[3].isNone()) call += "beta = " + t.operand(in[3], Elem::f32) + ", ";
            call += "epsilon = " + literalNumber(Elem::f32, t.requireNumber(in[4], "epsilon")) + ", ";
            if (!in[2].isNone()) call += "gamma = " + t.operand(in[2], Elem::f32) + ", ";
            return {t.emit(Elem::f32, rank, call + "x = " + t.operand(in[0], Elem::f32) + ")")};
        };
        e["aten::batch_norm"] = [](T& t, Node* node, const Slots& in) -> Slots {
            // (x, weight, bias, running_mean, running_var, training, momentum, eps, cudnn)
            const int rank = T::rankOf(in[0]);
            // The stored mean and variance are used in every case, which is what evaluation mode
            // asks for; the training flag is not looked at.
            std::string call = "batch_norm(";
            if (!in[2].isNone()) call += "beta = " + t.operand(in[2], Elem::f32) + ", ";
            call += "epsilon = " + literalNumber(Elem::f32, t.requireNumber(in[7], "epsilon")) + ", ";
            if (!in[1].isNone()) call += "gamma = " + t.operand(in[1], Elem::f32) + ", ";
            call += "mean = " + t.operand(in[3], Elem::f32) + ", variance = " + t.operand(in[4], Elem::f32) + ", ";
            return {t.emit(Elem::f32, rank, call + "x = " + t.operand(in[0], Elem::f32) + ")")};
        };
        e["aten::group_norm"] = [](T& t, Node* node, const Slots& in) -> Slots {
            // (x, groups, weight, bias, eps, cudnn): per group over channels and time
            const Slot x = t.value(in[0], Elem::f32);
            const std::int64_t groups = t.requireInt(in[1], "groups");
            // Each group with all its channels and positions becomes one row of [B, groups, -1],
            // so a normalisation over the last axis does it group by group. The original shape is
            // then put back.
            const Slot grouped = reshapeKeeping(t, x, 1, {groups, -1});
            const Slot normal =
                t.emit(Elem::f32, 3,
                       "layer_norm(axes = " + intsLiteral({2}) + ", epsilon = " +
                           literalNumber(Elem::f32, t.requireNumber(in[4], "epsilon")) + ", x = " + grouped.name + ")");
            const Slot shape = t.emit(Elem::i32, 1, "shape(x = " + x.name + ")");
            Slot y = t.emit(Elem::f32, x.rank, "reshape(shape = " + shape.name + ", x = " + normal.name + ")");
            std::vector<std::int64_t> view(static_cast<std::size_t>(x.rank - 1), 1);
            // Scale and shift hold one number per channel. Shaped [-1, 1, ...] with one dimension
            // fewer than x, they line up with its channels and broadcast over batch and positions:
            // for rank 3 the shape is [-1, 1].
            view[0] = -1;
            if (!in[2].isNone()) {
                const Slot w =
                    t.emit(Elem::f32, x.rank - 1,
                           "reshape(shape = " + intsLiteral(view) + ", x = " + t.operand(in[2], Elem::f32) + ")");
                y = t.emit(Elem::f32, x.rank, "mul(x = " + y.name + ", y = " + w.name + ")");
            }
            if (!in[3].isNone()) {
                const Slot b =
                    t.emit(Elem::f32, x.rank - 1,
                           "reshape(shape = " + intsLiteral(view) + ", x = " + t.operand(in[3], Elem::f32) + ")");
                y = t.emit(Elem::f32, x.rank, "add(x = " + y.name + ", y = " + b.name + ")");
            }
            return {y};
        };
        // The real transform of the last axis as products with its cosine
        // and sine bases.
        e["aten::fft_rfft"] = [](T& t, Node* node, const Slots& in) -> Slots {
            const Slot x = t.value(in[0], Elem::f32);
            std::int64_t dim = in.size() > 2 && !in[2].isNone() ? t.requireInt(in[2], "dimension") : -1;
            if (normalized(dim, x.rank) != x.rank - 1)
                fail("a transform of another axis than the last at " + where(node));
            // The basis matrices are written into the program, so the axis must have a known
            // extent. It is taken from the example run, and the translated model holds for that
            // extent.
            const auto found = t.sampleSeen(node->inputs()[0]);
            if (!found || !found->isTensor()) fail("a transform the example run never reached at " + where(node));
            const std::int64_t length = found->toTensor().size(-1);
            const std::int64_t n = in.size() > 1 && !in[1].isNone() ? t.requireInt(in[1], "length") : length;
            // By default the forward transform is not scaled; "ortho" divides by the root of n and
            // "forward" by n.
            double scale = 1;
            if (in.size() > 3 && !in[3].isNone()) {
                const auto norm = t.requireString(in[3], "norm");
                if (norm == "ortho") scale = 1 / std::sqrt(static_cast<double>(n));
                if (norm == "forward") scale = 1 / static_cast<double>(n);
            }
            // The input cut or padded to N along the axis, by the basis's rows.
            const std::int64_t bins = n / 2 + 1;
            // One row per input sample. Rows from n on stay zero, which cuts a longer input; when
            // n is larger, the samples that are missing would be zeros and add nothing, so no row
            // is needed for them.
            const std::int64_t rows = length;
            auto cosines = at::zeros({rows, bins}, at::kDouble), sines = at::zeros({rows, bins}, at::kDouble);
            for (std::int64_t k = 0; k < std::min(rows, n); ++k)
                for (std::int64_t f = 0; f < bins; ++f) {
                    // The angle repeats every n steps, so the product is reduced first and the
                    // cosine is taken of a small, more exact argument.
                    const double angle = 2 * M_PI * static_cast<double>((k * f) % n) / static_cast<double>(n);
                    cosines[k][f] = std::cos(angle) * scale;
                    sines[k][f] = -std::sin(angle) * scale;
                }
            // The real part is the product with the cosines and the imaginary part that with the
            // negated sines, kept as two fp32 tensors since the translation has no complex element
            // type.
            Slot pair;
            pair.kind = Slot::Kind::complex;
            pair.items.push_back(t.emit(
                Elem::f32, x.rank,
                "matmul(x = " + x.name + ", y = " + t.constantTensor(cosines.to(at::kFloat), Elem::f32).name + ")"));
            pair.items.push_back(t.emit(
                Elem::f32, x.rank,
                "matmul(x = " + x.name + ", y = " + t.constantTensor(sines.to(at::kFloat), Elem::f32).name + ")"));
            return {pair};
        };
        // The short-time transform of signals already padded: windows of N
        // samples every HOP, the window function, then the cosine and sine
        // bases; [.., bins, frames] as torch lays it out.
        e["aten::stft"] = [](T& t, Node* node, const Slots& in) -> Slots {
            // (x, n_fft, hop, win_length, window, normalized, onesided, return_complex)
            const Slot x = t.value(in[0], Elem::f32);
            // The transform's size sets the bases' extents, so it has to be a constant.
            const std::int64_t n = t.requireInt(in[1], "n_fft");
            // A quarter of the transform's size is torch's default hop.
            const std::int64_t hop = in[2].isNone() ? n / 4 : t.requireInt(in[2], "hop");
            const std::int64_t width = in[3].isNone() ? n : t.requireInt(in[3], "window length");
            at::Tensor window = at::ones({width}, at::kDouble);
            if (!in[4].isNone()) {
                if (!in[4].isConstant()) fail("a transform window that is not a constant at " + where(node));
                // The window is multiplied into the bases now, in double precision, so at run time
                // only one product per part is left.
                window = in[4].constant.toTensor().to(at::kDouble);
            }
            // A window shorter than the transform sits in its middle with zeros on both sides: 400
            // in 512 starts at 56.
            const std::int64_t left = (n - width) / 2;
            auto full = at::zeros({n}, at::kDouble);
            full.narrow(0, left, width).copy_(window);
            const bool normalized = in.size() > 5 && !in[5].isNone() && t.requireBool(in[5], "normalized");
            const bool onesided = in.size() <= 6 || in[6].isNone() || t.requireBool(in[6], "onesided");
            // For a real signal the upper half mirrors the lower one, so 512 samples need only 257
            // bins.
            const std::int64_t bins = onesided ? n / 2 + 1 : n;
            const double scale = normalized ? 1 / std::sqrt(static_cast<double>(n)) : 1;
            auto cosines = at::zeros({n, bins}, at::kDouble), sines = at::zeros({n, bins}, at::kDouble);
            const auto w = full.contiguous();
            const double* wv = w.data_ptr<double>();
            auto c = cosines.accessor<double, 2>();
            auto s = sines.accessor<double, 2>();
            for (std::int64_t k = 0; k < n; ++k)
                for (std::int64_t f = 0; f < bins; ++f) {
                    const double angle = 2 * M_PI * static_cast<double>((k * f) % n) / static_cast<double>(n);
                    c[k][f] = wv[k] * std::cos(angle) * scale;
                    s[k][f] = -wv[k] * std::sin(angle) * scale;
                }
            // One more axis than x: the windows stand where the samples were, and the samples of
            // each follow as the last axis, ready for the product with the bases.
            const Slot frames = t.emit(Elem::f32, x.rank + 1,
                                       "sliding_windows(axis = int32(-1), size = int32(" + std::to_string(n) +
                                           "), stride = int32(" + std::to_string(hop) + "), x = " + x.name + ")");
            // Swaps the last two axes of the product, frames and bins; for a batch of signals, x
            // of rank 2, the order is {0, 2, 1}.
            std::vector<std::int64_t> order;
            for (int d = 0; d < x.rank - 1; ++d) order.push_back(d);
            order.push_back(x.rank);
            order.push_back(x.rank - 1);
            Slot pair;
            pair.kind = Slot::Kind::complex;
            for (const auto& basis : {cosines, sines}) {
                const Slot product = t.emit(Elem::f32, x.rank + 1,
                                            "matmul(x = " + frames.name + ", y = " +
                                                t.constantTensor(basis.to(at::kFloat), Elem::f32).name + ")");
                pair.items.push_back(transposeSlot(t, product, order));
            }
            return {pair};
        };
        e["aten::real"] = [](T& t, Node* node, const Slots& in) -> Slots {
            // A real tensor is its own real part.
            if (in[0].kind != Slot::Kind::complex) return {in[0]};
            return {in[0].items[0]};
        };
        e["aten::imag"] = [](T& t, Node* node, const Slots& in) -> Slots {
            if (in[0].kind != Slot::Kind::complex) fail("the imaginary part of a real tensor at " + where(node));
            return {in[0].items[1]};
        };
        e["aten::lstm"] = [](T& t, Node* node, const Slots& in) { return recurrent(t, node, in, false); };
        e["aten::lstm_cell"] = [](T& t, Node* node, const Slots& in) -> Slots {
            // (x [B, I], [h, c], w_ih, w_hh, b_ih?, b_hh?) -> (h, c)
            const auto tensorOf = [&](const Slot& s, const char* what) {
                if (!s.isConstant() || !s.constant.isTensor())
                    fail(std::string("an LSTM cell whose ") + what + " is not a constant at " + where(node));
                return s.constant.toTensor();
            };
            const at::Tensor wih = tensorOf(in[2], "input weights"), whh = tensorOf(in[3], "hidden weights");
            // The two biases are summed as in recurrent(), and either may be missing.
            at::Tensor bias = at::zeros({wih.size(0)});
            if (in.size() > 4 && !in[4].isNone()) bias = bias + tensorOf(in[4], "input bias");
            if (in.size() > 5 && !in[5].isNone()) bias = bias + tensorOf(in[5], "hidden bias");
            std::vector<Slot> state = in[1].items;
            if (in[1].isConstant())
                for (const auto& v : in[1].constant.toTensorVector()) state.push_back(constantSlot(v));
            if (state.size() != 2) fail("an LSTM cell state that is not (h, c) at " + where(node));
            // A single step is a sequence of length 1, so the layer's operation serves for the
            // cell too. Its last states are the cell's results; the sequence output is left
            // unused.
            const Slot x = t.emit(
                Elem::f32, 3, "expand_dims(axes = " + intsLiteral({0}) + ", x = " + t.operand(in[0], Elem::f32) + ")");
            const std::string y = t.fresh(), h = t.fresh(), c = t.fresh();
            t.line(milType(Elem::f32, 3) + " " + y + ", " + milType(Elem::f32, 2) + " " + h + ", " +
                   milType(Elem::f32, 2) + " " + c +
                   " = lstm(bias = " + t.constantTensor(reorderGates(bias), Elem::f32).name +
                   ", direction = string(\"forward\"), initial_c = " + t.operand(state[1], Elem::f32) +
                   ", initial_h = " + t.operand(state[0], Elem::f32) + ", output_sequence = bool(false), weight_hh = " +
                   t.constantTensor(reorderGates(whh), Elem::f32).name +
                   ", weight_ih = " + t.constantTensor(reorderGates(wih), Elem::f32).name + ", x = " + x.name +
                   ")[name = string(\"" + y + "\")];");
            return {T::named(h, Elem::f32, 2), T::named(c, Elem::f32, 2)};
        };
        e["aten::gru"] = [](T& t, Node* node, const Slots& in) { return recurrent(t, node, in, true); };
        e["aten::embedding"] = [](T& t, Node* node, const Slots& in) -> Slots {
            // The table of vectors is the first input and the ids the second: a lookup of rows
            // along axis 0.
            return {t.emit(Elem::f32, t.outRank(node, in),
                           "gather(axis = int32(0), indices = " + t.operand(in[1], Elem::i32) +
                               ", x = " + t.operand(in[0], Elem::f32) + ")")};
        };
        e["aten::index_select"] = [](T& t, Node* node, const Slots& in) -> Slots {
            const Elem elem = t.outElem(node, in);
            const auto d = normalized(t.requireInt(in[1], "dimension"), T::rankOf(in[0]));
            return {t.emit(elem, t.outRank(node, in),
                           "gather(axis = int32(" + std::to_string(d) + "), indices = " + t.operand(in[2], Elem::i32) +
                               ", x = " + t.operand(in[0], elem) + ")")};
        };
        e["aten::gather"] = [](T& t, Node* node, const Slots& in) -> Slots {
            const Elem elem = t.outElem(node, in);
            const auto d = normalized(t.requireInt(in[1], "dimension"), T::rankOf(in[0]));
            // The indices here have the rank of x and pick element by element along the axis,
            // unlike index_select, where one vector of indices picks whole slices.
            return {t.emit(elem, t.outRank(node, in),
                           "gather_along_axis(axis = int32(" + std::to_string(d) + "), indices = " +
                               t.operand(in[2], Elem::i32) + ", x = " + t.operand(in[0], elem) + ")")};
        };
        e["aten::index"] = [](T& t, Node* node, const Slots& in) -> Slots {
            // x[idx] with one tensor index (others None)
            const Elem elem = t.outElem(node, in);
            const auto& list = in[1];
            // One entry per dimension: x[:, idx] gives {None, idx}, so the indices apply along
            // axis 1.
            std::vector<Slot> items = list.items;
            if (list.isConstant()) {
                for (const auto& v : list.constant.toListRef()) items.push_back(v.isNone() ? Slot{} : constantSlot(v));
            }
            int at = -1;
            for (std::size_t i = 0; i < items.size(); ++i)
                if (!items[i].isNone()) {
                    if (at >= 0) fail("indexing by several tensors at " + where(node));
                    at = static_cast<int>(i);
                }
            // Nothing but colons leaves the tensor as it is.
            if (at < 0) return {in[0]};
            // A mask keeps as many elements as it has true ones, which is not a gather along an
            // axis.
            if (T::elemOfSlot(items[static_cast<std::size_t>(at)]) == Elem::b)
                fail("indexing by a mask at " + where(node));
            return {t.emit(elem, t.outRank(node, in),
                           "gather(axis = int32(" + std::to_string(at) +
                               "), indices = " + t.operand(items[static_cast<std::size_t>(at)], Elem::i32) +
                               ", x = " + t.operand(in[0], elem) + ")")};
        };

        // shapes
        e["aten::size"] = [](T& t, Node* node, const Slots& in) -> Slots {
            const int rank = T::rankOf(in[0]);
            if (in.size() == 1) {
                Slot s = t.emit(Elem::i32, 1, "shape(x = " + t.operand(in[0]) + ")");
                // The list has one entry per dimension. Its length is noted so that len(),
                // unpacking, slicing and indexing of the shape work although its entries are known
                // only at run time.
                s.listLength = rank;
                return {s};
            }
            return {dimOf(t, in[0], static_cast<int>(normalized(t.requireInt(in[1], "dimension"), rank)))};
        };
        e["aten::dim"] = [](T& t, Node*, const Slots& in) -> Slots {
            // The rank is part of what the translation knows, so conditions on it fold and only
            // one branch is translated.
            return {constantSlot(IValue(static_cast<std::int64_t>(T::rankOf(in[0]))))};
        };
        e["aten::numel"] = [](T& t, Node*, const Slots& in) -> Slots {
            const Slot shape = t.emit(Elem::i32, 1, "shape(x = " + t.operand(in[0]) + ")");
            return {t.emit(Elem::i32, 0, "reduce_prod(keep_dims = bool(false), x = " + shape.name + ")")};
        };
        e["aten::len"] = [](T& t, Node* node, const Slots& in) -> Slots {
            // Three things can be measured: a list of items, a shape whose length was noted, and a
            // tensor, whose length is its first extent and has to be read at run time.
            if (in[0].kind == Slot::Kind::list)
                return {constantSlot(IValue(static_cast<std::int64_t>(in[0].items.size())))};
            if (in[0].isValue() && in[0].listLength >= 0)
                return {constantSlot(IValue(static_cast<std::int64_t>(in[0].listLength)))};
            if (in[0].isValue()) return {dimOf(t, in[0], 0)};
            fail("the length of an unknown list at " + where(node));
        };
        e["aten::view"] = [](T& t, Node* node, const Slots& in) -> Slots {
            const Elem elem = T::elemOfSlot(in[0]);
            // The shape may be a literal or pieced together at run time, with operand() writing
            // whatever lines that needs. The new rank comes from the example run.
            return {t.emit(elem, t.outRank(node, in),
                           "reshape(shape = " + t.operand(in[1]) + ", x = " + t.operand(in[0]) + ")")};
        };
        e["aten::reshape"] = e["aten::view"];
        e["aten::view_as"] = [](T& t, Node* node, const Slots& in) -> Slots {
            const Slot shape = t.emit(Elem::i32, 1, "shape(x = " + t.operand(in[1]) + ")");
            return {t.emit(T::elemOfSlot(in[0]), T::rankOf(in[1]),
                           "reshape(shape = " + shape.name + ", x = " + t.operand(in[0]) + ")")};
        };
        e["aten::reshape_as"] = e["aten::view_as"];
        e["aten::flatten"] = [](T& t, Node* node, const Slots& in) -> Slots {
            const int rank = T::rankOf(in[0]);
            auto first = normalized(t.requireInt(in[1], "start"), rank);
            auto last = normalized(t.requireInt(in[2], "end"), rank);
            // Torch flattens a scalar to a vector of one element; there are no extents to join
            // below.
            if (rank == 0)
                return {t.emit(T::elemOfSlot(in[0]), 1,
                               "reshape(shape = " + intsLiteral({1}) + ", x = " + t.operand(in[0]) + ")")};
            // The extents before and after the joined ones are read at run time, with a -1 between
            // them: [2, 3, 4, 5] flattened from 1 to 2 gets the shape [2, -1, 5].
            std::vector<std::string> parts;
            if (first > 0) parts.push_back(dimsOf(t, in[0], 0, static_cast<int>(first)).name);
            parts.push_back(intsLiteral({-1}));
            if (last + 1 < rank) parts.push_back(dimsOf(t, in[0], static_cast<int>(last + 1), rank).name);
            std::string joined;
            for (std::size_t i = 0; i < parts.size(); ++i) joined += (i ? ", " : "") + parts[i];
            const Slot shape =
                parts.size() == 1
                    ? constantSlot(IValue(std::vector<std::int64_t>{-1}))
                    : t.emit(Elem::i32, 1,
                             "concat(axis = int32(0), interleave = bool(false), values = (" + joined + "))");
            return {t.emit(T::elemOfSlot(in[0]), t.outRank(node, in),
                           "reshape(shape = " + t.operand(shape) + ", x = " + t.operand(in[0]) + ")")};
        };
        e["aten::unflatten"] = [](T& t, Node* node, const Slots& in) -> Slots {
            const int rank = T::rankOf(in[0]);
            const auto d = normalized(t.requireInt(in[1], "dimension"), rank);
            const auto sizes = t.requireInts(in[2], "sizes");
            // The reverse: the named extent is replaced by the given sizes, with the extents on
            // either side read at run time.
            std::vector<std::string> parts;
            if (d > 0) parts.push_back(dimsOf(t, in[0], 0, static_cast<int>(d)).name);
            parts.push_back(intsLiteral(sizes));
            if (d + 1 < rank) parts.push_back(dimsOf(t, in[0], static_cast<int>(d + 1), rank).name);
            std::string joined;
            for (std::size_t i = 0; i < parts.size(); ++i) joined += (i ? ", " : "") + parts[i];
            const Slot shape =
                t.emit(Elem::i32, 1, "concat(axis = int32(0), interleave = bool(false), values = (" + joined + "))");
            return {t.emit(T::elemOfSlot(in[0]), t.outRank(node, in),
                           "reshape(shape = " + shape.name + ", x = " + t.operand(in[0]) + ")")};
        };
        e["aten::transpose"] = [](T& t, Node*, const Slots& in) -> Slots {
            const int rank = T::rankOf(in[0]);
            std::vector<std::int64_t> order;
            for (int d = 0; d < rank; ++d) order.push_back(d);
            const auto a = normalized(t.requireInt(in[1], "dimension"), rank);
            const auto b = normalized(t.requireInt(in[2], "dimension"), rank);
            std::swap(order[static_cast<std::size_t>(a)], order[static_cast<std::size_t>(b)]);
            return {transposeSlot(t, in[0], order)};
        };
        e["aten::t"] = [](T& t, Node*, const Slots& in) -> Slots {
            // For vectors and scalars torch's t() does nothing.
            if (T::rankOf(in[0]) < 2) return {in[0]};
            return {transposeSlot(t, in[0], {1, 0})};
        };
        e["aten::permute"] = [](T& t, Node*, const Slots& in) -> Slots {
            auto order = t.requireInts(in[1], "permutation");
            for (auto& d : order) d = normalized(d, T::rankOf(in[0]));
            return {transposeSlot(t, in[0], order)};
        };
        e["aten::movedim"] = [](T& t, Node*, const Slots& in) -> Slots {
            const int rank = T::rankOf(in[0]);
            const auto from = normalized(t.requireInt(in[1], "source"), rank);
            const auto to = normalized(t.requireInt(in[2], "destination"), rank);
            // The other dimensions keep their order, and the moved one is put in at its new place:
            // rank 4, from 1 to 3, gives {0, 2, 3} and then {0, 2, 3, 1}.
            std::vector<std::int64_t> order;
            for (int d = 0; d < rank; ++d)
                if (d != from) order.push_back(d);
            order.insert(order.begin() + to, from);
            return {transposeSlot(t, in[0], order)};
        };
        e["aten::unsqueeze"] = [](T& t, Node*, const Slots& in) -> Slots {
            const int rank = T::rankOf(in[0]);
            // Counted in the result's rank, as the new axis may go after the last: -1 on a matrix
            // means axis 2.
            const auto d = normalized(t.requireInt(in[1], "dimension"), rank + 1);
            return {t.emit(T::elemOfSlot(in[0]), rank + 1,
                           "expand_dims(axes = " + intsLiteral({d}) + ", x = " + t.operand(in[0]) + ")")};
        };
        e["aten::squeeze"] = [](T& t, Node* node, const Slots& in) -> Slots {
            const int rank = T::rankOf(in[0]);
            const int out = t.outRank(node, in);
            // Torch leaves a dimension alone when its extent is not 1. The translation does not
            // know extents, but an unchanged rank in the example run tells it.
            if (out == rank) return {in[0]};
            if (in.size() == 1) return {t.emit(T::elemOfSlot(in[0]), out, "squeeze(x = " + t.operand(in[0]) + ")")};
            const auto d = normalized(t.requireInt(in[1], "dimension"), rank);
            return {t.emit(T::elemOfSlot(in[0]), out,
                           "squeeze(axes = " + intsLiteral({d}) + ", x = " + t.operand(in[0]) + ")")};
        };
        e["aten::contiguous"] = alias;
        // A clone needs no copy, as variables do not change. It is not listed as a view either, so
        // later assignments to the original do not show in it.
        e["aten::clone"] = alias;
        e["aten::detach"] = alias;
        e["aten::alias"] = alias;
        // Does nothing in evaluation mode, in which modules are loaded.
        e["aten::dropout"] = alias;
        e["aten::feature_dropout"] = alias;
        e["prim::unchecked_cast"] = alias;
        e["aten::to"] = [](T& t, Node* node, const Slots& in) -> Slots {
            // The overloads put the type in different places or take it from another tensor. The
            // example's result gives it in every case, so one entry does for all; a change of
            // device or layout alone gives the input back.
            const Elem elem = t.outElem(node, in);
            if (T::elemOfSlot(in[0]) == elem) return {in[0]};
            return {t.cast(t.value(in[0]), elem)};
        };
        e["aten::type_as"] = e["aten::to"];
        e["aten::float"] = e["aten::to"];
        e["aten::select"] = [](T& t, Node* node, const Slots& in) -> Slots {
            const Slot x = t.value(in[0]);
            const auto d = normalized(t.requireInt(in[1], "dimension"), x.rank);
            if (d < 0 || d >= x.rank) fail("an element of a dimension outside the tensor at " + where(node));
            // The index alone counts: the other dimensions are masked as whole, and the chosen one
            // is squeezed away, so that no end is needed for it.
            std::vector<Slot> begin(static_cast<std::size_t>(x.rank), constantSlot(IValue(std::int64_t{0})));
            begin[static_cast<std::size_t>(d)] = in[2];
            std::vector<bool> squeeze(static_cast<std::size_t>(x.rank), false),
                masks(static_cast<std::size_t>(x.rank), true);
            squeeze[static_cast<std::size_t>(d)] = true;
            masks[static_cast<std::size_t>(d)] = false;
            return {t.emit(
                x.elem, x.rank - 1,
                "slice_by_index(begin = " + t.operand(T::listOf(begin)) + ", begin_mask = " + boolsLiteral(masks) +
                    ", end = " + intsLiteral(std::vector<std::int64_t>(static_cast<std::size_t>(x.rank), 0)) +
                    ", end_mask = " + boolsLiteral(std::vector<bool>(static_cast<std::size_t>(x.rank), true)) +
                    ", squeeze_mask = " + boolsLiteral(squeeze) + ", x = " + x.name + ")")};
        };
        const auto sliceEmitter = [](T& t, const Slot& x0, std::int64_t dim, const Slot& start, const Slot& stop,
                                     std::int64_t step) -> Slot {
            // Shared by slice and narrow. Every dimension but one stays whole through its masks,
            // and START and STOP may each be missing, a constant or a runtime value.
            const Slot x = t.value(x0);
            if (normalized(dim, x.rank) < 0 || normalized(dim, x.rank) >= x.rank)
                fail("a slice of dimension " + std::to_string(dim) + " of a tensor of rank " + std::to_string(x.rank));
            const auto d = static_cast<std::size_t>(normalized(dim, x.rank));
            const auto r = static_cast<std::size_t>(x.rank);
            std::vector<Slot> begin(r, constantSlot(IValue(std::int64_t{0}))),
                end(r, constantSlot(IValue(std::int64_t{0})));
            std::vector<bool> beginMask(r, true), endMask(r, true);
            std::vector<std::int64_t> stride(r, 1);
            if (!start.isNone()) {
                begin[d] = start;
                beginMask[d] = false;
            }
            std::int64_t stopValue = 0;
            // An end at or beyond the int32 maximum stands for "to the end", and the mask is left
            // to say so.
            if (!stop.isNone() &&
                !(T::constantInt(stop, stopValue) && stopValue >= std::numeric_limits<std::int32_t>::max())) {
                end[d] = stop;
                endMask[d] = false;
            }
            stride[d] = step;
            return t.emit(x.elem, x.rank,
                          "slice_by_index(begin = " + t.operand(T::listOf(begin)) +
                              ", begin_mask = " + boolsLiteral(beginMask) + ", end = " + t.operand(T::listOf(end)) +
                              ", end_mask = " + boolsLiteral(endMask) + ", stride = " + intsLiteral(stride) +
                              ", x = " + x.name + ")");
        };
        e["aten::slice"] = [sliceEmitter](T& t, Node* node, const Slots& in) -> Slots {
            if (node->output()->type()->kind() == c10::TypeKind::ListType) {
                // A slice of a list: of its items, or of a shape tensor.
                const Slot list = Translator::structuredList(in[0]);
                // The bounds of a list's slice must be constants, because how many entries the
                // result has must be known while translating.
                std::int64_t start = 0, stop = std::numeric_limits<std::int64_t>::max(), step = 1;
                if (!in[1].isNone()) start = t.requireInt(in[1], "start");
                if (!in[2].isNone()) stop = t.requireInt(in[2], "end");
                if (!in[3].isNone()) step = t.requireInt(in[3], "step");
                if (list.kind == Slot::Kind::list) {
                    const auto count = static_cast<std::int64_t>(list.items.size());
                    const auto clampIndex = [&](std::int64_t i) {
                        // Python's rule: a negative index counts from the end and one past the end
                        // stops there. With four entries, -1 becomes 3 and 10 becomes 4.
                        return std::clamp<std::int64_t>(i < 0 ? i + count : i, 0, count);
                    };
                    Slot out;
                    out.kind = Slot::Kind::list;
                    for (std::int64_t i = clampIndex(start); i < clampIndex(stop); i += step)
                        out.items.push_back(list.items[static_cast<std::size_t>(i)]);
                    return {out};
                }
                if (!(in[0].isValue() && in[0].listLength >= 0)) fail("a slice of an unknown list at " + where(node));
                const auto count = static_cast<std::int64_t>(in[0].listLength);
                const auto clampIndex = [&](std::int64_t i) {
                    return std::clamp<std::int64_t>(i < 0 ? i + count : i, 0, count);
                };
                const auto from = clampIndex(start), to = clampIndex(stop);
                Slot out = t.emit(Elem::i32, 1,
                                  "slice_by_index(begin = " + intsLiteral({from}) + ", end = " + intsLiteral({to}) +
                                      ", stride = " + intsLiteral({step}) + ", x = " + in[0].name + ")");
                // The number of entries, rounded up: from 1 to 6 in steps of 2 are 3 entries,
                // namely 1, 3 and 5.
                out.listLength = static_cast<int>(std::max<std::int64_t>(0, (to - from + step - 1) / step));
                return {out};
            }
            return {
                sliceEmitter(t, in[0], t.requireInt(in[1], "dimension"), in[2], in[3], t.requireInt(in[4], "step"))};
        };
        e["aten::narrow"] = [sliceEmitter](T& t, Node*, const Slots& in) -> Slots {
            // The length turned into an end; add() keeps it a literal when both numbers are known.
            return {sliceEmitter(t, in[0], t.requireInt(in[1], "dimension"), in[2], t.add(in[2], in[3]), 1)};
        };
        e["aten::flip"] = [](T& t, Node*, const Slots& in) -> Slots {
            auto axes = t.requireInts(in[1], "dimensions");
            for (auto& a : axes) a = normalized(a, T::rankOf(in[0]));
            return {t.emit(T::elemOfSlot(in[0]), T::rankOf(in[0]),
                           "reverse(axes = " + intsLiteral(axes) + ", x = " + t.operand(in[0]) + ")")};
        };
        e["aten::cat"] = [](T& t, Node* node, const Slots& in) -> Slots {
            const Elem elem = t.outElem(node, in);
            // The tensors are the items of a list, or one constant list when all were known. Each
            // is brought to the result's type, since a concat takes one type and torch promotes
            // mixed ones.
            std::vector<Slot> items = in[0].items;
            if (in[0].isConstant())
                for (const auto& tensor : in[0].constant.toTensorVector()) items.push_back(constantSlot(tensor));
            const int rank = t.outRank(node, in);
            const auto d = normalized(t.requireInt(in[1], "dimension"), rank);
            std::string values;
            for (std::size_t i = 0; i < items.size(); ++i) values += (i ? ", " : "") + t.operand(items[i], elem);
            // Joining a single tensor gives the tensor itself, so no operation is written.
            if (items.size() == 1) return {t.value(items[0], elem)};
            return {t.emit(elem, rank,
                           "concat(axis = int32(" + std::to_string(d) + "), interleave = bool(false), values = (" +
                               values + "))")};
        };
        e["aten::stack"] = [](T& t, Node* node, const Slots& in) -> Slots {
            const Elem elem = t.outElem(node, in);
            std::vector<Slot> items = in[0].items;
            if (in[0].isConstant())
                for (const auto& tensor : in[0].constant.toTensorVector()) items.push_back(constantSlot(tensor));
            const int rank = t.outRank(node, in);
            // Counted in the result's rank, which is one more than that of the parts; -1 puts the
            // new axis last.
            const auto d = normalized(t.requireInt(in[1], "dimension"), rank);
            std::string values;
            for (std::size_t i = 0; i < items.size(); ++i) values += (i ? ", " : "") + t.operand(items[i], elem);
            if (items.size() == 1)
                return {t.emit(elem, rank,
                               "expand_dims(axes = " + intsLiteral({d}) + ", x = " + t.operand(items[0], elem) + ")")};
            return {t.emit(elem, rank, "stack(axis = int32(" + std::to_string(d) + "), values = (" + values + "))")};
        };
        e["aten::expand"] = [](T& t, Node* node, const Slots& in) -> Slots {
            Slot x = t.value(in[0]);
            const auto target = in[1];
            const int rank = t.outRank(node, in);
            // Torch lines shapes up from the right, so missing dimensions are added in front.
            while (x.rank < rank)
                x = t.emit(x.elem, x.rank + 1, "expand_dims(axes = " + intsLiteral({0}) + ", x = " + x.name + ")");
            // reps: target where x's extent is 1 and the target is not -1, else 1
            const Slot shape = t.emit(Elem::i32, 1, "shape(x = " + x.name + ")");
            const Slot wanted = t.intList(target);
            const Slot keep = t.emit(Elem::b, 1, "less(x = " + wanted.name + ", y = int32(0))");
            // A tile needs the factors and not the sizes. For x of [1, 5] expanded to [4, -1], the
            // negative entry takes x's own extent, the sizes are [4, 5], and divided by the shape
            // they give [4, 1].
            const Slot sizes = t.emit(
                Elem::i32, 1, "select(a = " + shape.name + ", b = " + wanted.name + ", cond = " + keep.name + ")");
            const Slot reps = t.emit(Elem::i32, 1, "real_div(x = " + sizes.name + ", y = " + shape.name + ")");
            return {t.emit(x.elem, rank, "tile(reps = " + reps.name + ", x = " + x.name + ")")};
        };
        e["aten::expand_as"] = [](T& t, Node* node, const Slots& in) -> Slots {
            Slot x = t.value(in[0]);
            const int rank = T::rankOf(in[1]);
            while (x.rank < rank)
                x = t.emit(x.elem, x.rank + 1, "expand_dims(axes = " + intsLiteral({0}) + ", x = " + x.name + ")");
            const Slot shape = t.emit(Elem::i32, 1, "shape(x = " + x.name + ")");
            const Slot wanted = t.emit(Elem::i32, 1, "shape(x = " + t.operand(in[1]) + ")");
            // The same division as in expand, but here every wanted extent is read from the other
            // tensor, so none is negative.
            const Slot reps = t.emit(Elem::i32, 1, "real_div(x = " + wanted.name + ", y = " + shape.name + ")");
            return {t.emit(x.elem, rank, "tile(reps = " + reps.name + ", x = " + x.name + ")")};
        };
        e["aten::repeat"] = [](T& t, Node* node, const Slots& in) -> Slots {
            Slot x = t.value(in[0]);
            // A list of sizes read from the inputs goes in as a tensor.
            const bool known = in[1].isConstant() || (in[1].kind == Slot::Kind::list &&
                                                      std::all_of(in[1].items.begin(), in[1].items.end(),
                                                                  [](const Slot& s) { return s.isConstant(); }));
            // The number of repeats sets the result's rank and is needed now, even when the
            // factors themselves are known only at run time.
            const int count = known ? static_cast<int>(t.requireInts(in[1], "repeats").size())
                              : in[1].kind == Slot::Kind::list ? static_cast<int>(in[1].items.size())
                                                               : static_cast<int>(in[1].listLength);
            if (count < 0) fail("repeat over a list of unknown length at " + where(node));
            const std::string reps = known ? intsLiteral(t.requireInts(in[1], "repeats")) : t.operand(in[1]);
            // More factors than dimensions means new ones in front: a vector of 3 repeated (2, 4)
            // is first [1, 3] and then [2, 12].
            while (x.rank < count)
                x = t.emit(x.elem, x.rank + 1, "expand_dims(axes = " + intsLiteral({0}) + ", x = " + x.name + ")");
            return {t.emit(x.elem, x.rank, "tile(reps = " + reps + ", x = " + x.name + ")")};
        };
        e["aten::repeat_interleave"] = [](T& t, Node* node, const Slots& in) -> Slots {
            // (x, repeats int, dim); without a dimension the input is
            // flattened first.
            Slot x = t.value(in[0]);
            const bool flat = in.size() < 3 || in[2].isNone();
            std::int64_t repeats = 0;
            if (!T::constantInt(in[1], repeats)) {
                // A tensor of counts over a vector: element j of the result
                // is element i of x where the counts' running sum first
                // passes j (the frames of a duration alignment).
                if (!(flat || t.requireInt(in[2], "dimension") == 0 || t.requireInt(in[2], "dimension") == -1) ||
                    (!flat && x.rank != 1) || T::rankOf(in[1]) != 1)
                    fail("repeat_interleave by a tensor of counts over more than a vector at " + where(node));
                if (flat && x.rank != 1)
                    x = t.emit(x.elem, 1, "reshape(shape = " + intsLiteral({-1}) + ", x = " + x.name + ")");
                // Worked through for counts of [2, 0, 1]: the running ends are [2, 2, 3] and the
                // total is 3. Position j takes the number of ends that are at most j, so 0, 1 and
                // 2 give 0, 0 and 2: x's first element twice, the second never, the third once.
                const Slot counts = t.value(in[1], Elem::i32);
                const Slot ends = t.emit(Elem::i32, 1, "cumsum(axis = int32(0), x = " + counts.name + ")");
                const Slot total = t.emit(
                    Elem::i32, 0,
                    "reduce_sum(axes = " + intsLiteral({0}) + ", keep_dims = bool(false), x = " + counts.name + ")");
                const Slot j =
                    t.emit(Elem::i32, 1, "range_1d(end = " + total.name + ", start = int32(0), step = int32(1))");
                const Slot rows =
                    t.emit(Elem::i32, 2, "expand_dims(axes = " + intsLiteral({1}) + ", x = " + j.name + ")");
                const Slot columns =
                    t.emit(Elem::i32, 2, "expand_dims(axes = " + intsLiteral({0}) + ", x = " + ends.name + ")");
                const Slot passed = t.emit(Elem::b, 2, "less_equal(x = " + columns.name + ", y = " + rows.name + ")");
                const Slot ones = t.emit(Elem::i32, 2, "cast(dtype = string(\"int32\"), x = " + passed.name + ")");
                const Slot index = t.emit(
                    Elem::i32, 1,
                    "reduce_sum(axes = " + intsLiteral({1}) + ", keep_dims = bool(false), x = " + ones.name + ")");
                return {t.emit(x.elem, 1, "gather(axis = int32(0), indices = " + index.name + ", x = " + x.name + ")")};
            }
            if (flat) x = t.emit(x.elem, 1, "reshape(shape = " + intsLiteral({-1}) + ", x = " + x.name + ")");
            const auto d = flat ? 0 : normalized(t.requireInt(in[2], "dimension"), x.rank);
            // A fixed count: a new axis after the repeated one is tiled and then merged into it.
            // [a, b] twice becomes [[a], [b]], then [[a, a], [b, b]], then [a, a, b, b]; tiling
            // the axis itself would give [a, b, a, b].
            const Slot expanded =
                t.emit(x.elem, x.rank + 1, "expand_dims(axes = " + intsLiteral({d + 1}) + ", x = " + x.name + ")");
            std::vector<std::int64_t> reps(static_cast<std::size_t>(x.rank + 1), 1);
            reps[static_cast<std::size_t>(d + 1)] = repeats;
            const Slot tiled =
                t.emit(x.elem, x.rank + 1, "tile(reps = " + intsLiteral(reps) + ", x = " + expanded.name + ")");
            std::vector<std::string> parts;
            if (d > 0) parts.push_back(dimsOf(t, x, 0, static_cast<int>(d)).name);
            parts.push_back(intsLiteral({-1}));
            if (d + 1 < x.rank) parts.push_back(dimsOf(t, x, static_cast<int>(d + 1), x.rank).name);
            std::string joined;
            for (std::size_t i = 0; i < parts.size(); ++i) joined += (i ? ", " : "") + parts[i];
            const std::string shape =
                parts.size() == 1
                    ? intsLiteral({-1})
                    : t.emit(Elem::i32, 1,
                             "concat(axis = int32(0), interleave = bool(false), values = (" + joined + "))")
                          .name;
            return {t.emit(x.elem, x.rank, "reshape(shape = " + shape + ", x = " + tiled.name + ")")};
        };
        const auto splitInto = [](T& t, Node* node, const Slot& x0, std::int64_t dim,
                                  const std::vector<std::int64_t>& sizes) -> Slot {
            // Writes one split whose parts become the items of a list. The sizes are literals, so
            // their number and each part's extent are fixed in the program.
            const Slot x = t.value(x0);
            const auto d = normalized(dim, x.rank);
            Slot list;
            list.kind = Slot::Kind::list;
            // One part is the whole tensor, and nothing is split.
            if (sizes.size() == 1) {
                list.items.push_back(x);
                return list;
            }
            std::string results, first;
            for (std::size_t i = 0; i < sizes.size(); ++i) {
                const Slot part = T::named(t.fresh(), x.elem, x.rank);
                results += (i ? ", " : "") + milType(x.elem, x.rank) + " " + part.name;
                if (i == 0) first = part.name;
                list.items.push_back(part);
            }
            t.line(results + " = split(axis = int32(" + std::to_string(d) + "), split_sizes = " + intsLiteral(sizes) +
                   ", x = " + x.name + ")[name = string(\"" + first + "\")];");
            return list;
        };
        // Sizes of the parts as the example run made them.
        const auto exampleSizes = [](T& t, Node* node, const Slot& x, std::int64_t dim) {
            // The number of parts and the length of the last one depend on the extent, which only
            // the example knows: 10 split by 4 gives 4, 4 and 2. The program keeps those sizes.
            std::vector<std::int64_t> sizes;
            const auto found = t.sampleSeen(node->output());
            if (!found || !found->isTensorList()) fail("a split the example run never reached at " + where(node));
            for (const auto& part : found->toTensorVector()) sizes.push_back(part.size(normalized(dim, part.dim())));
            return sizes;
        };
        e["aten::split"] = [splitInto, exampleSizes](T& t, Node* node, const Slots& in) -> Slots {
            const auto dim = t.requireInt(in[2], "dimension");
            // A list of sizes can be used as given; a single size needs the example to tell how
            // many parts it makes.
            if (in[1].isConstant() && in[1].constant.isIntList())
                return {splitInto(t, node, in[0], dim, in[1].constant.toIntVector())};
            return {splitInto(t, node, in[0], dim, exampleSizes(t, node, in[0], dim))};
        };
        e["aten::split_with_sizes"] = [splitInto](T& t, Node* node, const Slots& in) -> Slots {
            return {splitInto(t, node, in[0], t.requireInt(in[2], "dimension"), t.requireInts(in[1], "sizes"))};
        };
        e["aten::chunk"] = [splitInto, exampleSizes](T& t, Node* node, const Slots& in) -> Slots {
            const auto dim = t.requireInt(in[2], "dimension");
            return {splitInto(t, node, in[0], dim, exampleSizes(t, node, in[0], dim))};
        };
        e["aten::unbind"] = [splitInto, exampleSizes](T& t, Node* node, const Slots& in) -> Slots {
            const auto dim = in.size() > 1 ? t.requireInt(in[1], "dimension") : 0;
            const int rank = T::rankOf(in[0]);
            const auto found = t.sampleSeen(node->output());
            if (!found) fail("an unbind the example run never reached at " + where(node));
            // As many parts as the example made, each of extent 1, whose axis is then squeezed
            // away: [3, 5] along axis 0 gives three vectors of 5.
            const auto count = found->toTensorVector().size();
            Slot parts = splitInto(t, node, in[0], dim, std::vector<std::int64_t>(count, 1));
            for (auto& part : parts.items)
                part = t.emit(part.elem, rank - 1,
                              "squeeze(axes = " + intsLiteral({normalized(dim, rank)}) + ", x = " + part.name + ")");
            return {parts};
        };
        e["aten::unfold"] = [](T& t, Node* node, const Slots& in) -> Slots {
            // (x, dimension, size, step): windows along DIMENSION, the window last
            const Slot x = t.value(in[0]);
            const auto d = normalized(t.requireInt(in[1], "dimension"), x.rank);
            const auto size = t.requireInt(in[2], "size");
            const auto step = t.requireInt(in[3], "step");
            const Slot windows =
                t.emit(x.elem, x.rank + 1,
                       "sliding_windows(axis = int32(" + std::to_string(d) + "), size = int32(" + std::to_string(size) +
                           "), stride = int32(" + std::to_string(step) + "), x = " + x.name + ")");
            // The operation puts the window's axis right after the one it runs along, while torch
            // puts it last. For rank 3 and dimension 1 the order {0, 1, 3, 2} moves it there;
            // along the last dimension it is last already.
            if (d == x.rank - 1) return {windows};
            std::vector<std::int64_t> order;
            for (int k = 0; k <= x.rank; ++k)
                if (k != d + 1) order.push_back(k);
            order.push_back(d + 1);
            return {transposeSlot(t, windows, order)};
        };
        e["aten::constant_pad_nd"] = [](T& t, Node* node, const Slots& in) -> Slots {
            const Slot x = t.value(in[0]);
            const auto pads = t.requireInts(in[1], "padding");
            const double fill = in.size() > 2 ? t.requireNumber(in[2], "value") : 0;
            const std::size_t dims = pads.size() / 2;
            std::vector<std::int64_t> milPads;
            for (std::size_t i = 0; i < dims; ++i) {
                // Torch's {1, 2, 3, 4} pads the last dimension by 1 and 2 and the one before by 3
                // and 4; in the program's order, first dimension first, that is {3, 4, 1, 2}.
                const std::size_t k = dims - 1 - i;  // torch lists the last dimension first
                milPads.push_back(pads[2 * k]);
                milPads.push_back(pads[2 * k + 1]);
            }
            // Torch reads a negative padding as a cut, which is a slice and not a padding.
            if (std::any_of(milPads.begin(), milPads.end(), [](std::int64_t p) { return p < 0; }))
                fail("a negative padding at " + where(node));
            return {t.emit(x.elem, x.rank,
                           "pad(constant_val = " + literalNumber(Elem::f32, fill) +
                               ", mode = string(\"constant\"), pad = " + intsLiteral(milPads) +
                               ", x = " + t.operand(x, Elem::f32) + ")")};
        };
        // Makes the emitter for paddings that repeat the tensor's own contents; the pairs are
        // turned round as in constant_pad_nd.
        const auto padMode = [](const char* mode) {
            return [mode](T& t, Node* node, const Slots& in) -> Slots {
                const Slot x = t.value(in[0], Elem::f32);
                const auto pads = t.requireInts(in[1], "padding");
                const std::size_t dims = pads.size() / 2;
                std::vector<std::int64_t> milPads;
                for (std::size_t i = 0; i < dims; ++i) {
                    const std::size_t k = dims - 1 - i;
                    milPads.push_back(pads[2 * k]);
                    milPads.push_back(pads[2 * k + 1]);
                }
                return {t.emit(Elem::f32, x.rank,
                               "pad(mode = string(\"" + std::string(mode) + "\"), pad = " + intsLiteral(milPads) +
                                   ", x = " + x.name + ")")};
            };
        };
        e["aten::reflection_pad1d"] = padMode("reflect");
        e["aten::reflection_pad2d"] = padMode("reflect");
        e["aten::replication_pad1d"] = padMode("replicate");
        e["aten::replication_pad2d"] = padMode("replicate");
        e["aten::pad"] = [padMode](T& t, Node* node, const Slots& in) -> Slots {
            const std::string mode = in.size() > 2 && !in[2].isNone() ? t.requireString(in[2], "mode") : "constant";
            if (mode == "constant") {
                // The general operator has the mode between the padding and the value, so the
                // arguments are laid out anew for the constant form.
                Slots args = {in[0], in[1]};
                if (in.size() > 3 && !in[3].isNone()) args.push_back(in[3]);
                return emitters().at("aten::constant_pad_nd")(t, node, args);
            }
            return padMode(mode == "reflect" ? "reflect" : "replicate")(t, node, in);
        };
        e["aten::tril"] = [](T& t, Node* node, const Slots& in) -> Slots {
            const std::int64_t k = in.size() > 1 ? t.requireInt(in[1], "diagonal") : 0;
            const Slot x = t.value(in[0]);
            // The extents are read at run time, and the mask is built from row and column numbers.
            // An element's diagonal is its column less its row: for k = 0, row 1 and column 2 give
            // 1, which the lower triangle drops and the upper keeps.
            const Slot rows = dimOf(t, x, x.rank - 2), cols = dimOf(t, x, x.rank - 1);
            const Slot r = t.emit(Elem::i32, 1, "range_1d(end = " + rows.name + ", start = int32(0), step = int32(1))");
            const Slot c = t.emit(Elem::i32, 1, "range_1d(end = " + cols.name + ", start = int32(0), step = int32(1))");
            const Slot column =
                t.emit(Elem::i32, 2, "expand_dims(axes = " + intsLiteral({1}) + ", x = " + r.name + ")");
            const Slot diff = t.emit(Elem::i32, 2, "sub(x = " + c.name + ", y = " + column.name + ")");
            // Registered for triu as well, so the node's own name tells which side is kept.
            const bool lower = node->kind().toUnqualString() == std::string("tril");
            const Slot keep = t.emit(Elem::b, 2,
                                     std::string(lower ? "less_equal" : "greater_equal") + "(x = " + diff.name +
                                         ", y = int32(" + std::to_string(k) + "))");
            return {
                t.emit(x.elem, x.rank,
                       "select(a = " + x.name + ", b = " + literalNumber(x.elem, 0) + ", cond = " + keep.name + ")")};
        };
        e["aten::triu"] = e["aten::tril"];
        e["aten::topk"] = [](T& t, Node* node, const Slots& in) -> Slots {
            const Elem elem = t.outElem(node, in);
            const int rank = T::rankOf(in[0]);
            const auto d = normalized(t.requireInt(in[2], "dimension"), rank);
            const bool largest = t.requireBool(in[3], "largest");
            auto [values, indices] =
                t.emit2(elem, rank, Elem::i32, rank,
                        "topk(ascending = bool(" + std::string(largest ? "false" : "true") + "), axis = int32(" +
                            std::to_string(d) + "), k = " + t.operand(in[1], Elem::i32) +
                            ", x = " + t.operand(in[0], elem) + ")");
            return {values, indices};
        };
        e["aten::sort"] = [](T& t, Node* node, const Slots& in) -> Slots {
            const Elem elem = t.outElem(node, in);
            const Slot x = t.value(in[0], elem);
            std::size_t at = 1;
            if (in.size() > 3) at = 2;  // sort.stable(x, stable, dim, descending)
            const auto d = normalized(t.requireInt(in[at], "dimension"), x.rank);
            const bool descending = t.requireBool(in[at + 1], "descending");
            // Only the indices are sorted; the values are then picked with them, so both results
            // agree where equal elements stand side by side.
            const Slot indices = t.emit(Elem::i32, x.rank,
                                        "argsort(ascending = bool(" + std::string(descending ? "false" : "true") +
                                            "), axis = int32(" + std::to_string(d) + "), x = " + x.name + ")");
            const Slot values = t.emit(elem, x.rank,
                                       "gather_along_axis(axis = int32(" + std::to_string(d) +
                                           "), indices = " + indices.name + ", x = " + x.name + ")");
            return {values, indices};
        };

        // creation
        const auto filled = [](T& t, Node* node, const Slots& in, const Slot& shape, double value) -> Slot {
            // The element type is read from the example's result, so the dtype argument, which may
            // be missing, need not be looked at.
            const Elem elem = t.outElem(node, in);
            return t.emit(elem, t.outRank(node, in),
                          "fill(shape = " + t.operand(shape) + ", value = " + literalNumber(elem, value) + ")");
        };
        e["aten::zeros"] = [filled](T& t, Node* node, const Slots& in) -> Slots {
            return {filled(t, node, in, in[0], 0)};
        };
        e["aten::ones"] = [filled](T& t, Node* node, const Slots& in) -> Slots {
            return {filled(t, node, in, in[0], 1)};
        };
        e["aten::full"] = [](T& t, Node* node, const Slots& in) -> Slots {
            const Elem elem = t.outElem(node, in);
            const int rank = t.outRank(node, in);
            if (in[1].isConstant())
                return {t.emit(elem, rank,
                               "fill(shape = " + t.operand(in[0]) +
                                   ", value = " + literalNumber(elem, t.requireNumber(in[1], "value")) + ")")};
            // A fill takes its value as a literal. A value known only at run time is added to
            // zeros of the shape instead.
            const Slot zeros =
                t.emit(elem, rank, "fill(shape = " + t.operand(in[0]) + ", value = " + literalNumber(elem, 0) + ")");
            return {t.emit(elem, rank, "add(x = " + zeros.name + ", y = " + t.operand(in[1], elem) + ")")};
        };
        const auto like = [](double value) {
            // Only the shape of the input is used; the type is that of the result, which torch
            // lets the caller choose.
            return [value](T& t, Node* node, const Slots& in) -> Slots {
                const Elem elem = t.outElem(node, in);
                return {t.emit(
                    elem, t.outRank(node, in),
                    "fill_like(ref_tensor = " + t.operand(in[0]) + ", value = " + literalNumber(elem, value) + ")")};
            };
        };
        e["aten::zeros_like"] = like(0);
        e["aten::ones_like"] = like(1);
        e["aten::full_like"] = [](T& t, Node* node, const Slots& in) -> Slots {
            const Elem elem = t.outElem(node, in);
            return {t.emit(elem, t.outRank(node, in),
                           "fill_like(ref_tensor = " + t.operand(in[0]) +
                               ", value = " + literalNumber(elem, t.requireNumber(in[1], "value")) + ")")};
        };
        e["aten::new_zeros"] = [filled](T& t, Node* node, const Slots& in) -> Slots {
            // The tensor itself comes first and the shape second, unlike in zeros().
            return {filled(t, node, in, in[1], 0)};
        };
        e["aten::new_ones"] = [filled](T& t, Node* node, const Slots& in) -> Slots {
            return {filled(t, node, in, in[1], 1)};
        };
        e["aten::new_full"] = [](T& t, Node* node, const Slots& in) -> Slots {
            const Elem elem = t.outElem(node, in);
            return {t.emit(elem, t.outRank(node, in),
                           "fill(shape = " + t.operand(in[1]) +
                               ", value = " + literalNumber(elem, t.requireNumber(in[2], "value")) + ")")};
        };
        e["aten::arange"] = [](T& t, Node* node, const Slots& in) -> Slots {
            const Elem elem = t.outElem(node, in);
            // arange(end, ...), arange.start(start, end, ...), arange.start_step(start, end, step, ...)
            Slot start = constantSlot(IValue(std::int64_t{0})), end, step = constantSlot(IValue(std::int64_t{1}));
            // The overloads with one, two and three numbers put them in different places, so they
            // are found by their names in the operator's schema. A missing start is 0 and a
            // missing step 1.
            const auto& arguments = node->schema().arguments();
            for (std::size_t i = 0; i < arguments.size() && i < in.size(); ++i) {
                if (arguments[i].name() == "start") start = in[i];
                if (arguments[i].name() == "end") end = in[i];
                if (arguments[i].name() == "step") step = in[i];
            }
            return {t.emit(elem, 1,
                           "range_1d(end = " + t.operand(end, elem) + ", start = " + t.operand(start, elem) +
                               ", step = " + t.operand(step, elem) + ")")};
        };
        e["aten::tensor"] = [](T& t, Node* node, const Slots& in) -> Slots {
            const Elem elem = t.outElem(node, in);
            // A list of numbers becomes a vector: each one is given an axis, as a concat joins no
            // scalars.
            if (in[0].kind == Slot::Kind::list) {
                std::string values;
                for (std::size_t i = 0; i < in[0].items.size(); ++i) {
                    const Slot v = t.value(in[0].items[i], elem);
                    values +=
                        (i ? ", " : "") +
                        (v.rank == 0
                             ? t.emit(elem, 1, "expand_dims(axes = " + intsLiteral({0}) + ", x = " + v.name + ")").name
                             : v.name);
                }
                return {
                    t.emit(elem, 1, "concat(axis = int32(0), interleave = bool(false), values = (" + values + "))")};
            }
            return {t.value(in[0], elem)};
        };
        e["prim::NumToTensor"] = [](T& t, Node* node, const Slots& in) -> Slots { return {t.value(in[0])}; };
        e["aten::scalar_tensor"] = [](T& t, Node* node, const Slots& in) -> Slots {
            return {t.value(in[0], t.outElem(node, in))};
        };
        const auto toScalar = [](T& t, Node* node, const Slots& in) -> Slots {
            const Elem elem = t.outElem(node, in);
            const Slot v = t.value(in[0]);
            // A tensor with one element may have any rank, [1, 1] for instance; a reshape to the
            // empty shape makes it a scalar before the conversion.
            const Slot s =
                v.rank == 0 ? v : t.emit(v.elem, 0, "reshape(shape = tensor<int32, [0]>([]), x = " + v.name + ")");
            return {t.cast(s, elem)};
        };
        e["aten::Int"] = toScalar;
        e["aten::Float"] = toScalar;
        e["aten::Bool"] = toScalar;
        e["aten::item"] = toScalar;
        e["aten::ScalarImplicit"] = toScalar;
        e["aten::IntImplicit"] = toScalar;
        e["aten::FloatImplicit"] = toScalar;

        // lists
        e["prim::ListConstruct"] = [](T& t, Node* node, const Slots& in) -> Slots {
            bool allConstant = std::all_of(in.begin(), in.end(), [](const Slot& s) { return s.isConstant(); });
            const auto listType = node->output()->type()->cast<c10::ListType>();
            // A list of plain numbers is kept as one typed constant, so that it can be written as
            // a literal and passed to torch's operators when folding. Anything else, constant
            // tensors included, stays a list of items.
            if (allConstant && listType) {
                const auto element = listType->getElementType();
                if (element->kind() == c10::TypeKind::IntType) {
                    std::vector<std::int64_t> values;
                    for (const auto& s : in) values.push_back(s.constant.toInt());
                    return {constantSlot(IValue(values))};
                }
                if (element->kind() == c10::TypeKind::FloatType) {
                    std::vector<double> values;
                    for (const auto& s : in) values.push_back(s.constant.toDouble());
                    return {constantSlot(IValue(values))};
                }
                if (element->kind() == c10::TypeKind::BoolType) {
                    c10::List<bool> values;
                    for (const auto& s : in) values.push_back(s.constant.toBool());
                    return {constantSlot(IValue(values))};
                }
            }
            Slot list;
            list.kind = Slot::Kind::list;
            list.items = in;
            return {list};
        };
        e["prim::ListUnpack"] = [](T& t, Node* node, const Slots& in) -> Slots {
            const std::size_t count = node->outputs().size();
            if (in[0].kind == Slot::Kind::list) {
                // The items themselves are the results, so no line is written.
                if (in[0].items.size() != count) fail("unpacking a list of another length at " + where(node));
                return in[0].items;
            }
            if (in[0].isValue() && in[0].listLength >= 0) {
                Slots out;
                // A shape is unpacked entry by entry, each as a scalar read from it at run time.
                for (std::size_t i = 0; i < count; ++i)
                    out.push_back(t.emit(Elem::i32, 0,
                                         "slice_by_index(begin = " + intsLiteral({static_cast<std::int64_t>(i)}) +
                                             ", end = " + intsLiteral({static_cast<std::int64_t>(i) + 1}) +
                                             ", squeeze_mask = " + boolsLiteral({true}) + ", x = " + in[0].name + ")"));
                return out;
            }
            fail("unpacking an unknown list at " + where(node));
        };
        e["aten::__getitem__"] = [](T& t, Node* node, const Slots& in) -> Slots {
            // Elements of item lists at a constant index are taken in Translator::step() already.
            // What comes here are dictionaries, looked up by a constant key, and entries of a
            // shape.
            if (node->inputs()[0]->type()->kind() == c10::TypeKind::DictType) {
                const Slot dict = Translator::structured(in[0]);
                if (dict.kind == Slot::Kind::list && in[1].isConstant())
                    for (std::size_t i = 0; i + 1 < dict.items.size(); i += 2)
                        if (dict.items[i].isConstant() && dict.items[i].constant == in[1].constant)
                            return {dict.items[i + 1]};
                fail("an entry of an unknown dictionary at " + where(node));
            }
            if (in[0].isValue() && in[0].listLength >= 0) {
                std::int64_t index = 0;
                if (!T::constantInt(in[1], index)) fail("a shape entry at a changing index at " + where(node));
                if (index < 0) index += in[0].listLength;
                return {t.emit(Elem::i32, 0,
                               "slice_by_index(begin = " + intsLiteral({index}) +
                                   ", end = " + intsLiteral({index + 1}) + ", squeeze_mask = " + boolsLiteral({true}) +
                                   ", x = " + in[0].name + ")")};
            }
            fail("an element of an unknown list at " + where(node));
        };
        e["prim::TupleConstruct"] = [](T& t, Node* node, const Slots& in) -> Slots {
            // Tuples are kept as lists of items and dictionaries as their alternating keys and
            // values, which is the order of this node's inputs in both cases.
            Slot list;
            list.kind = Slot::Kind::list;
            list.items = in;
            return {list};
        };
        e["prim::TupleUnpack"] = e["prim::ListUnpack"];
        e["prim::TupleIndex"] = [](T& t, Node* node, const Slots& in) -> Slots {
            const Slot whole = Translator::structured(in[0]);
            std::int64_t index = 0;
            if (whole.kind != Slot::Kind::list || !T::constantInt(in[1], index))
                fail("an element of an unknown tuple at " + where(node));
            if (index < 0) index += static_cast<std::int64_t>(whole.items.size());
            // at() throws for an index outside the tuple.
            return {whole.items.at(static_cast<std::size_t>(index))};
        };
        e["prim::DictConstruct"] = e["prim::TupleConstruct"];
        // A message for the log has no place in a program; the node has no outputs, so none are
        // given.
        e["aten::warn"] = [](T&, Node*, const Slots&) -> Slots { return {}; };
        e["prim::device"] = [](T& t, Node*, const Slots&) -> Slots {
            return {constantSlot(IValue(c10::Device(c10::kCPU)))};
        };
        e["prim::dtype"] = [](T& t, Node* node, const Slots& in) -> Slots {
            const auto seen = t.sampleSeen(node->output());
            // A dtype is a plain number to TorchScript, and the example run saw the one this
            // tensor had.
            if (!seen) fail("a dtype the example run never reached at " + where(node));
            return {constantSlot(*seen)};
        };
        // Properties a module may test: a program runs on no device but the CPU.
        for (const char* property :
             {"prim::is_cuda", "prim::is_xpu", "prim::is_mkldnn", "prim::is_quantized", "prim::is_meta",
              "prim::is_sparse", "prim::is_nested", "prim::is_vulkan", "prim::is_mps", "prim::requires_grad",
              "aten::is_grad_enabled", "aten::is_autocast_enabled", "aten::is_autocast_cpu_enabled",
              "aten::_has_compatible_shallow_copy_type", "aten::is_inference"})
            e[property] = [](T&, Node*, const Slots&) -> Slots { return {constantSlot(IValue(false))}; };
        e["aten::is_floating_point"] = [](T&, Node*, const Slots& in) -> Slots {
            return {constantSlot(IValue(isFloat(T::elemOfSlot(in[0]))))};
        };
        e["prim::data"] = alias;
        e["aten::__is__"] = [](T& t, Node* node, const Slots& in) -> Slots {
            // Used for tests against None. Whether a value is None is known while translating, so
            // the answer is a constant and the If behind it keeps a single branch.
            return {constantSlot(IValue(in[0].isNone() && in[1].isNone()))};
        };
        e["aten::__isnot__"] = [](T& t, Node* node, const Slots& in) -> Slots {
            return {constantSlot(IValue(!(in[0].isNone() && in[1].isNone())))};
        };
        return m;
    }();
    return *table;
}

// ---- one function ------------------------------------------------------------------------

const char* coreMlType(Elem e) {
    // The names used in the model's description, which differ from those in the program's text.
    // There is none for bool; outputs of that type are turned to int32 before they get here.
    switch (e) {
        case Elem::f16: return "Float16";
        case Elem::i32: return "Int32";
        default: return "Float32";
    }
}

// An undeclared type leaves the caller's choice; a declared one other than float16 and int32 is
// taken as fp32, float64 with it.
Elem declaredElem(const std::optional<std::string>& type, Elem fallback) {
    if (!type) return fallback;
    if (*type == "float16") return Elem::f16;
    if (*type == "int32") return Elem::i32;
    return Elem::f32;
}

// The way back from elemOf(), for making example tensors in the type the program will have.
at::ScalarType torchType(Elem e) {
    switch (e) {
        case Elem::f16: return at::kHalf;
        case Elem::i32: return at::kInt;
        case Elem::b: return at::kBool;
        default: return at::kFloat;
    }
}

at::Tensor tensorOf(const MultiArray& array) {
    at::ScalarType type = at::kFloat;
    switch (array.dataType()) {
        case DataType::float16: type = at::kHalf; break;
        case DataType::float32: type = at::kFloat; break;
        case DataType::float64: type = at::kDouble; break;
        case DataType::int32: type = at::kInt; break;
    }
    // from_blob() only looks at the array's memory; the clone owns its data, so the example run
    // can change it in place without touching the caller's array.
    return at::from_blob(const_cast<void*>(array.data()), array.shape(), array.strides(),
                         at::TensorOptions().dtype(type))
        .clone();
}

// The shape for an input without an example. A default shape wins, then the first enumerated one,
// then the declared shape with its open extents set to EXTENT and held within their ranges: extent
// 8 with a range of 1 to 4 gives 4.
std::vector<std::int64_t> exampleShape(const Feature& f, std::int64_t extent) {
    if (!f.shape) fail("input " + f.name + " declares no shape; give the translation an example of it");
    if (f.defaultShape) return *f.defaultShape;
    auto shape = *f.shape;
    for (std::size_t d = 0; d < shape.size(); ++d) {
        if (shape[d] >= 0) continue;
        std::int64_t size = extent;
        if (d < f.ranges.size()) {
            if (f.ranges[d].first > 0) size = std::max(size, f.ranges[d].first);
            if (f.ranges[d].second > 0) size = std::min(size, f.ranges[d].second);
        }
        shape[d] = size;
    }
    if (!f.enumerated.empty()) shape = f.enumerated.front();
    return shape;
}

// What the description file says of a feature. Shapes there hold no open extents: each gets a
// usable size, and the ranges or the enumerated shapes tell what else is allowed.
MilFeature describedFeature(const std::string& name, Elem elem,
                            const std::optional<std::vector<std::int64_t>>& declared, const Feature* feature,
                            std::int64_t extent) {
    MilFeature m;
    m.name = name;
    m.dataType = coreMlType(elem);
    // Without a declared shape only name and type are given.
    if (!declared) return m;
    m.shape = *declared;
    bool flexible = false;
    for (std::size_t d = 0; d < declared->size(); ++d) {
        std::int64_t lower = (*declared)[d], upper = (*declared)[d];
        if ((*declared)[d] < 0) {
            flexible = true;
            // The bounds when none are declared: at least one, and no upper limit.
            lower = 1;
            upper = -1;
            if (feature && d < feature->ranges.size()) {
                lower = feature->ranges[d].first;
                upper = feature->ranges[d].second;
            }
            // The size listed for an open extent is the default shape's, or else the smallest
            // allowed, but no less than 1.
            m.shape[d] =
                feature && feature->defaultShape ? (*feature->defaultShape)[d] : std::max<std::int64_t>(lower, 1);
        }
        // Ranges go in for fixed extents as well, with both bounds equal, so that their places
        // match the shape's; they are dropped below when nothing is flexible.
        m.ranges.emplace_back(lower, upper);
    }
    if (feature && !feature->enumerated.empty()) {
        // Enumerated shapes and ranges exclude each other here. The first of the enumerated ones
        // is listed as the shape.
        m.enumeratedShapes = feature->enumerated;
        m.ranges.clear();
        m.shape = feature->enumerated.front();
    } else if (!flexible) {
        m.ranges.clear();
    }
    (void)extent;
    return m;
}

// Letters, digits, underscore and @, and no digit in front. A dot is not allowed, so a state named
// by a path has to be renamed first. Characters go through unsigned char, as the classification
// functions take no negative values.
bool validName(const std::string& name) {
    if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '@'; });
}

struct FunctionDescription {
    std::vector<MilFeature> inputs, outputs, states;
};

// Translates one module file into one function of WRITER and returns its features for the
// description. The steps build on each other: the states are settled, the graph is simplified, the
// example run fills the sampler, and only then is text made. It is gathered in memory and given to
// the writer at the end, as constants found along the way must stand before the body.
FunctionDescription translateFunction(MilWriter& writer, const FunctionSpec& f,
                                      const std::map<std::string, MultiArray>* examples, std::int64_t extent) {
    torch::jit::Module module = torch::jit::load(f.file.string());
    // Switches dropout off and batch normalisation to its stored statistics. The emitters for both
    // count on it.
    module.eval();
    const auto& schema = module.get_method("forward").function().getSchema();
    std::vector<std::string> argumentNames;
    // Argument 0 is the module itself, so the names here are one place behind the graph's inputs.
    for (std::size_t i = 1; i < schema.arguments().size(); ++i) argumentNames.push_back(schema.arguments()[i].name());

    // States: forward arguments or buffers (dotted names reach submodules).
    struct State {
        Feature feature;
        bool argument = false;
        Elem elem = Elem::f32;
        std::vector<std::int64_t> shape;
        at::Tensor initial;
    };
    std::vector<State> states;
    std::vector<std::string> preserved;
    for (const auto& declared : f.states) {
        State state;
        state.feature = declared;
        // A declared state whose name is an argument of forward is passed in; any other is a
        // buffer of the module, found by its path.
        state.argument = std::find(argumentNames.begin(), argumentNames.end(), declared.name) != argumentNames.end();
        if (state.argument) {
            if (!declared.shape) fail("state argument " + declared.name + " declares no shape");
            state.shape = *declared.shape;
            // The state's type spells out every extent, so none may be open.
            for (auto& e : state.shape)
                if (e < 0) fail("state " + declared.name + " of a flexible shape");
            state.elem = declaredElem(declared.dataType, Elem::f32);
            state.initial = at::zeros(state.shape, torchType(state.elem));
        } else {
            IValue owner = module._ivalue();
            std::string rest = declared.name;
            for (auto dot = rest.find('.'); dot != std::string::npos; dot = rest.find('.')) {
                owner = owner.toObject()->getAttr(rest.substr(0, dot));
                rest = rest.substr(dot + 1);
            }
            // The buffer tells the state's shape, and its type too unless one is declared.
            const auto tensor = owner.toObject()->getAttr(rest).toTensor();
            state.elem = declaredElem(declared.dataType, elemOf(tensor.scalar_type()));
            state.shape = tensor.sizes().vec();
            state.initial = tensor.to(torchType(state.elem)).clone();
            if (tensor.abs().max().item<double>() != 0)
                fail("state " + declared.name + " starts from values other than zeros, which a program state cannot");
            if (declared.name.find('.') == std::string::npos) preserved.push_back(declared.name);
        }
        states.push_back(std::move(state));
    }

    // The forward graph with every method call inlined; the module's
    // attributes stay reads of the module (freezing would fold them, but
    // compares every pair of its constants to pool them, minutes for a
    // large set).
    torch::jit::Module& frozen = module;
    (void)preserved;
    // The passes rewrite the graph, so they work on a copy and leave the module's own alone.
    auto graph = frozen.get_method("forward").graph()->copy();
    // Inlining comes first, so that the passes see the submodules' code. Constants are folded
    // before unrolling, as that needs known trip counts, and again after it, when the trip numbers
    // have become constants. Dead code goes last, with what the other passes left behind.
    torch::jit::Inline(*graph);
    torch::jit::EliminateExceptions(graph);
    torch::jit::LowerSimpleTuples(graph);
    torch::jit::ConstantPropagation(graph);
    torch::jit::UnrollConstantLoops(graph);
    torch::jit::ConstantPropagation(graph);
    torch::jit::PeepholeOptimize(graph);
    torch::jit::EliminateDeadCode(graph);

    // The example run.
    Sampler sample;
    // The graph reads its attributes from this first input, so the sampler starts with the module
    // object.
    sample.seen[graph->inputs()[0]] = frozen._ivalue();
    struct Input {
        // What is known of one argument. FEATURE and STATE point into the declarations and the
        // list of states, so neither of those may grow from here on.
        std::string name;
        Elem elem = Elem::f32;
        std::optional<std::vector<std::int64_t>> shape;
        const Feature* feature = nullptr;
        const State* state = nullptr;
    };
    std::vector<Input> inputs;
    // Each made input draws from a generator with a fixed seed of its own: two inputs differ, but
    // every translation of a model sees the same example.
    std::uint64_t seed = 1;
    for (std::size_t i = 0; i < argumentNames.size(); ++i) {
        const std::string& name = argumentNames[i];
        Input input;
        input.name = name;
        for (const auto& s : states)
            if (s.argument && s.feature.name == name) input.state = &s;
        if (f.inputs)
            for (const auto& declared : *f.inputs)
                if (declared.name == name) input.feature = &declared;
        at::Tensor example;
        if (input.state) {
            // A copy, since the example run may write into its state.
            example = input.state->initial.clone();
        } else if (examples && examples->count(name)) {
            example = tensorOf(examples->at(name));
            // An example also tells the type of an input that is not declared; a declared type
            // wins, and the example is converted to it.
            input.elem = elemOf(example.scalar_type());
            if (input.feature) input.elem = declaredElem(input.feature->dataType, input.elem);
            example = example.to(torchType(input.elem));
        } else {
            if (!input.feature) fail("input " + name + " is not declared; give the translation an example of it");
            input.elem = declaredElem(input.feature->dataType, Elem::f32);
            const auto shape = exampleShape(*input.feature, extent);
            auto generator = at::make_generator<at::CPUGeneratorImpl>(seed++);
            // Integers are ids (0) or, alone, a length or a position (1: an
            // empty run would take the branches for nothing only).
            std::int64_t count = 1;
            for (const auto e : shape) count *= e;
            // Random floats of modest size, so that a value does not vanish or meet a condition
            // only because it is zero.
            example = isFloat(input.elem)
                          ? (at::randn(shape, generator, at::TensorOptions().dtype(at::kFloat)) * 0.5)
                                .to(torchType(input.elem))
                          : at::full(shape, count == 1 ? 1 : 0, at::TensorOptions().dtype(torchType(input.elem)));
        }
        // Without a declared shape the example gives at least the rank; every extent is then left
        // open.
        if (input.feature && input.feature->shape) input.shape = input.feature->shape;
        else input.shape = std::vector<std::int64_t>(static_cast<std::size_t>(example.dim()), -1);
        sample.seen[graph->inputs()[i + 1]] = example;
        inputs.push_back(input);
    }
    try {
        sample.run(graph->block());
    } catch (const c10::Error& e) {
        fail("the example run of " + f.file.string() + " failed: " + e.what_without_backtrace());
    }

    // The program.
    Translator t(writer, sample);
    std::vector<std::string> body;
    t.lines = &body;
    std::vector<std::string> parameters;
    FunctionDescription description;
    std::map<std::string, Slot> stateReads;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const auto& input = inputs[i];
        if (!validName(input.name)) fail("an input named " + input.name + ", which a program cannot name");
        const Value* v = graph->inputs()[i + 1];
        if (input.state) {
            std::string dims;
            for (std::size_t d = 0; d < input.state->shape.size(); ++d)
                dims += (d ? ", " : "") + std::to_string(input.state->shape[d]);
            // A state's parameter has a type of its own with all extents given. Its value is read
            // once here, and the graph works on that value.
            parameters.push_back(std::string("state<tensor<") + milName(input.state->elem) + ", [" + dims + "]>> " +
                                 input.name);
            t.slots[v] = t.emit(input.state->elem, static_cast<int>(input.state->shape.size()),
                                "read_state(input = " + input.name + ")");
            t.stateValues.insert(v);
            // Remembered so that writeStates() can write the argument back when the graph has
            // changed it.
            t.argumentStates[v] = input.name;
            description.states.push_back(
                describedFeature(input.name, input.state->elem, input.state->shape, nullptr, extent));
            continue;
        }
        std::string dims;
        for (std::size_t d = 0; d < input.shape->size(); ++d)
            dims += (d ? ", " : "") + ((*input.shape)[d] < 0 ? std::string("?") : std::to_string((*input.shape)[d]));
        // A scalar parameter has the bare element type; the form with brackets is for tensors
        // only.
        parameters.push_back(input.shape->empty()
                                 ? std::string(milName(input.elem)) + " " + input.name
                                 : std::string("tensor<") + milName(input.elem) + ", [" + dims + "]> " + input.name);
        t.slots[v] = Translator::named(input.name, input.elem, static_cast<int>(input.shape->size()));
        description.inputs.push_back(describedFeature(input.name, input.elem, input.shape, input.feature, extent));
    }
    for (const auto& state : states) {
        if (state.argument) continue;
        if (!validName(state.feature.name) && state.feature.name.find('.') == std::string::npos)
            fail("a state named " + state.feature.name + ", which a program cannot name");
        std::string dims;
        for (std::size_t d = 0; d < state.shape.size(); ++d) dims += (d ? ", " : "") + std::to_string(state.shape[d]);
        std::string programName = state.feature.name;
        // A program's name has no dots: the buffer "encoder.cache" becomes the state
        // "encoder_cache". The original path stays the key, as the graph reads the attribute by
        // it.
        std::replace(programName.begin(), programName.end(), '.', '_');
        parameters.push_back(std::string("state<tensor<") + milName(state.elem) + ", [" + dims + "]>> " + programName);
        t.stateNames[state.feature.name] = programName;
        stateReads[state.feature.name] =
            t.emit(state.elem, static_cast<int>(state.shape.size()), "read_state(input = " + programName + ")");
        description.states.push_back(describedFeature(programName, state.elem, state.shape, nullptr, extent));
    }
    // After the reads above, which give the states their first values, and before the graph, whose
    // attribute reads look for them.
    t.setStates(stateReads, frozen._ivalue(), graph->inputs()[0]);
    t.block(graph->block());

    // Outputs.
    const Value* result = graph->outputs().at(0);
    std::vector<std::pair<std::string, Slot>> outputs;
    const Slot whole = t.slotOf(result);
    const auto resultKind = result->type()->kind();
    if (resultKind == c10::TypeKind::DictType) {
        // A dictionary's keys are the names of the outputs, so they must be known now.
        for (std::size_t i = 0; i + 1 < whole.items.size(); i += 2)
            outputs.emplace_back(t.requireString(whole.items[i], "output name"), whole.items[i + 1]);
    } else if (resultKind == c10::TypeKind::TupleType) {
        // A tuple's elements have no names; the declared outputs supply them in order, so their
        // numbers must match.
        if (!f.outputs || f.outputs->size() != whole.items.size()) fail("a tuple result without its output names");
        for (std::size_t i = 0; i < whole.items.size(); ++i) outputs.emplace_back((*f.outputs)[i].name, whole.items[i]);
    } else {
        // A single result takes its declared name, or "output" when there is none.
        outputs.emplace_back(f.outputs && f.outputs->size() == 1 ? f.outputs->front().name : "output", whole);
    }
    std::vector<std::string> names;
    for (auto& [name, slot] : outputs) {
        if (!validName(name)) fail("an output named " + name + ", which a program cannot name");
        for (const auto& input : inputs)
            if (input.name == name)
                fail("an output named as its input " + name + ", which a program cannot hold apart");
        const Feature* declared = nullptr;
        if (f.outputs)
            for (const auto& o : *f.outputs)
                if (o.name == name) declared = &o;
        Slot v = t.value(slot);
        // The declared type comes first. A boolean result without one is given as int32, as the
        // described types have no bool.
        const Elem elem = declared && declared->dataType ? declaredElem(declared->dataType, v.elem)
                          : v.elem == Elem::b            ? Elem::i32
                                                         : v.elem;
        // Between two float types no cast is written here; the identity below is declared with the
        // wanted type.
        if (elem != v.elem && !(isFloat(elem) && isFloat(v.elem))) v = t.cast(v, elem);
        // Declared with the shape the folder declares for it, which the
        // program's description then gives.
        if (declared && declared->shape && static_cast<int>(declared->shape->size()) == v.rank) {
            std::string dims;
            for (std::size_t d = 0; d < declared->shape->size(); ++d)
                dims += (d ? ", " : "") +
                        ((*declared->shape)[d] < 0 ? std::string("?") : std::to_string((*declared->shape)[d]));
            // An identity gives the result its public name, as the variable behind it has one that
            // was made up. Its type carries the declared extents where the ranks agree.
            t.line((v.rank == 0 ? std::string(milName(elem))
                                : std::string("tensor<") + milName(elem) + ", [" + dims + "]>") +
                   " " + name + " = identity(x = " + v.name + ")[name = string(\"" + name + "\")];");
        } else {
            // No usable declaration: the same identity with open extents.
            t.emit(elem, v.rank, "identity(x = " + v.name + ")", name);
        }
        names.push_back(name);
        description.outputs.push_back(
            describedFeature(name, elem, declared ? declared->shape : std::nullopt, declared, extent));
    }
    // Last of all, when every assignment of the graph has been followed; earlier the states would
    // miss later changes.
    t.writeStates();

    writer.function(f.name, parameters);
    // Constants first: the body names them, and so may blocks nested in it.
    for (const auto& l : t.prologue) writer.raw(l);
    for (const auto& l : body) writer.raw(l);
    writer.end(names);
    return description;
}

// Translates one model folder under its KEY in the examples and writes the result, as a compiled
// folder or inside a package. Everything is translated before the target is touched, so a model
// that is refused leaves what stood there.
void writeProgramTwinAt(const fs::path& torch, const fs::path& program, const ProgramTwinOptions& options,
                        const std::string& key) {
    const auto spec = folderSpec(torch);
    // The set of operations that includes reading and writing states.
    MilWriter writer("ios18");
    MilDescription description;
    description.userDefined = spec.userDefined;
    const auto folderExamples = options.examples.find(key);
    for (const auto& function : spec.functions) {
        const std::map<std::string, MultiArray>* examples = nullptr;
        if (folderExamples != options.examples.end()) {
            auto found = folderExamples->second.find(function.exampleKey);
            // Examples under the function's own name come first, then those under the empty name,
            // which hold for every function without its own.
            if (found == folderExamples->second.end()) found = folderExamples->second.find("");
            if (found != folderExamples->second.end()) examples = &found->second;
        }
        FunctionDescription described;
        try {
            described = translateFunction(writer, function, examples, options.exampleExtent);
        } catch (const std::exception& e) {
            // The messages from below name the TorchScript line; the module's file is added here,
            // as a set can hold many.
            throw std::runtime_error(std::string(e.what()) + " (in " + function.file.string() + ")");
        }
        // With one function its features are the model's. With several each is listed by name, and
        // the default one's are repeated for the model as a whole.
        if (spec.functions.size() == 1) {
            description.inputs = described.inputs;
            description.outputs = described.outputs;
            description.states = described.states;
        } else {
            description.functions.push_back({function.name, described.inputs, described.outputs, described.states});
            if (function.name == spec.defaultFunction) {
                description.inputs = described.inputs;
                description.outputs = described.outputs;
                description.states = described.states;
            }
        }
    }
    if (spec.functions.size() > 1) description.defaultFunction = spec.defaultFunction;
    // A module inside a package (X.mlpackage/Data/com.apple.CoreML) becomes
    // the package form: the program as a protobuf specification.
    const fs::path package = program.parent_path().parent_path();
    // Known by the folder's place alone: the model's own folder lies two levels inside the
    // package.
    const bool packaged = program.filename() == "com.apple.CoreML" && program.parent_path().filename() == "Data" &&
                          package.extension() == ".mlpackage";
    // Clears what an earlier run left, so that no old file mixes with the new ones. The source
    // folder is read again below, so the two must not be the same.
    fs::remove_all(program);
    if (packaged) writer.writePackage(package, description);
    else writer.writeCompiled(program, description);
    // Whatever else the folder holds comes along.
    std::set<fs::path> modules;
    // The module files are replaced by the program and are not carried over.
    for (const auto& function : spec.functions) modules.insert(function.file.filename());
    for (const auto& entry : fs::directory_iterator(torch)) {
        const auto name = entry.path().filename();
        // What the program form writes itself stays its own.
        if (modules.count(name) || name == "metadata.json" || name == "coremldata.bin" || name == "model.mil" ||
            name == "weights")
            continue;
        // Files the model's user reads beside it, which the translation knows nothing about;
        // without them the twin could not stand in for the original.
        fs::copy(entry.path(), program / name, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
}

}  // namespace

// A single folder has no path within a set, so its examples are looked up under the empty key.
void writeProgramTwin(const fs::path& torch, const fs::path& program, const ProgramTwinOptions& options) {
    writeProgramTwinAt(torch, program, options, "");
}

// Mirrors the tree under FROM. A model folder is translated and not looked into further, one to be
// kept is copied whole, and other folders are entered and their files copied. Only translated
// folders are counted in the result.
int writeProgramTwinSet(const fs::path& from, const fs::path& to, const ProgramTwinOptions& options) {
    int written = 0;
    fs::create_directories(to);
    std::function<void(const fs::path&, const fs::path&)> walk = [&](const fs::path& source, const fs::path& target) {
        const auto isModel = [&] {
            // Either form counts: a lone model.pt, or metadata naming at least one .pt file that
            // is really there. Broken metadata does not stop the walk; such a folder is just no
            // model.
            if (fs::exists(source / "model.pt")) return true;
            if (!fs::exists(source / "metadata.json")) return false;
            // A multi-function folder whose functions are module files here.
            const auto metadata = json::parse(readText(source / "metadata.json"), nullptr, false);
            if (!metadata.is_object() || !metadata.contains("functions") || !metadata["functions"].is_object())
                return false;
            for (const auto& [name, entry] : metadata["functions"].items()) {
                const std::string file =
                    entry.is_string() ? entry.get<std::string>() : entry.value("file", std::string());
                if (fs::path(file).extension() == ".pt" && fs::exists(source / file)) return true;
            }
            return false;
        };
        const bool model = isModel();
        // Written with forward slashes on every platform, as the options give it. When FROM is
        // itself a model folder its key is ".".
        const std::string key = fs::relative(source, from).generic_string();
        // Kept as it is on request. The parent folder is made first because the copy creates only
        // the last level.
        if (model && options.keepAsTorchScript.count(key)) {
            fs::create_directories(target.parent_path());
            fs::copy(source, target, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
            return;
        }
        if (model) {
            writeProgramTwinAt(source, target, options, key);
            ++written;
            return;
        }
        // A folder that holds no model of its own is made even when it is empty, so the two trees
        // have the same shape.
        fs::create_directories(target);
        for (const auto& entry : fs::directory_iterator(source)) {
            if (entry.is_directory()) walk(entry.path(), target / entry.path().filename());
            else fs::copy_file(entry.path(), target / entry.path().filename(), fs::copy_options::overwrite_existing);
        }
    };
    walk(from, to);
    return written;
}

}  // namespace vd::ml::test
