// The byte streams a machine talks through: Output collects what it prints
// (trace lines, console bytes, load messages) in one large block and hands
// it to its sink; Input gives the console bytes that INA reads. The
// processor declares them; the process I/O layer and embedding programs
// implement the sinks and sources.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string_view>

// The library's interface: what a shared libtabrun exports.
#pragma GCC visibility push(default)

namespace tabrun {

class Output {
  public:
    static constexpr std::size_t capacity = 128 * 1024;

    Output();
    virtual ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // Room for `n` bytes (n <= capacity) at the returned pointer; hand the
    // end of what was written back with commit(). Bytes count as committed
    // only once commit() has them, so a signal handler that writes out the
    // committed bytes never sees a half-made line.
    char* reserve(std::size_t n) {
        std::size_t used = used_.load(std::memory_order_relaxed);
        if (capacity - used < n) [[unlikely]] {
            flush();
            used = used_.load(std::memory_order_relaxed);
        }
        return data_.get() + used;
    }
    void commit(char* end) {
        std::atomic_signal_fence(std::memory_order_release);
        used_.store(static_cast<std::size_t>(end - data_.get()), std::memory_order_relaxed);
        if (line_mode_ && end != data_.get() && end[-1] == '\n') [[unlikely]]
            flush();
    }

    void put(char c) {
        char* at = reserve(1);
        *at = c;
        commit(at + 1);
    }
    void write(std::string_view text);
    void write_line(std::string_view line);  // the line and its newline, committed together

    // Hands everything collected to the sink.
    void flush();

    // Whether the last byte written ended a line (or nothing was written
    // yet), so that a caller's message can begin on a line of its own.
    bool at_line_start() const;

    // In line mode the output is handed on at each end of line: for a
    // terminal, which should show each line as it is made.
    void set_line_mode(bool on) { line_mode_ = on; }

    // Whether the sink has failed to take some output.
    bool failed() const { return failed_; }
    // Whether the sink has gone for good (a reader that has closed its
    // pipe): nothing more reaches it.
    bool gone() const { return gone_.load(std::memory_order_relaxed); }
    // `flag` is set when the sink goes for good, so that a run writing into
    // it can stop; null forgets it. One flag per output.
    void set_gone_flag(std::atomic<bool>* flag) { gone_flag_ = flag; }

    // The committed bytes that the sink has not taken yet (for a last
    // write-out from a signal handler, say). Async-signal-safe.
    const char* pending_data() const {
        return data_.get() + delivered_.load(std::memory_order_relaxed);
    }
    std::size_t pending_size() const {
        const std::size_t used = used_.load(std::memory_order_relaxed);
        const std::size_t delivered = delivered_.load(std::memory_order_relaxed);
        return used > delivered ? used - delivered : 0;
    }

  protected:
    // Takes `size` bytes; reports a failure with mark_failed(), and the
    // bytes taken so far with mark_delivered() when a signal handler may
    // need to write out the rest.
    virtual void deliver(const char* data, std::size_t size) = 0;
    void mark_failed() { failed_ = true; }
    void mark_gone();
    void mark_delivered(std::size_t n) {
        std::atomic_signal_fence(std::memory_order_release);
        delivered_.store(delivered_.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
    }

  private:
    std::unique_ptr<char[]> data_;
    std::atomic<std::size_t> used_ = 0;       // committed bytes
    std::atomic<std::size_t> delivered_ = 0;  // of them, taken by the sink during a delivery
    bool line_mode_ = false;
    char last_flushed_ = '\n';  // the last byte handed to the sink
    bool failed_ = false;
    std::atomic<bool> gone_ = false;
    std::atomic<bool>* gone_flag_ = nullptr;
};

class Input {
  public:
    // What read_byte gives when its wait was interrupted: no byte was taken.
    static constexpr int interrupted = -2;

    virtual ~Input() = default;
    // The next byte, or -1 at the end of input; `interrupted` when a wait
    // for input was broken by a signal while the interrupt flag was set.
    virtual int read_byte() = 0;

    // The flag that makes a wait for input give up; null forgets it.
    void set_interrupt_flag(const std::atomic<bool>* flag) { interrupt_flag_ = flag; }

  protected:
    bool interrupt_requested() const {
        return interrupt_flag_ != nullptr && interrupt_flag_->load();
    }

  private:
    const std::atomic<bool>* interrupt_flag_ = nullptr;
};

}  // namespace tabrun
#pragma GCC visibility pop
