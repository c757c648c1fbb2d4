// What the assembler's result is written as: messages, hex source and raw
// core images.
#include <algorithm>
#include <cstdio>

#include "tabrun/assembler.hpp"

namespace tabrun {

namespace {

void append_located(std::string& out, const Diagnostic& d) {
    // Indexed by the severity's numeric value, so the order must stay that of the enum.
    static constexpr const char* names[] = {"error", "warning", "note"};
    out += d.file;
    if (d.line != 0) {
        out += ':' + std::to_string(d.line);
        if (d.column != 0) out += ':' + std::to_string(d.column);
    }
    out += ": ";
    out += names[static_cast<int>(d.severity)];
    out += ": ";
    out += d.message;
    out += '\n';
    if (d.line == 0) return;
    const std::string_view more = "...";
    if (d.source_start > 0) out += more;
    out += d.source_line;
    if (d.source_more) out += more;
    out += '\n';
    // The caret under the column; tabs stay tabs so that it lines up.
    const std::size_t column = d.column == 0 ? 0 : d.column - 1;
    // The excerpt may begin in the middle of the line: with column 120 and source_start 100, the
    // caret stands after 19 characters. The inner min keeps the unsigned subtraction from going
    // below zero, the outer one keeps the loop inside the excerpt.
    const std::size_t before = std::min<std::size_t>(
        column - std::min<std::size_t>(column, d.source_start), d.source_line.size());
    // As wide as the "..." printed before the excerpt.
    if (d.source_start > 0) out += "   ";
    for (std::size_t i = 0; i < before; ++i) out += d.source_line[i] == '\t' ? '\t' : ' ';
    out += "^\n";
}

void append_hex4(std::string& out, unsigned value) {
    static constexpr char digits[] = "0123456789abcdef";
    const char text[4] = {digits[(value >> 12) & 0xF], digits[(value >> 8) & 0xF],
                          digits[(value >> 4) & 0xF], digits[value & 0xF]};
    out.append(text, 4);
}

}  // namespace

std::string format_diagnostic(const Diagnostic& d) {
    std::string out;
    append_located(out, d);
    // Notes are printed one level deep; notes of a note are not followed.
    for (const Diagnostic& note : d.notes) append_located(out, note);
    return out;
}

std::string hex_source_text(const AssemblyResult& result) {
    std::string out = "; hex source written by tabasm\n";
    for (const DebugSymbol& s : result.debug.symbols) {
        // Only labels outside any scope are written.
        if (s.kind == SymbolKind::constant || !s.scope.empty()) continue;
        out += ':';
        out += s.name;
        out += " .equ:";
        append_hex4(out, static_cast<unsigned>(s.value));
        out += '\n';
    }
    if (result.debug.exec) {
        out += ".exec:";
        append_hex4(out, *result.debug.exec);
        out += '\n';
    }
    // Sixteen bytes a line, each as two upper-case digits, written in place.
    static constexpr char digits[] = "0123456789ABCDEF";
    for (const Section& s : result.sections) {
        unsigned address = s.address;
        out += ".addr:";
        append_hex4(out, address);
        out += '\n';
        std::size_t at = out.size();
        // Three characters a byte, two digits and a separator, plus some spare; the loop then
        // writes by index without growing the string.
        out.resize(at + s.bytes.size() * 3 + 16);
        std::size_t on_line = 0;
        for (std::uint8_t b : s.bytes) {
            // Tested before a byte is stored, so a section that ends exactly at 0xffff gets no
            // second .addr line.
            if (address == 0x10000) {
                // The loader stores nothing past 0xffff: the rest goes on at 0000.
                if (on_line != 0) out[at - 1] = '\n';
                out.resize(at);
                out += ".addr:0000\n";
                at = out.size();
                out.resize(at + s.bytes.size() * 3 + 16);
                address = 0;
                on_line = 0;
            }
            out[at++] = digits[b >> 4];
            out[at++] = digits[b & 0xF];
            out[at++] = ++on_line == 16 ? '\n' : ' ';
            if (on_line == 16) on_line = 0;
            ++address;
        }
        // A partly filled last line ends in a space, which becomes its newline; a full line
        // already has one.
        if (on_line != 0) out[at - 1] = '\n';
        // Cuts off the part of the buffer that was not written.
        out.resize(at);
    }
    return out;
}

// The first pass finds the range the sections cover, the second copies them into it. Gaps are
// zero, and where sections overlap the later one wins.
CoreImage core_image(const AssemblyResult& result) {
    CoreImage image;
    // `high` is one past the last byte, so it stays 0 only when no section has bytes.
    unsigned low = 0x10000, high = 0;
    bool wraps = false;
    for (const Section& s : result.sections) {
        if (s.bytes.empty()) continue;
        const unsigned end = s.address + static_cast<unsigned>(s.bytes.size());
        wraps = wraps || end > 0x10000;
        low = std::min<unsigned>(low, s.address);
        high = std::max(high, end);
    }
    if (high == 0) return image;
    // A section that runs past 0xffff continues at 0, so the image has to span the whole 64 KB.
    if (wraps) {
        low = 0;
        high = 0x10000;
    }
    image.address = static_cast<std::uint16_t>(low);
    image.bytes.assign(high - low, 0);
    for (const Section& s : result.sections) {
        for (std::size_t i = 0; i < s.bytes.size(); ++i) {
            // A section of four bytes at 0xfffe fills 0xfffe, 0xffff, 0 and 1.
            image.bytes[((s.address + i) & 0xFFFF) - low] = s.bytes[i];
        }
    }
    return image;
}

}  // namespace tabrun
