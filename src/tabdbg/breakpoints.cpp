// Breakpoints, dprintfs and watches: setting them, their conditions,
// ignore counts and commands, enabling, listing and deleting them.
#include <algorithm>
#include <cinttypes>

#include "tabdbg/session.hpp"
#include "tabdbg/text.hpp"

namespace tabdbg {

namespace {

// The address follows in brackets only when the description adds something to it: a label at 2000
// reads "loop (2000)", while an address that describes itself as plain hex is shown once.
std::string place_of(const Session& s, std::uint16_t address) {
    const std::string place = s.places().describe(address);
    return place == hex4(address) ? place : place + " (" + hex4(address) + ")";
}

}  // namespace

// The command word for a kind of watch, used in the messages of set_watch and in the Type column
// of list. The kinds change and write both read "watch".
const char* watch_command(tabrun::WatchKind kind) {
    switch (kind) {
        case tabrun::WatchKind::read:
            return "rwatch";
        case tabrun::WatchKind::access:
            return "awatch";
        case tabrun::WatchKind::change:
        case tabrun::WatchKind::write:
            break;
    }
    return "watch";
}

// The pieces of "LOC,"format",arg,arg": split at the commas outside quotes,
// parentheses and brackets.
std::vector<std::string> split_at_commas(std::string_view text) {
    // Starts with one empty piece, so back() is valid from the first character and empty text
    // gives one empty piece, not none. A comma that splits adds one more: "a,,b" gives three, the
    // middle one empty.
    std::vector<std::string> pieces(1);
    int depth = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            pieces.back() += c;
            // A backslash takes the next character with it, so an escaped quote does not end the
            // string. Both characters stay in the piece; nothing is unescaped here.
            if (c == '\\' && i + 1 < text.size()) {
                pieces.back() += text[++i];
            } else if (c == '"') {
                quoted = false;
            }
            continue;
        }
        // Above depth 0 the comma is appended like other characters, so "x,(1,2)" splits into "x"
        // and "(1,2)".
        if (c == ',' && depth == 0) {
            pieces.emplace_back();
            continue;
        }
        if (c == '"') quoted = true;
        if (c == '(' || c == '[') ++depth;
        // The depth stays at 0 or more, so a stray closing bracket does not stop later commas from
        // splitting.
        if ((c == ')' || c == ']') && depth > 0) --depth;
        pieces.back() += c;
    }
    for (std::string& p : pieces) {
        const std::size_t start = p.find_first_not_of(" \t");
        const std::size_t end = p.find_last_not_of(" \t");
        // In a piece of blanks alone find_first_not_of gives npos, and substr would throw on it,
        // so such a piece becomes empty.
        p = start == std::string::npos ? std::string() : p.substr(start, end - start + 1);
    }
    return pieces;
}

struct BreakpointCommands {
    using Point = tabrun::Point;
    using Kind = tabrun::PointKind;

    static void set_break(Session& s, const Args& a, bool temporary) {
        const Arg* where = a.find(ArgKind::location);
        // Without a LOC the breakpoint goes at the current pc. The cast loses nothing, because
        // parse_arguments fills a location's value from a 16-bit result.
        const std::uint16_t address =
            where != nullptr ? static_cast<std::uint16_t>(where->value) : s.machine().state().pc;
        const Arg* condition = a.find(ArgKind::condition);
        // A null condition makes the breakpoint unconditional.
        const tabrun::Result<int> made = s.core().add_breakpoint(
            address, temporary, condition != nullptr ? condition->expression : nullptr);
        if (!made) return s.error(made.error);
        s.line(std::string(temporary ? "temporary breakpoint " : "breakpoint ") +
               std::to_string(*made) + " at " + place_of(s, address));
        // Asked for once the breakpoint is in place: a warning does not undo it.
        if (const std::string warning = s.core().breakpoint_warning(address); !warning.empty()) {
            s.warn(warning);
        }
    }
    static void do_break(Session& s, const Args& a) { set_break(s, a, false); }
    static void do_tbreak(Session& s, const Args& a) { set_break(s, a, true); }

