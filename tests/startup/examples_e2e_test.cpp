// The hex source programs in examples/, run as a user runs them.
#include <filesystem>
#include <string>

#include "support/run_tabrun.hpp"

namespace tabrun::testing {
namespace {

// Runs each example program through tabrun in a scratch directory and compares the whole standard
// output and the exit status. The expected text starts with what loaded() builds, goes on with the
// program's own output and ends with the power-off message. Files that a program saves land in the
// scratch directory, where the test can read or block them.
class Example : public ScratchDir {
  protected:
    static std::string source(const std::string& leaf) {
        return std::string(TABRUN_SOURCE_DIR) + "/examples/" + leaf;
    }
    // tabrun -h examples/<leaf>, in the scratch directory.
    RunResult run_example(const std::string& leaf, const std::string& input = "") const {
        return run({"-h", source(leaf)}, input);
    }
    // The load message repeats the path exactly as -h received it, so both come from source().
    static std::string loaded(const std::string& leaf) {
        return banner() + "load '" + source(leaf) + "'\n";
    }
};

TEST_F(Example, Hello) {
    const RunResult r = run_example("hello.hex");
    EXPECT_EQ(r.out, loaded("hello.hex") + "Hello, world!\nPowerOff..exit\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

TEST_F(Example, EchoCopiesInputUntilItEnds) {
    // Carriage return, 01 and 80 have to come back unchanged, as does the newline.
    const std::string input = std::string("one\ntwo\r\n\x01\x80", 11) + "\n";
    RunResult r = run_example("echo.hex", input);
    EXPECT_EQ(r.out, loaded("echo.hex") + input + "PowerOff..exit\n");
    EXPECT_EQ(r.status, 0);
    r = run_example("echo.hex");
    EXPECT_EQ(r.out, loaded("echo.hex") + "PowerOff..exit\n");
    EXPECT_EQ(r.status, 0);
}

TEST_F(Example, DecimalPrintsItsNumbers) {
    const RunResult r = run_example("decimal.hex");
    // The values cover one, two and three digits, up to the largest byte, without leading zeros.
    EXPECT_EQ(r.out, loaded("decimal.hex") + "0 7 42 100 255\nPowerOff..exit\n");
    EXPECT_EQ(r.status, 0);
}

TEST_F(Example, RandomPrintsTheSameSixBytesEveryRun) {
    const RunResult r = run_example("random.hex");
    EXPECT_EQ(r.out, loaded("random.hex") + "random: 05 04 17 F0 5C AD\nPowerOff..exit\n");
    EXPECT_EQ(r.status, 0);
}

TEST_F(Example, SaveLoadWritesTheDumpAndReadsItBack) {
    const std::string line = "A line kept in memory at 2200.\n";
    RunResult r = run_example("save_load.hex");
    EXPECT_EQ(r.out, loaded("save_load.hex") + line +
                         "saved to save_load.dump and wiped; loading it back\n" + line +
                         "PowerOff..exit\n");
    EXPECT_EQ(r.status, 0);
    // The 31 characters of the line and a closing 00 make 32 bytes, hence 0020 in the header and
    // two rows of 16.
    EXPECT_EQ(read_file("save_load.dump"),
              "# 0020 byte\n.addr:2200\n"
              "41 20 6C 69 6E 65 20 6B 65 70 74 20 69 6E 20 6D\n"
              "65 6D 6F 72 79 20 61 74 20 32 32 30 30 2E 0A 00\n");
    // When the dump cannot be written (a directory has its name), the save
    // answers 02 and the program says so.
    std::filesystem::remove(path("save_load.dump"));
    std::filesystem::create_directory(path("save_load.dump"));
    r = run_example("save_load.hex");
    EXPECT_EQ(r.out, loaded("save_load.hex") + line + "a service failed\nPowerOff..exit\n");
    // The program handles the failed save itself and still powers off, so the status stays 0.
    EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace tabrun::testing
