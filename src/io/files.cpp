#include "tabrun/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#if !defined(__EMSCRIPTEN__)
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tabrun {

struct FileAccess::Root {
    Root(int descriptor, bool keeps_beneath) : fd(descriptor), beneath(keeps_beneath) {}
    ~Root() { ::close(fd); }
    Root(const Root&) = delete;
    Root& operator=(const Root&) = delete;
    int fd;        // opened with O_PATH | O_DIRECTORY
    bool beneath;  // names stay beneath it; else they are only found from it
};

namespace {

constexpr std::string_view temporary_prefix = ".tabrun-";

// Closes a descriptor at the end of its scope.
class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Closes it now, reporting whether the close succeeded.
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

#if defined(__EMSCRIPTEN__)
// In a web page the files live in the page's own in-memory file system,
// which has no openat2 and in which nothing but the page makes links: a
// name stays beneath the root when it is relative and none of its parts is
// "..".
int openat2_beneath(int root, const std::string& path, int flags, unsigned mode) {
    std::string_view rest = path;
    const auto outside = [] {
        errno = ENOENT;
        return -1;
    };
    if (rest.starts_with('/')) return outside();
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        if (rest.substr(0, slash) == "..") return outside();
        rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
    }
    for (;;) {
        const int fd = ::openat(root, path.c_str(), flags | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}
#else
int openat2_beneath(int root, const std::string& path, int flags, unsigned mode) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags) | O_CLOEXEC;
    // The kernel refuses a mode without O_CREAT or O_TMPFILE.
    how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (;;) {
        const long fd = ::syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        // The kernel may ask for a retry when a rename raced the lookup.
        if (errno != EINTR && errno != EAGAIN) return -1;
    }
}
#endif

// Whether the open descriptor is a regular file or a directory.
bool regular_or_directory(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
}

// A refused name, as a missing file.
int refused() {
    errno = ENOENT;
    return -1;
}

// Whether a save may make or replace a file of this name beneath a root:
// not "sysinit", which the next start of tabrun in that directory would
// load with the user's own rights, nor a name of the temporary files that
// saves write.
bool reserved_name(std::string_view base) {
    return base == "sysinit" || (base.starts_with(temporary_prefix) && base.ends_with(".tmp"));
}

// Writes all of `data`; false at the first failed write.
bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

// Holds back SIGPIPE and SIGXFSZ for its lifetime; those that the writes
// meanwhile raised are taken away before the mask is restored, so a failed
// write is only a failed write. One that came from elsewhere (a kill from
// another process) is the sender's, and is raised again once the mask is
// restored, as if it had come a moment later. The kernel raises the writes'
// own as a kill of the process by itself: SI_USER, with its own pid.
class QuietWrites {
  public:
    QuietWrites() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGPIPE);
        sigaddset(&set_, SIGXFSZ);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        pipe_was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        fsize_was_pending_ = sigismember(&pending, SIGXFSZ) == 1;
        pthread_sigmask(SIG_BLOCK, &set_, &old_);
    }
    ~QuietWrites() {
        const int saved = errno;
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        const bool pipe_again = take_away(pending, SIGPIPE, pipe_was_pending_);
        const bool fsize_again = take_away(pending, SIGXFSZ, fsize_was_pending_);
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
        if (pipe_again) ::raise(SIGPIPE);
        if (fsize_again) ::raise(SIGXFSZ);
        errno = saved;
    }
    QuietWrites(const QuietWrites&) = delete;
    QuietWrites& operator=(const QuietWrites&) = delete;

  private:
    // Takes away every pending `signal`; whether one of them was sent by
    // someone else.
    static bool take_away(const sigset_t& pending, int signal, bool was_pending) {
        if (was_pending || sigismember(&pending, signal) != 1) return false;
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, signal);
        const timespec now{0, 0};
        bool sent = false;
        for (;;) {
            siginfo_t info{};
            if (sigtimedwait(&one, &info, &now) < 0) {
                if (errno == EINTR) continue;
                return sent;
            }
            if (info.si_code != SI_USER || info.si_pid != ::getpid()) sent = true;
        }
    }

    sigset_t set_;
    sigset_t old_;
    bool pipe_was_pending_ = false;
    bool fsize_was_pending_ = false;
};

