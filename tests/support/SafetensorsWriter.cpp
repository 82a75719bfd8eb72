/*
 * Tensors and metadata pairs are held in memory and turned into a file image only when bytes()
 * runs, which write() calls too. The typed adders convert their values to raw bytes and pass them
 * through add(); bytes() derives the offsets and container() puts the length in front. No shape or
 * dtype is checked against the bytes given.
 */
#include "tests/support/SafetensorsWriter.hpp"

#include <cstring>
#include <fstream>

#include <nlohmann/json.hpp>

namespace vd::test {

SafetensorsWriter& SafetensorsWriter::add(const std::string& name, const std::string& dtype,
                                          const std::vector<std::int64_t>& shape, const std::string& bytes) {
    entries_.push_back({name, dtype, shape, bytes});
    return *this;
}

SafetensorsWriter& SafetensorsWriter::addFloats(const std::string& name, const std::vector<std::int64_t>& shape,
                                                std::span<const float> values) {
    std::string bytes(values.size() * 4, '\0');
    // An empty span may have a null data(), which memcpy must not be given even for zero bytes.
    if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    return add(name, "F32", shape, bytes);
}

SafetensorsWriter& SafetensorsWriter::addInt64(const std::string& name, const std::vector<std::int64_t>& shape,
                                               std::span<const std::int64_t> values) {
    std::string bytes(values.size() * 8, '\0');
    if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    return add(name, "I64", shape, bytes);
}

SafetensorsWriter& SafetensorsWriter::metadata(const std::string& key, const std::string& value) {
    metadata_.emplace_back(key, value);
    return *this;
}

std::string SafetensorsWriter::bytes() const {
    // The ordered variant keeps the header in insertion order; plain json would sort the names.
    nlohmann::ordered_json header = nlohmann::ordered_json::object();
    if (!metadata_.empty()) {
        auto& meta = header["__metadata__"] = nlohmann::ordered_json::object();
        for (const auto& [k, v] : metadata_) meta[k] = v;
    }
    std::string data;
    for (const auto& e : entries_) {
        // Offsets count from the start of the data buffer, end exclusive: tensors of 8 and 4 bytes
        // get [0, 8] and [8, 12].
        const auto begin = data.size();
        data += e.bytes;
        header[e.name] = {{"dtype", e.dtype}, {"shape", e.shape}, {"data_offsets", {begin, data.size()}}};
    }
    return container(header.dump(), data);
}

void SafetensorsWriter::write(const std::filesystem::path& path) const {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes();
}

std::string SafetensorsWriter::container(const std::string& header, const std::string& data) {
    std::string out(8, '\0');
    std::uint64_t n = header.size();
    // Least significant byte first: a header of 300 bytes gives 0x2C, 0x01 and six zeros.
    for (int i = 0; i < 8; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xFF);
    return out + header + data;
}

}  // namespace vd::test
