// A tabrun child process with chosen descriptors, signal dispositions and
// limits, and the small file helpers the boundary tests share.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace boundary {

struct Launch {
    std::vector<std::string> args;  // after the program name
    // The program and its own arguments before `args`; empty: tabrun.
    std::vector<std::string> program = {};
    std::filesystem::path dir;  // the child's working directory
    int in = -1;                // descriptors for 0, 1, 2; -1: /dev/null
    int out = -1;
    int err = -1;
    bool close_out = false;  // standard output closed instead
    bool ignore_sigpipe = false;
    rlim_t file_size_limit = RLIM_INFINITY;
    bool preload_failing_read = false;
    bool hold_saves = false;  // with preload_failing_read: saves wait half way
};

// Starts the program; every descriptor the test holds other than 0-2 is closed in
// the child.
pid_t launch(const Launch& launch);
// Waits for the child and gives its raw wait status.
int wait_for(pid_t pid);
// Waits until the child has installed a handler for `signal`.
void wait_for_handler(pid_t pid, int signal);

// A fresh temporary directory, removed with the object.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& text);
// Everything readable from `fd` up to its end.
std::string read_all(int fd);

// A hex source program at 2000 that runs the host service commands given as
// hex source text (service code, count, arguments) one after the other,
// writes each status byte with OUTA, and powers off; or, `then_hang`, sends
// them without a word and loops for ever.
std::string service_program(const std::vector<std::string>& commands, bool then_hang = false);

}  // namespace boundary