// Holds back the signals that end the process from a handler, while a save
// records or forgets its temporary file; nothing when `hold` is off.
class HeldStops {
  public:
    explicit HeldStops(bool hold) : hold_(hold) {
        if (!hold_) return;
        sigset_t set;
        sigemptyset(&set);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGALRM}) sigaddset(&set, s);
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~HeldStops() {
        const int saved = errno;
        if (hold_) pthread_sigmask(SIG_SETMASK, &old_, nullptr);
        errno = saved;
    }
    HeldStops(const HeldStops&) = delete;
    HeldStops& operator=(const HeldStops&) = delete;

  private:
    bool hold_;
    sigset_t old_;
};

// Makes a new file with a name of its own in `dir`; gives its descriptor
// and name, or -1.
int create_temporary(int dir, std::string& name) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const unsigned long seed =
        static_cast<unsigned long>(now.tv_nsec) ^ static_cast<unsigned long>(getpid()) << 20;
    for (unsigned long attempt = 0; attempt < 100; ++attempt) {
        name = std::string(temporary_prefix) + std::to_string(getpid()) + "-" +
               std::to_string((seed + attempt * 7919) % 1000000) + ".tmp";
        const int fd =
            ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Gives `text` room for exactly `capacity` bytes (at least its size): the
// string's own growth may double past a bound.
void exact_capacity(std::string& text, std::size_t capacity) {
    std::string room;
    room.reserve(capacity);
    room.append(text);
    text.swap(room);
}

int open_flags(const char* mode) {
    const bool plus = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
        case 'r':
            return plus ? O_RDWR : O_RDONLY;
        case 'w':
            return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        case 'a':
            return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        default:
            return -1;
    }
}

}  // namespace

void PendingTemporary::remove() noexcept {
    if (active_ == 0) return;
    const int saved = errno;
    ::unlinkat(directory_, name_, 0);
    active_ = 0;
    errno = saved;
}

std::optional<FileAccess> FileAccess::beneath(const std::string& root) {
    return FileAccess().within(root);
}

std::optional<FileAccess> FileAccess::relative_to(const std::string& dir) const {
    const int fd = open_fd(dir, O_PATH | O_DIRECTORY);
    if (fd < 0) return std::nullopt;
    FileAccess files;
    files.root_ = std::make_shared<const Root>(fd, confined());
    files.pending_ = pending_;
    return files;
}

std::optional<FileAccess> FileAccess::within(const std::string& dir) const {
    const int fd = open_fd(dir, O_PATH | O_DIRECTORY);
    if (fd < 0) return std::nullopt;
    FileAccess files;
    files.root_ = std::make_shared<const Root>(fd, true);
    files.pending_ = pending_;
    if (confined()) return files;
    // A kernel without openat2 could not keep names beneath the root.
    const int probe = files.open_fd(".", O_PATH | O_DIRECTORY);
    if (probe < 0) {
        errno = ENOSYS;
        return std::nullopt;
    }
    ::close(probe);
    return files;
}

bool FileAccess::confined() const { return root_ != nullptr && root_->beneath; }

int FileAccess::open_fd(const std::string& path, int flags, unsigned mode) const {
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    if (!confined()) {
        return ::openat(root_ != nullptr ? root_->fd : AT_FDCWD, path.c_str(), flags | O_CLOEXEC,
                        mode);
    }
    // Beneath a root only regular files and directories are opened: a FIFO
    // would hang the run, and a device or a socket leads out. A look through
    // O_PATH, which opens nothing, keeps a device from seeing an open at all;
    // the check of what was opened holds if the entry is swapped meanwhile.
    // Anything else counts as a missing file.
    const bool look_first = (flags & O_PATH) == 0;
    if (look_first) {
        const Descriptor look(openat2_beneath(root_->fd, path, O_PATH, 0));
        if (look.valid() && !regular_or_directory(look.get())) return refused();
        if (!look.valid() && (flags & O_CREAT) == 0) return -1;
    }
    // The kernel takes no O_NONBLOCK with O_PATH, which opens nothing anyway.
    Descriptor fd(openat2_beneath(root_->fd, path, look_first ? flags | O_NONBLOCK : flags, mode));
    if (!fd.valid()) return -1;
    if (!regular_or_directory(fd.get())) return refused();
    return fd.release();
}

