// FileAccess in process: atomic saves, confinement beneath a root, and the
// bounds of loads.
#include "tabrun/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "child.hpp"
#include "tabrun/machine.hpp"
#include "tabrun/streams.hpp"

namespace boundary {
namespace {

namespace fs = std::filesystem;
using Save = tabrun::FileAccess::SaveStatus;
using Read = tabrun::FileAccess::ReadStatus;

fs::perms mode_of(const fs::path& path) { return fs::status(path).permissions(); }

int entries_in(const fs::path& dir) {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++n;
    return n;
}

TEST(FileAccessSave, ReplacesARegularFileKeepingItsMode) {
    TempDir dir;
    write_file(dir / "f", "old contents");
    fs::permissions(dir / "f",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const tabrun::FileAccess files;
    ASSERT_EQ(files.save((dir / "f").string(), "new"), Save::saved);
    EXPECT_EQ(read_file(dir / "f"), "new");
    EXPECT_EQ(mode_of(dir / "f"),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(entries_in(dir.path()), 1) << "a temporary file was left";
    ASSERT_EQ(files.save((dir / "g").string(), ""), Save::saved);
    EXPECT_EQ(read_file(dir / "g"), "");
}

TEST(FileAccessSave, FollowsSymbolicLinks) {
    TempDir dir;
    fs::create_directory(dir / "sub");
    write_file(dir / "sub" / "target", "old");
    fs::create_symlink("sub/target", dir / "link");
    fs::create_symlink("link", dir / "link2");
    const tabrun::FileAccess files;
    ASSERT_EQ(files.save((dir / "link2").string(), "new"), Save::saved);
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_TRUE(fs::is_symlink(dir / "link2"));
    EXPECT_EQ(read_file(dir / "sub" / "target"), "new");
    // A dangling link makes its target.
    fs::create_symlink("sub/made", dir / "dangling");
    ASSERT_EQ(files.save((dir / "dangling").string(), "made"), Save::saved);
    EXPECT_EQ(read_file(dir / "sub" / "made"), "made");
}

TEST(FileAccessSave, WhereNoFileCanBeMade) {
    TempDir dir;
    fs::create_directory(dir / "d");
    const tabrun::FileAccess files;
    for (const std::string& path : {(dir / "d").string(), (dir / "missing" / "f").string(),
                                    std::string(), (dir / "d" / ".").string()}) {
        EXPECT_EQ(files.save(path, "x"), Save::cannot_create) << path;
    }
    EXPECT_EQ(entries_in(dir / "d"), 0);
}

// A FIFO is written directly: the reader gets the bytes, the FIFO stays.
TEST(FileAccessSave, WritesAFifoDirectly) {
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    std::string received;
    std::thread reader([&] {
        const int fd = open((dir / "fifo").c_str(), O_RDONLY);
        received = read_all(fd);
        close(fd);
    });
    const tabrun::FileAccess files;
    const std::string data(200000, 'x');
    EXPECT_EQ(files.save((dir / "fifo").string(), data), Save::saved);
    reader.join();
    EXPECT_EQ(received, data);
    EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
}

// A root with a file, a subdirectory, links inside and out, and a file
// next to the root.
class FileAccessBeneath : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directory(root());
        fs::create_directory(root() / "sub");
        write_file(root() / "in.txt", "inside");
        write_file(top / "outside.txt", "outside");
        fs::create_symlink("../in.txt", root() / "sub" / "in");  // stays inside
        fs::create_symlink("../outside.txt", root() / "up");
        fs::create_symlink(top / "outside.txt", root() / "absolute");
        fs::create_symlink("/proc/self/root/etc/passwd", root() / "magic");
        files = *tabrun::FileAccess::beneath(root().string());
    }
    fs::path root() const { return top / "root"; }

    TempDir top;
    tabrun::FileAccess files;
};

TEST_F(FileAccessBeneath, OnlyNamesInsideAreFound) {
    ASSERT_TRUE(files.confined());
    struct Case {
        std::string name;
        bool inside;
    };
    // clang-format off
    const Case cases[] = {
        {"in.txt", true},       {"sub/in", true},          {"sub/../in.txt", true},
        {"sub", true},          {".", true},
        {"../outside.txt", false}, {"up", false},          {"absolute", false},
        {"magic", false},       {(root() / "in.txt").string(), false},
        {"/etc/passwd", false}, {"sub/../../outside.txt", false}, {"", false},
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(files.exists(c.name), c.inside) << c.name;
        std::string data;
        const Read read = files.read(c.name, 100, true, data);
        if (c.inside && c.name.find("in") != std::string::npos) {
            EXPECT_EQ(read, Read::done) << c.name;
            EXPECT_EQ(data, "inside") << c.name;
            EXPECT_EQ(files.size(c.name), 6u) << c.name;
        } else if (!c.inside) {
            EXPECT_EQ(read, Read::cannot_open) << c.name;
            EXPECT_EQ(files.size(c.name), 0u) << c.name;
            EXPECT_EQ(files.open(c.name, "rb"), nullptr) << c.name;
        }
    }
}

// An access within a directory of a confined one narrows it: the directory
// is found beneath the root, and names are then found beneath it.
TEST_F(FileAccessBeneath, WithinNarrowsAndNeverWidens) {
    const std::optional<tabrun::FileAccess> sub = files.within("sub");
    ASSERT_TRUE(sub && sub->confined());
    EXPECT_FALSE(sub->exists("in")) << "its link leads out of sub";
    EXPECT_FALSE(sub->exists("../in.txt"));
    for (const std::string& outside :
         {std::string(".."), std::string("up"), std::string("sub/../.."), root().string()}) {
        EXPECT_FALSE(files.within(outside)) << outside;
    }
    EXPECT_FALSE(files.within("in.txt")) << "not a directory";
    // An access that is not confined makes a confined one.
    const std::optional<tabrun::FileAccess> made = tabrun::FileAccess().within(root().string());
    ASSERT_TRUE(made && made->confined());
    EXPECT_TRUE(made->exists("in.txt"));
    EXPECT_FALSE(made->exists("../outside.txt"));
}

// An access relative to a directory finds relative names from there and
// confines nothing; made from a confined access, it is within().
TEST_F(FileAccessBeneath, RelativeToFindsNamesFromItsDirectory) {
    const std::optional<tabrun::FileAccess> here =
        tabrun::FileAccess().relative_to(root().string());
    ASSERT_TRUE(here);
    EXPECT_FALSE(here->confined());
    std::string data;
    EXPECT_EQ(here->read("in.txt", 100, true, data), Read::done);
    EXPECT_EQ(data, "inside");
    EXPECT_TRUE(here->exists("../outside.txt")) << "nothing is confined";
    EXPECT_TRUE(here->exists((top / "outside.txt").string())) << "absolute names as given";
    EXPECT_EQ(here->save("sub/made.bin", "made"), Save::saved);
    EXPECT_EQ(read_file(root() / "sub" / "made.bin"), "made");
    std::FILE* file = here->open("sub/opened", "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    EXPECT_TRUE(fs::exists(root() / "sub" / "opened"));
    const std::optional<tabrun::FileAccess> inner = here->relative_to("sub");
    ASSERT_TRUE(inner);
    EXPECT_TRUE(inner->exists("made.bin"));
    const std::optional<tabrun::FileAccess> beneath = here->within("sub");
    ASSERT_TRUE(beneath && beneath->confined());
    EXPECT_FALSE(beneath->exists("../in.txt"));
    const std::optional<tabrun::FileAccess> narrowed = files.relative_to("sub");
    ASSERT_TRUE(narrowed && narrowed->confined());
    EXPECT_FALSE(narrowed->exists("../in.txt"));
    EXPECT_FALSE(tabrun::FileAccess().relative_to((top / "missing").string()));
}

// A file opened for writing beneath a root is one that a save could make.
TEST_F(FileAccessBeneath, OpenForWritingKeepsTheReservedNames) {
    for (const char* name : {"sysinit", "sub/sysinit", ".tabrun-1-2.tmp"}) {
        EXPECT_EQ(files.open(name, "w"), nullptr) << name;
        EXPECT_EQ(files.open(name, "a"), nullptr) << name;
        EXPECT_FALSE(fs::exists(root() / name)) << name;
    }
    write_file(root() / "sysinit", "kept");
    std::FILE* read = files.open("sysinit", "r");
    ASSERT_NE(read, nullptr) << "it is still read";
    std::fclose(read);
    EXPECT_EQ(files.open("sysinit", "r+"), nullptr);
    EXPECT_EQ(read_file(root() / "sysinit"), "kept");
    std::FILE* other = files.open("sub/trace.txt", "w");
    ASSERT_NE(other, nullptr);
    std::fclose(other);
}

TEST_F(FileAccessBeneath, SavesStayInside) {
    EXPECT_EQ(files.save("sub/in", "new"), Save::saved);
    EXPECT_EQ(read_file(root() / "in.txt"), "new");
    EXPECT_TRUE(fs::is_symlink(root() / "sub" / "in"));
    EXPECT_EQ(files.save("sub/new.bin", "made"), Save::saved);
    EXPECT_EQ(read_file(root() / "sub" / "new.bin"), "made");
    for (const char* name : {"up", "absolute", "../outside.txt", "../made", "/tmp/made", "magic"}) {
        EXPECT_EQ(files.save(name, "escaped"), Save::cannot_create) << name;
    }
    EXPECT_EQ(read_file(top / "outside.txt"), "outside");
    EXPECT_FALSE(fs::exists(top / "made"));
    EXPECT_FALSE(tabrun::FileAccess::beneath((top / "missing").string()).has_value());
}

// Beneath a root only regular files and directories are opened: a FIFO, a
// socket or a device counts as missing, and nothing waits on it.
TEST_F(FileAccessBeneath, OnlyRegularFilesAndDirectoriesOpen) {
    ASSERT_EQ(mkfifo((root() / "fifo").c_str(), 0644), 0);
    fs::create_symlink("fifo", root() / "to-fifo");
    std::vector<std::string> names = {"fifo", "to-fifo"};
    if (mknod((root() / "zero").c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0) {
        names.push_back("zero");
    }
    for (const std::string& name : names) {
        std::string data;
        EXPECT_FALSE(files.exists(name)) << name;
        EXPECT_EQ(files.read(name, 100, true, data), Read::cannot_open) << name;
        EXPECT_EQ(files.open(name, "rb"), nullptr) << name;
        EXPECT_EQ(files.open(name, "wb"), nullptr) << name;
        EXPECT_EQ(files.save(name, "x"), Save::cannot_create) << name;
    }
    EXPECT_TRUE(fs::is_fifo(root() / "fifo"));
    // Not beneath a root, a FIFO is a file like another.
    EXPECT_TRUE(tabrun::FileAccess().exists((root() / "fifo").string()));
}

// Service 1 on a name outside the root answers 02, as a missing file does.
TEST_F(FileAccessBeneath, ServiceAnswersRefusedLikeMissing) {
    write_file(root() / "prog.hex",
               service_program({"01 11 30 00 \"../outside.txt\" 00", "01 09 30 00 \"in.txt\" 00"}));
    std::string printed;
    tabrun::StringOutput output(printed);
    tabrun::StringInput input("");
    tabrun::Machine machine(output, input);
    machine.set_file_access(files);
    ASSERT_TRUE(machine.load_hex_source("prog.hex", false));
    const tabrun::Stop stop = machine.run({.max_steps = 100000});
    EXPECT_EQ(stop.reason, tabrun::StopReason::power_off);
    output.flush();
    EXPECT_EQ(printed, "\x02\x01");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&machine.state().memory[0x3000]), 6),
              "inside");
}

TEST(FileAccessRead, BoundsAndPartialReads) {
    TempDir dir;
    write_file(dir / "f", "0123456789");
    const tabrun::FileAccess files;
    std::string data;
    EXPECT_EQ(files.read((dir / "f").string(), 10, true, data), Read::done);
    EXPECT_EQ(data, "0123456789");
    EXPECT_EQ(files.read((dir / "f").string(), 9, true, data), Read::too_large);
    EXPECT_EQ(data, "");
    EXPECT_EQ(files.read((dir / "f").string(), 4, false, data), Read::done);
    EXPECT_EQ(data, "0123");
    // A device that never ends: read up to the bound and no further.
    EXPECT_EQ(files.read("/dev/zero", 1000, false, data), Read::done);
    EXPECT_EQ(data.size(), 1000u);
    EXPECT_EQ(files.read("/dev/zero", 1000, true, data), Read::too_large);
    EXPECT_LE(data.capacity(), 1001u + 64);
    EXPECT_EQ(files.read(dir.path().string(), 10, true, data), Read::read_error);
    EXPECT_EQ(files.read((dir / "missing").string(), 10, true, data), Read::cannot_open);
}

struct Loads : ::testing::Test {
    Loads() : output(printed), input(""), machine(output, input) {}
    std::string printed;
    tabrun::StringOutput output;
    tabrun::StringInput input;
    tabrun::Machine machine;
    TempDir dir;

