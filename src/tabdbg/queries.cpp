// Questions to the whole recording: the history of a place, the values of
// an expression at a location, where a value came from, the calls of a
// routine and the instructions behind the console output. The core answers
// each (tabrun/queries.hpp) as a table of moments; these commands format it,
// each row beginning with the instruction that "goto" takes.

#include "tabrun/queries.hpp"

#include <cinttypes>
#include <cstdio>

#include "tabdbg/session.hpp"
#include "tabdbg/text.hpp"

namespace tabdbg {

namespace {

// The rows a query shows when its command gives no limit.
constexpr std::size_t default_rows = 200;

// Splits at spaces and tabs. A run of blanks counts as one separator and blanks at either end add
// no empty word, so "  -a  x 5 " gives "-a", "x" and "5".
std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        std::size_t end = i;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
        if (end > i) words.emplace_back(text.substr(i, end - i));
        i = end;
    }
    return words;
}

// Joins the words from `from` up to but not including `to` with single spaces, so "iram   10"
// comes back as "iram 10". An empty range gives empty text; `to` must not exceed the number of
// words.
std::string joined(const std::vector<std::string>& words, std::size_t from, std::size_t to) {
    std::string text;
    for (std::size_t i = from; i < to; ++i) text += (i > from ? " " : "") + words[i];
    return text;
}

// "instruction 12: 2035 twice+6 at prog.asm:24"
std::string moment_text(const Session& s, const tabrun::Moment& m) {
    // line_text is appended with no space in between, so it has to bring its own.
    return "instruction " + std::to_string(m.step) + ": " + hex4(m.pc) + " " + s.where(m.pc) +
           s.line_text(m.pc);
}

// The place decides the format, not the size of the value: the two flags print in decimal, dp and
// words as four hex digits, everything else as two.
std::string value_text(const tabrun::Place& place, std::uint32_t value) {
    if (place.kind == tabrun::PlaceKind::carry || place.kind == tabrun::PlaceKind::zero)
        return std::to_string(value);
    if (place.kind == tabrun::PlaceKind::dp || place.word) return hex4(value);
    return hex2(value);
}

// Names a single byte in either space. An iram address is narrowed to 8 bits, so it must already
// lie in 0 to 255.
std::string byte_name(const Session& s, tabrun::Space space, std::uint16_t address) {
    return tabrun::describe_place(s.core(),
                                  space == tabrun::Space::iram
                                      ? tabrun::Place::iram(static_cast<std::uint8_t>(address))
                                      : tabrun::Place::memory(address));
}

// The end of a query's table: why it has no more rows.
template <class Row>
void finish(Session& s, const tabrun::QueryResult<Row>& r, std::size_t limit, const char* rows) {
    if (r.interrupted) s.line("interrupted: the recording was not searched to its end");
    if (r.limited) {
        s.line("the first " + std::to_string(limit) + " " + rows +
               "; give a larger limit to see more");
    }
}

// A LIMIT at the end of `words` after `at` words, or the default.
Result<std::size_t> limit_of(const std::vector<std::string>& words, std::size_t at,
                             std::size_t& end) {
    // `end` tells the caller how many words the limit left over, and that is how bad input shows,
    // since the result itself always holds a number. With `at` 1, "x 5" leaves 1, but "x y" and "x
    // 0" leave 2, which the caller rejects. A number at or before `at` is never taken as the
    // limit.
    end = words.size();
    if (end > at) {
        if (const std::optional<std::uint64_t> n = parse_count(words.back()); n && *n > 0) {
            --end;
            return static_cast<std::size_t>(*n);
        }
    }
    return default_rows;
}

}  // namespace

