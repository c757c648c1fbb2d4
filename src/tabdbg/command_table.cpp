/*
 * Finds the command that a typed line names and turns the rest of the line into checked arguments,
 * guided by one table joined from several sets of rows. find_command picks the row and keeps the
 * remaining words with their positions; parse_arguments then walks the row's parameters over those
 * words, so it needs a result that has a row, which an empty line does not give. Failures come
 * back as one line of text, while warnings collect in a list for the caller to show. Completion
 * and name lookup use the same matching of first words.
 */
#include "tabdbg/command_table.hpp"

#include <algorithm>

#include "tabrun/tool/hex.hpp"
#include "tabrun/tool/text.hpp"

namespace tabdbg {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '='; }

// The words of a line with where each begins, so that a parameter that
// takes the rest of the line gets it as written.
struct Word {
    std::string text;
    // An index into the line, needed because splitting loses the '=' signs: "break loop if $a==2"
    // yields the words "$a" and "2", while the condition is cut from the line itself and keeps its
    // "==".
    std::size_t start;
};

std::vector<Word> words_at(std::string_view line) {
    std::vector<Word> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_blank(line[i])) ++i;
        if (i == line.size() || line[i] == '#') break;
        const std::size_t start = i;
        while (i < line.size() && !is_blank(line[i])) ++i;
        words.push_back({std::string(line.substr(start, i - start)), start});
    }
    return words;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

// For a name without a space find gives npos, and substr then returns the whole name.
std::string_view first_word(const char* name) {
    const std::string_view n = name;
    return n.substr(0, n.find(' '));
}

// The word after the first of a subcommand's name, or empty.
std::string_view second_word(const char* name) {
    const std::string_view n = name;
    const std::size_t space = n.find(' ');
    return space == std::string_view::npos ? std::string_view() : n.substr(space + 1);
}

// Compares whole entries of a list parted by spaces: "br" is found in "b br brea", but "bre" is
// not. An empty list matches nothing.
bool has_alias(const char* aliases, std::string_view word) {
    std::string_view list = aliases;
    while (!list.empty()) {
        const std::size_t end = list.find(' ');
        if (list.substr(0, end) == word) return true;
        if (end == std::string_view::npos) break;
        list.remove_prefix(end + 1);
    }
    return false;
}

// Short forms of a group of subcommands' first word ("i r" is "info registers").
constexpr std::pair<const char*, const char*> group_aliases[] = {{"info", "i inf"}};

// Lists a first word once, in table order, however many subcommands share it. find_first_word
// relies on this: with repeats, a prefix of a group's name would look ambiguous with itself.
std::vector<std::string_view> first_words() {
    std::vector<std::string_view> words;
    for (const CommandRow& row : command_table()) {
        const std::string_view w = first_word(row.name);
        if (std::find(words.begin(), words.end(), w) == words.end()) words.push_back(w);
    }
    return words;
}

// The first word of a name that `word` names: exactly, as a group's short
// form, or as the unique prefix of one.
Result<std::string_view> find_first_word(std::string_view word) {
    // The views point into the names of the static table, so one of them can be returned after
    // this vector is gone.
    const std::vector<std::string_view> names = first_words();
    for (std::string_view name : names) {
        if (name == word) return {name, {}};
    }
    // Tried before prefixes, so "i" means info although "ignore" begins with the same letter.
    for (const auto& [group, aliases] : group_aliases) {
        if (has_alias(aliases, word)) return {std::string_view(group), {}};
    }
    std::vector<std::string_view> found;
    for (std::string_view name : names) {
        if (name.starts_with(word)) found.push_back(name);
    }
    if (found.empty()) {
        return Result<std::string_view>::fail("undefined command \"" + std::string(word) +
                                              "\"; try \"help\"");
    }
    if (found.size() > 1) {
        // Sorting makes the two names shown the first in the alphabet, whatever the table order.
        std::sort(found.begin(), found.end());
        return Result<std::string_view>::fail("ambiguous command \"" + std::string(word) +
                                              "\": " + std::string(found[0]) + ", " +
                                              std::string(found[1]) + "...");
    }
    return {found[0], {}};
}

// "breakpoints or registers": the subcommands of a group, for its errors.
std::string subcommand_list(std::string_view group) {
    std::vector<std::string_view> names;
    for (const CommandRow& row : command_table()) {
        if (first_word(row.name) == group && !second_word(row.name).empty()) {
            names.push_back(second_word(row.name));
        }
    }
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The last name gets " or " before it and the middle ones a comma, as in "a, b or c".
        if (i != 0) text += i + 1 == names.size() ? " or " : ", ";
        text += names[i];
    }
    return text;
}

