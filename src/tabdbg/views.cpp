// Views of the machine and changes to it: registers, memory, internal RAM,
// the disassembly, the labels and the trace.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "tabdbg/session.hpp"
#include "tabdbg/text.hpp"
#include "tabrun/instruction_table.hpp"
#include "tabrun/streams.hpp"
#include "tabrun/tool/hex.hpp"
#include "tabrun/trace.hpp"

namespace tabdbg {

std::vector<std::string> split_at_commas(std::string_view text);

namespace {

// A value in one of print's formats: x (the default) d u o t c.
std::string format_value(std::int64_t v, char format) {
    char text[96];
    // A negative value shows as its 64-bit two's complement pattern in x, u, o and t: -1 in x
    // gives 0xffffffffffffffff, while d gives -1.
    const auto u = static_cast<std::uint64_t>(v);
    switch (format) {
        case 'd':
            std::snprintf(text, sizeof text, "%" PRId64, v);
            return text;
        case 'u':
            std::snprintf(text, sizeof text, "%" PRIu64, u);
            return text;
        case 'o':
            std::snprintf(text, sizeof text, "0%" PRIo64, u);
            return text;
        case 't': {
            std::string bits;
            // Each low bit goes in front of those before it, so 5 grows as 1, 01, 101. Zero ends
            // the loop at once with no digits, which the return turns into "0". There are no
            // leading zeros here; examine adds them to fill a unit.
            for (std::uint64_t rest = u; rest != 0; rest >>= 1)
                bits.insert(0, 1, rest & 1 ? '1' : '0');
            return bits.empty() ? "0" : bits;
        }
        case 'c': {
            // Only the low byte picks the character, but the whole value is printed before it: 321
            // is 0x141 and reads 321 'A'. A byte outside 20 to 7e becomes an escape, so 7 reads 7
            // '\x07'.
            const auto c = static_cast<unsigned char>(v);
            if (c >= 0x20 && c < 0x7F) {
                std::snprintf(text, sizeof text, "%" PRId64 " '%c'", v, c);
            } else {
                std::snprintf(text, sizeof text, "%" PRId64 " '\\x%s'", v, tabrun::hex2(c).c_str());
            }
            return text;
        }
        default:
            std::snprintf(text, sizeof text, "0x%" PRIx64, u);
            return text;
    }
}

// The letters of a format: "/x" of print gives 'x'; a count and a unit
// too for x ("4xb").
struct Format {
    std::uint64_t count = 1;
    char letter = 'x';
    unsigned unit = 1;  // bytes: b 1, h 2, w 4, g 8
};

// An empty text is valid and gives the defaults. With with_count_and_unit false, one letter of
// xduotc is all that is accepted. With it true, "4xw" gives count 4, letter x and unit 4, and "4b"
// keeps the letter x. After the count, letter and unit may come in either order; a second letter
// is an error, whereas the last of several units wins.
Result<Format> read_format(std::string_view text, bool with_count_and_unit) {
    Format f;
    std::size_t i = 0;
    if (with_count_and_unit && i < text.size() && text[i] >= '0' && text[i] <= '9') {
        f.count = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            // The limit is tested after each digit, so the count is at most 65536 before it is
            // multiplied and cannot overflow, however many digits follow.
            f.count = f.count * 10 + static_cast<std::uint64_t>(text[i++] - '0');
            if (f.count > 0x10000)
                return Result<Format>::fail("the count of /" + std::string(text) +
                                            " is above 65536");
        }
        // Only digits that spell zero, as in "/0x", end here; without digits the count keeps its
        // default of 1.
        if (f.count == 0)
            return Result<Format>::fail("the count of /" + std::string(text) + " is 0");
    }
    bool letter_seen = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (std::string_view("xduotc").find(c) != std::string_view::npos ||
            (with_count_and_unit && (c == 'i' || c == 's'))) {
            if (letter_seen) return Result<Format>::fail("two formats in /" + std::string(text));
            f.letter = c;
            letter_seen = true;
        } else if (with_count_and_unit &&
                   std::string_view("bhwg").find(c) != std::string_view::npos) {
            f.unit = c == 'b' ? 1 : c == 'h' ? 2 : c == 'w' ? 4 : 8;
        } else {
            return Result<Format>::fail(
                "bad format /" + std::string(text) + " (" +
                (with_count_and_unit ? "N, then x d u o t c i s, then b h w g" : "x d u o t c") +
                ")");
        }
    }
    return {f, {}};
}

}  // namespace

