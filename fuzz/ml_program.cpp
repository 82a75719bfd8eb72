// The readers of a Core ML program folder, none of which needs the model
// runtime: the program's text (read, checked, printed and read again to
// the same program), the weight file (its header, records and packed
// fields), a package's protobuf specification and a compiled folder's
// archived description. Every one of them must refuse bad input with a
// ModelError of bounded, legible text, and nothing else.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "fuzz/support/FuzzSupport.hpp"
#include "platform/ml/format/MilBlob.hpp"
#include "platform/ml/format/MilProgram.hpp"
#include "platform/ml/format/MilProto.hpp"

namespace {

using namespace vd::ml;
using namespace vd::ml::mil;

const Origin kOrigin{"Fuzz.mlmodelc", "Fuzz.mlmodelc/model.mil", true};

void text(std::string_view input) {
    try {
        const Program program = parseText(input, kOrigin);
        validate(program, kOrigin);
        // What we print we must read back as the same program.
        const std::string printed = printText(program);
        const Program again = parseText(printed, kOrigin);
        if (printText(again) != printed) vd::fuzz::fail("a printed program reads back differently");
    } catch (const ModelError& e) {
        vd::fuzz::checkMessage(e.what(), "a program error");
    }
}

void weights(const std::uint8_t* data, std::size_t size) {
    try {
        const auto file = WeightFile::over(data, size, "weights/weight.bin", "Fuzz.mlmodelc");
        constexpr ElementType kTypes[] = {ElementType::fp16, ElementType::fp32,  ElementType::uint4,
                                          ElementType::int8, ElementType::uint3, ElementType::int4};
        // Every 64-byte boundary a record may start at, as each type, with
        // the element count its own size field implies.
        for (std::uint64_t offset = 64; offset + 64 <= size && offset <= 64 * 64; offset += 64) {
            for (const auto type : kTypes) {
                try {
                    std::uint64_t bytes = 0;
                    for (int i = 0; i < 8; ++i) bytes |= static_cast<std::uint64_t>(data[offset + 8 + i]) << (8 * i);
                    const std::int64_t count = static_cast<std::int64_t>(std::min<std::uint64_t>(bytes, 1u << 20)) * 8 /
                                               static_cast<std::int64_t>(bitWidth(type));
                    const auto record = file->record(offset, type, count);
                    if (bitWidth(type) < 8)
                        (void)unpackBits(record.data, record.size, count, bitWidth(type), isSignedInteger(type));
                } catch (const ModelError& e) {
                    vd::fuzz::checkMessage(e.what(), "a weight record error");
                }
            }
        }
    } catch (const ModelError& e) {
        vd::fuzz::checkMessage(e.what(), "a weight file error");
    }
}

void specification(std::span<const std::uint8_t> bytes) {
    const Origin origin{"Fuzz.mlpackage", "Fuzz.mlpackage/Data/com.apple.CoreML/model.mlmodel", false};
    try {
        const auto model = readSpecification(bytes, origin);
        validate(model.program, origin);
        (void)printText(model.program);
    } catch (const ModelError& e) {
        vd::fuzz::checkMessage(e.what(), "a specification error");
    }
    try {
        (void)readCompiledDescription(bytes, Origin{"Fuzz.mlmodelc", "Fuzz.mlmodelc/coremldata.bin", false});
    } catch (const ModelError& e) {
        vd::fuzz::checkMessage(e.what(), "an archive error");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vd::fuzz::prepareProcess();
    text(vd::fuzz::asText(data, size));
    weights(data, size);
    specification(std::span<const std::uint8_t>(data, size));
    return 0;
}
