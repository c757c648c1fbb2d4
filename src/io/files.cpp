#include "tabrun/files.hpp"

#include <filesystem>
#include <system_error>

namespace tabrun {

struct FileAccess::Root {
    std::string path;
};

std::optional<FileAccess> FileAccess::beneath(const std::string& root) {
    // Not yet confined: to be resolved beneath an open directory descriptor.
    FileAccess files;
    files.root_ = std::make_shared<const Root>(Root{root});
    return files;
}

std::FILE* FileAccess::open(const std::string& path, const char* mode) const {
    return std::fopen(path.c_str(), mode);
}

bool FileAccess::exists(const std::string& path) const {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

std::uint64_t FileAccess::size(const std::string& path) const {
    // Only a regular file has a size that means something: a directory opens
    // on some systems, and its end position depends on the file system.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return 0;
    std::FILE* file = open(path, "rb");
    if (file == nullptr) return 0;
    std::uint64_t size = 0;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        const long end = std::ftell(file);
        if (end > 0) size = static_cast<std::uint64_t>(end);
    }
    std::fclose(file);
    return size;
}

}  // namespace tabrun
