#include "tabdbg/command_reader.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

namespace tabdbg {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '='; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

struct CommandName {
    const char* name;  // the full name
    CommandKind kind;
    const char* aliases;  // blank-separated short forms, exact matches only
    int min_args;
    int max_args;  // -1: any number
};

// clang-format off
constexpr std::array<CommandName, 19> commands = {{
    {"break",       CommandKind::break_point,      "b br brea",     0, 1},
    {"delete",      CommandKind::delete_points,    "d",             0, -1},
    {"watch",       CommandKind::watch,            "wa",            1, 3},
    {"step",        CommandKind::step,             "s si stepi",    0, 1},
    {"next",        CommandKind::next,             "n ni nexti",    0, 0},
    {"finish",      CommandKind::finish,           "fin",           0, 0},
    {"until",       CommandKind::until,            "u adv advance", 1, 1},
    {"continue",    CommandKind::continue_run,     "c cont fg",     0, 0},
    {"regs",        CommandKind::info_registers,   "",              0, 0},
    {"x",           CommandKind::examine,          "",              1, 2},
    {"iram",        CommandKind::iram,             "",              0, 0},
    {"set",         CommandKind::set,              "",              2, -1},
    {"disassemble", CommandKind::disassemble,      "disas",         0, 2},
    {"labels",      CommandKind::labels,           "",              0, 0},
    {"trace",       CommandKind::trace,            "",              1, 2},
    {"profile",     CommandKind::profile,          "",              1, 2},
    {"limit",       CommandKind::limit,            "",              0, 1},
    {"help",        CommandKind::help,             "h",             0, 1},
    {"quit",        CommandKind::quit,             "q exit",        0, 0},
}};
// clang-format on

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

// The command a word names: its full name, a short form, or a prefix of
// exactly one full name.
Result<const CommandName*> find_command(std::string_view word) {
    for (const CommandName& c : commands) {
        if (word == c.name || has_alias(c.aliases, word)) return {&c, {}};
    }
    const CommandName* found = nullptr;
    for (const CommandName& c : commands) {
        if (std::string_view(c.name).starts_with(word)) {
            if (found != nullptr) {
                return Result<const CommandName*>::fail("ambiguous command \"" + std::string(word) +
                                                        "\": " + found->name + ", " + c.name +
                                                        "...");
            }
            found = &c;
        }
    }
    if (found == nullptr) {
        return Result<const CommandName*>::fail("undefined command \"" + std::string(word) +
                                                "\"; try \"help\"");
    }
    return {found, {}};
}

// The subcommands of "info".
Result<Command> read_info(const std::vector<std::string>& words) {
    if (words.size() < 2) {
        return Result<Command>::fail("\"info\" needs what to show: breakpoints or registers");
    }
    const std::string what = lower(words[1]);
    Command command;
    if (std::string_view("breakpoints").starts_with(what) ||
        std::string_view("watchpoints").starts_with(what)) {
        command.kind = CommandKind::info_breakpoints;
        command.name = "info breakpoints";
    } else if (std::string_view("registers").starts_with(what)) {
        command.kind = CommandKind::info_registers;
        command.name = "info registers";
    } else {
        return Result<Command>::fail("undefined info command \"" + words[1] +
                                     "\"; try \"info breakpoints\" or \"info registers\"");
    }
    if (words.size() > 2) {
        return Result<Command>::fail("\"" + command.name + "\" takes no arguments");
    }
    return {std::move(command), {}};
}

}  // namespace

std::vector<std::string> split_words(std::string_view line) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_blank(line[i])) ++i;
        if (i == line.size() || line[i] == '#') break;
        const std::size_t start = i;
        while (i < line.size() && !is_blank(line[i])) ++i;
        words.emplace_back(line.substr(start, i - start));
    }
    return words;
}

