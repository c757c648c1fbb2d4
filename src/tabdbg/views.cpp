// Views of the machine and changes to it: registers, memory, internal RAM,
// the disassembly, the labels and the trace.
#include <cerrno>
#include <cstring>

#include "tabdbg/session.hpp"
#include "tabdbg/text.hpp"
#include "tabrun/instruction_table.hpp"
#include "tabrun/streams.hpp"
#include "tabrun/trace.hpp"

namespace tabdbg {

struct ViewCommands {
    static void do_registers(Session& s, const Args&) {
        const tabrun::MachineState& m = s.machine_.state();
        const auto r = [&](const char* name, std::uint8_t index) {
            return std::string(name) + "=" + hex2(m.iram[index]);
        };
        s.line(r("A", tabrun::reg::A) + " " + r("B", tabrun::reg::B) + " " +
               r("I", tabrun::reg::I) + " " + r("J", tabrun::reg::J) + " " +
               r("K", tabrun::reg::K) + " " + r("L", tabrun::reg::L) + " " +
               r("M", tabrun::reg::M) + " " + r("N", tabrun::reg::N) +
               " X=" + hex4(tabrun::pair(m, tabrun::reg::X)) +
               " Y=" + hex4(tabrun::pair(m, tabrun::reg::Y)));
        std::string pc = "PC=" + hex4(m.pc);
        if (s.where(m.pc) != hex4(m.pc)) pc += " (" + s.where(m.pc) + ")";
        s.line("P=" + hex2(m.p) + " Q=" + hex2(m.q) + " R=" + hex2(m.r) + " DP=" + hex4(m.dp) +
               " " + pc + " C=" + std::to_string(m.carry) + " Z=" + std::to_string(m.zero));
        s.show_trace_line();
    }

    static void do_examine(Session& s, const Args& a) {
        const std::uint16_t start = a.address(0);
        std::uint64_t length = 16;
        if (a.size() > 1) {
            const std::optional<std::uint64_t> n = parse_count(a.text(1));
            if (!n || *n == 0 || *n > 0x10000) {
                return s.error("bad length \"" + a.text(1) +
                               "\" (a decimal count from 1 to 65536)");
            }
            length = *n;
        }
        const std::uint8_t* memory = s.machine_.state().memory.get();
        for (std::uint64_t offset = 0; offset < length; offset += 16) {
            const auto address = static_cast<std::uint16_t>(start + offset);
            std::string row = hex4(address);
            const std::string place = s.where(address);
            if (place != row) row += " <" + place + ">";
            row += ":";
            std::string text;
            for (std::uint64_t i = 0; i < 16; ++i) {
                if (offset + i < length) {
                    const std::uint8_t b = memory[static_cast<std::uint16_t>(address + i)];
                    row += ' ';
                    row += hex2(b);
                    text += b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.';
                } else {
                    row += "   ";
                }
            }
            s.line(row + "  " + text);
        }
    }

    static void do_iram(Session& s, const Args&) {
        const tabrun::MachineState& m = s.machine_.state();
        for (unsigned row = 0; row < 0x100; row += 16) {
            if (row == 0x00) s.line("    I  J  A  B  XL XH YL YH K  L  M  N");
            if (row == 0x50) s.line("                                                PA PB PF PC");
            std::string text = hex2(row) + ":";
            for (unsigned i = 0; i < 16; ++i) {
                text += ' ';
                text += hex2(m.iram[row + i]);
            }
            s.line(text);
        }
    }

    // A change made by hand is one the recorded future does not know.
    static void do_set(Session& s, const Args& a) {
        set_value(s, a);
        if (!s.failed_) s.state_changed();
    }

