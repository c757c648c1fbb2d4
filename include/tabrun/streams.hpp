// Ready-made sinks and sources for a machine's output and console input:
// a string, a C stream or a file descriptor.
#pragma once

#include <csignal>
#include <cstdio>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "tabrun/output.hpp"

// The library's interface: what a shared libtabrun exports.
#pragma GCC visibility push(default)

namespace tabrun {

// Collects the output in a string.
class StringOutput : public Output {
  public:
    explicit StringOutput(std::string& text) : text_(text) {}
    ~StringOutput() override { flush(); }

  protected:
    void deliver(const char* data, std::size_t size) override { text_.append(data, size); }

  private:
    std::string& text_;
};

// Writes to a C stream, flushing it after every delivery.
class FileOutput : public Output {
  public:
    explicit FileOutput(std::FILE* stream) : stream_(stream) {}
    ~FileOutput() override { flush(); }

  protected:
    void deliver(const char* data, std::size_t size) override;

  private:
    std::FILE* stream_;
};

// Writes to a file descriptor with write(2), all of it: an interrupted or
// partial write is resumed, and a descriptor that would block is waited on.
// A failed write marks the output failed; after a reader has gone for good
// (EPIPE, with SIGPIPE ignored) nothing more is written and the output is
// gone.
class FdOutput : public Output {
  public:
    explicit FdOutput(int fd) : fd_(fd) {}
    ~FdOutput() override { flush(); }
    int fd() const { return fd_; }

    // For a handler of a signal that is to end the process (SIGINT, say):
    // writes out every committed byte that no write has taken yet, then
    // restores the default action of `signal`, unblocks it and raises it, so
    // that the process ends as that signal ends a process. A trace line still
    // being formatted is not written. When the signal comes in the middle of
    // a write(2) of this output, whose progress cannot be known here, the
    // handler returns instead; that write is finished and the rest written
    // out when it returns, and then the signal is raised. A second signal
    // meanwhile ends the process at once. Async-signal-safe.
    void end_on_signal(int signal) noexcept;
    // The same for a handler that ends the process with an exit status:
    // writes out every committed byte, then `size` bytes of `message` on
    // the descriptor `message_fd`, and exits with `status` at once,
    // deferred in the same way while a write(2) of this output is under
    // way. `message` must stay valid. Async-signal-safe.
    void exit_on_signal(int status, int message_fd, const char* message, std::size_t size) noexcept;

  protected:
    void deliver(const char* data, std::size_t size) override;

  private:
    // Writes out the committed bytes that no write has taken, as far as the
    // descriptor takes them; async-signal-safe.
    void write_out_pending() noexcept;

    int fd_;
    volatile std::sig_atomic_t in_write_ = 0;         // a write(2) of deliver() is under way
    volatile std::sig_atomic_t deferred_signal_ = 0;  // the signal to raise once it has returned
    volatile std::sig_atomic_t deferred_exit_ = 0;    // or the status to exit with, plus one
    int exit_message_fd_ = -1;
    const char* exit_message_ = nullptr;
    std::size_t exit_message_size_ = 0;
};

// Keeps the last `count` lines written to it: the trace of the latest
// instructions, say, for a test that fails to show how it got there.
class TailOutput : public Output {
  public:
    explicit TailOutput(std::size_t count) : count_(count) {}
    // The lines kept, the oldest first, each without its newline.
    std::vector<std::string> lines();
    void clear();

  protected:
    void deliver(const char* data, std::size_t size) override;

  private:
    std::size_t count_;
    std::deque<std::string> lines_;
    std::string partial_;  // a line without its newline yet
};

// Console input from a string, then the end of input.
class StringInput : public Input {
  public:
    explicit StringInput(std::string text) : text_(std::move(text)) {}
    int read_byte() override {
        return position_ < text_.size() ? static_cast<unsigned char>(text_[position_++]) : -1;
    }
    // More input after what is left: INA reads it once the rest is read,
    // even after it has met the end of input.
    void feed(std::string_view more) { text_.append(more); }
    // The bytes not read yet.
    std::size_t remaining() const { return text_.size() - position_; }

  private:
    std::string text_;
    std::size_t position_ = 0;
};

// Console input from a C stream.
class FileInput : public Input {
  public:
    explicit FileInput(std::FILE* stream) : stream_(stream) {}
    int read_byte() override;

  private:
    std::FILE* stream_;
};

// Console input read from a file descriptor one byte at a time, so that no
// byte is taken that the program has not asked for. A descriptor that would
// block is waited on; only the real end of input or an error ends it.
class FdInput : public Input {
  public:
    explicit FdInput(int fd) : fd_(fd) {}
    int read_byte() override;

  private:
    int fd_;
    bool ended_ = false;
};

}  // namespace tabrun
#pragma GCC visibility pop
