/*
 * Reads weight records out of a version 2 blob file, either mapped from disk or lying in memory
 * the caller owns. A WeightFile is made by open or over, which check the header; record then takes
 * the offset of a 64-byte metadata block, checks it against the declared type and element count,
 * and returns a pointer into the same bytes without copying. Such a pointer is good only while the
 * WeightFile, and for over the caller's memory, lives. Elements narrower than a byte stay packed
 * until unpackBits widens them.
 */
#include "platform/ml/format/MilBlob.hpp"

#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vd::ml::mil {

namespace {

struct CodeEntry {
    std::uint32_t code;
    ElementType type;
};

// Both lookups below scan this table, so a type and its code are paired in one place. No entry
// uses code 0, which leaves it free to mean that a type has no code.
constexpr CodeEntry kCodes[] = {
    {1, ElementType::fp16},     {2, ElementType::fp32},   {3, ElementType::uint8},   {4, ElementType::int8},
    {5, ElementType::bf16},     {6, ElementType::int16},  {7, ElementType::uint16},  {8, ElementType::int4},
    {9, ElementType::uint1},    {10, ElementType::uint2}, {11, ElementType::uint4},  {12, ElementType::uint3},
    {13, ElementType::uint6},   {14, ElementType::int32}, {15, ElementType::uint32}, {16, ElementType::fp8e4m3},
    {17, ElementType::fp8e5m2},
};

constexpr std::uint32_t kSentinel = 0xDEADBEEFu;
constexpr std::uint64_t kHeaderSize = 64;
constexpr std::uint64_t kMetadataSize = 64;

// Built byte by byte, lowest first, so neither the host's byte order nor the alignment of p
// matters. The caller must have checked that four bytes are there.
std::uint32_t readU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint64_t readU64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(readU32(p)) | (static_cast<std::uint64_t>(readU32(p + 4)) << 32);
}

}  // namespace

std::optional<ElementType> blobElementType(std::uint32_t code) noexcept {
    for (const auto& entry : kCodes)
        if (entry.code == code) return entry.type;
    return std::nullopt;
}

std::uint32_t blobTypeCode(ElementType type) noexcept {
    for (const auto& entry : kCodes)
        if (entry.type == type) return entry.code;
    return 0;
}

std::shared_ptr<const WeightFile> WeightFile::open(const std::filesystem::path& path, std::string shown,
                                                   std::string label) {
    auto file = std::shared_ptr<WeightFile>(new WeightFile());
    file->shown_ = printable(shown);
    file->label_ = std::move(label);
    // Always throws, so the code after a call to it runs only when the check passed. The
    // descriptor is closed before it is called, since nothing else would close it.
    const auto cannot = [&](const std::string& why) {
        throw ModelError(ModelErrorCode::invalidModel,
                         "Model " + file->label_ + ": cannot read " + file->shown_ + " (" + why + ")");
    };
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) cannot(std::strerror(errno));
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        cannot("not a regular file");
    }
    const auto size = static_cast<std::uint64_t>(status.st_size);
    // Besides refusing a truncated file, this keeps the mapping's length above zero, which mmap
    // requires, and makes the version field at byte 4 readable.
    if (size < kHeaderSize) {
        ::close(descriptor);
        cannot("shorter than its 64-byte header");
    }
    void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, descriptor, 0);
    ::close(descriptor);
    if (mapping == MAP_FAILED) cannot(std::strerror(errno));
    // Stored before the version check: if that throws, the destructor of file unmaps the pages.
    file->mapping_ = mapping;
    file->data_ = static_cast<const std::uint8_t*>(mapping);
    file->size_ = size;
    if (readU32(file->data_ + 4) != 2)
        cannot("format version " + std::to_string(readU32(file->data_ + 4)) + ", expected 2");
    return file;
}

// Borrows the bytes: mapping_ is not set here, so the destructor and both releasePages leave the
// caller's memory alone.
std::shared_ptr<const WeightFile> WeightFile::over(const std::uint8_t* data, std::size_t size, std::string shown,
                                                   std::string label) {
    auto file = std::shared_ptr<WeightFile>(new WeightFile());
    file->shown_ = printable(shown);
    file->label_ = std::move(label);
    file->data_ = data;
    file->size_ = size;
    // The size is tested first, so a short buffer is refused before its version field is read.
    if (size < kHeaderSize || readU32(data + 4) != 2)
        throw ModelError(ModelErrorCode::invalidModel,
                         "Model " + file->label_ + ": cannot read " + file->shown_ + " (no version 2 header)");
    return file;
}

WeightFile::~WeightFile() {
    if (mapping_) ::munmap(mapping_, size_);
}

// Drops the resident pages but keeps the mapping, so pointers already handed out stay valid and
// the next access reads the file again.
void WeightFile::releasePages() const noexcept {
    if (mapping_) ::madvise(mapping_, size_, MADV_DONTNEED);
}

