// The byte streams a machine talks through: Output collects what it prints
// (trace lines, console bytes, load messages) in one large block and hands
// it to its sink; Input gives the console bytes that INA reads. The
// processor declares them; the process I/O layer and embedding programs
// implement the sinks and sources.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace tabrun {

class Output {
  public:
    static constexpr std::size_t capacity = 128 * 1024;

    Output();
    virtual ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // Room for `n` bytes (n <= capacity) at the returned pointer; hand the
    // end of what was written back with commit().
    char* reserve(std::size_t n) {
        if (capacity - used_ < n) flush();
        return data_.get() + used_;
    }
    void commit(char* end) {
        used_ = static_cast<std::size_t>(end - data_.get());
        if (line_mode_) [[unlikely]]
            flush();
    }

    void put(char c) {
        char* at = reserve(1);
        *at = c;
        commit(at + 1);
    }
    void write(std::string_view text);
    void write_line(std::string_view line);  // the line and its newline

    // Hands everything collected to the sink.
    void flush();

    // In line mode every commit, put and write is handed on at once: for a
    // terminal, which should show each line as it is made.
    void set_line_mode(bool on) { line_mode_ = on; }

    // Whether the sink has failed to take some output.
    bool failed() const { return failed_; }

    // What has been collected and not yet handed on (for a last write-out
    // from a signal handler, say).
    const char* pending_data() const { return data_.get(); }
    std::size_t pending_size() const { return used_; }

  protected:
    // Takes `size` bytes; reports a failure with mark_failed().
    virtual void deliver(const char* data, std::size_t size) = 0;
    void mark_failed() { failed_ = true; }

  private:
    std::unique_ptr<char[]> data_;
    std::size_t used_ = 0;
    bool line_mode_ = false;
    bool failed_ = false;
};

class Input {
  public:
    virtual ~Input() = default;
    // The next byte, or -1 at the end of input.
    virtual int read_byte() = 0;
};

}  // namespace tabrun