// Describes how many arguments a row takes, with max at -1 for no upper limit. "condition" has one
// required and one optional parameter and gives "1 to 2 arguments", "ignore" gives "2 arguments",
// and "dprintf", whose parameter takes the rest of the line, gives "at least 1 argument".
std::string arguments_error(const CommandRow& row) {
    int min = 0;
    int max = 0;
    for (const Param& p : row.params) {
        if (p.kind == ArgKind::none) break;
        if (!p.optional) ++min;
        ++max;
        // Such a parameter has to be the last of its row: a plain one after it would raise max
        // from -1 to 0, and the message would say "no arguments".
        if (p.repeated || p.kind == ArgKind::rest) max = -1;
    }
    const auto arguments = [](int n) {
        std::string text = std::to_string(n);
        text.append(n == 1 ? " argument" : " arguments");
        return text;
    };
    std::string message = "\"";
    message.append(row.name).append("\" takes ");
    if (max == 0) {
        message.append("no arguments");
    } else if (min == max) {
        message.append(arguments(min));
    } else if (max < 0) {
        message.append("at least ").append(arguments(min));
    } else {
        message.append(std::to_string(min)).append(" to ").append(arguments(max));
    }
    return message + "; try \"help " + row.name + "\"";
}

// Tells parse_arguments whether "if" ends the optional words of this command. In a row without a
// condition it is a word like others.
bool has_condition(const CommandRow& row) {
    for (const Param& p : row.params) {
        if (p.kind == ArgKind::condition) return true;
    }
    return false;
}

// An address written as one word: an expression evaluated at once.
Result<std::uint16_t> read_address(const std::string& word, const ArgContext& context,
                                   std::vector<std::string>& warnings) {
    const Result<Expression> e = Expression::parse(word, context.names);
    if (!e) return Result<std::uint16_t>::fail(e.error);
    warnings.insert(warnings.end(), e->warnings().begin(), e->warnings().end());
    // Without a machine state only the syntax is checked, and the address returned is 0.
    if (context.state == nullptr) return {0, {}};
    const Result<std::int64_t> value = e->evaluate(*context.state);
    if (!value) return Result<std::uint16_t>::fail(value.error);
    // Tested before narrowing, so -1 is reported and does not become ffff.
    if (*value < 0 || *value > 0xFFFF) {
        return Result<std::uint16_t>::fail("\"" + word + "\" is " + std::to_string(*value) +
                                           ", no address (0000 to ffff)");
    }
    return {static_cast<std::uint16_t>(*value), {}};
}

// The line of a location written "12.": digits and a dot, or nothing.
std::optional<std::uint32_t> decimal_line(std::string_view word) {
    if (word.size() < 2 || word.back() != '.') return std::nullopt;
    const std::optional<std::uint64_t> n = parse_count(word.substr(0, word.size() - 1));
    if (!n || *n == 0 || *n > 0xFFFFFFFF) return std::nullopt;
    return static_cast<std::uint32_t>(*n);
}

}  // namespace

Result<std::uint16_t> read_location(const std::string& word, const ArgContext& context,
                                    std::vector<std::string>& warnings) {
    if (const std::optional<std::uint32_t> line = decimal_line(word)) {
        if (!context.current_line) {
            return Result<std::uint16_t>::fail("no current source file for line " +
                                               std::to_string(*line));
        }
        return context.current_line(*line);
    }
    Result<std::uint16_t> address = read_address(word, context, warnings);
    // Digits alone are an address but may have been meant as a line. The warning comes only when
    // the lookup of that line succeeds too: for "120" it points to the spelling "120.". The
    // address is returned either way.
    if (address && context.current_line && word.find_first_not_of("0123456789") == word.npos) {
        const std::optional<std::uint64_t> n = parse_count(word);
        if (n && *n > 0 && *n <= 0xFFFFFFFF &&
            context.current_line(static_cast<std::uint32_t>(*n))) {
            warnings.push_back("warning: \"" + word + "\" is the address " +
                               tabrun::hex4(*address) + "; line " + word + " of " +
                               context.current_file + " is written \"" + word + ".\"");
        }
    }
    return address;
}

