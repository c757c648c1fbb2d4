// Shared pieces of the in-process tests: small builders of program and
// command bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tabrun::testing {

using Bytes = std::vector<std::uint8_t>;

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
