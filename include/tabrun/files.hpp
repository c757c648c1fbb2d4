// Where the files that loads, includes and host services name are found.
// FileAccess opens them relative to the current directory; a confined
// FileAccess keeps every name beneath one directory.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The library's interface: what a shared libtabrun exports.
#pragma GCC visibility push(default)

namespace tabrun {

// The temporary file that a save is writing at this moment, for the handler
// of a signal that ends the process: a save renames or removes its
// temporary file itself, but a process ended in the middle of one would
// leave it behind. Stop signals (SIGINT, SIGTERM, SIGHUP, SIGALRM) are held
// back while the record changes, so it always names the file that exists.
class PendingTemporary {
  public:
    // Removes the temporary file of the save under way, if there is one.
    // Async-signal-safe.
    void remove() noexcept;

  private:
    friend class FileAccess;
    volatile std::sig_atomic_t active_ = 0;
    int directory_ = -1;  // the directory it is in, held open by the save
    char name_[64] = {};
};

class FileAccess {
  public:
    // Names relative to the current directory, absolute names as given.
    FileAccess() = default;

    // Every name resolved beneath the directory `root`: neither "..", nor an
    // absolute name, nor a symbolic link leads out of it (links that stay
    // inside are followed). Only regular files and directories are opened
    // there: a FIFO, a socket or a device is refused, and so is a save that
    // would make or replace a file named "sysinit" or one of the temporary
    // files that saves write (".tabrun-*.tmp"). A refused name counts as a
    // missing file. A hard link inside the root reaches its target, as the
    // file it is. Nothing when the directory cannot be opened (errno tells
    // why) or when the system cannot confine names (errno is ENOSYS: a
    // kernel without openat2).
    static std::optional<FileAccess> beneath(const std::string& root);

    // An access confined to the directory `dir`, as this access finds that
    // directory: beneath this one's root when it is confined, so that it
    // narrows the confinement and never widens it; else as beneath(dir).
    // Nothing when the directory cannot be opened or is refused (errno
    // tells why). Saves through it record their temporary files as saves
    // through this one do.
    std::optional<FileAccess> within(const std::string& dir) const;

    // An access that finds relative names from the directory `dir` (found
    // as this access finds names) and takes absolute names as given: the
    // working directory of one user of the access, which the process's own
    // never changes for. The directory is held open. Confined, it is
    // within(dir). Nothing when the directory cannot be opened.
    std::optional<FileAccess> relative_to(const std::string& dir) const;

    // Whether names are kept beneath a root directory.
    bool confined() const;

    // A stream on the file at `path` in the fopen `mode` ("r", "rb", "w",
    // "wb", "a", "ab", with or without "+"), or null when it cannot be opened.
    // Beneath a root, a file that a save may not make is not opened for
    // writing either.
    std::FILE* open(const std::string& path, const char* mode) const;

    // Whether `path` names an existing entry (a directory counts), tested
    // without opening it for reading.
    bool exists(const std::string& path) const;

    // The size of the regular file at `path` when it can be opened for
    // reading, else 0.
    std::uint64_t size(const std::string& path) const;

    enum class ReadStatus {
        done,         // `data` holds the file, or its first `limit` bytes
        cannot_open,  // missing, refused or not permitted
        read_error,   // opened but not read to its end (a directory, say)
        too_large,    // more than `limit` bytes, and the whole file was asked for
    };
    // Reads the file at `path` into `data` (replacing it), at most `limit`
    // bytes. With `whole`, a file larger than that is too_large, found out
    // by reading one byte past the bound at most; without it, the bytes past
    // `limit` are left unread. Nothing is allocated beyond the bound. A FIFO
    // waits for its writer.
    ReadStatus read(const std::string& path, std::size_t limit, bool whole,
                    std::string& data) const;

    // What a name leads to, for a message about what is not a regular file.
    enum class EntryKind : std::uint8_t { missing, regular, directory, fifo, socket, device };
    // As read() of the whole file, for a regular file alone: anything else is
    // not opened for reading (a FIFO would wait for its writer, a device might
    // never end) and is cannot_open, with `kind` saying what the name leads
    // to. Beneath a root, what is refused there is `missing`.
    ReadStatus read_regular(const std::string& path, std::size_t limit, std::string& data,
                            EntryKind& kind) const;

    enum class SaveStatus {
        saved,
        cannot_create,  // no file could be made there (a missing directory, a directory)
        write_error,    // a write failed; a regular file keeps its old contents
    };
    // Writes `data` as the whole content of the file at `path`. A regular
    // file, or a new one, is written into a temporary file beside it and
    // renamed into place, so that readers see the old file or the new one,
    // never a part; a replaced file keeps its mode. A symbolic link is
    // followed to its target. Other files (a FIFO, a device) are written
    // directly. When the directory does not let a file be made beside an
    // existing file, that file is rewritten in place. SIGPIPE and SIGXFSZ
    // are held back while it writes: a reader that leaves a FIFO, or a file
    // past the size limit, is a write_error and never ends the process.
    SaveStatus save(const std::string& path, std::string_view data) const;

    // Saves through this access (and its copies) record their temporary
    // file in `record`, which must outlive them; null records nothing.
    void record_temporaries(PendingTemporary* record) { pending_ = record; }

  private:
    struct Root;
    // A descriptor for `path` opened with `flags`, resolved as this access
    // resolves names; -1 when it cannot be opened or is refused.
    int open_fd(const std::string& path, int flags, unsigned mode = 0) const;

    std::shared_ptr<const Root> root_;  // the open root directory, when confined
    PendingTemporary* pending_ = nullptr;
};

}  // namespace tabrun
#pragma GCC visibility pop