    static void do_dprintf(Session& s, const Args& a) {
        // The whole tail of the line arrives as argument 0, so it is cut into location, format and
        // values here and not in parse_arguments.
        const std::vector<std::string> pieces = split_at_commas(a.text(0));
        // The order of the tests matters. With fewer than two pieces there is no pieces[1] to look
        // at, and a lone quote is both front and back, so without the size test the size() - 2
        // below would wrap around. An empty format in quotes passes.
        if (pieces.size() < 2 || pieces[1].size() < 2 || pieces[1].front() != '"' ||
            pieces[1].back() != '"') {
            return s.error("\"dprintf\" takes LOC,\"FORMAT\",ARG...");
        }
        std::vector<std::string> warnings;
        std::string location = pieces[0];
        location.erase(0, location.find_first_not_of(" \t"));
        // An empty location stays in range here: find_last_not_of gives npos, npos + 1 wraps to 0,
        // and erase(0) leaves an empty string.
        location.erase(location.find_last_not_of(" \t") + 1);
        // The same reader that parse_arguments uses for "break", so "12." for a source line works
        // here too. Its warnings are shown only when the address is good.
        const Result<std::uint16_t> address =
            read_location(location, s.argument_context(), warnings);
        if (!address) return s.error(address.error);
        for (const std::string& warning : warnings) s.warn(warning);
        std::vector<std::shared_ptr<const Expression>> args;
        // The values start at the third piece. All of them are parsed before add_dprintf is
        // called, so an error in the last one leaves no point behind.
        for (std::size_t i = 2; i < pieces.size(); ++i) {
            Result<Expression> e = Expression::parse(pieces[i], s.names());
            if (!e) return s.error(e.error);
            args.push_back(std::make_shared<const Expression>(std::move(*e)));
        }
        const tabrun::Result<int> made =
            s.core().add_dprintf(*address, pieces[1].substr(1, pieces[1].size() - 2), args);
        s.line("dprintf " + std::to_string(*made) + " at " + place_of(s, *address));
    }

    // The numbers of the points in `a` from `first` on, or of every point
    // when none is given; nothing (after the error) when a number names none.
    static std::optional<std::vector<int>> chosen(Session& s, const Args& a,
                                                  std::size_t first = 0) {
        // Holds numbers, not pointers into the core's list, so do_delete can remove points while
        // walking the result. They keep the order typed, and a number typed twice is in twice.
        std::vector<int> found;
        if (a.size() <= first) {
            for (const Point& p : s.core().points()) found.push_back(p.number);
            return found;
        }
        for (std::size_t i = first; i < a.size(); ++i) {
            const std::optional<std::uint64_t> n = parse_count(a.text(i));
            // The bound is tested before the cast, since a count may have 18 digits and would not
            // fit an int. A larger number counts as one that names no point.
            const Point* p = n && *n < 1000000000 ? s.core().point(static_cast<int>(*n)) : nullptr;
            // One bad number gives up the whole command. Callers wait for the full list before
            // they change anything, so "delete 1 99" without a point 99 deletes nothing.
            if (p == nullptr) {
                s.error("no breakpoint or watch number " + a.text(i));
                return std::nullopt;
            }
            found.push_back(p->number);
        }
        return found;
    }

    // With no numbers, chosen returns every point, so a bare "delete" removes them all without
    // asking.
    static void do_delete(Session& s, const Args& a) {
        const std::optional<std::vector<int>> points = chosen(s, a);
        if (!points) return;
        for (const int number : *points) s.core().delete_point(number);
    }

    // Like do_delete, this works on all points when no number is given and on none when one of the
    // numbers is wrong.
    static void enable(Session& s, const Args& a, bool on) {
        const std::optional<std::vector<int>> points = chosen(s, a);
        if (!points) return;
        for (const int number : *points) s.core().enable_point(number, on);
    }
    static void do_enable(Session& s, const Args& a) { enable(s, a, true); }
    static void do_disable(Session& s, const Args& a) { enable(s, a, false); }

    // Looks up argument 0 for the commands that take a single point. Null means the error is
    // already printed, so callers just return. The count is cut to 1000000000 before the cast,
    // which keeps it within int; the message shows the number as typed.
    static const Point* numbered(Session& s, const Args& a) {
        const Point* p =
            s.core().point(static_cast<int>(std::min<std::uint64_t>(a.count(0), 1000000000)));
        if (p == nullptr) s.error("no breakpoint or watch number " + a.text(0));
        return p;
    }

