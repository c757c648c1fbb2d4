/*
 * Gathers console output in one fixed block, passes it to stdout or to a capture string, and ends
 * the process through one function that empties the block first. The buffer, the exit hook and the
 * input stream are process-wide state with no locking.
 */
#include "host/process.hpp"

#include <cstdlib>
#include <cstring>

namespace tabrun {

constinit OutputBuffer standard_output;

namespace {
ExitHook exit_hook = nullptr;
std::FILE* input_stream = nullptr;
}  // namespace

void OutputBuffer::write(std::string_view text) {
    while (!text.empty()) {
        std::size_t room = capacity - used_;
        // A text larger than the room left is split: the block fills to the last byte, is flushed,
        // and the rest follows.
        if (room == 0) {
            flush();
            room = capacity;
        }
        std::size_t n = text.size() < room ? text.size() : room;
        std::memcpy(data_ + used_, text.data(), n);
        used_ += n;
        text.remove_prefix(n);
    }
}

void OutputBuffer::flush() {
    if (used_ == 0) return;
    if (sink_ != nullptr) {
        sink_->append(data_, used_);
    } else {
        // Write errors are not reported: the emulated program goes on.
        std::fwrite(data_, 1, used_, stdout);
        std::fflush(stdout);
    }
    used_ = 0;
}

void print_line(std::string_view line) {
    standard_output.write(line);
    standard_output.put('\n');
}

void exit_process(int status) {
    standard_output.flush();
    // A hook that does return falls through to std::exit.
    if (exit_hook != nullptr) exit_hook(status);
    std::exit(status);
}

void fatal(std::string_view line) {
    print_line(line);
    exit_process(1);
}

void set_exit_hook(ExitHook hook) { exit_hook = hook; }

std::FILE* console_input() { return input_stream != nullptr ? input_stream : stdin; }
void set_console_input(std::FILE* stream) { input_stream = stream; }

}  // namespace tabrun