    // A hex source that stores `byte` at `address` and then holds zeros up
    // to `size` bytes (a sparse file).
    void make(const std::string& name, std::uint16_t address, const char* byte, off_t size) {
        char head[64];
        std::snprintf(head, sizeof head, ".addr:%04x %s\n", address, byte);
        write_file(dir / name, head);
        ASSERT_EQ(truncate((dir / name).c_str(), size), 0);
    }
};

// Includes that would take one load past 256 MiB of text are skipped, as
// is an include that never ends; the rest of the load goes on.
TEST_F(Loads, TotalTextBound) {
    constexpr off_t mib = 1024 * 1024;
    std::string top;
    for (int i = 0; i < 5; ++i) {
        make("part" + std::to_string(i), static_cast<std::uint16_t>(0x3000 + i), "41", 60 * mib);
        top += ".include:" + (dir / ("part" + std::to_string(i))).string() + "\n";
    }
    top += ".include:/dev/zero\n.addr:3010 42\n";
    write_file(dir / "top.hex", top);
    machine.state().memory[0x3004] = 0x99;
    ASSERT_TRUE(machine.load_hex_source((dir / "top.hex").string(), false));
    const auto* m = &machine.state().memory[0x3000];
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m), 4), "AAAA");
    EXPECT_EQ(m[4], 0x99) << "the fifth include was read";
    EXPECT_EQ(m[0x10], 0x42);
    // A new load starts counting again.
    ASSERT_TRUE(machine.load_hex_source((dir / "part4").string(), false));
    EXPECT_EQ(m[4], 0x41);
    // Service 2's load of a file that never ends is not loaded (02).
    EXPECT_FALSE(machine.load_hex_source("/dev/zero", false));
}

// A core image reads no more than the room up to ffff, even from a device
// that never ends.
TEST_F(Loads, CoreImageReadsOnlyTheRoom) {
    const tabrun::LoadResult result = machine.load_core_image(0xFF00, "/dev/zero", true);
    ASSERT_TRUE(result);
    EXPECT_EQ(result.bytes, 256u);
    output.flush();
    EXPECT_EQ(printed, "load ff00-256 bytes\n");
}

}  // namespace
}  // namespace boundary