    static void do_condition(Session& s, const Args& a) {
        const Point* p = numbered(s, a);
        if (p == nullptr) return;
        // Passing null takes the condition away, and a line confirms it; setting a condition
        // prints nothing.
        if (!a.has(1)) {
            s.core().set_condition(p->number, nullptr);
            return s.line(std::to_string(p->number) + " is now unconditional");
        }
        // The expression was parsed before this handler ran, so a syntax error never gets here and
        // leaves the old condition in place.
        s.core().set_condition(p->number, a.list[1].expression);
    }

    static void do_ignore(Session& s, const Args& a) {
        const Point* p = numbered(s, a);
        if (p == nullptr) return;
        s.core().set_ignore(p->number, a.count(1));
        if (a.count(1) == 0)
            return s.line("will stop next time " + std::to_string(p->number) + " is reached");
        s.line("will ignore the next " + std::to_string(a.count(1)) + " crossings of " +
               std::to_string(p->number));
    }

    static void do_commands(Session& s, const Args& a) {
        std::vector<int> numbers;
        // Unlike delete and enable, no number means the last point in the list, not all of them.
        // The list is tested for empty first, because back() on an empty container is undefined.
        if (a.size() == 0) {
            if (s.core().points().empty()) return s.error("no breakpoints or watches");
            numbers.push_back(s.core().points().back().number);
        } else {
            const std::optional<std::vector<int>> points = chosen(s, a);
            if (!points) return;
            numbers = *points;
        }
        s.collect_commands(numbers);
    }

    // Prints for both info commands. The heading waits for the first row that passes the filter,
    // so with nothing to show only the closing message appears.
    static void list(Session& s, bool watches_only) {
        bool any = false;
        for (const Point& p : s.core().points()) {
            if (watches_only && !p.is_watch()) continue;
            if (!any) s.line("Num  Type        Enb Where                          Hits");
            any = true;
            std::string place;
            const char* type = "breakpoint";
            if (p.is_watch()) {
                // A watch set through a $register is listed by that name. One set with "iram A"
                // carries no register and is listed as a range.
                place = p.reg ? std::string("$") + register_name(*p.reg)
                              : describe_range(p.range, s.places());
                type = watch_command(p.range.kind);
            } else {
                place = place_of(s, p.address);
                if (p.kind == Kind::dprintf) type = "dprintf";
                // Tested last, so for a temporary point this type replaces the one chosen above.
                if (p.temporary) type = "tbreak";
            }
            // snprintf cuts the row at 199 characters. A place longer than 30 characters is not
            // cut to its column but pushes the hit count to the right.
            char row[200];
            std::snprintf(row, sizeof row, "%-4d %-11s %-3s %-30s %" PRIu64, p.number, type,
                          p.enabled ? "y" : "n", place.c_str(), p.hits);
            s.line(row);
            if (p.condition) s.line("        stop only if " + p.condition->text());
            if (p.ignore > 0) {
                s.line("        ignore next " + std::to_string(p.ignore) + " hits");
            }
            // Puts back the quotes that do_dprintf took off the format.
            if (p.kind == Kind::dprintf) s.line("        printf \"" + p.format + "\"");
            for (const std::string& c : p.commands) s.line("        " + c);
        }
        if (!any) s.line(watches_only ? "no watches" : "no breakpoints or watches");
    }
    static void do_info_breakpoints(Session& s, const Args&) { list(s, false); }
    static void do_info_watchpoints(Session& s, const Args&) { list(s, true); }

    static void do_watch(Session& s, const Args& a) { set_watch(s, a, tabrun::WatchKind::change); }
    static void do_rwatch(Session& s, const Args& a) { set_watch(s, a, tabrun::WatchKind::read); }
    static void do_awatch(Session& s, const Args& a) { set_watch(s, a, tabrun::WatchKind::access); }

