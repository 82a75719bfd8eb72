#pragma once

// The bytes of a file, mapped into memory read-only. Copies of the shared
// pointer share one mapping, which goes away with the last of them.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace vd::speech {

class MappedData {
public:
    // Maps the whole file. Throws std::system_error when it cannot be
    // opened or read. A file of zero bytes gives empty data.
    static std::shared_ptr<const MappedData> map(const std::filesystem::path& path);
    // Bytes held in memory, for sources that are not files.
    static std::shared_ptr<const MappedData> fromBytes(std::vector<std::uint8_t> bytes);

    ~MappedData();
    MappedData(const MappedData&) = delete;
    MappedData& operator=(const MappedData&) = delete;

    const std::uint8_t* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    std::span<const std::uint8_t> bytes() const noexcept { return {data_, size_}; }

private:
    MappedData() = default;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    bool mapped_ = false;
    std::vector<std::uint8_t> owned_;
};

}  // namespace vd::speech