    static void set_value(Session& s, const Args& a) {
        tabrun::MachineState& m = s.machine_.state();
        const std::string target = lower(a.text(0));
        if (target == "mem" || target == "memory" || target == "iram") {
            const bool iram = target == "iram";
            std::uint16_t start = 0;
            if (iram) {
                const std::optional<std::uint8_t> index = parse_iram_index(a.text(1));
                if (!index) return s.error("bad internal RAM index \"" + a.text(1) + "\"");
                start = *index;
            } else {
                const Result<std::uint16_t> parsed = parse_address(a.text(1), s.symbols_);
                if (!parsed) return s.error(parsed.error);
                start = *parsed;
            }
            if (a.size() < 3) return s.error("\"set " + target + "\" needs the bytes to store");
            std::vector<std::uint8_t> bytes;
            for (std::size_t i = 2; i < a.size(); ++i) {
                const std::optional<std::uint8_t> b = parse_byte(a.text(i));
                if (!b) return s.error("bad byte \"" + a.text(i) + "\" (hex, 00 to ff)");
                bytes.push_back(*b);
            }
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                if (iram) {
                    m.iram[static_cast<std::uint8_t>(start + i)] = bytes[i];
                } else {
                    m.memory[static_cast<std::uint16_t>(start + i)] = bytes[i];
                }
            }
            return;
        }
        if (a.size() != 2) return s.error("\"set " + a.text(0) + "\" takes one value");
        const std::string& value_text = a.text(1);
        if (target == "c" || target == "z") {
            if (value_text != "0" && value_text != "1") {
                return s.error("a flag is 0 or 1, not \"" + value_text + "\"");
            }
            (target == "c" ? m.carry : m.zero) = value_text == "1" ? 1 : 0;
            return;
        }
        const bool wide = target == "pc" || target == "dp" || target == "x" || target == "y";
        const RegisterName* in_iram = find_iram_register(target);
        const bool narrow = target == "p" || target == "q" || target == "r" ||
                            (in_iram != nullptr && in_iram->width == 1);
        if (!wide && !narrow) {
            return s.error(
                "no register \"" + a.text(0) +
                "\"; registers: A B I J K L M N X Y P Q R DP PC, flags C Z, or mem, iram");
        }
        std::uint16_t value = 0;
        if (wide) {
            const Result<std::uint16_t> parsed = parse_address(value_text, s.symbols_);
            if (!parsed) return s.error(parsed.error);
            value = *parsed;
        } else {
            const std::optional<std::uint8_t> b = parse_byte(value_text);
            if (!b) return s.error("bad byte \"" + value_text + "\" (hex, 00 to ff)");
            value = *b;
        }
        if (target == "pc") {
            m.pc = value;
        } else if (target == "dp") {
            m.dp = value;
        } else if (target == "p") {
            m.p = static_cast<std::uint8_t>(value);
        } else if (target == "q") {
            m.q = static_cast<std::uint8_t>(value);
        } else if (target == "r") {
            m.r = static_cast<std::uint8_t>(value);
        } else {
            m.iram[in_iram->index] = static_cast<std::uint8_t>(value);
            if (in_iram->width == 2)
                m.iram[in_iram->index + 1] = static_cast<std::uint8_t>(value >> 8);
        }
    }

    // An address a few instructions before `pc` from which decoding lands on
    // pc exactly, so that a listing around pc shows what leads to it; pc itself
    // when none does.
    static std::uint16_t start_before(const Session& s, std::uint16_t pc) {
        constexpr int wanted = 3;  // instructions before pc
        const std::uint8_t* memory = s.machine_.state().memory.get();
        std::uint16_t best = pc;
        int best_count = 0;
        for (int back = 1; back <= 4 * wanted; ++back) {
            auto at = static_cast<std::uint16_t>(pc - back);
            if (!s.machine_.loaded()[at]) break;  // only what a load put there
            const std::uint16_t start = at;
            int count = 0;
            int travelled = 0;
            while (travelled < back) {
                const int length = tabrun::decode(memory, at, nullptr).length;
                travelled += length;
                at = static_cast<std::uint16_t>(at + length);
                ++count;
            }
            if (travelled == back && count <= wanted && count > best_count) {
                best = start;
                best_count = count;
            }
        }
        return best;
    }