// The handlers keep no state of their own: each one parses its text, asks the core, passes on the
// core's error and prints the rows. Where a handler reports that nothing was found, it does so
// only if the search was not interrupted, since an unfinished search may have missed rows.
struct QueryCommands {
    static void do_history(Session& s, const Args& a) {
        std::vector<std::string> words = words_of(a.has(0) ? a.text(0) : "");
        tabrun::HistoryOptions options;
        // The option counts only as the first word; it is removed so that the place starts at
        // index 0 for the steps below.
        if (!words.empty() && words[0] == "-a") {
            options.accesses = true;
            words.erase(words.begin());
        }
        if (words.empty()) return s.error("\"history\" needs a place: history [-a] PLACE [LIMIT]");
        // "iram IDX" is two words; anything else, one.
        const std::size_t place_words = lower(words[0]) == "iram" ? 2 : 1;
        // In "iram 10" the 10 belongs to the place, and only in "iram 10 5" is there a limit, 5. A
        // lone "iram" leaves one word where two are needed and is refused by the check below.
        std::size_t end = 0;
        const Result<std::size_t> limit = limit_of(words, place_words, end);
        if (end != place_words) return s.error("\"history\" takes a place and a limit");
        options.limit = *limit;
        const std::string text = joined(words, 0, end);
        // The core gets the text, but the parsed place is needed here too, to name the rows and to
        // choose the format of their values.
        const Result<tabrun::Place> place = tabrun::parse_place(s.core(), text);
        if (!place) return s.error(place.error);
        const auto r = tabrun::history(s.core(), text, options);
        if (!r) return s.error(r.error);
        const std::string name = tabrun::describe_place(s.core(), *place);
        if (r->rows.empty() && !r->interrupted) {
            return s.line(std::string(options.accesses ? "no access to " : "no change of ") + name +
                          " in the recording");
        }
        for (const tabrun::Change& c : r->rows) {
            // In a range of several bytes each row names the byte it concerns. A single byte or a
            // word keeps the name of the whole place.
            const std::string byte = place->bytes() && !place->word && place->length > 1
                                         ? byte_name(s, c.space, c.address)
                                         : name;
            // A read has one value, taken from new_value. "written" appears only with -a, where
            // reads and writes share the table and must be told apart.
            s.line(moment_text(s, c.at) + ": " + byte + " " +
                   (c.write
                        ? (options.accesses ? "written " : "") + value_text(*place, c.old_value) +
                              " -> " + value_text(*place, c.new_value)
                        : "read " + value_text(*place, c.new_value)));
        }
        finish(s, *r, options.limit, options.accesses ? "accesses" : "changes");
    }

    static void do_values(Session& s, const Args& a) {
        const std::vector<std::string> words = words_of(a.has(0) ? a.text(0) : "");
        // EXPR at LOC [LIMIT]: the last "at" with a location after it.
        std::size_t at = words.size();
        // Stopping at index 1 keeps EXPR from being empty, and at most one word may follow the
        // location. In "a at loop 5" the match is index 1, with "loop" as the location and 5 left
        // for the limit.
        for (std::size_t i = words.size(); i-- > 1;) {
            if (lower(words[i]) == "at" && i + 1 < words.size() && i + 3 >= words.size()) {
                at = i;
                break;
            }
        }
        if (at == words.size()) return s.error("\"values\" takes EXPR at LOC [LIMIT]");
        std::size_t end = 0;
        const Result<std::size_t> limit = limit_of(words, at + 2, end);
        // A last word that is no positive number stays uncounted: "a at loop x" leaves 4 words
        // instead of 3 and ends here.
        if (end != at + 2) return s.error("\"values\" takes EXPR at LOC [LIMIT]");
        const std::string expression = joined(words, 0, at);
        std::vector<std::string> warnings;
        const Result<std::uint16_t> location =
            read_location(words[at + 1], s.argument_context(), warnings);
        if (!location) return s.error(location.error);
        for (const std::string& w : warnings) s.warn(w);
        // The core gets the resolved address as four hex digits, not the user's words, so the
        // search and the message for an empty result speak of the same address.
        const auto r = tabrun::values(s.core(), expression, hex4(*location), *limit);
        if (!r) return s.error(r.error);
        if (r->rows.empty() && !r->interrupted) {
            return s.line("pc never reaches " + hex4(*location) + " " + s.where(*location) +
                          " in the recording");
        }
        for (const tabrun::Sample& v : r->rows) {
            char value[32];
            // Room for "0x", 16 hex digits and the terminator. The text is used only if the
            // evaluation had no error; otherwise that row shows the error and the remaining rows
            // still print.
            std::snprintf(value, sizeof value, "0x%" PRIx64,
                          static_cast<std::uint64_t>(v.value.value));
            s.line(moment_text(s, v.at) + ": " + expression + " = " +
                   (v.value.error.empty() ? std::string(value) : v.value.error));
        }
        finish(s, *r, *limit, "values");
    }

