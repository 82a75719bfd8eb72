#include "speech/Shared/MappedData.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace vd::speech {
namespace {

[[noreturn]] void fail(int error, const std::filesystem::path& path) {
    throw std::system_error(error, std::generic_category(), "Cannot read “" + path.string() + "”");
}

}  // namespace

std::shared_ptr<const MappedData> MappedData::map(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail(errno, path);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        fail(error, path);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        fail(EINVAL, path);
    }
    std::shared_ptr<MappedData> result(new MappedData());
    const auto size = static_cast<std::size_t>(info.st_size);
    if (size > 0) {
        void* address = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        if (address == MAP_FAILED) {
            const int error = errno;
            ::close(fd);
            fail(error, path);
        }
        result->data_ = static_cast<const std::uint8_t*>(address);
        result->size_ = size;
        result->mapped_ = true;
    }
    ::close(fd);  // the mapping stays valid without the descriptor
    return result;
}

std::shared_ptr<const MappedData> MappedData::fromBytes(std::vector<std::uint8_t> bytes) {
    std::shared_ptr<MappedData> result(new MappedData());
    result->owned_ = std::move(bytes);
    result->data_ = result->owned_.data();
    result->size_ = result->owned_.size();
    return result;
}

MappedData::~MappedData() {
    if (mapped_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

}  // namespace vd::speech
