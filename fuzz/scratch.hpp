// What the fuzz targets share: a scratch directory of their own to work in,
// and file names confined to it.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <tabrun/files.hpp>

namespace tabrun::fuzz {

// The scratch tree, <tmp>/tabrun-fuzz-<name>-XXXXXX, and its "work"
// directory, which becomes the current directory: every relative name the
// target opens lands in "work", and "..", the only way out of it once no
// name holds a '/', is the tree's root, also a directory of our own.
inline std::filesystem::path scratch_root;

inline void remove_scratch_tree() {
    std::error_code ec;
    std::filesystem::current_path(std::filesystem::temp_directory_path(), ec);
    std::filesystem::remove_all(scratch_root, ec);
}

inline void enter_scratch_dir(const char* name) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("tabrun-fuzz-" + std::string(name) + "-XXXXXX"))
            .string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    scratch_root = pattern;
    std::filesystem::create_directory(scratch_root / "work");
    std::filesystem::current_path(scratch_root / "work");
    std::atexit(remove_scratch_tree);
}

// Removes everything in "work" but the names in `keep`, so that the files an
// input creates do not carry over to the next input.
template <typename Names>
void clear_work_dir(const Names& keep) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(".", ec)) {
        const std::string name = entry.path().filename().string();
        bool kept = false;
        for (const auto& k : keep) kept = kept || name == k;
        if (!kept) std::filesystem::remove_all(entry.path(), ec);
    }
}

// Every '/' byte becomes '_': with no separator, a name can only be an entry
// of the current directory, or "." and "..", which are our own directories.
// Absolute paths and "../x" cannot be formed.
inline std::uint8_t confined(std::uint8_t byte) { return byte == '/' ? '_' : byte; }

// Writes the file `name` of the scratch directory, replacing what it held.
inline void write_file(const char* name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
}

// How every target starts: its scratch directory as the current directory.
inline void start_target(const char* name) { enter_scratch_dir(name); }

// File access confined to the current directory, the scratch "work" one once
// start_target has run: a target whose machine opens files uses it, so that
// no input can name a file outside. Aborts where names cannot be confined.
inline FileAccess confined_to_scratch() {
    std::optional<FileAccess> files = FileAccess::beneath(".");
    if (!files || !files->confined()) {
        std::fprintf(stderr, "the scratch directory cannot be confined\n");
        std::abort();
    }
    return *files;
}

}  // namespace tabrun::fuzz