    // Prints one origin and then, by recursion, the places it was computed from, each level two
    // spaces deeper. A node therefore comes before its inputs, and the recursion goes as deep as
    // the tree.
    static void show_origin(Session& s, const tabrun::Origin& o, const std::string& indent) {
        // Only memory and iram places have an address that matters; all other kinds are identified
        // by the kind alone.
        const tabrun::Place place =
            o.kind == tabrun::PlaceKind::memory || o.kind == tabrun::PlaceKind::iram
                ? (o.space == tabrun::Space::iram
                       ? tabrun::Place::iram(static_cast<std::uint8_t>(o.address))
                       : tabrun::Place::memory(o.address))
                : tabrun::Place::processor(o.kind);
        std::string text = indent + tabrun::describe_place(s.core(), place) + " = " +
                           value_text(place, o.value) + ": ";
        // Only the first three sources name a moment. Loaded and initial values have no
        // instruction in the recording to point at. There is no default, so a new source needs its
        // own case or its line ends after the colon.
        switch (o.source) {
            case tabrun::Source::written:
                text += "written at " + moment_text(s, o.at);
                break;
            case tabrun::Source::console:
                text += "read from the console at " + moment_text(s, o.at);
                break;
            case tabrun::Source::service:
                text += "from a host service at " + moment_text(s, o.at);
                break;
            case tabrun::Source::loaded:
                text += "loaded, not written since the recording began";
                break;
            case tabrun::Source::initial:
                text += "as it was when the recording began";
                break;
        }
        if (o.repeated) text += " (explained above)";
        s.line(text);
        for (const tabrun::Origin& read : o.reads) show_origin(s, read, indent + "  ");
    }

    static void do_origin(Session& s, const Args& a) {
        std::vector<std::string> words = words_of(a.has(0) ? a.text(0) : "");
        tabrun::OriginOptions options;
        if (!words.empty() && words[0] == "-r") {
            options.tree = true;
            words.erase(words.begin());
        }
        if (words.empty()) return s.error("\"origin\" needs a place: origin [-r] PLACE");
        // No limit is split off here, unlike in "history": all words left are taken as the place,
        // and the core accepts or refuses them.
        const auto r = tabrun::origin(s.core(), joined(words, 0, words.size()), options);
        if (!r) return s.error(r.error);
        // Each row starts a tree of its own at the left margin.
        for (const tabrun::Origin& o : r->rows) show_origin(s, o, "");
        if (r->interrupted) s.line("interrupted: the tree is not complete");
        if (r->limited) {
            // The cap comes from the options' own max_nodes, not from the command, so the message
            // names that number and suggests no larger limit.
            s.line("the tree is cut at " + std::to_string(options.max_nodes) + " places");
        }
    }

    // x and y are each stored as two bytes, low byte first: 34 followed by 12 prints as 1234. The
    // shift binds tighter than the "or", so no parentheses are needed. With one-digit flags the
    // text has 84 characters, well within the buffer.
    static std::string registers_text(const tabrun::Registers& r) {
        char text[128];
        std::snprintf(text, sizeof text,
                      "a:%02x b:%02x x:%04x y:%04x i:%02x j:%02x k:%02x l:%02x m:%02x n:%02x "
                      "p:%02x q:%02x r:%02x dp:%04x c:%d z:%d",
                      r.named[tabrun::reg::A], r.named[tabrun::reg::B],
                      r.named[tabrun::reg::X] | r.named[tabrun::reg::X + 1] << 8,
                      r.named[tabrun::reg::Y] | r.named[tabrun::reg::Y + 1] << 8,
                      r.named[tabrun::reg::I], r.named[tabrun::reg::J], r.named[tabrun::reg::K],
                      r.named[tabrun::reg::L], r.named[tabrun::reg::M], r.named[tabrun::reg::N],
                      r.p, r.q, r.r, r.dp, r.carry, r.zero);
        return text;
    }

    static void do_calls(Session& s, const Args& a) {
        // An empty name asks for the calls of every routine.
        const std::string routine = a.has(0) ? a.text(0) : "";
        const std::size_t limit = a.has(1) ? static_cast<std::size_t>(a.count(1)) : default_rows;
        const auto r = tabrun::calls(s.core(), routine, limit);
        if (!r) return s.error(r.error);
        if (r->rows.empty() && !r->interrupted) {
            return s.line(routine.empty() ? "no calls in the recording"
                                          : "no call of " + routine + " in the recording");
        }
        int number = 0;
        for (const tabrun::Call& c : r->rows) {
            // The nesting depth sets the indentation: a call at depth 0 has one space after its
            // number, one at depth 2 has five. The detail lines below start at twice the depth
            // plus 4, so they move right along with their heading.
            std::string head(1, '#');
            head += std::to_string(++number);
            head += std::string(c.depth * 2 + 1, ' ');
            head += hex4(c.routine) + " " + s.where(c.routine) + ", called at " +
                    moment_text(s, c.call);
            s.line(head);
            const std::string indent(c.depth * 2 + 4, ' ');
            s.line(indent + "entry:  " + registers_text(c.on_entry));
            const std::string n = instructions(c.instructions);
            // Only a call that returned has registers on return and a moment to go back to.
            // `returned` is dereferenced in that case alone and must be set there.
            switch (c.end) {
                case tabrun::CallEnd::returned:
                    s.line(indent + "return: " + registers_text(c.on_return));
                    s.line(indent + "returned after " + n + ", to " + moment_text(s, *c.returned));
                    break;
                case tabrun::CallEnd::left:
                    s.line(indent + "left without a return after " + n +
                           ": its return address was popped or overwritten");
                    break;
                case tabrun::CallEnd::running:
                    s.line(indent + "still running at the end of the recording, after " + n);
                    break;
                case tabrun::CallEnd::ended:
                    s.line(indent + "the program ended inside it, after " + n);
                    break;
            }
        }
        finish(s, *r, limit, "calls");
    }