std::FILE* FileAccess::open(const std::string& path, const char* mode) const {
    const int flags = open_flags(mode);
    if (flags < 0) return nullptr;
    // A write beneath a root makes no file that a save may not make.
    if (confined() && (flags & O_ACCMODE) != O_RDONLY &&
        reserved_name(std::string_view(path).substr(path.find_last_of('/') + 1))) {
        errno = ENOENT;
        return nullptr;
    }
    const int fd = open_fd(path, flags, 0666);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, mode);
    if (file == nullptr) ::close(fd);
    return file;
}

bool FileAccess::exists(const std::string& path) const {
    const int fd = open_fd(path, O_PATH);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

std::uint64_t FileAccess::size(const std::string& path) const {
    // Only a regular file has a size that means something; O_NONBLOCK keeps
    // a FIFO from waiting for a writer.
    const Descriptor fd(open_fd(path, O_RDONLY | O_NONBLOCK));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

namespace {

// Reads the open `fd` into `data` as FileAccess::read does.
FileAccess::ReadStatus read_open(int fd, std::size_t limit, bool whole, std::string& data) {
    using ReadStatus = FileAccess::ReadStatus;
    // Read up to the bound, and with `whole` one byte past it to know.
    const std::size_t bound = whole ? limit + 1 : limit;
    // A regular file says how large it is: one past the bound is not read.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        const auto size = static_cast<std::uint64_t>(st.st_size);
        if (whole && size > limit) return ReadStatus::too_large;
        // One more byte to see the end (or a file that grew).
        exact_capacity(data, size < bound ? static_cast<std::size_t>(size) + 1 : bound);
    }
    char chunk[64 * 1024];
    while (data.size() < bound) {
        const std::size_t want = std::min(sizeof chunk, bound - data.size());
        const ssize_t n = ::read(fd, chunk, want);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            std::string().swap(data);
            return ReadStatus::read_error;
        }
        const std::size_t needed = data.size() + static_cast<std::size_t>(n);
        if (needed > data.capacity()) {
            exact_capacity(data, std::min(std::max(needed, data.capacity() * 2), bound));
        }
        data.append(chunk, static_cast<std::size_t>(n));
    }
    if (whole && data.size() > limit) {
        std::string().swap(data);
        return ReadStatus::too_large;
    }
    return ReadStatus::done;
}

}  // namespace

FileAccess::ReadStatus FileAccess::read(const std::string& path, std::size_t limit, bool whole,
                                        std::string& data) const {
    std::string().swap(data);
    const Descriptor fd(open_fd(path, O_RDONLY));
    if (!fd.valid()) return ReadStatus::cannot_open;
    return read_open(fd.get(), limit, whole, data);
}

FileAccess::ReadStatus FileAccess::read_regular(const std::string& path, std::size_t limit,
                                                std::string& data, EntryKind& kind) const {
    std::string().swap(data);
    const auto kind_of = [](int fd) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return EntryKind::missing;
        if (S_ISREG(st.st_mode)) return EntryKind::regular;
        if (S_ISDIR(st.st_mode)) return EntryKind::directory;
        if (S_ISFIFO(st.st_mode)) return EntryKind::fifo;
        if (S_ISSOCK(st.st_mode)) return EntryKind::socket;
        return EntryKind::device;
    };
    // A look through O_PATH opens nothing, so a device never sees an open;
    // O_NONBLOCK keeps a FIFO swapped in meanwhile from waiting, and the
    // look at what was opened refuses it.
    const Descriptor look(open_fd(path, O_PATH));
    kind = look.valid() ? kind_of(look.get()) : EntryKind::missing;
    if (kind != EntryKind::regular) return ReadStatus::cannot_open;
    const Descriptor fd(open_fd(path, O_RDONLY | O_NONBLOCK));
    kind = fd.valid() ? kind_of(fd.get()) : EntryKind::missing;
    if (kind != EntryKind::regular) return ReadStatus::cannot_open;
    return read_open(fd.get(), limit, true, data);
}

