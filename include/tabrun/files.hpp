// Where the files that loads, includes and host services name are found.
// FileAccess opens them relative to the current directory; a confined
// FileAccess keeps every name beneath one directory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace tabrun {

class FileAccess {
  public:
    // Names relative to the current directory, absolute names as given.
    FileAccess() = default;

    // Every name resolved beneath the directory `root`: neither "..", nor an
    // absolute name, nor a symbolic link leads out of it. Nothing when the
    // directory cannot be opened.
    static std::optional<FileAccess> beneath(const std::string& root);

    // Whether names are kept beneath a root directory.
    bool confined() const { return root_ != nullptr; }

    // A stream on the file at `path` in the fopen `mode`, or null when it
    // cannot be opened.
    std::FILE* open(const std::string& path, const char* mode) const;

    // Whether `path` names an existing entry (a directory counts), tested
    // without opening it.
    bool exists(const std::string& path) const;

    // The size of the regular file at `path` when it can be opened for
    // reading, else 0.
    std::uint64_t size(const std::string& path) const;

  private:
    struct Root;
    std::shared_ptr<const Root> root_;  // the open root directory, when confined
};

}  // namespace tabrun