    // Both forms run the same query and differ in what they print: with N, the moment of that one
    // byte; without it, a row for each line of output.
    static void do_info_output(Session& s, const Args& a) {
        // The Nth byte needs the bytes up to it; the lines, all of them.
        const std::size_t wanted =
            a.has(0) ? static_cast<std::size_t>(a.count(0)) : tabrun::no_row_limit;
        const auto r = tabrun::output(s.core(), wanted);
        if (!r) return s.error(r.error);
        // Said before the rows, not after them as in the other tables, because several paths below
        // return early and would skip it.
        if (r->interrupted) s.line("interrupted: the recording was not searched to its end");
        if (a.has(0)) {
            // Too few bytes means that the Nth does not exist or was not reached. The count is
            // given only after a complete search, as it would otherwise be a partial number.
            if (r->rows.size() < wanted) {
                if (!r->interrupted) {
                    s.line("the program printed " + std::to_string(r->rows.size()) +
                           (r->rows.size() == 1 ? " byte" : " bytes") + " in the recording");
                }
                return;
            }
            // The rows run from the first byte to the Nth, so the last one is the answer: for N =
            // 3 it is the third of three. N must be at least 1, since back() needs a row.
            const tabrun::OutputByte& b = r->rows.back();
            const char c = static_cast<char>(b.byte);
            // Printable ASCII is shown as itself and a newline as \n. Any other byte becomes hex,
            // such as \x07 for 7, so control characters do not reach the terminal.
            const std::string shown = b.byte >= 0x20 && b.byte < 0x7F ? std::string(1, c)
                                      : b.byte == '\n'                ? "\\n"
                                                                      : "\\x" + hex2(b.byte);
            return s.line("byte " + std::to_string(wanted) + " ('" + shown + "') printed at " +
                          moment_text(s, b.at));
        }
        if (r->rows.empty()) {
            if (!r->interrupted) s.line("the program printed nothing in the recording");
            return;
        }
        std::size_t number = 0;
        // first_byte counts from 0, while "info output N" counts from 1. Adding 1 lets the number
        // shown here be given back to the command: a line starting at index 0 is shown as "from
        // byte 1".
        for (const tabrun::OutputLine& l : tabrun::Queries::lines(r->rows)) {
            s.line("line " + std::to_string(++number) + ", from byte " +
                   std::to_string(l.first_byte + 1) + ", at " + moment_text(s, l.at) + ": \"" +
                   l.text + "\"");
        }
    }
};

// The span points into the static table, so it stays valid after the return. The first three
// commands take the rest of the line as one optional text, because a place or an expression may
// hold spaces; their handlers split it and report missing words themselves. The last two get their
// arguments already separated.
std::span<const CommandRow> query_commands() {
    using Q = QueryCommands;
    // clang-format off
    static const CommandRow rows[] = {
        {"history", "", {{{ArgKind::rest, "[-a] PLACE [LIMIT]", true}}},
         "history [-a] PLACE [LIMIT]",
         "every change of PLACE in the recording (-a: every access), with its instruction",
         Q::do_history},
        {"values", "", {{{ArgKind::rest, "EXPR at LOC [LIMIT]", true}}},
         "values EXPR at LOC [LIMIT]", "the value of EXPR each time pc reaches LOC in the recording",
         Q::do_values},
        {"origin", "", {{{ArgKind::rest, "[-r] PLACE", true}}},
         "origin [-r] PLACE",
         "the instruction that wrote the value of PLACE (-r: where its inputs came from, in turn)",
         Q::do_origin},
        {"calls", "", {{{ArgKind::word, "LABEL", true}, {ArgKind::count, "LIMIT", true, false, 1}}},
         "calls [LABEL] [LIMIT]",
         "every call of LABEL (or of every routine) in the recording, with its registers",
         Q::do_calls},
        {"info output", "", {{{ArgKind::count, "N", true, false, 1}}},
         "info output [N]",
         "the instruction that printed each line of the console output, or its Nth byte",
         Q::do_info_output},
    };
    // clang-format on
    return rows;
}

}  // namespace tabdbg
