// Runs a program as a child process in a directory, with the given standard
// input, and collects its standard output, standard error and exit status.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tabdbg_test {

struct Result {
    std::string out;
    std::string err;
    int status = -1;  // the exit status, or 128 + the signal
};

Result run_program(const std::vector<std::string>& argv, const std::string& input = "",
                   const std::filesystem::path& dir = {});

// A fresh temporary directory, removed with the object.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    // Writes `text` to the file `name` in the directory and gives its path.
    std::filesystem::path write(const std::string& name, const std::string& text) const;
    std::string read(const std::string& name) const;

  private:
    std::filesystem::path path_;
};

}  // namespace tabdbg_test
