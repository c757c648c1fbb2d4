// End-to-end helpers: run the built tabrun binary in a scratch directory on
// fixture files and collect its standard output bytes and exit status.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tabrun::testing {

struct RunResult {
    std::string out;  // standard output, byte for byte
    std::string err;  // standard error, which must stay empty
    int status = -1;
};

// A fresh directory per test, removed afterwards; tabrun runs inside it.
class ScratchDir : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path path(const std::string& name) const { return dir_ / name; }
    // Writes the file `name`, which may name folders of the directory to make.
    void write_file(const std::string& name, const std::string& bytes) const;
    void write_file(const std::string& name, const std::vector<std::uint8_t>& bytes) const;
    std::string read_file(const std::string& name) const;

    // Runs tabrun with `args` (each passed as one argument) in the directory,
    // feeding `input` on standard input.
    RunResult run(const std::vector<std::string>& args, const std::string& input = "") const;
    // The same for the built program at `binary` (tabasm, tabdis, ...).
    RunResult run_program(const std::string& binary, const std::vector<std::string>& args,
                          const std::string& input = "") const;

    std::filesystem::path dir_;
};

// The banner line every run starts with.
std::string banner();

}  // namespace tabrun::testing
