// Breakpoints and watches: setting, listing and deleting them.
#include <algorithm>
#include <cinttypes>

#include "tabdbg/session.hpp"
#include "tabdbg/text.hpp"

namespace tabdbg {

struct BreakpointCommands {
    static void do_break(Session& s, const Args& a) {
        const std::uint16_t address = a.has(0) ? a.address(0) : s.machine_.state().pc;
        if (const std::optional<int> number = s.breakpoint_number(address)) {
            return s.error("breakpoint " + std::to_string(*number) + " is already at " +
                           s.where(address));
        }
        const int number = s.add_breakpoint(address);
        const std::string place = s.where(address);
        s.line("breakpoint " + std::to_string(number) + " at " + place +
               (place == hex4(address) ? "" : " (" + hex4(address) + ")"));
    }

    static void do_delete(Session& s, const Args& a) {
        std::vector<int> numbers;
        for (const Arg& arg : a.list) {
            const std::optional<std::uint64_t> n = parse_count(arg.text);
            const bool known =
                n && std::any_of(s.points_.begin(), s.points_.end(), [&](const Session::Point& p) {
                    return static_cast<std::uint64_t>(p.number) == *n;
                });
            if (!known) return s.error("no breakpoint or watch number " + arg.text);
            numbers.push_back(static_cast<int>(*n));
        }
        if (numbers.empty()) {
            s.points_.clear();
            return;
        }
        std::erase_if(s.points_, [&](const Session::Point& p) {
            return std::find(numbers.begin(), numbers.end(), p.number) != numbers.end();
        });
    }

    static void do_info_breakpoints(Session& s, const Args&) {
        if (s.points_.empty()) return s.line("no breakpoints or watches");
        s.line("Num  Type        Where                          Hits");
        for (const Session::Point& p : s.points_) {
            std::string place;
            if (p.is_watch) {
                place = describe_range(p.range, s.symbols_);
            } else {
                place = s.where(p.address);
                if (place != hex4(p.address)) place += " (" + hex4(p.address) + ")";
            }
            char row[160];
            std::snprintf(row, sizeof row, "%-4d %-11s %-30s %" PRIu64, p.number,
                          p.is_watch ? "watch" : "breakpoint", place.c_str(), p.hits);
            s.line(row);
        }
    }

    static void do_watch(Session& s, const Args& a) {
        tabrun::Watch range;
        std::size_t at = 0;
        unsigned size = 0x10000;
        unsigned length = 1;
        if (lower(a.text(0)) == "iram") {
            if (!a.has(1)) return s.error("\"watch iram\" needs an index: watch iram IDX [LEN]");
            const std::optional<std::uint8_t> index = parse_iram_index(a.text(1));
            if (!index) return s.error("bad internal RAM index \"" + a.text(1) + "\"");
            range.iram = true;
            range.start = *index;
            if (const RegisterName* r = find_iram_register(a.text(1))) length = r->width;
            size = 0x100;
            at = 2;
        } else {
            const Result<std::uint16_t> parsed = parse_address(a.text(0), s.symbols_);
            if (!parsed) return s.error(parsed.error);
            range.start = *parsed;
            at = 1;
        }
        if (a.size() > at + 1) return s.error("\"watch\" takes an address and a length");
        if (a.size() == at + 1) {
            const std::optional<std::uint64_t> n = parse_count(a.text(at));
            if (!n || *n == 0)
                return s.error("bad length \"" + a.text(at) + "\" (a decimal count)");
            if (range.start + *n > size) {
                return s.error(std::string("the range runs past the end of ") +
                               (range.iram ? "internal RAM (ff)" : "memory (ffff)"));
            }
            length = static_cast<unsigned>(*n);
        }
        range.length = static_cast<std::uint16_t>(length);
        s.line("watch " + std::to_string(s.add_watch(range)) + ": " +
               describe_range(range, s.symbols_));
    }
};

int Session::add_breakpoint(std::uint16_t address) {
    if (const std::optional<int> number = breakpoint_number(address)) return *number;
    points_.push_back(Point{next_number_++, false, {}, address});
    return points_.back().number;
}

int Session::add_watch(const tabrun::Watch& range) {
    points_.push_back(Point{next_number_++, true, range, 0});
    return points_.back().number;
}

bool Session::delete_point(int number) {
    return std::erase_if(points_, [&](const Point& p) { return p.number == number; }) != 0;
}

std::span<const CommandRow> breakpoint_commands() {
    using B = BreakpointCommands;
    // clang-format off
    static const CommandRow rows[] = {
        {"break", "b br brea", {{{ArgKind::address, "ADDR", true}}},
         "break [ADDR]", "a breakpoint at ADDR (a label, label+offset or hex), or at pc",
         B::do_break},
        {"delete", "d", {{{ArgKind::word, "N", true, true}}},
         "delete [N...]", "delete breakpoints and watches N, or all of them", B::do_delete},
        {"info breakpoints", "", {},
         "info breakpoints", "breakpoints and watches, with their hit counts",
         B::do_info_breakpoints},
        {"watch", "wa", {{{ArgKind::word, "ADDR"}, {ArgKind::word, "LEN", true},
                          {ArgKind::word, "LEN", true}}},
         "watch ADDR [LEN]\nwatch iram IDX [LEN]",
         "stop after an instruction changes LEN bytes of memory at ADDR\n"
         "the same for internal RAM (IDX a hex index or A, B, X, ...)",
         B::do_watch},
    };
    // clang-format on
    return rows;
}

}  // namespace tabdbg