    static void do_disassemble(Session& s, const Args& a) {
        const std::uint16_t pc = s.machine_.state().pc;
        std::uint16_t at = pc;
        if (!(a.size() == 0)) {
            const Result<std::uint16_t> parsed = parse_address(a.text(0), s.symbols_);
            if (!parsed) return s.error(parsed.error);
            at = *parsed;
        }
        std::uint64_t count = 8;
        if (a.size() > 1) {
            const std::optional<std::uint64_t> n = parse_count(a.text(1));
            if (!n || *n == 0 || *n > 0x10000) {
                return s.error("bad count \"" + a.text(1) +
                               "\" (a decimal number from 1 to 65536)");
            }
            count = *n;
        }
        if ((a.size() == 0)) at = start_before(s, pc);
        const std::uint8_t* memory = s.machine_.state().memory.get();
        for (std::uint64_t i = 0; i < count; ++i) {
            if (const std::string* name = s.symbols_.at(at)) s.line(*name + ":");
            const tabrun::DecodedInstruction d = tabrun::decode(memory, at, &s.symbols_);
            s.line((at == pc ? "=> " : "   ") + d.text);
            at = static_cast<std::uint16_t>(at + d.length);
        }
    }

    static void do_labels(Session& s, const Args&) {
        if (s.symbols_.by_address().empty()) return s.line("no labels");
        for (const tabrun::SymbolEntry& label : s.symbols_.by_address()) {
            s.line(hex4(label.value) + " " + label.name);
        }
    }

    static void do_trace(Session& s, const Args& a) {
        const std::string what = lower(a.text(0));
        if (what == "off") {
            if (a.size() > 1) return s.error("\"trace off\" takes no file");
            if (s.machine_.state().trace_flags != 0)
                s.trace_flags_ = s.machine_.state().trace_flags;
            s.machine_.state().trace_flags = 0;
            s.close_trace_file();
            return s.line("trace off");
        }
        if (what != "on") return s.error("\"trace\" takes on or off, not \"" + a.text(0) + "\"");
        if (a.size() > 1) {
            std::FILE* file = std::fopen(a.text(1).c_str(), "w");
            if (file == nullptr)
                return s.error("cannot write \"" + a.text(1) + "\": " + std::strerror(errno));
            s.close_trace_file();
            s.trace_file_ = file;
            s.trace_file_output_ = std::make_unique<tabrun::FileOutput>(file);
            s.machine_.set_trace_output(s.trace_file_output_.get());
        } else {
            s.close_trace_file();
        }
        s.machine_.state().trace_flags = s.trace_flags_;
        s.line("trace on" + (a.size() > 1 ? ", to " + a.text(1) : std::string()));
    }
};

std::span<const CommandRow> view_commands() {
    using V = ViewCommands;
    // clang-format off
    static const CommandRow rows[] = {
        {"info registers", "regs", {},
         "info registers", "the registers, the flags and the trace line at pc", V::do_registers},
        {"x", "", {{{ArgKind::address, "ADDR"}, {ArgKind::word, "LEN", true}}},
         "x ADDR [LEN]", "LEN bytes of memory (16) in hex and as text", V::do_examine},
        {"iram", "", {},
         "iram", "internal RAM with the register names", V::do_iram},
        {"set", "", {{{ArgKind::word, "REG"}, {ArgKind::word, "VALUE", false, true}}},
         "set REG VALUE\nset mem ADDR BYTE...",
         "a register (A B I J K L M N X Y P Q R DP PC) or flag (C Z)\n"
         "bytes of memory; set iram IDX BYTE... bytes of internal RAM", V::do_set},
        {"disassemble", "disas", {{{ArgKind::address, "ADDR", true}, {ArgKind::word, "N", true}}},
         "disassemble [ADDR] [N]", "N instructions (8) at ADDR, or around pc (=>)",
         V::do_disassemble},
        {"labels", "", {},
         "labels", "the labels of the loaded hex sources", V::do_labels},
        {"trace", "", {{{ArgKind::word, "on|off"}, {ArgKind::file, "FILE", true}}},
         "trace on [FILE]", "the trace of tabrun -t, to standard output or FILE; trace off",
         V::do_trace},
    };
    // clang-format on
    return rows;
}

}  // namespace tabdbg
