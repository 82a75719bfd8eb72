#pragma once

// Writes small safetensors files for tests: tensors added in order, laid
// out one after another in the data buffer, with the header in the standard
// form; or a container around any header text, for hostile cases.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace vd::test {

class SafetensorsWriter {
public:
    SafetensorsWriter& add(const std::string& name, const std::string& dtype, const std::vector<std::int64_t>& shape,
                           const std::string& bytes);
    SafetensorsWriter& addFloats(const std::string& name, const std::vector<std::int64_t>& shape,
                                 std::span<const float> values);
    SafetensorsWriter& addInt64(const std::string& name, const std::vector<std::int64_t>& shape,
                                std::span<const std::int64_t> values);
    // A "__metadata__" entry of string pairs.
    SafetensorsWriter& metadata(const std::string& key, const std::string& value);

    // The whole file.
    std::string bytes() const;
    void write(const std::filesystem::path& path) const;

    // The 8-byte length of HEADER, HEADER and DATA.
    static std::string container(const std::string& header, const std::string& data = {});

private:
    struct Entry {
        std::string name, dtype;
        std::vector<std::int64_t> shape;
        std::string bytes;
    };
    std::vector<Entry> entries_;
    std::vector<std::pair<std::string, std::string>> metadata_;
};

}  // namespace vd::test
