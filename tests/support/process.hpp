// The tests' one child-process runner and one temporary directory: a
// program started with chosen descriptors, signal dispositions, limits and
// environment, or simply run to its end with its output collected.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tabrun::testing {

// A fresh temporary directory, removed with everything in it (unreadable
// entries included) when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // Writes `bytes` to the file `name` in the directory and gives its path.
    std::filesystem::path write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;

  private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);
// Everything readable from `fd` up to its end.
std::string read_all(int fd);

struct Launch {
    std::vector<std::string> args{};  // after the program and its own arguments
    // The program and its own arguments before `args`; empty: the built tabrun.
    std::vector<std::string> program{};
    std::filesystem::path dir{};  // the child's working directory; empty: the test's
    int in = -1;                  // descriptors for 0, 1, 2; -1: /dev/null
    int out = -1;
    int err = -1;
    bool close_out = false;                  // standard output closed instead
    bool ignore_sigpipe = false;             // else every signal the tests send is at its default
    rlim_t file_size_limit = RLIM_INFINITY;  // in bytes
    rlim_t address_space_limit = RLIM_INFINITY;  // in bytes
    // Set in the child, NAME and value.
    std::vector<std::pair<std::string, std::string>> environment{};
};

// Starts the program; every descriptor the test holds other than 0-2 is
// closed in the child.
pid_t launch(const Launch& launch);
// Waits for the child and gives its raw wait status.
int wait_for(pid_t pid);
// Waits until the child has installed a handler for `signal`.
void wait_for_handler(pid_t pid, int signal);

struct Result {
    std::string out;  // standard output, byte for byte
    std::string err;  // standard error
    int status = -1;  // the exit status, or 128 + the signal that ended it
};

// Runs `launch` to its end with `input` on standard input, collecting its
// standard output and standard error (its own in, out and err are unused).
Result run(Launch launch, const std::string& input = "");
// The same for a program given as argv (argv[0] the program's path).
Result run_program(const std::vector<std::string>& argv, const std::string& input = "",
                   const std::filesystem::path& dir = {});

}  // namespace tabrun::testing
