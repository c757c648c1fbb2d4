#include "support/run_tabrun.hpp"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace tabrun::testing {

namespace {

// Quotes an argument for the shell, byte for byte.
std::string quoted(const std::string& arg) {
    std::string q = "'";
    for (char c : arg) {
        if (c == '\'') {
            q.append("'\\''");
        } else {
            q.push_back(c);
        }
    }
    q.push_back('\'');
    return q;
}

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

std::string banner() { return "tabrun - sc61860 emurator v1.10 2026 by the tabrun developers\n"; }

void ScratchDir::SetUp() {
    std::random_device rd;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           ("tabrun-" + std::string(info->name()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
}

void ScratchDir::TearDown() {
    std::error_code ec;
    // Tests may leave unreadable entries behind; make them removable first.
    for (auto& entry : std::filesystem::recursive_directory_iterator(dir_, ec)) {
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(dir_, ec);
}

void ScratchDir::write_file(const std::string& name, const std::string& bytes) const {
    std::filesystem::create_directories(path(name).parent_path());
    std::ofstream(path(name), std::ios::binary) << bytes;
}

void ScratchDir::write_file(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    write_file(name, std::string(bytes.begin(), bytes.end()));
}

std::string ScratchDir::read_file(const std::string& name) const { return slurp(path(name)); }

RunResult ScratchDir::run(const std::vector<std::string>& args, const std::string& input) const {
    return run_program(TABRUN_BINARY, args, input);
}

RunResult ScratchDir::run_program(const std::string& binary, const std::vector<std::string>& args,
                                  const std::string& input) const {
    write_file(".stdin", input);
    std::string command = "cd ";
    command.append(quoted(dir_.string())).append(" && ").append(quoted(binary));
    for (const std::string& arg : args) command.append(" ").append(quoted(arg));
    command.append(" < .stdin > .stdout 2> .stderr");
    const int raw = std::system(command.c_str());
    RunResult result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = slurp(path(".stdout"));
    result.err = slurp(path(".stderr"));
    std::filesystem::remove(path(".stdin"));
    std::filesystem::remove(path(".stdout"));
    std::filesystem::remove(path(".stderr"));
    return result;
}

}  // namespace tabrun::testing
