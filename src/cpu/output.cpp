#include "tabrun/output.hpp"

#include <cstring>

namespace tabrun {

Output::Output() : data_(new char[capacity]) {}
Output::~Output() = default;

void Output::write(std::string_view text) {
    while (!text.empty()) {
        std::size_t room = capacity - used_;
        if (room == 0) {
            flush();
            room = capacity;
        }
        const std::size_t n = text.size() < room ? text.size() : room;
        std::memcpy(data_.get() + used_, text.data(), n);
        used_ += n;
        text.remove_prefix(n);
    }
    if (line_mode_) flush();
}

void Output::write_line(std::string_view line) {
    const bool line_mode = line_mode_;
    line_mode_ = false;
    write(line);
    line_mode_ = line_mode;
    put('\n');
}

void Output::flush() {
    if (used_ == 0) return;
    const std::size_t size = used_;
    used_ = 0;
    deliver(data_.get(), size);
}

}  // namespace tabrun