Result<Command> read_command(std::string_view line) {
    std::vector<std::string> words = split_words(line);
    if (words.empty()) return {Command{}, {}};
    const std::string first = lower(words[0]);
    if (first == "info" || first == "i" || first == "inf") return read_info(words);
    Result<const CommandName*> found = find_command(first);
    if (!found) return Result<Command>::fail(found.error);
    const CommandName& c = **found;
    const int count = static_cast<int>(words.size()) - 1;
    if (count < c.min_args || (c.max_args >= 0 && count > c.max_args)) {
        std::string message = "\"";
        message += c.name;
        message += "\" takes ";
        if (c.max_args == 0) {
            message += "no arguments";
        } else if (c.min_args == c.max_args) {
            message += std::to_string(c.min_args) + (c.min_args == 1 ? " argument" : " arguments");
        } else if (c.max_args < 0) {
            message += "at least " + std::to_string(c.min_args) + " arguments";
        } else {
            message +=
                std::to_string(c.min_args) + " to " + std::to_string(c.max_args) + " arguments";
        }
        return Result<Command>::fail(message + "; try \"help " + c.name + "\"");
    }
    Command command;
    command.kind = c.kind;
    command.name = c.name;
    command.args.assign(words.begin() + 1, words.end());
    return {std::move(command), {}};
}

std::optional<std::string> command_name(std::string_view word) {
    const std::string name = lower(word);
    if (name == "info" || name == "i" || name == "inf") return "info";
    Result<const CommandName*> found = find_command(name);
    if (!found) return std::nullopt;
    return std::string((*found)->name);
}

std::vector<std::string> command_names() {
    std::vector<std::string> names;
    for (const CommandName& c : commands) names.emplace_back(c.name);
    names.emplace_back("info");
    return names;
}

std::optional<std::uint64_t> parse_count(std::string_view text) {
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

Symbols::Symbols(const std::vector<tabrun::SymbolEntry>& labels) : sorted_(labels) {
    for (const tabrun::SymbolEntry& label : labels) by_name_.emplace(label.name, label.value);
    std::stable_sort(sorted_.begin(), sorted_.end(),
                     [](const auto& a, const auto& b) { return a.value < b.value; });
}

std::optional<std::uint16_t> Symbols::find(std::string_view name) const {
    const auto it = by_name_.find(name);
    if (it == by_name_.end()) return std::nullopt;
    return it->second;
}

const tabrun::SymbolEntry* Symbols::containing(std::uint16_t address) const {
    auto it = std::upper_bound(sorted_.begin(), sorted_.end(), address,
                               [](std::uint16_t a, const auto& label) { return a < label.value; });
    if (it == sorted_.begin()) return nullptr;
    --it;
    // Of several labels at one address, the first defined.
    while (it != sorted_.begin() && (it - 1)->value == it->value) --it;
    return &*it;
}

std::string Symbols::describe(std::uint16_t address) const {
    char text[16];
    const tabrun::SymbolEntry* label = containing(address);
    if (label == nullptr || address - label->value >= 0x100) {
        std::snprintf(text, sizeof text, "%04x", address);
        return text;
    }
    if (address == label->value) return label->name;
    std::snprintf(text, sizeof text, "+%x", address - label->value);
    return label->name + text;
}

Result<std::uint16_t> parse_address(std::string_view text, const Symbols& symbols) {
    using R = Result<std::uint16_t>;
    if (text.empty()) return R::fail("an address is missing");
    // label, label+offset, label-offset
    std::string_view name = text;
    std::string_view offset;
    char sign = 0;
    const std::size_t at = text.find_first_of("+-", 1);
    if (at != std::string_view::npos) {
        name = text.substr(0, at);
        sign = text[at];
        offset = text.substr(at + 1);
    }
    if (const std::optional<std::uint16_t> base = symbols.find(name)) {
        if (sign == 0) return {*base, {}};
        const std::optional<std::uint16_t> distance = tabrun::parse_strict_hex_number(offset);
        if (!distance)
            return R::fail("bad offset \"" + std::string(offset) + "\" in \"" + std::string(text) +
                           "\"");
        const int value = sign == '+' ? *base + *distance : *base - *distance;
        return {static_cast<std::uint16_t>(value), {}};
    }
    if (const std::optional<std::uint16_t> number = tabrun::parse_strict_hex_number(text))
        return {*number, {}};
    bool numeric = text.starts_with('$') || text.starts_with('&') || text.starts_with("0x") ||
                   text.starts_with("0X");
    if (!numeric) {
        numeric = true;
        for (char c : text) numeric = numeric && hex_value(c) >= 0;
    }
    if (numeric || (text[0] >= '0' && text[0] <= '9')) {
        return R::fail("bad hex number \"" + std::string(text) + "\" (one to four hex digits)");
    }
    return R::fail("no label \"" + std::string(name) + "\"");
}

}  // namespace tabdbg