// The handlers that view_commands lists, with the helpers they share. A handler reports a bad
// argument through s.error and returns at once. Those that change something check their arguments
// before the first change, and a new handler should keep to that order.
struct ViewCommands {
    static void do_print(Session& s, const Args& a) {
        // One value is printed, so a count or a unit makes no sense here: "print/4x" is refused,
        // where "x/4x" is accepted.
        const Result<Format> f = read_format(a.format, false);
        if (!f) return s.error(f.error);
        const Expression& e = a.expression(0);
        const Result<std::int64_t> v = e.evaluate(s.machine().state());
        if (!v) return s.error(v.error);
        s.line(e.text() + " = " + format_value(*v, f->letter));
    }

    static void do_printf(Session& s, const Args& a) {
        // The command table declares the argument as rest, so it arrives as one text and is split
        // here. Piece 0 is the format with its quotes still on; the pieces after it are
        // expressions. split_at_commas has to return at least one piece, since pieces[0] is read
        // straight away.
        const std::vector<std::string> pieces = split_at_commas(a.text(0));
        // A lone quote mark is both front and back of its piece, so the length has to be tested as
        // well.
        if (pieces[0].size() < 2 || pieces[0].front() != '"' || pieces[0].back() != '"') {
            return s.error("\"printf\" takes \"FORMAT\",ARG...");
        }
        // All arguments are parsed before anything is written, so a mistake in the last one gives
        // its error alone and no half-finished output.
        std::vector<std::shared_ptr<const Expression>> args;
        for (std::size_t i = 1; i < pieces.size(); ++i) {
            Result<Expression> e = Expression::parse(pieces[i], s.names());
            if (!e) return s.error(e.error);
            args.push_back(std::make_shared<const Expression>(std::move(*e)));
        }
        const Result<std::string> text =
            s.core().format(pieces[0].substr(1, pieces[0].size() - 2), args);
        if (!text) return s.error(text.error);
        // The text goes out as formatted and not through s.line, so a line end has to come from a
        // \n in the format.
        s.out().write(*text);
    }

    static void do_display(Session& s, const Args& a) {
        if (!a.has(0)) return s.show_displays();
        // A format with i, s, a digit or a unit letter asks for the memory at the expression's
        // value, as x does; other formats ask for the value itself, as print does. So "display/x
        // $a" shows a value and "display/4xb $x" shows four bytes. show_display makes the same
        // test, and the two must stay alike.
        const bool examine = a.format.find_first_of("is") != std::string::npos ||
                             a.format.find_first_of("0123456789bhwg") != std::string::npos;
        // The format is checked before a number is taken, so a refused display uses up no number,
        // and the list holds only formats that read_format accepts.
        const Result<Format> f = read_format(a.format, examine);
        if (!f) return s.error(f.error);
        Session::Display d;
        d.number = s.take_display_number();
        d.expression = a.list[0].expression;
        d.format = a.format;
        s.displays().push_back(d);
        s.show_display(s.displays().back());
    }

    static void do_undisplay(Session& s, const Args& a) {
        if (!a.has(0)) {
            s.displays().clear();
            return;
        }
        // All numbers are checked before the first display goes: "undisplay 1 9" without a display
        // 9 removes nothing. A number given twice does no harm, as the list is only searched. The
        // displays that stay keep their numbers.
        std::vector<int> numbers;
        for (const Arg& arg : a.list) {
            const std::optional<std::uint64_t> n = parse_count(arg.text);
            const bool known =
                n && std::any_of(s.displays().begin(), s.displays().end(),
                                 [&](const Session::Display& d) {
                                     // Compared in 64 bits, so 4294967297 is not cut to 1 and
                                     // taken for display 1. The cast to int below follows only a
                                     // match, so the number fits.
                                     return static_cast<std::uint64_t>(d.number) == *n;
                                 });
            if (!known) return s.error("no display number " + arg.text);
            numbers.push_back(static_cast<int>(*n));
        }
        std::erase_if(s.displays(), [&](const Session::Display& d) {
            return std::find(numbers.begin(), numbers.end(), d.number) != numbers.end();
        });
    }