    // Reads one of three forms: "iram IDX [LEN]", a register alone, or an address expression with
    // [LEN]. Each branch sets the start, and where needed a default length and the size of the
    // memory, and leaves "at" on the first argument not yet used. The length checks after the
    // branches then serve all three.
    static void set_watch(Session& s, const Args& a, tabrun::WatchKind kind) {
        const std::string command = watch_command(kind);
        tabrun::Watch range;
        range.kind = kind;
        std::optional<Expression::Register> reg;
        std::size_t at = 0;
        unsigned size = 0x10000;
        unsigned length = 1;
        const std::string first = lower(a.text(0));
        if (first == "iram") {
            // An omitted optional word leaves no gap in the list, so in "watch iram if $a" the
            // second entry is the condition. Testing its kind as well as its presence catches
            // that.
            if (!a.has(1) || a.list[1].kind != ArgKind::word) {
                return s.error("\"" + command + " iram\" needs an index: " + command +
                               " iram IDX [LEN]");
            }
            const std::optional<std::uint8_t> index = parse_iram_index(a.text(1));
            if (!index) return s.error("bad internal RAM index \"" + a.text(1) + "\"");
            range.iram = true;
            range.start = *index;
            // A register name brings its own width as the length; a LEN on the line still replaces
            // it further down.
            if (const RegisterName* r = find_iram_register(a.text(1))) length = r->width;
            size = 0x100;
            at = 2;
        } else {
            const Result<Expression> e = Expression::parse(a.text(0), s.names());
            if (!e) return s.error(e.error);
            for (const std::string& w : e->warnings()) s.warn(w);
            // A register alone is watched itself; its value is not taken as an address. Other
            // expressions go on to be evaluated.
            if (const std::optional<Expression::Register> r = e->only_register()) {
                // A negative index marks a register that has no place in internal RAM.
                if (register_iram_index(*r) < 0) {
                    return s.error(std::string("$") + register_name(*r) +
                                   " cannot be watched: it is not in internal RAM");
                }
                reg = r;
                range.iram = true;
                range.start = static_cast<std::uint16_t>(register_iram_index(*r));
                length = static_cast<unsigned>(register_width(*r));
                size = 0x100;
            } else {
                // The address is worked out once, from the machine as it is now. The watch stays
                // there when registers used in the expression change later.
                const Result<std::int64_t> v = e->evaluate(s.machine().state());
                if (!v) return s.error(v.error);
                // Checked on the 64-bit value, before the cast: hex 10000 would otherwise turn
                // into address 0000.
                if (*v < 0 || *v > 0xFFFF) {
                    return s.error("\"" + a.text(0) + "\" is no address (0000 to ffff)");
                }
                range.start = static_cast<std::uint16_t>(*v);
            }
            at = 1;
        }
        // Counts the plain words left, stopping at a condition. The command rows allow two LEN
        // words so that "iram IDX LEN" fits; "watch LOC 4 5" gets through the parser for that
        // reason and is refused below.
        std::size_t words = 0;
        while (at + words < a.size() && a.list[at + words].kind == ArgKind::word) ++words;
        // A register's length is its width, so a LEN after it is an error.
        if (words > 1 || (reg && words > 0)) {
            return s.error("\"" + command + "\" takes an address and a length");
        }
        if (words == 1) {
            const std::optional<std::uint64_t> n = parse_count(a.text(at));
            if (!n || *n == 0)
                return s.error("bad length \"" + a.text(at) + "\" (a decimal count)");
            // size is one past the last byte, so a range may end exactly there: in internal RAM,
            // start F0 with length 16 gives hex 100 and passes, while 17 does not. parse_count
            // allows at most 18 digits, so the sum cannot overflow.
            if (range.start + *n > size) {
                return s.error(std::string("the range runs past the end of ") +
                               (range.iram ? "internal RAM (ff)" : "memory (ffff)"));
            }
            length = static_cast<unsigned>(*n);
        }
        range.length = static_cast<std::uint16_t>(length);
        const Arg* condition = a.find(ArgKind::condition);
        // The register goes along with the range so that list can show its name; it is empty for
        // the other forms.
        const tabrun::Result<int> made =
            s.core().add_watch(range, reg, condition != nullptr ? condition->expression : nullptr);
        if (!made) return s.error(made.error);
        s.line(command + " " + std::to_string(*made) + ": " +
               (reg ? std::string("$") + register_name(*reg) : describe_range(range, s.places())));
    }
};

