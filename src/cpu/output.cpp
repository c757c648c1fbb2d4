/*
 * Collects text in a fixed buffer and hands it to the sink when the buffer is full, or when line
 * mode sees a newline. The count of used bytes is stored only after the bytes are in place,
 * because a signal handler may read the buffer at any point.
 */
#include "tabrun/output.hpp"

#include <cstring>

namespace tabrun {

Output::Output() : data_(new char[capacity]) {}
Output::~Output() = default;

void Output::write(std::string_view text) {
    // Decided before the loop, which consumes text.
    const bool line_ends = line_mode_ && text.find('\n') != std::string_view::npos;
    while (!text.empty()) {
        std::size_t used = used_.load(std::memory_order_relaxed);
        if (used == capacity) {
            flush();
            used = 0;
        }
        const std::size_t room = capacity - used;
        const std::size_t n = text.size() < room ? text.size() : room;
        std::memcpy(data_.get() + used, text.data(), n);
        // Keeps the compiler from moving the copy below the store, so a handler never sees a count
        // covering unwritten bytes.
        std::atomic_signal_fence(std::memory_order_release);
        used_.store(used + n, std::memory_order_relaxed);
        text.remove_prefix(n);
    }
    if (line_ends) flush();
}

void Output::write_line(std::string_view line) {
    // Strictly less, as the newline needs a byte too.
    if (line.size() < capacity) {
        char* at = reserve(line.size() + 1);
        std::memcpy(at, line.data(), line.size());
        at[line.size()] = '\n';
        commit(at + line.size() + 1);
        return;
    }
    const bool line_mode = line_mode_;
    // A newline inside the line must not make write flush before the closing one is added.
    line_mode_ = false;
    write(line);
    line_mode_ = line_mode;
    put('\n');
}

void Output::flush() {
    const std::size_t size = used_.load(std::memory_order_relaxed);
    if (size == 0) return;
    // The bytes stay committed while the sink takes them: a signal handler
    // that comes in between writes out what the sink has not yet taken.
    last_flushed_ = data_[size - 1];
    deliver(data_.get(), size);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    // Zeroed before delivered_: in the other order, a handler between the two stores would find
    // the whole buffer undelivered.
    used_.store(0, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    delivered_.store(0, std::memory_order_relaxed);
}

bool Output::at_line_start() const {
    // After a flush the buffer is empty, so last_flushed_ stands in for its final byte.
    const std::size_t used = used_.load(std::memory_order_relaxed);
    return (used != 0 ? data_[used - 1] : last_flushed_) == '\n';
}

void Output::mark_gone() {
    failed_ = true;
    gone_.store(true, std::memory_order_relaxed);
    if (gone_flag_ != nullptr) gone_flag_->store(true);
}

}  // namespace tabrun