void WeightFile::releasePages(const std::uint8_t* data, std::uint64_t size) const noexcept {
    if (!mapping_ || data < data_ || data + size > data_ + size_) return;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // Rounds the start up and the end down, so a page shared with neighbouring data is kept. With
    // 4096-byte pages, addresses 5000 to 13000 release only 8192 to 12288.
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) / page * page;
    // A range that covers no whole page can leave end at or below begin, where the unsigned
    // difference would be zero or wrap to a huge length.
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

void WeightFile::refuseAt(std::uint64_t offset, const std::string& what) const {
    throw ModelError(ModelErrorCode::invalidModel,
                     "Model " + label_ + ": " + what + " in " + shown_ + " at offset " + std::to_string(offset));
}

WeightFile::Record WeightFile::record(std::uint64_t offset, ElementType type, std::int64_t count) const {
    // Comparing offset with size_ first keeps the subtraction from wrapping; adding 64 to an
    // offset read from a model could overflow instead.
    if (offset < kHeaderSize || offset > size_ || size_ - offset < kMetadataSize)
        refuseAt(offset, "a weight record past the end of the file (" + std::to_string(size_) + " bytes)");
    const std::uint8_t* metadata = data_ + offset;
    if (readU32(metadata) != kSentinel) refuseAt(offset, "a weight record without its sentinel");
    const std::uint32_t code = readU32(metadata + 4);
    const auto stored = blobElementType(code);
    if (!stored) refuseAt(offset, "a weight record of unknown data type " + std::to_string(code));
    if (*stored != type)
        refuseAt(offset, "a weight record of type " + std::string(spelling(*stored)) + " where " +
                             std::string(spelling(type)) + " is declared");
    const std::uint64_t bytes = readU64(metadata + 8);
    // Counted from the start of the file, not from this metadata block.
    const std::uint64_t dataOffset = readU64(metadata + 16);
    const std::uint64_t padding = readU64(metadata + 24);
    if (dataOffset > size_ || bytes > size_ - dataOffset)
        refuseAt(offset, "a weight payload past the end of the file (" + std::to_string(bytes) + " bytes at " +
                             std::to_string(dataOffset) + ", the file has " + std::to_string(size_) + ")");
    const int bits = bitWidth(type);
    // Has to come before the multiplication below, because a negative count would turn into a huge
    // unsigned one.
    if (count < 0 || count > kMaxElements) refuseAt(offset, "a weight record of an impossible size");
    const auto wanted = static_cast<std::uint64_t>(count) * static_cast<std::uint64_t>(bits);
    bool fits;
    if (bits % 8 == 0) {
        fits = bytes * 8 == wanted;
    } else {
        // Some writers leave the padding at 0 for a last byte they fill
        // only in part; the payload's size is what must agree.
        fits = padding < 8 && bytes == (wanted + 7) / 8 && (padding == 0 || bytes * 8 - padding == wanted);
    }
    if (!fits)
        refuseAt(offset, "a weight record of " + std::to_string(bytes) + " bytes where " + std::to_string(count) +
                             " elements of " + std::string(spelling(type)) + " are declared");
    return Record{data_ + dataOffset, bytes, dataOffset, type};
}

// Widens packed elements, lowest bits first, to one 32-bit integer each. The result is empty when
// count or bits is out of range or the data is too short, so a caller can tell failure by its
// size.
std::vector<std::int32_t> unpackBits(const std::uint8_t* data, std::uint64_t bytes, std::int64_t count, int bits,
                                     bool isSigned) {
    std::vector<std::int32_t> out;
    if (count <= 0 || bits <= 0 || bits > 8) return out;
    if (static_cast<std::uint64_t>(count) * static_cast<std::uint64_t>(bits) > bytes * 8) return out;
    out.resize(static_cast<std::size_t>(count));
    const std::uint32_t mask = (1u << bits) - 1u;
    const std::uint32_t signBit = 1u << (bits - 1);
    std::uint64_t bit = 0;
    for (std::int64_t i = 0; i < count; ++i, bit += static_cast<std::uint64_t>(bits)) {
        const std::uint64_t byte = bit / 8;
        const unsigned shift = static_cast<unsigned>(bit % 8);
        std::uint32_t word = data[byte];
        // With at most 8 bits an element touches no more than two bytes: the third 3-bit element
        // starts at bit 6 and takes two bits from byte 0 and one from byte 1. The last byte has no
        // successor to read.
        if (byte + 1 < bytes) word |= static_cast<std::uint32_t>(data[byte + 1]) << 8;
        std::uint32_t value = (word >> shift) & mask;
        // Copies the sign into the upper bits: the 4-bit value 14 has its sign bit 8 set and
        // becomes -2.
        if (isSigned && (value & signBit)) value |= ~mask;
        out[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(value);
    }
    return out;
}

}  // namespace vd::ml::mil
