// The sandbox of tabdbg's runner against a program from someone else: what
// the program's includes, "sysinit" and saves reach under --root, which
// kinds of file are opened there, and how the log shows the names.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>

#include "process.hpp"
#include "tabrun/tool/version.hpp"

namespace tabdbg_test {
namespace {

namespace fs = std::filesystem;

// Prints the byte at 3000 with OUTA and powers off; `extra` is loaded
// before the program (its includes, say).
std::string print_3000(const std::string& extra) {
    return extra + "\n.addr:2000 .exec:2000\n10 30 00 57 12 5C DB 5D 12 5F 02 08 DB DF\n";
}

// A program that saves 4 bytes from 2000 under `name` (service 3) and
// prints the status byte.
std::string save_as(const std::string& name) {
    std::string hex = ".addr:2000 .exec:2000\n";
    char text[8];
    std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(4 + name.size() + 1));
    std::string command = "03 " + std::string(text) + " 20 00 00 04";
    for (unsigned char c : name) {
        std::snprintf(text, sizeof text, " %02X", c);
        command += text;
    }
    command += " 00";
    hex += "84 02 Lcmd DB 50 02 Hcmd DB 78 *send CC 12 5C DB 5D 12 5F 02 08 DB DF\n";
    hex +=
        ":send 05 12 5D 24 DB DD 24 DB DD 59 67 00 38 @sent 43 34\n"
        ":arg 24 DB DD 2F @arg\n:sent 37\n";
    return hex + ":cmd " + command + "\n";
}

// A working directory with the program outside the sandbox "box", a secret
// beside it, and in the box files of every kind.
class Sandbox : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directory(box());
        dir.write("secret.hex", ".addr:3000 'S'\n");
        dir.write("box/inside.hex", ".addr:3000 'I'\n");
        fs::create_symlink("../secret.hex", box() / "link.hex");
        fs::create_hard_link(dir.path() / "secret.hex", box() / "hard.hex");
        ASSERT_EQ(mkfifo((box() / "fifo").c_str(), 0644), 0);
        socket_fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (box() / "sock").string();
        ASSERT_LT(path.size(), sizeof address.sun_path);
        path.copy(address.sun_path, path.size());
        ASSERT_EQ(bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // A device node needs the right to make one; without it that case is left out.
        have_device = mknod((box() / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    }
    void TearDown() override { close(socket_fd); }
    fs::path box() const { return dir.path() / "box"; }

    // The README's sandbox command on `program`, with `more` options.
    Result run(const std::string& program, std::vector<std::string> more = {}) const {
        dir.write("prog.hex", program);
        std::vector<std::string> argv = {TABDBG_BINARY, "--run",       "--root", "box",
                                         "--read-only", "--max-steps", "100000", "--log-files"};
        argv.insert(argv.end(), more.begin(), more.end());
        argv.insert(argv.end(), {"--", "-h", "prog.hex"});
        return run_program(argv, "", dir.path());
    }

    TempDir dir;
    int socket_fd = -1;
    bool have_device = false;
};

const std::string banner = std::string(tabrun::banner) + "\n";

TEST_F(Sandbox, IncludesOfTheProgramStayInside) {
    struct Case {
        std::string name;
        char byte;  // what lands at 3000
    };
    const std::string absolute = (dir.path() / "secret.hex").string();
    std::vector<Case> cases = {
        {"inside.hex", 'I'},
        {absolute, 0},
        {"../secret.hex", 0},
        {"link.hex", 0},
        {"fifo", 0},
        {"sock", 0},
        {"/proc/self/environ", 0},
        {"missing", 0},
        // A hard link is the file it links to: it reaches its target.
        {"hard.hex", 'S'},
    };
    if (have_device) cases.push_back({"null", 0});
    for (const Case& c : cases) {
        const Result r = run(print_3000(".include:" + c.name));
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.out, banner + std::string("load 'prog.hex'\n") + c.byte + "PowerOff..exit\n")
            << c.name;
        EXPECT_EQ(r.err, "tabdbg: include '" + c.name + "' " + (c.byte != 0 ? "01" : "02") + "\n")
            << c.name;
    }
}

// "sysinit" is the program's: beneath --root, and only when asked for.
TEST_F(Sandbox, SysinitOnlyFromInsideAndOnlyWhenAskedFor) {
    dir.write("sysinit", ".addr:3000 'U'\n");
    const std::string program = print_3000("");
    EXPECT_EQ(run(program).out,
              banner + std::string("load 'prog.hex'\n") + '\0' + "PowerOff..exit\n");
    Result r = run(program, {"--sysinit"});
    EXPECT_EQ(r.out, banner + std::string("load 'prog.hex'\n") + '\0' + "PowerOff..exit\n");
    EXPECT_EQ(r.err, "tabdbg: sysinit 'sysinit' 02\n");
    dir.write("box/sysinit", ".addr:3000 'B'\n");
    EXPECT_EQ(run(program).out,
              banner + std::string("load 'prog.hex'\n") + '\0' + "PowerOff..exit\n");
    r = run(program, {"--sysinit"});
    EXPECT_EQ(r.out, banner + std::string("load 'prog.hex'\nBPowerOff..exit\n"));
    EXPECT_EQ(r.err, "tabdbg: sysinit 'sysinit' 01\n");
    // Without --root, tabdbg loads it from the current directory as tabrun does.
    r = run_program({TABDBG_BINARY, "--run", "--", "-h", "prog.hex"}, "", dir.path());
    EXPECT_EQ(r.out, banner + std::string("load 'prog.hex'\nUPowerOff..exit\n"));
}

// Saves may not plant a "sysinit" or a temporary file of a save, nor write
// into a FIFO, a socket or a device; other names are saved.
TEST_F(Sandbox, SavesPlantNoStartupFile) {
    fs::create_directory(box() / "sub");
    std::vector<std::pair<std::string, bool>> cases = {
        {"sysinit", false}, {"sub/sysinit", false}, {".tabrun-1-2.tmp", false}, {"fifo", false},
        {"sock", false},    {"saved.bin", true},    {"sysinit.hex", true},
    };
    if (have_device) cases.push_back({"null", false});
    for (const auto& [name, saved] : cases) {
        dir.write("prog.hex", save_as(name));
        const Result r = run_program({TABDBG_BINARY, "--run", "--root", "box", "--max-steps",
                                      "100000", "--", "-h", "prog.hex"},
                                     "", dir.path());
        EXPECT_EQ(r.out, banner + std::string("load 'prog.hex'\n") + (saved ? '\x01' : '\x02') +
                             "PowerOff..exit\n")
            << name;
        if (name.find("sysinit") != std::string::npos || name.ends_with(".tmp")) {
            EXPECT_EQ(fs::exists(box() / name), saved) << name;
        }
    }
    EXPECT_TRUE(fs::is_fifo(box() / "fifo"));
}

// A name in the log cannot forge or erase a line: control characters and
// bytes that are not UTF-8 are escaped; UTF-8 text stays.
TEST_F(Sandbox, LogEscapesNames) {
    const Result r = run(print_3000(".include:b\x7f\xff\xc3\xa9\xc2\x9b'\\c\n"));
    EXPECT_EQ(r.err, "tabdbg: include 'b\\x7f\\xff\xc3\xa9\\xc2\\x9b\\'\\\\c' 02\n");
    // A service takes any bytes in a name: a newline and an escape sequence.
    dir.write("prog.hex", save_as("x\ny\x1b[2K"));
    const Result s = run_program({TABDBG_BINARY, "--run", "--read-only", "--log-files",
                                  "--max-steps", "100000", "--", "-h", "prog.hex"},
                                 "", dir.path());
    EXPECT_EQ(s.err,
              "tabdbg: service 3 (save binary image) count 0c: 20 00 00 04 78 0a 79 1b 5b 32 4b 00 "
              "'x\\ny\\x1b[2K' -> 02\n");
}

TEST(Confinement, MissingDirectoryOrKernelSupportIsSaid) {
    TempDir dir;
    Result r = run_program({TABDBG_BINARY, "--run", "--root", "nowhere"}, "", dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tabdbg: cannot open the directory 'nowhere': No such file or directory\n");
    // A kernel without openat2, as a seccomp filter makes it look.
    r = run_program({NO_OPENAT2_BINARY, TABDBG_BINARY, "--run", "--root", "."}, "", dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "tabdbg: confinement is unavailable: this system cannot keep names beneath '.' "
              "(openat2 is missing)\n");
    EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace tabdbg_test