std::span<const CommandRow> command_table() {
    // Built at the first call and not changed afterwards, so a CommandLine can keep a plain
    // pointer to its row. The order of the parts counts, because find_command takes the first
    // subcommand that fits a prefix.
    static const std::vector<CommandRow> rows = [] {
        std::vector<CommandRow> all;
        for (const std::span<const CommandRow> part :
             {breakpoint_commands(), control_commands(), view_commands(), source_commands(),
              reverse_commands(), query_commands(), profile_commands(), session_commands()}) {
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    }();
    return rows;
}

// Tries the aliases of the rows, then the first word as a name, group short form or prefix, then
// for a group the second word. Upper and lower case are alike in names, while the arguments keep
// theirs.
Result<CommandLine> find_command(std::string_view line) {
    const std::vector<Word> words = words_at(line);
    CommandLine found;
    // An empty line or a comment is no error: the result has a null row, which has to be tested
    // before use.
    if (words.empty()) return {found, {}};
    std::string first = tabrun::lower(words[0].text);
    // Splits "x/8" into the name "x" and the format "8" before the lookup. The word is already in
    // lower case, so the format is too.
    if (const std::size_t slash = first.find('/'); slash != std::string::npos) {
        found.format = first.substr(slash + 1);
        first.erase(slash);
    }
    std::size_t used = 1;
    // Aliases go before prefixes, so "d" is delete although "disable" and "dprintf" begin with it
    // as well.
    for (const CommandRow& row : command_table()) {
        if (has_alias(row.aliases, first)) found.row = &row;
    }
    if (found.row == nullptr) {
        const Result<std::string_view> name = find_first_word(first);
        if (!name) return Result<CommandLine>::fail(name.error);
        const CommandRow* single = nullptr;
        bool group = false;
        for (const CommandRow& row : command_table()) {
            if (first_word(row.name) != *name) continue;
            // One row with a second word is enough to make the name a group, which then needs
            // another word after it.
            if (second_word(row.name).empty()) {
                single = &row;
            } else {
                group = true;
            }
        }
        if (!group) {
            found.row = single;
        } else {
            if (words.size() < 2) {
                std::string message(1, '"');
                message.append(*name).append("\" needs what to show: ");
                return Result<CommandLine>::fail(message + subcommand_list(*name));
            }
            const std::string second = tabrun::lower(words[1].text);
            for (const CommandRow& row : command_table()) {
                // The first fit in table order wins and no ambiguity is reported, unlike for first
                // words: "info b" is "info breakpoints", the first info row in the table.
                if (first_word(row.name) == *name && !second_word(row.name).empty() &&
                    second_word(row.name).starts_with(second)) {
                    if (found.row == nullptr) found.row = &row;
                }
            }
            if (found.row == nullptr) {
                return Result<CommandLine>::fail("undefined " + std::string(*name) + " command \"" +
                                                 words[1].text + "\"; try \"help " +
                                                 std::string(*name) + "\"");
            }
            used = 2;
        }
    }
    // The row is set on each path that leads here. A format given to a command without the flag is
    // refused, not dropped.
    if (!found.format.empty() && (found.row->flags & command_flag::takes_format) == 0) {
        std::string message(1, '"');
        return Result<CommandLine>::fail(
            message.append(found.row->name).append("\" takes no /FORMAT"));
    }
    // Kept whole, name included, because starts holds positions in the full line.
    found.text = std::string(line);
    // Skips the one or two words of the name, so words and starts begin at the first argument and
    // stay in step.
    for (std::size_t i = used; i < words.size(); ++i) {
        found.words.push_back(words[i].text);
        found.starts.push_back(words[i].start);
    }
    return {std::move(found), {}};
}

// Gives the full name for a short form, or nothing. "info" alone fails in find_command, which
// wants a subcommand, so the first word is then looked up by itself.
std::optional<std::string> command_name(std::string_view word) {
    const Result<CommandLine> found = find_command(word);
    if (!found || found->row == nullptr) {
        // A group's name alone is still a name.
        const Result<std::string_view> name = find_first_word(tabrun::lower(word));
        if (name) return std::string(*name);
        return std::nullopt;
    }
    return std::string(found->row->name);
}

// Walks parameters and words side by side; line.row must not be null. An omitted optional
// parameter adds no entry, so later positions shift, and handlers have to find a location or
// condition by its kind.
Result<Args> parse_arguments(const CommandLine& line, const ArgContext& context) {
    const CommandRow& row = *line.row;
    Args args;
    args.format = line.format;
    std::size_t at = 0;  // the next word
    for (const Param& p : row.params) {
        if (p.kind == ArgKind::none) break;
        if (p.kind == ArgKind::rest || p.kind == ArgKind::expression ||
            p.kind == ArgKind::condition) {
            if (at < line.words.size()) {
                // Cut from the line as typed, so spacing and '=' inside a format or expression
                // survive.
                std::string text(trim(std::string_view(line.text).substr(line.starts[at])));
                if (p.kind == ArgKind::condition) {
                    // Leaves "at" where it is, so the test after the loop sees words left over and
                    // reports the argument count.
                    if (tabrun::lower(line.words[at]) != "if")
                        break;  // not a condition: too many words
                    text = std::string(trim(std::string_view(text).substr(2)));
                }
                Arg arg{p.kind, text, 0, nullptr};
                if (p.kind != ArgKind::rest) {
                    Result<Expression> e = Expression::parse(text, context.names);
                    if (!e) return Result<Args>::fail(e.error);
                    args.warnings.insert(args.warnings.end(), e->warnings().begin(),
                                         e->warnings().end());
                    arg.expression = std::make_shared<const Expression>(std::move(*e));
                }
                args.list.push_back(std::move(arg));
                // Marks the words as used; otherwise the final test would take them for extra
                // arguments.
                at = line.words.size();
            } else if (!p.optional) {
                return Result<Args>::fail(arguments_error(row));
            }
            // Nothing can follow a parameter that takes the rest of the line, so it has to stand
            // last in its row.
            break;
        }
        std::size_t matched = 0;
        do {
            if (at >= line.words.size()) {
                // A required parameter that repeats needs one word only: after the first match,
                // running out of words just ends the loop.
                if (!p.optional && matched == 0) return Result<Args>::fail(arguments_error(row));
                break;
            }
            // "if" begins the condition: the optional words before it are left out.
            if (p.optional && has_condition(row) && tabrun::lower(line.words[at]) == "if") break;
            ++matched;
            const std::string& word = line.words[at++];
            Arg arg{p.kind, word, 0, nullptr};
            if (p.kind == ArgKind::count) {
                const std::optional<std::uint64_t> n = parse_count(word);
                // A count below the parameter's own minimum is refused like a malformed one, and
                // the message names that minimum.
                if (!n || *n < p.min) {
                    const std::string range =
                        p.min == 0 ? "; 0 for none" : " from " + std::to_string(p.min);
                    return Result<Args>::fail("bad count \"" + word + "\" (a decimal number" +
                                              range + ")");
                }
                arg.value = *n;
            } else if (p.kind == ArgKind::address || p.kind == ArgKind::location) {
                // A location also accepts a source line such as "12."; an address does not get
                // that reading.
                const Result<std::uint16_t> a = p.kind == ArgKind::location
                                                    ? read_location(word, context, args.warnings)
                                                    : read_address(word, context, args.warnings);
                if (!a) return Result<Args>::fail(a.error);
                arg.value = *a;
            }
            args.list.push_back(std::move(arg));
        } while (p.repeated);
    }
    // Words that no parameter took are an error, so "ignore 1 2 3" fails before its handler can
    // run.
    if (at < line.words.size()) return Result<Args>::fail(arguments_error(row));
    return {std::move(args), {}};
}

// Offers first words, or the subcommands of a group, for the word being typed. From the third word
// on the list is empty.
std::vector<std::string> complete_command(std::string_view line_so_far) {
    const std::vector<Word> words = words_at(line_so_far);
    // A blank at the end means the last word is finished: "info" still completes first words,
    // while "info " offers subcommands.
    const bool new_word = line_so_far.empty() || is_blank(line_so_far.back());
    std::vector<std::string> found;
    const auto add = [&](std::string_view name) {
        if (std::find(found.begin(), found.end(), name) == found.end()) found.emplace_back(name);
    };
    if (words.empty() || (words.size() == 1 && !new_word)) {
        const std::string prefix = words.empty() ? std::string() : tabrun::lower(words[0].text);
        for (std::string_view name : first_words()) {
            if (name.starts_with(prefix)) add(name);
        }
    } else if (words.size() == 1 || (words.size() == 2 && !new_word)) {
        // Short forms are resolved as well, so "i b" offers "breakpoints".
        const Result<std::string_view> group = find_first_word(tabrun::lower(words[0].text));
        const std::string prefix = words.size() == 2 ? tabrun::lower(words[1].text) : std::string();
        if (group) {
            for (const CommandRow& row : command_table()) {
                // A command without subcommands has an empty second word. It would fit an empty
                // prefix, so it is left out by the size test.
                if (first_word(row.name) == *group && second_word(row.name).starts_with(prefix) &&
                    !second_word(row.name).empty()) {
                    add(second_word(row.name));
                }
            }
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace tabdbg
