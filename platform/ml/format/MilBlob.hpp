#pragma once

// Internal to the model layer: the weight files of a Core ML program
// ("weights/weight.bin"), mapped into memory and read record by record.
// Every record is checked against the file and against the tensor that
// names it before a byte of it is used.

#include "platform/ml/format/MilProgram.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vd::ml::mil {

std::optional<ElementType> blobElementType(std::uint32_t code) noexcept;
std::uint32_t blobTypeCode(ElementType type) noexcept;  // 0 for a type no record holds

class WeightFile {
public:
    // Maps PATH; SHOWN is its name in messages ("weights/weight.bin"),
    // LABEL the model folder. Refuses (invalidModel) a file that cannot be
    // read, is shorter than its header or has another version than 2.
    static std::shared_ptr<const WeightFile> open(const std::filesystem::path& path, std::string shown,
                                                  std::string label);
    // Over bytes in memory (the fuzz target's way in); the bytes must
    // outlive the file object.
    static std::shared_ptr<const WeightFile> over(const std::uint8_t* data, std::size_t size, std::string shown,
                                                  std::string label);
    ~WeightFile();
    WeightFile(const WeightFile&) = delete;
    WeightFile& operator=(const WeightFile&) = delete;

    struct Record {
        const std::uint8_t* data = nullptr;
        std::uint64_t size = 0;  // bytes
        std::uint64_t dataOffset = 0;
        ElementType type = ElementType::fp32;
    };

    // The record whose metadata lies at OFFSET holding COUNT elements of
    // TYPE. Refuses (invalidModel, naming the file and the offset) a
    // metadata block or payload past the end of the file, a bad sentinel,
    // an unknown type code or one other than TYPE's, and a payload of
    // another size than COUNT elements.
    Record record(std::uint64_t offset, ElementType type, std::int64_t count) const;

    std::uint64_t size() const noexcept { return size_; }
    const std::string& shownName() const noexcept { return shown_; }

    // Gives the pages of the mapping back to the system; later reads fetch
    // them from the file again. Called once every record that was copied
    // (widened, decoded) is done with, so the compressed form does not stay
    // resident beside its expansion.
    void releasePages() const noexcept;
    // The same for the whole pages within SIZE bytes at DATA (a record);
    // records beside it that are read in place keep theirs.
    void releasePages(const std::uint8_t* data, std::uint64_t size) const noexcept;

private:
    WeightFile() = default;
    [[noreturn]] void refuseAt(std::uint64_t offset, const std::string& what) const;

    const std::uint8_t* data_ = nullptr;
    std::uint64_t size_ = 0;
    void* mapping_ = nullptr;
    std::string shown_;
    std::string label_;
};

// COUNT elements of BITS bits each (1..8), packed least significant bit
// first from DATA (BYTES long, enough for them); sign-extended when
// SIGNED.
std::vector<std::int32_t> unpackBits(const std::uint8_t* data, std::uint64_t bytes, std::int64_t count, int bits,
                                     bool isSigned);

}  // namespace vd::ml::mil
