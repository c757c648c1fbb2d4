// The process's side of the emulator: its buffered standard output, the
// console input stream, and the one way out of the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace tabrun {

// Standard output, collected in one large block and written out only when
// the block fills, when the console needs it (OUTA, INA) and at exit.
class OutputBuffer {
  public:
    static constexpr std::size_t capacity = 128 * 1024;

    // Room for `n` bytes (n <= capacity) at the returned pointer; hand the
    // end of what was written back with commit().
    char* reserve(std::size_t n) {
        if (capacity - used_ < n) flush();
        return data_ + used_;
    }
    void commit(char* end) { used_ = static_cast<std::size_t>(end - data_); }

    void put(char c) {
        *reserve(1) = c;
        ++used_;
    }
    void write(std::string_view text);
    void flush();

    // Tests collect the output in a string instead of standard output; null
    // goes back to standard output.
    void capture_into(std::string* sink) { flush(), sink_ = sink; }

  private:
    char data_[capacity] = {};
    std::size_t used_ = 0;
    std::string* sink_ = nullptr;
};

extern OutputBuffer standard_output;

// Writes `line` and a newline to standard output.
void print_line(std::string_view line);

// Ends the process with `status` after writing out standard output. Every
// exit of the emulator (power-off, undefined opcode, fatal errors) comes here.
[[noreturn]] void exit_process(int status);

// Prints `line` and ends the process with status 1.
[[noreturn]] void fatal(std::string_view line);

// In-process users (tests, fuzzers) replace the exit with a hook of their own,
// which must not return: it throws, typically. Null restores the real exit.
using ExitHook = void (*)(int status);
void set_exit_hook(ExitHook hook);

// The console input that INA reads; standard input unless a test sets another.
std::FILE* console_input();
void set_console_input(std::FILE* stream);

}  // namespace tabrun
