// Interactive sessions on a real pseudo-terminal: the prompt, history
// recall with the up arrow, Ctrl-C stopping an endless loop back at the
// prompt with the program's state intact, and Ctrl-C stopping a search
// backwards.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>

#include "fixtures.hpp"
#include "process.hpp"

namespace tabdbg_test {
namespace {

class Pty {
  public:
    Pty(const std::vector<std::string>& argv, const std::filesystem::path& dir) {
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            if (chdir(dir.c_str()) != 0) _exit(126);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
    }
    ~Pty() {
        if (master_ >= 0) close(master_);
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return pid_ > 0 && master_ >= 0; }

    void send(const std::string& text) {
        ASSERT_EQ(write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    // Reads until `text` has appeared after what was read so far; false when
    // the terminal closes first, or nothing comes for a long while (a hang).
    bool expect(const std::string& text) {
        for (;;) {
            const std::size_t at = seen_.find(text, consumed_);
            if (at != std::string::npos) {
                consumed_ = at + text.size();
                return true;
            }
            pollfd fd{master_, POLLIN, 0};
            if (poll(&fd, 1, 20000) <= 0) return false;
            char buffer[4096];
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0) return false;
            seen_.append(buffer, static_cast<std::size_t>(n));
        }
    }
    const std::string& seen() const { return seen_; }

    int wait() {
        int status = 0;
        // Drain the terminal so that the child is never blocked writing.
        char buffer[4096];
        for (ssize_t n; (n = read(master_, buffer, sizeof buffer)) > 0;) {
            seen_.append(buffer, static_cast<std::size_t>(n));
        }
        waitpid(pid_, &status, 0);
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Whether the child still runs; once it has ended, its status is kept.
    bool alive() {
        if (reaped_) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
        reaped_ = true;
        status_ = status;
        return false;
    }
    // Whether it ended by a signal that the test did not send.
    bool crashed() const { return WIFSIGNALED(status_) && WTERMSIG(status_) != SIGKILL; }
    int signal() const { return WIFSIGNALED(status_) ? WTERMSIG(status_) : 0; }
    // Takes what the terminal has to give now, without waiting.
    void drain() {
        pollfd fd{master_, POLLIN, 0};
        char buffer[4096];
        while (poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN) != 0) {
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0) return;
            seen_.append(buffer, static_cast<std::size_t>(n));
        }
    }
    // Waits for the child to end; one still running after a few seconds is
    // killed.
    void wait_briefly() {
        for (int i = 0; i < 100 && alive(); ++i) {
            drain();
            usleep(10'000);
        }
        if (alive()) {
            kill(pid_, SIGKILL);
            while (alive()) usleep(1000);
        }
    }

  private:
    int status_ = -1;
    pid_t pid_ = -1;
    int master_ = -1;
    bool reaped_ = false;
    std::string seen_;
    std::size_t consumed_ = 0;
};

TEST(Terminal, PromptHistoryAndCtrlC) {
    if (!TABDBG_WITH_LIBEDIT) GTEST_SKIP() << "tabdbg was built without libedit: no line editing";
    TempDir dir;
    dir.write("prog.hex", endless_hex);
    Pty pty({TABDBG_BINARY, "--", "-h", "prog.hex"}, dir.path());
    ASSERT_TRUE(pty.started());
    ASSERT_TRUE(pty.expect("load 'prog.hex'"));
    ASSERT_TRUE(pty.expect("(tabdbg) "));
    pty.send("labels\n");
    ASSERT_TRUE(pty.expect("2011 spin"));
    ASSERT_TRUE(pty.expect("(tabdbg) "));
    // The up arrow brings "labels" back.
    pty.send("\x1b[A\n");
    ASSERT_TRUE(pty.expect("2011 spin")) << pty.seen();
    ASSERT_TRUE(pty.expect("(tabdbg) "));
    // Ctrl-C at the prompt drops the line typed so far, and the next prompt
    // begins a line of its own.
    pty.send("frob");
    ASSERT_TRUE(pty.expect("frob"));
    const std::size_t typed = pty.seen().size();
    pty.send("\x03");
    ASSERT_TRUE(pty.expect("(tabdbg) "));
    const std::string after = pty.seen().substr(typed);
    EXPECT_NE(after.substr(0, after.find("(tabdbg) ")).find('\n'), std::string::npos) << pty.seen();
    // On an empty line it only gives a new prompt: the session goes on.
    pty.send("\x03");
    ASSERT_TRUE(pty.expect("(tabdbg) ")) << pty.seen();
    // The program prints "go" and loops for ever; Ctrl-C stops it.
    pty.send("continue\n");
    ASSERT_TRUE(pty.expect("go"));
    pty.send("\x03");
    ASSERT_TRUE(pty.expect("interrupted")) << pty.seen();
    ASSERT_TRUE(pty.expect("p:5c q:00 r:00 dp:0000 f:00 "));
    ASSERT_TRUE(pty.expect("(tabdbg) "));
    EXPECT_EQ(pty.seen().find("undefined command \"frob"), std::string::npos);
    // Its state is intact: it goes on from there.
    pty.send("step\n");
    ASSERT_TRUE(pty.expect("step done"));
    ASSERT_TRUE(pty.expect("(tabdbg) "));
    pty.send("quit\n");
    EXPECT_EQ(pty.wait(), 0) << pty.seen();
}

// Ctrl-C while INA waits for a key stops the program before that INA,
// which has taken no byte: the next continue reads the first key typed.
TEST(Terminal, CtrlCDuringInaTakesNoByte) {
    if (!TABDBG_WITH_LIBEDIT) GTEST_SKIP() << "tabdbg was built without libedit: no line editing";
    TempDir dir;
    // INA, OUTA of what it read, twice, then power-off.
    dir.write("prog.hex", ".addr:2000 .exec:2000\n12 5C 4C DB 5D 4C DB 5D 12 5F 02 08 DB DF\n");
    Pty pty({TABDBG_BINARY, "--", "-h", "prog.hex"}, dir.path());
    ASSERT_TRUE(pty.started());
    ASSERT_TRUE(pty.expect("(tabdbg) "));
    pty.send("continue\n");
    usleep(200'000);
    pty.send("\x03");
    ASSERT_TRUE(pty.expect("interrupted")) << pty.seen();
    ASSERT_TRUE(pty.expect("2002: 4c        (1)")) << pty.seen();
    ASSERT_TRUE(pty.expect("(tabdbg) "));
    pty.send("continue\n");
    usleep(200'000);
    pty.send("xy\n");
    ASSERT_TRUE(pty.expect("PowerOff..exit")) << pty.seen();
    ASSERT_TRUE(pty.expect("(tabdbg) "));
    EXPECT_NE(pty.seen().find("xy"), std::string::npos);
    pty.send("quit\n");
    EXPECT_EQ(pty.wait(), 0) << pty.seen();
}

// Tab completes command names and labels at the prompt.
TEST(Terminal, TabCompletesCommandsAndLabels) {
    if (!TABDBG_WITH_LIBEDIT) GTEST_SKIP() << "tabdbg was built without libedit: no line editing";
    TempDir dir;
    dir.write("prog.hex", calls_hex);
    Pty pty({TABDBG_BINARY, "--", "-h", "prog.hex"}, dir.path());
    ASSERT_TRUE(pty.started());
    ASSERT_TRUE(pty.expect("(tabdbg) "));
    pty.send("b inn\t\n");
    ASSERT_TRUE(pty.expect("breakpoint 1 at inner (1000)")) << pty.seen();
    ASSERT_TRUE(pty.expect("(tabdbg) "));
    pty.send("labe\t\n");
    ASSERT_TRUE(pty.expect("200f outer")) << pty.seen();
    ASSERT_TRUE(pty.expect("(tabdbg) "));
    pty.send("quit\n");
    EXPECT_EQ(pty.wait(), 0) << pty.seen();
}

// A long reverse-continue stops at Ctrl-C, where it began; the prompt says
// when the machine stands in the past.
TEST(Terminal, CtrlCStopsAReverseSearch) {
    if (!TABDBG_WITH_LIBEDIT) GTEST_SKIP() << "tabdbg was built without libedit: no line editing";
    TempDir dir;
    dir.write("prog.hex", endless_hex);
    Pty pty({TABDBG_BINARY, "--", "-h", "prog.hex"}, dir.path());
    ASSERT_TRUE(pty.started());
    ASSERT_TRUE(pty.expect("(tabdbg) "));
    // Some hundred million instructions of the endless loop, recorded.
    pty.send("continue\n");
    ASSERT_TRUE(pty.expect("go"));
    usleep(600'000);
    pty.send("\x03");
    ASSERT_TRUE(pty.expect("interrupted")) << pty.seen();
    ASSERT_TRUE(pty.expect("(tabdbg) "));
    // A watch that nothing changes: the search goes over the whole history,
    // slower than the run that made it.
    pty.send("watch 3000\n");
    ASSERT_TRUE(pty.expect("(tabdbg) "));
    pty.send("reverse-continue\n");
    ASSERT_TRUE(pty.expect("reverse-continue"));
    usleep(100'000);
    pty.send("\x03");
    ASSERT_TRUE(pty.expect("interrupted")) << pty.seen();
    ASSERT_TRUE(pty.expect("(tabdbg) ")) << pty.seen();
    pty.send("rsi\n");
    ASSERT_TRUE(pty.expect("step done"));
    ASSERT_TRUE(pty.expect("(tabdbg: past, at ")) << pty.seen();
    pty.send("quit\n");
    EXPECT_EQ(pty.wait(), 0) << pty.seen();
}

// A query over a long recording stops at Ctrl-C with what it found, and
// leaves the machine at the end of the recording, where it stood.
TEST(Terminal, CtrlCStopsAQuery) {
    if (!TABDBG_WITH_LIBEDIT) GTEST_SKIP() << "tabdbg was built without libedit: no line editing";
    TempDir dir;
    dir.write("prog.hex", endless_hex);
    Pty pty({TABDBG_BINARY, "--", "-h", "prog.hex"}, dir.path());
    ASSERT_TRUE(pty.started());
    ASSERT_TRUE(pty.expect("(tabdbg) "));
    pty.send("continue\n");
    ASSERT_TRUE(pty.expect("go"));
    usleep(600'000);
    pty.send("\x03");
    ASSERT_TRUE(pty.expect("interrupted")) << pty.seen();
    ASSERT_TRUE(pty.expect("(tabdbg) "));
    // The carry, looked at before every instruction: slower than the run.
    pty.send("history $c\n");
    ASSERT_TRUE(pty.expect("history $c"));
    usleep(100'000);
    pty.send("\x03");
    ASSERT_TRUE(pty.expect("interrupted: the recording was not searched to its end")) << pty.seen();
    ASSERT_TRUE(pty.expect("(tabdbg) ")) << pty.seen();
    pty.send("info record\n");
    ASSERT_TRUE(pty.expect("history: instructions 0 to ")) << pty.seen();
    ASSERT_TRUE(pty.expect("(tabdbg) ")) << pty.seen();
    EXPECT_EQ(pty.seen().find("(in the past)"), std::string::npos) << pty.seen();
    pty.send("quit\n");
    EXPECT_EQ(pty.wait(), 0) << pty.seen();
}

}  // namespace
}  // namespace tabdbg_test

namespace tabdbg_test {
namespace {

// Esc x opened the line editor's own command line, whose parser crashed on
// a lone quote; now those keys do nothing and the session goes on.
TEST(Terminal, EditorCommandKeysDoNothing) {
    if (!TABDBG_WITH_LIBEDIT) GTEST_SKIP() << "tabdbg was built without libedit: no line editing";
    TempDir dir;
    dir.write("prog.hex", calls_hex);
    Pty pty({TABDBG_BINARY, "--", "-h", "prog.hex"}, dir.path());
    ASSERT_TRUE(pty.started());
    ASSERT_TRUE(pty.expect("(tabdbg) "));
    for (const char* keys : {"\x1bx'\n", "\x1bX'\n", "\xf8'\n", "\xd8'\n"}) {
        pty.send(keys);
        ASSERT_TRUE(pty.expect("(tabdbg) ")) << pty.seen();
    }
    pty.send("labels\n");
    ASSERT_TRUE(pty.expect("2000 start")) << pty.seen();
    pty.send("quit\n");
    EXPECT_EQ(pty.wait(), 0) << pty.seen();
}

// Random keys at the prompt for a bounded time: no session dies of a
// signal. A session that the keys end (a "q" line, say) is followed by a
// new one. Keys that stop or quit the terminal's job (Ctrl-Z, Ctrl-\\),
// hold its output (Ctrl-S) or end the input (Ctrl-D) are left out.
TEST(Terminal, RandomKeysNeverCrash) {
    if (!TABDBG_WITH_LIBEDIT) GTEST_SKIP() << "tabdbg was built without libedit: no line editing";
    TempDir dir;
    dir.write("prog.hex", calls_hex);
    auto seed = static_cast<std::uint32_t>(::testing::UnitTest::GetInstance()->random_seed());
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<unsigned char>(seed >> 24);
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
    while (std::chrono::steady_clock::now() < until) {
        Pty pty({TABDBG_BINARY, "--no-record", "--", "-h", "prog.hex"}, dir.path());
        ASSERT_TRUE(pty.started());
        ASSERT_TRUE(pty.expect("(tabdbg) "));
        std::string sent;
        while (std::chrono::steady_clock::now() < until && pty.alive()) {
            std::string keys;
            while (keys.size() < 8) {
                unsigned char c = next();
                if (c == 0x04 || c == 0x11 || c == 0x13 || c == 0x1a || c == 0x1c) continue;
                // Escapes and newlines more often than chance gives them.
                if (c >= 0xf0) c = (c & 1) != 0 ? '\x1b' : '\n';
                keys.push_back(static_cast<char>(c));
            }
            sent += keys;
            pty.send(keys);
            pty.drain();
            usleep(1000);
        }
        pty.send("\x03quit\n");
        pty.wait_briefly();
        // Once the keys have made a session leave its prompt (a "quit" line),
        // Ctrl-C ends it as it ends tabrun, by SIGINT: that is no crash.
        ASSERT_FALSE(pty.crashed() && pty.signal() != SIGINT)
            << "ended by signal " << pty.signal() << "; the last keys were "
            << ::testing::PrintToString(sent.substr(sent.size() > 64 ? sent.size() - 64 : 0));
    }
}

}  // namespace
}  // namespace tabdbg_test