    // Shows the expressions as text and evaluates none of them, so this also lists a display whose
    // expression cannot be evaluated at the moment.
    static void do_info_display(Session& s, const Args&) {
        if (s.displays().empty()) return s.line("no displays");
        for (const Session::Display& d : s.displays()) {
            s.line(std::to_string(d.number) + ": " +
                   (d.format.empty() ? "" : "/" + d.format + " ") + d.expression->text());
        }
    }

    // x/NFU: N units of U bytes from `start` in format F, or N instructions
    // (i) or strings (s).
    static void examine(Session& s, std::uint16_t start, const Format& f) {
        // Addresses are cut to 16 bits at each step and go on from ffff to 0000, so a large count
        // runs round the memory and not past its end.
        const tabrun::MachineState& m = s.machine().state();
        std::uint16_t at = start;
        if (f.letter == 'i') {
            for (std::uint64_t i = 0; i < f.count; ++i) {
                // The next address comes from the length of this instruction. A start inside an
                // instruction therefore lists whatever the bytes spell from there.
                const tabrun::DecodedInstruction d =
                    tabrun::decode(m.memory.get(), at, &s.places());
                s.line((at == m.pc ? "=> " : "   ") + d.text);
                at = static_cast<std::uint16_t>(at + d.length);
            }
            return;
        }
        const auto label = [&](std::uint16_t address) {
            std::string row = hex4(address);
            // A place equal to the plain address adds nothing, so it is left out: the label reads
            // "3000:" and not "3000 <3000>:".
            const std::string place = s.where(address);
            if (place != row) row.append(" <").append(place).append(">");
            return row + ":";
        };
        if (f.letter == 's') {
            for (std::uint64_t i = 0; i < f.count; ++i) {
                std::string text = label(at) + " \"";
                for (unsigned n = 0; n < 0x10000 && m.memory[at] != 0; ++n) {
                    const std::uint8_t b = m.memory[at];
                    at = static_cast<std::uint16_t>(at + 1);
                    // The quote mark and the backslash are printable but go out as escapes too, so
                    // that a quote in the string (\x22) is not read as its end and a backslash in
                    // the output starts an escape.
                    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
                        text += static_cast<char>(b);
                    } else {
                        text += "\\x";
                        text += tabrun::hex2(b);
                    }
                    if (n == 200) {
                        text += "\"...";
                        break;
                    }
                }
                s.line(text + (text.ends_with("...") ? "" : "\""));
                at = static_cast<std::uint16_t>(at + 1);
            }
            return;
        }
        // Units of 2, 4 and 8 bytes fill lines of 16 bytes (8, 4 and 2 units); single bytes come 8
        // to a line.
        const unsigned per_line = f.unit == 1 ? 8 : f.unit == 2 ? 8 : f.unit == 4 ? 4 : 2;
        std::string row;
        for (std::uint64_t i = 0; i < f.count; ++i) {
            // A finished row is printed when the next one begins. The last row, full or not, is
            // therefore left to the line after the loop.
            if (i % per_line == 0) {
                if (!row.empty()) s.line(row);
                row = label(at);
            }
            // High byte first, as word[] reads.
            std::uint64_t value = 0;
            for (unsigned k = 0; k < f.unit; ++k) {
                // With unit h the bytes 12 34 give 0x12 and then 0x1234. The cast makes a unit
                // that starts at ffff take its next byte from 0000.
                value = value << 8 | m.memory[static_cast<std::uint16_t>(at + k)];
            }
            std::string text;
            if (f.letter == 'x') {
                char hex[24];
                // Two digits for each byte, so a w unit that holds 5 reads 0x00000005 and the
                // columns line up.
                std::snprintf(hex, sizeof hex, "0x%0*" PRIx64, static_cast<int>(2 * f.unit), value);
                text = hex;
            } else if (f.letter == 't') {
                text = format_value(static_cast<std::int64_t>(value), 't');
                // A b unit that holds 5 comes back as 101 and gets five zeros: 00000101. The value
                // has at most 8 * unit bits, so the number of zeros cannot fall below 0.
                text.insert(0, 8 * f.unit - text.size(), '0');
            } else if (f.letter == 'd') {
                // Signed in the unit's width.
                const unsigned shift = 64 - 8 * f.unit;
                // The left shift brings the unit's top bit to bit 63, and the signed right shift
                // copies it down again. A b unit of fe, with shift 56, becomes -2; an h unit of
                // 00fe, with shift 48, stays 254. For g the shift is 0 and the value is signed as
                // it is.
                text = format_value(static_cast<std::int64_t>(value << shift) >> shift, 'd');
            } else {
                text = format_value(static_cast<std::int64_t>(value), f.letter);
            }
            row.append(1, '\t').append(text);
            at = static_cast<std::uint16_t>(at + f.unit);
        }
        if (!row.empty()) s.line(row);
    }

    static void do_registers(Session& s, const Args&) {
        const tabrun::MachineState& m = s.machine().state();
        // The tabrun::reg constants are indexes of internal RAM, where these registers live; P, Q,
        // R, DP, PC and the flags are fields of the state itself.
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
        // The two forms exclude each other. With a format, the count inside it says how much to
        // show, so LEN is refused; without one, LEN counts bytes and defaults to 16.
        if (!a.format.empty()) {
            if (a.size() > 1) return s.error("\"x/FMT\" takes one address");
            const Result<Format> f = read_format(a.format, true);
            if (!f) return s.error(f.error);
            return examine(s, start, *f);
        }
        std::uint64_t length = 16;
        if (a.size() > 1) {
            const std::optional<std::uint64_t> n = parse_count(a.text(1));
            if (!n || *n == 0 || *n > 0x10000) {
                return s.error("bad length \"" + a.text(1) +
                               "\" (a decimal count from 1 to 65536)");
            }
            length = *n;
        }
        const std::uint8_t* memory = s.machine().state().memory.get();
        for (std::uint64_t offset = 0; offset < length; offset += 16) {
            // Wraps like the bytes within a row: 32 bytes from fff8 give the rows fff8 and 0008,
            // and the first row ends with the bytes 0000 to 0007.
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
                    // Three blanks stand for each byte beyond the length, so the text column stays
                    // in place: a LEN of 20 ends with a row of 4 bytes and 12 gaps.
                    row += "   ";
                }
            }
            s.line(row + "  " + text);
        }
    }

    static void do_iram(Session& s, const Args&) {
        const tabrun::MachineState& m = s.machine().state();
        for (unsigned row = 0; row < 0x100; row += 16) {
            // The row label takes 3 characters and each byte a blank and two digits, so byte i
            // starts at column 4 + 3 * i: byte 2, under A, at 10, and byte c at 40. Both headings
            // depend on this width.
            if (row == 0x00) s.line("    I  J  A  B  XL XH YL YH K  L  M  N");
            // Port A to C are bytes c to f of the row, under their columns.
            if (row == 0x50) s.line(std::string(4 + 12 * 3, ' ') + "PA PB PF PC");
            std::string text = hex2(row) + ":";
            for (unsigned i = 0; i < 16; ++i) {
                text += ' ';
                text += hex2(m.iram[row + i]);
            }
            s.line(text);
        }
    }

    // set var EXPR = EXPR, set $reg = EXPR: the expression's value stored
    // where the left side names.
    static void assign(Session& s, std::string_view text) {
        std::size_t at = std::string_view::npos;
        // The first '=' that stands alone parts the place from the value. Those of ==, <=, >= and
        // != are passed over, which matters when a comparison is on the left: in "mem[$a == 1] =
        // 5" the split falls after the bracket. At either end of the text a blank stands in for
        // the missing neighbour, so nothing outside it is read.
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '=') continue;
            const char before = i > 0 ? text[i - 1] : ' ';
            const char after = i + 1 < text.size() ? text[i + 1] : ' ';
            if (after == '=' || before == '=' || before == '<' || before == '>' || before == '!') {
                continue;
            }
            at = i;
            break;
        }
        if (at == std::string_view::npos) return s.error("\"set var\" takes PLACE = EXPR");
        const Result<Expression> target = Expression::parse(text.substr(0, at), s.names());
        if (!target) return s.error(target.error);
        const Result<Expression> value = Expression::parse(text.substr(at + 1), s.names());
        if (!value) return s.error(value.error);
        for (const Result<Expression>* e : {&target, &value}) {
            for (const std::string& w : (*e)->warnings()) s.warn(w);
        }
        // The value is worked out from the state before the store, so "$a = $a + 1" uses the old
        // $a. An error up to here leaves the machine unchanged.
        const Result<std::int64_t> v = value->evaluate(s.machine().state());
        if (!v) return s.error(v.error);
        const Result<bool> stored = target->assign(s.machine().state(), *v);
        if (!stored) s.error(stored.error);
    }

    // A change made by hand is one the recorded future does not know.
    static void do_set(Session& s, const Args& a) {
        set_value(s, a);
        // set_value returns nothing, so s.failed() tells whether it stored. An error path added
        // there has to go through s.error, or a refused set would count as a change.
        if (!s.failed()) s.core().state_changed();
    }

    static void set_value(Session& s, const Args& args) {
        const std::string& text = args.text(0);
        // The order of the tests below matters: the "var" and "$" forms are expressions with
        // blanks anywhere, so they have to be recognised before the words are counted and read as
        // target and values.
        const std::vector<std::string> words = split_words(text);
        if (!words.empty() && lower(words[0]) == "var") {
            // For "var" alone there is no blank: npos + 1 is 0, the whole text is passed on, and
            // assign refuses it for want of an '='.
            return assign(s, std::string_view(text).substr(text.find_first_of(" \t") + 1));
        }
        if (!words.empty() && words[0].starts_with('$') && words[0].size() > 1 &&
            !tabrun::parse_strict_hex_number(words[0])) {
            return assign(s, text);
        }
        if (words.size() < 2)
            return s.error("\"set\" takes at least 2 arguments; try \"help set\"");
        Args a;
        for (const std::string& w : words) a.list.push_back({ArgKind::word, w, 0, nullptr});
        tabrun::MachineState& m = s.machine().state();
        const std::string target = lower(a.text(0));
        if (target == "mem" || target == "memory" || target == "iram") {
            const bool iram = target == "iram";
            std::uint16_t start = 0;
            if (iram) {
                const std::optional<std::uint8_t> index = parse_iram_index(a.text(1));
                if (!index) return s.error("bad internal RAM index \"" + a.text(1) + "\"");
                start = *index;
            } else {
                const Result<std::uint16_t> parsed = parse_address(a.text(1), s.symbols());
                if (!parsed) return s.error(parsed.error);
                start = *parsed;
            }
            if (a.size() < 3) return s.error("\"set " + target + "\" needs the bytes to store");
            // The bytes are collected first and stored afterwards, so "set mem 3000 12 zz" reports
            // zz and leaves 3000 as it was.
            std::vector<std::uint8_t> bytes;
            for (std::size_t i = 2; i < a.size(); ++i) {
                const std::optional<std::uint8_t> b = parse_byte(a.text(i));
                if (!b) return s.error("bad byte \"" + a.text(i) + "\" (hex, 00 to ff)");
                bytes.push_back(*b);
            }
            // Both stores wrap at the end of their space: "set iram fe 1 2 3" fills fe, ff and 00.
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
        // Flags come before the register lookup because they take just 0 or 1 and not a hex byte.
        if (target == "c" || target == "z") {
            if (value_text != "0" && value_text != "1") {
                return s.error("a flag is 0 or 1, not \"" + value_text + "\"");
            }
            (target == "c" ? m.carry : m.zero) = value_text == "1" ? 1 : 0;
            return;
        }
        // Wide targets read their value with parse_address, so a label will do; narrow ones take a
        // hex byte. The last branch below relies on in_iram being set for x and y, so
        // find_iram_register has to know both, with width 2.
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
            const Result<std::uint16_t> parsed = parse_address(value_text, s.symbols());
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
            // Low byte first: an x of 1234 puts 34 at the register's index and 12 after it,
            // matching the XL XH heading of do_iram. Memory words in examine go the other way
            // round.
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
        const std::uint8_t* memory = s.machine().state().memory.get();
        std::uint16_t best = pc;
        int best_count = 0;
        // Instructions differ in length and cannot be decoded backwards, so each start from 1 to
        // 12 bytes back is tried by decoding forwards to see whether it meets pc.
        for (int back = 1; back <= 4 * wanted; ++back) {
            auto at = static_cast<std::uint16_t>(pc - back);
            if (!s.machine().loaded()[at]) break;  // only what a load put there
            const std::uint16_t start = at;
            int count = 0;
            int travelled = 0;
            // decode has to return a length of at least 1, or this loop would not end.
            while (travelled < back) {
                const int length = tabrun::decode(memory, at, nullptr).length;
                travelled += length;
                at = static_cast<std::uint16_t>(at + length);
                ++count;
            }
            // A start that overshoots pc is dropped. More instructions win, up to three, and on a
            // tie the nearer start stays. With one-byte instructions before pc, 1, 2 and 3 bytes
            // back give counts 1, 2 and 3, and 4 back gives one too many, so the result is pc - 3.
            if (travelled == back && count <= wanted && count > best_count) {
                best = start;
                best_count = count;
            }
        }
        return best;
    }

    static void do_disassemble(Session& s, const Args& a) {
        const std::uint16_t pc = s.machine().state().pc;
        std::uint16_t at = pc;
        if (!(a.size() == 0)) {
            const Result<std::uint16_t> parsed = parse_address(a.text(0), s.symbols());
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
        // A given ADDR is used as it is; only the bare command starts earlier. The count includes
        // the instructions before pc: with three of them, pc is the fourth of the eight.
        if ((a.size() == 0)) at = start_before(s, pc);
        const std::uint8_t* memory = s.machine().state().memory.get();
        for (std::uint64_t i = 0; i < count; ++i) {
            if (const std::string* name = s.places().at(at)) s.line(*name + ":");
            const tabrun::DecodedInstruction d = tabrun::decode(memory, at, &s.places());
            s.line((at == pc ? "=> " : "   ") + d.text);
            at = static_cast<std::uint16_t>(at + d.length);
        }
    }

    static void do_labels(Session& s, const Args&) {
        if (s.symbols().by_address().empty()) return s.line("no labels");
        for (const tabrun::SymbolEntry& label : s.symbols().by_address()) {
            s.line(hex4(label.value) + " " + label.name);
        }
    }

    static void do_trace(Session& s, const Args& a) {
        const std::string what = lower(a.text(0));
        if (what == "off") {
            if (a.size() > 1) return s.error("\"trace off\" takes no file");
            // Keeps the flags for the next "trace on". Without the test, a second "trace off"
            // would replace them with 0, and "trace on" would then turn nothing on.
            if (s.machine().state().trace_flags != 0)
                s.trace_flags() = s.machine().state().trace_flags;
            s.machine().state().trace_flags = 0;
            s.close_trace_file();
            return s.line("trace off");
        }
        if (what != "on") return s.error("\"trace\" takes on or off, not \"" + a.text(0) + "\"");
        if (a.size() > 1) {
            // Found as the program's files are: beneath the root of a
            // confined session, as "dump state" writes its file.
            std::FILE* file = s.machine().file_access().open(a.text(1), "w");
            // The flags and an earlier trace file are touched only after the open has succeeded,
            // so a failure leaves the trace as it was.
            if (file == nullptr)
                return s.error("cannot write \"" + a.text(1) + "\": " + std::strerror(errno));
            s.open_trace_file(file, a.text(1));
        } else {
            // Without FILE the trace goes to standard output, so the file of an earlier "trace on"
            // has to be closed.
            s.close_trace_file();
        }
        s.machine().state().trace_flags = s.trace_flags();
        s.line("trace on" + (a.size() > 1 ? ", to " + a.text(1) : std::string()));
    }
};

void Session::show_display(const Display& d) {
    const bool examine = d.format.find_first_of("is") != std::string::npos ||
                         d.format.find_first_of("0123456789bhwg") != std::string::npos;
    // A failed evaluation is printed where the value would be and is not raised as an error, so
    // the displays after it are still shown.
    const Result<std::int64_t> v = d.expression->evaluate(machine_.state());
    const std::string head = std::to_string(d.number) + ": ";
    if (!v) return line(head + d.expression->text() + " = <" + v.error + ">");
    // Used below without a check, since do_display stores a format only after read_format has
    // accepted it with the same flag.
    const Result<Format> f = read_format(d.format, examine);
    if (examine) {
        line(head + "x/" + d.format + " " + d.expression->text());
        // The value is cut to its low 16 bits to serve as an address: 12345 hex examines 2345.
        ViewCommands::examine(*this, static_cast<std::uint16_t>(*v), *f);
        return;
    }
    line(head + d.expression->text() + " = " + format_value(*v, f->letter));
}

void Session::show_displays() {
    for (const Display& d : displays_) show_display(d);
}

// The rows are static, so the span stays valid after the return. Handlers rely on the argument
// kinds given here: do_print and do_examine read argument 0 without asking whether it is there,
// because their rows do not mark it optional. takes_format belongs to the handlers that read
// a.format. A change to a row's arguments therefore needs a look at its handler.
std::span<const CommandRow> view_commands() {
    using V = ViewCommands;
    // clang-format off
    static const CommandRow rows[] = {
        {"info registers", "regs", {},
         "info registers", "the registers, the flags and the trace line at pc", V::do_registers},
        {"print", "p inspect", {{{ArgKind::expression, "EXPR"}}},
         "print[/FMT] EXPR", "the value of EXPR; /x (the default) /d /u /o /t /c",
         V::do_print, command_flag::takes_format},
        {"printf", "", {{{ArgKind::rest, "\"FORMAT\",ARG..."}}},
         "printf \"FORMAT\",ARG...", "print with C's format: %d %i %u %x %X %o %c, \\n",
         V::do_printf},
        {"display", "disp", {{{ArgKind::expression, "EXPR", true}}},
         "display[/FMT] [EXPR]", "show EXPR at every stop (/i $pc: the instruction); or all now",
         V::do_display, command_flag::takes_format},
        {"undisplay", "und", {{{ArgKind::word, "N", true, true}}},
         "undisplay [N...]", "stop showing displays N, or all of them", V::do_undisplay},
        {"info display", "", {},
         "info display", "the displays", V::do_info_display},
        {"x", "", {{{ArgKind::address, "ADDR"}, {ArgKind::word, "LEN", true}}},
         "x[/NFU] ADDR [LEN]",
         "LEN bytes of memory (16) in hex and as text; x/NFU: N units, as gdb's x",
         V::do_examine, command_flag::takes_format},
        {"iram", "", {},
         "iram", "internal RAM with the register names", V::do_iram},
        {"set", "", {{{ArgKind::rest, "ARGS"}}},
         "set var PLACE = EXPR\nset $REG = EXPR\nset REG VALUE\nset mem ADDR BYTE...",
         "store into a register, a flag, mem[], iram[], word[] or wordl[]\n"
         "the same for a register or flag ($a ... $pc $c $z)\n"
         "a register (A B I J K L M N X Y P Q R DP PC) or flag (C Z), in hex\n"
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
