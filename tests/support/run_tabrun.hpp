// End-to-end helpers: run the built tabrun binary in a scratch directory on
// fixture files and collect its standard output bytes and exit status.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace tabrun::testing {

using RunResult = Result;

// A fresh directory per test, removed afterwards; tabrun runs inside it.
class ScratchDir : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path path(const std::string& name) const { return dir_ / name; }
    void write_file(const std::string& name, const std::string& bytes) const;
    void write_file(const std::string& name, const std::vector<std::uint8_t>& bytes) const;
    std::string read_file(const std::string& name) const;

    // Runs tabrun with `args` (each passed as one argument) in the directory,
    // feeding `input` on standard input.
    RunResult run(const std::vector<std::string>& args, const std::string& input = "") const;

    std::unique_ptr<TempDir> temp_;
    std::filesystem::path dir_;
};

// The banner line every run starts with.
std::string banner();

}  // namespace tabrun::testing