// The rows are static, so the returned span stays valid for the whole run. Handlers depend on the
// parameter order given here, as in a.text(0) or a.count(1). In the rows for watch, rwatch and
// awatch the usage and the help have three lines each, in the same order. Exact aliases settle
// short forms that would fit several names.
std::span<const CommandRow> breakpoint_commands() {
    using B = BreakpointCommands;
    // clang-format off
    static const CommandRow rows[] = {
        {"break", "b br brea", {{{ArgKind::location, "LOC", true}, {ArgKind::condition, "if", true}}},
         "break [LOC] [if EXPR]", "a breakpoint at LOC (a label, label+offset or hex), or at pc",
         B::do_break},
        {"tbreak", "tb", {{{ArgKind::location, "LOC", true}, {ArgKind::condition, "if", true}}},
         "tbreak [LOC] [if EXPR]", "a breakpoint deleted at its first stop", B::do_tbreak},
        {"dprintf", "", {{{ArgKind::rest, "LOC,\"FORMAT\",ARG..."}}},
         "dprintf LOC,\"FORMAT\",ARG...", "print at LOC with printf's format, and go on",
         B::do_dprintf},
        {"condition", "cond", {{{ArgKind::count, "N"}, {ArgKind::expression, "EXPR", true}}},
         "condition N [EXPR]", "stop at N only when EXPR is not 0; without EXPR, always",
         B::do_condition},
        {"ignore", "", {{{ArgKind::count, "N"}, {ArgKind::count, "COUNT"}}},
         "ignore N COUNT", "go on past the next COUNT hits of N", B::do_ignore},
        {"enable", "en", {{{ArgKind::word, "N", true, true}}},
         "enable [N...]", "enable breakpoints and watches N, or all of them", B::do_enable},
        {"disable", "dis disa", {{{ArgKind::word, "N", true, true}}},
         "disable [N...]", "disable breakpoints and watches N, or all of them", B::do_disable},
        {"delete", "d", {{{ArgKind::word, "N", true, true}}},
         "delete [N...]", "delete breakpoints and watches N, or all of them", B::do_delete},
        {"commands", "comm", {{{ArgKind::word, "N", true, true}}},
         "commands [N...]",
         "the command lines up to \"end\" run at each stop of N (silent, printf, continue...)",
         B::do_commands},
        {"info breakpoints", "", {},
         "info breakpoints", "breakpoints and watches, with their hit counts",
         B::do_info_breakpoints},
        {"info watchpoints", "", {},
         "info watchpoints", "the watches alone, with their hit counts",
         B::do_info_watchpoints},
        {"watch", "wa", {{{ArgKind::word, "LOC"}, {ArgKind::word, "LEN", true},
                          {ArgKind::word, "LEN", true}, {ArgKind::condition, "if", true}}},
         "watch LOC [LEN] [if EXPR]\nwatch $REG [if EXPR]\nwatch iram IDX [LEN] [if EXPR]",
         "stop after an instruction changes LEN bytes of memory at LOC\n"
         "the same for a register in internal RAM ($a $b $x ... ; $old and $new in EXPR)\n"
         "the same for internal RAM (IDX a hex index or A, B, X, ...)",
         B::do_watch},
        {"rwatch", "rw", {{{ArgKind::word, "LOC"}, {ArgKind::word, "LEN", true},
                           {ArgKind::word, "LEN", true}, {ArgKind::condition, "if", true}}},
         "rwatch LOC [LEN] [if EXPR]\nrwatch $REG [if EXPR]\nrwatch iram IDX [LEN] [if EXPR]",
         "stop after an instruction reads LEN bytes of memory at LOC\n"
         "the same for a register in internal RAM\n"
         "the same for internal RAM",
         B::do_rwatch},
        {"awatch", "aw", {{{ArgKind::word, "LOC"}, {ArgKind::word, "LEN", true},
                           {ArgKind::word, "LEN", true}, {ArgKind::condition, "if", true}}},
         "awatch LOC [LEN] [if EXPR]\nawatch $REG [if EXPR]\nawatch iram IDX [LEN] [if EXPR]",
         "stop after an instruction reads or writes LEN bytes of memory at LOC\n"
         "the same for a register in internal RAM\n"
         "the same for internal RAM",
         B::do_awatch},
    };
    // clang-format on
    return rows;
}

}  // namespace tabdbg
