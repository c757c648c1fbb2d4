// Shared pieces of the in-process tests: exits turned into exceptions,
// captured standard output, and small builders of program and command bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/process.hpp"

namespace tabrun::testing {

using Bytes = std::vector<std::uint8_t>;

// Thrown in place of ending the process.
struct ProcessExit {
    int status;
};

// From here on standard output goes to `output` and every exit of the process
// throws ProcessExit; release_process() puts both back.
inline void capture_process(std::string* output) {
    standard_output.capture_into(output);
    set_exit_hook([](int status) { throw ProcessExit{status}; });
}
inline void release_process() {
    standard_output.capture_into(nullptr);
    set_exit_hook(nullptr);
}

// Runs `action`, which is expected to end the process, and gives the exit
// status; -1 when it returned instead.
template <typename Action>
int exit_status_of(Action action) {
    try {
        action();
    } catch (const ProcessExit& e) {
        return e.status;
    }
    return -1;
}

// LIP 5F, LIA 08, EXAM, OUTC: switches the machine off.
inline const Bytes power_off = {0x12, 0x5F, 0x02, 0x08, 0xDB, 0xDF};

inline Bytes operator+(Bytes a, const Bytes& b) {
    // Appended byte by byte: GCC 12 warns falsely on a range insert here.
    for (std::uint8_t x : b) a.push_back(x);
    return a;
}

// A 16-bit value as the instruction stream and service commands carry it.
inline Bytes word(std::uint16_t value) {
    return {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

// A file name argument of a service command: its characters and the NUL.
inline Bytes name(const std::string& text) {
    Bytes b(text.begin(), text.end());
    b.push_back(0);
    return b;
}

}  // namespace tabrun::testing
