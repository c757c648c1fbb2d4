/*
 * Gives each test its own temporary directory from SetUp to TearDown and resolves file names and
 * tabrun runs against it; before SetUp `dir_` is empty, which stands for the test's own directory.
 */
#include "support/run_tabrun.hpp"

#include "tabrun/tool/version.hpp"

namespace tabrun::testing {

std::string banner() { return std::string(tabrun::banner) + "\n"; }

void ScratchDir::SetUp() {
    temp_ = std::make_unique<TempDir>();
    dir_ = temp_->path();
}

// Dropping the TempDir deletes the directory, while `dir_` keeps the now dead path.
void ScratchDir::TearDown() { temp_.reset(); }

void ScratchDir::write_file(const std::string& name, const std::string& bytes) const {
    testing::write_file(path(name), bytes);
}

void ScratchDir::write_file(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    write_file(name, std::string(bytes.begin(), bytes.end()));
}

std::string ScratchDir::read_file(const std::string& name) const {
    return testing::read_file(path(name));
}

RunResult ScratchDir::run(const std::vector<std::string>& args, const std::string& input) const {
    return testing::run({.args = args, .dir = dir_}, input);
}

}  // namespace tabrun::testing