FileAccess::SaveStatus FileAccess::save(const std::string& path, std::string_view data) const {
    const QuietWrites quiet;
    std::string target = path;
    for (int links = 0;; ++links) {
        // The directory of the target, and its last name there.
        const std::size_t slash = target.find_last_of('/');
        const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
        const std::string dir = slash == std::string::npos ? std::string(".")
                                : slash == 0               ? std::string("/")
                                                           : target.substr(0, slash);
        if (base.empty() || base == "." || base == "..") return SaveStatus::cannot_create;
        if (confined() && reserved_name(base)) return SaveStatus::cannot_create;
        const Descriptor directory(open_fd(dir, O_PATH | O_DIRECTORY));
        if (!directory.valid()) return SaveStatus::cannot_create;

        struct stat st {};
        const bool existed =
            ::fstatat(directory.get(), base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (!existed && errno != ENOENT) return SaveStatus::cannot_create;
        if (existed && S_ISLNK(st.st_mode)) {
            // Follow the link to its target, which may itself be a link.
            if (links >= 40) return SaveStatus::cannot_create;
            char link[4096];
            const ssize_t n = ::readlinkat(directory.get(), base.c_str(), link, sizeof link);
            if (n <= 0 || static_cast<std::size_t>(n) == sizeof link)
                return SaveStatus::cannot_create;
            const std::string_view to(link, static_cast<std::size_t>(n));
            if (to[0] == '/' || slash == std::string::npos) {
                target = to;
            } else {
                target = dir;
                target += '/';
                target += to;
            }
            continue;
        }
        if (existed && S_ISDIR(st.st_mode)) return SaveStatus::cannot_create;

        const auto write_in_place = [&] {
            // Beneath a root, what is written is a regular file and nothing else.
            const int only_regular = confined() ? O_NONBLOCK : 0;
            Descriptor fd(::openat(
                directory.get(), base.c_str(),
                O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | only_regular, 0666));
            if (!fd.valid()) return SaveStatus::cannot_create;
            struct stat opened {};
            if (confined() && (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)))
                return SaveStatus::cannot_create;
            const bool written = write_all(fd.get(), data);
            return fd.close() && written ? SaveStatus::saved : SaveStatus::write_error;
        };
        // A FIFO or a device takes the bytes as they come; beneath a root
        // none is opened.
        if (existed && !S_ISREG(st.st_mode)) {
            return confined() ? SaveStatus::cannot_create : write_in_place();
        }

        std::string temporary;
        Descriptor fd;
        {
            const HeldStops held(pending_ != nullptr);
            fd.reset(create_temporary(directory.get(), temporary));
            if (fd.valid() && pending_ != nullptr && temporary.size() < sizeof pending_->name_) {
                temporary.copy(pending_->name_, temporary.size());
                pending_->name_[temporary.size()] = '\0';
                pending_->directory_ = directory.get();
                pending_->active_ = 1;
            }
        }
        if (!fd.valid()) {
            if (existed && (errno == EACCES || errno == EPERM)) return write_in_place();
            return SaveStatus::cannot_create;
        }
        bool written = !existed || ::fchmod(fd.get(), st.st_mode & 07777) == 0;
        written = write_all(fd.get(), data) && written;
        written = fd.close() && written;
        const HeldStops held(pending_ != nullptr);
        if (written) {
            written =
                ::renameat(directory.get(), temporary.c_str(), directory.get(), base.c_str()) == 0;
        }
        if (!written) ::unlinkat(directory.get(), temporary.c_str(), 0);
        if (pending_ != nullptr) pending_->active_ = 0;
        return written ? SaveStatus::saved : SaveStatus::write_error;
    }
}

}  // namespace tabrun
