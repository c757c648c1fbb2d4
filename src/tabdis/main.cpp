// tabdis: loads what tabrun's arguments load and lists it as instructions
// and data, or as a hex source that loads back to the same bytes.
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tabrun/debug_info.hpp"
#include "tabrun/disassembler.hpp"
#include "tabrun/files.hpp"
#include "tabrun/machine.hpp"
#include "tabrun/streams.hpp"
#include "tabrun/tool/command_line.hpp"
#include "tabrun/tool/version.hpp"

namespace {

constexpr int status_ok = 0;
constexpr int status_failure = 1;  // a file that cannot be read, a write error
constexpr int status_usage = 2;

constexpr const char* usage_text =
    "usage: tabdis [options] [-e<execadr>] [-h <hexfile>] [-l<loadadr>] [-t<l>] [<corefile>] ...\n"
    "Lists what tabrun's arguments load as instructions and data.\n"
    "\n"
    "Loading, exactly as tabrun reads its arguments, from left to right:\n"
    "  -eADDR            execution address, the first entry of the traversal\n"
    "  -h FILE, -hFILE   load a hex source file\n"
    "  -lADDR            load the core images that follow at ADDR (default 2000)\n"
    "  -t[BITS]          trace options; with bit 8 the label tables go to standard error\n"
    "  FILE              load a raw core image\n"
    "      --sysinit     load ./sysinit first, as tabrun does at start-up\n"
    "  --                every argument after it is one of tabrun's\n"
    "\n"
    "Listing:\n"
    "  -s, --entry ADDR|LABEL  follow the code from here too (repeatable)\n"
    "      --linear ADDR       decode every loaded byte from ADDR on, in one sweep\n"
    "      --hex               print a hex source that loads back to the same bytes\n"
    "      --asm               print assembler source that tabasm assembles back to the\n"
    "                          same bytes\n"
    "  -g FILE                 show the labels and source lines of tabasm's debug\n"
    "                          information FILE\n"
    "      --help              print this help and exit\n"
    "      --version           print the version and exit\n"
    "\n"
    "Addresses are hexadecimal. Exit status: 0 done, 1 a file could not be read\n"
    "or the listing not written, 2 a usage error.\n";

// An empty message prints the hint alone, for the cases where getopt has already written its own
// line.
void usage_error(const std::string& message) {
    if (!message.empty()) std::fprintf(stderr, "tabdis: %s\n", message.c_str());
    std::fputs("Try 'tabdis --help' for more information.\n", stderr);
}

// After parse has succeeded, hex and assembler are not both set, and linear is not set together
// with entries. run counts on this and does not test it again.
struct Arguments {
    std::vector<std::string> loads;  // tabrun's arguments, in their order
    std::vector<std::string> entries;
    std::optional<std::uint16_t> linear;
    bool hex = false;
    bool assembler = false;
    std::string debug_info;
    bool sysinit = false;
};

// Values from 256 on cannot collide with the characters that getopt_long returns for short
// options.
enum LongOption { opt_help = 256, opt_version, opt_hex, opt_asm, opt_linear, opt_sysinit };

// "entry" returns 's', so --entry and -s share one case in parse. The row of nulls ends the table
// for getopt_long and for the loop in takes_next.
const option long_options[] = {
    {"help", no_argument, nullptr, opt_help},
    {"version", no_argument, nullptr, opt_version},
    {"hex", no_argument, nullptr, opt_hex},
    {"asm", no_argument, nullptr, opt_asm},
    {"linear", required_argument, nullptr, opt_linear},
    {"sysinit", no_argument, nullptr, opt_sysinit},
    {"entry", required_argument, nullptr, 's'},
    {nullptr, 0, nullptr, 0},
};
// tabdis's own short options; every other short option is tabrun's.
constexpr const char* short_options = "s:g:";

// Whether the long option `arg` ("--name" or "--name=value") takes its value
// from the next argument: some option that its name abbreviates needs one,
// and none is attached.
bool takes_next(std::string_view arg) {
    const std::string_view name = arg.substr(2);
    if (name.find('=') != std::string_view::npos) return false;
    for (const option* o = long_options; o->name != nullptr; ++o) {
        // getopt_long accepts abbreviations, so the test is on the prefix: "--lin 2000" takes 2000
        // as its value. If this said no, split would hand 2000 to tabrun's arguments as the name
        // of a core image.
        if (std::string_view(o->name).starts_with(name) && o->has_arg == required_argument) {
            return true;
        }
    }
    return false;
}

// Parts the command line into tabdis's own options (long options and -s)
// and tabrun's arguments, which keep their order and are read exactly as
// tabrun reads them. After "--" every argument is tabrun's.
void split(int argc, char** argv, std::vector<char*>& own, std::vector<std::string>& loads) {
    // getopt starts reading at index 1, so the program name has to fill index 0. For "-l3000
    // a.core -s 3000 --hex" the result is -l3000 and a.core in loads, and the name, -s, 3000 and
    // --hex in own.
    own.push_back(argv[0]);
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") {
            loads.insert(loads.end(), argv + i + 1, argv + argc);
            break;
        }
        const bool long_option = arg.starts_with("--");
        // The colon is excluded because it occurs in short_options as a mark and strchr would find
        // it. The size test keeps a lone "-" among tabrun's arguments.
        const bool short_option = arg.size() > 1 && arg[0] == '-' && arg[1] != ':' &&
                                  std::strchr(short_options, arg[1]) != nullptr;
        if (!long_option && !short_option) {
            loads.emplace_back(arg);
            continue;
        }
        own.push_back(argv[i]);
        // "-s" needs the next argument, while "-s3000" carries its value attached. When the next
        // argument is missing, nothing is added and getopt reports it.
        const bool next = long_option ? takes_next(arg) : arg.size() == 2;
        if (next && i + 1 < argc) own.push_back(argv[++i]);
    }
    own.push_back(nullptr);
}

// Reads the options; nullopt after a usage error has been reported, or with
// `done` set when --help or --version has been printed.
std::optional<Arguments> parse(int argc, char** argv, bool& done) {
    Arguments args;
    std::vector<char*> own;
    split(argc, argv, own, args.loads);
    // The closing null pointer is there for getopt, as at the end of argv, but is not counted as
    // an argument.
    const int own_count = static_cast<int>(own.size()) - 1;
    int c;
    while ((c = getopt_long(own_count, own.data(), short_options, long_options, nullptr)) != -1) {
        switch (c) {
            case 's':
                args.entries.emplace_back(optarg);
                break;
            case opt_linear:
                // parse_strict_hex_number leaves the optional empty on a bad number, so a refused
                // value cannot pass for address 0.
                args.linear = tabrun::parse_strict_hex_number(optarg);
                if (!args.linear) {
                    usage_error(std::string("--linear: not a hex address: '") + optarg + "'");
                    return std::nullopt;
                }
                break;
            case opt_hex:
                args.hex = true;
                break;
            case opt_asm:
                args.assembler = true;
                break;
            case 'g':
                args.debug_info = optarg;
                break;
            case opt_sysinit:
                args.sysinit = true;
                break;
            case opt_help:
                std::fputs(usage_text, stdout);
                done = true;
                return std::nullopt;
            case opt_version:
                std::printf("tabdis (tabrun) %s\n", TABRUN_VERSION_TEXT);
                done = true;
                return std::nullopt;
            default:
                usage_error("");
                return std::nullopt;  // getopt has said what was wrong
        }
    }
    // Tested after the loop, since the options may come in either order.
    if (args.hex && args.assembler) {
        usage_error("--hex and --asm exclude each other");
        return std::nullopt;
    }
    if (args.linear && !args.entries.empty()) {
        usage_error("-s and --linear exclude each other");
        return std::nullopt;
    }
    return args;
}

// Whether the arguments name anything to list.
bool names_an_image(const Arguments& args) {
    // Arguments such as -e2000 or -t set something but load nothing; a plain file name or -h does
    // load. With "-e2000" alone the answer is false, and run prints the usage text and exits with
    // 2.
    if (args.sysinit) return true;
    for (const std::string& arg : args.loads) {
        if (arg.empty() || arg[0] != '-' || arg.starts_with("-h")) return true;
    }
    return false;
}

// The debug information of -g: its labels, and the source line of each address.
class SourceLines {
  public:
    bool read(const std::string& path) {
        std::string text;
        if (files_.read(path, std::size_t{64} << 20, true, text) !=
            tabrun::FileAccess::ReadStatus::done) {
            std::fprintf(stderr, "tabdis: cannot read '%s'\n", path.c_str());
            return false;
        }
        tabrun::DebugInfoRead read = tabrun::read_debug_info(text);
        if (!read) {
            std::fprintf(stderr, "tabdis: %s:%zu: %s\n", path.c_str(), read.error_line,
                         read.error.c_str());
            return false;
        }
        info_ = std::move(read.info);
        // One slot for each file, so that a file index in the debug information also finds its
        // text. The vector must not change size after this, because the slots hold views into
        // themselves.
        texts_.resize(info_.files.size());
        return true;
    }

    // The labels of the program (not its constants), after those of the loads.
    void add_labels(std::vector<tabrun::SymbolEntry>& labels) const {
        for (const tabrun::DebugSymbol& s : info_.symbols) {
            if (s.kind == tabrun::SymbolKind::constant) continue;
            labels.push_back({s.name, static_cast<std::uint16_t>(s.value)});
        }
    }

    // "file:line: text" of the innermost line whose bytes begin at `address`.
    std::string at(std::uint16_t address) {
        // The last match wins. A line that began at an earlier address is passed over, so a source
        // line with several instructions is shown once, at its first.
        const tabrun::DebugLine* found = nullptr;
        for (const tabrun::DebugLine* l : tabrun::lines_at(info_, address)) {
            if (l->address == address && !l->expansion) found = l;
        }
        if (found == nullptr) return {};
        std::string out = info_.files[found->file] + ":" + std::to_string(found->line) + ":";
        std::string_view line = source_line(found->file, found->line);
        // Indentation is dropped. For a blank line or a source that could not be read, nothing is
        // found and "file:line:" stands alone.
        const std::size_t first = line.find_first_not_of(" \t");
        if (first != std::string_view::npos) {
            out += ' ';
            out += line.substr(first);
        }
        return out;
    }

  private:
    std::string_view source_line(std::uint32_t file, std::uint32_t line) {
        Text& t = texts_[file];
        if (!t.read) {
            // Set before the attempt, so a file that cannot be read is tried once and then counts
            // as having no lines.
            t.read = true;
            if (files_.read(info_.files[file], std::size_t{16} << 20, true, t.text) ==
                tabrun::FileAccess::ReadStatus::done) {
                std::string_view text = t.text;
                while (!text.empty()) {
                    // Without a further newline, find gives npos and min cuts it to the rest of
                    // the text, so a last line without a line end is kept: "a\nb" gives a and b.
                    const std::size_t end = std::min(text.find('\n'), text.size());
                    std::string_view l = text.substr(0, end);
                    if (l.ends_with('\r')) l.remove_suffix(1);
                    t.lines.push_back(l);
                    text.remove_prefix(std::min(end + 1, text.size()));
                }
            }
        }
        // Lines count from 1. A number outside the file gives an empty view, which is what happens
        // when the source has become shorter since.
        return line >= 1 && line <= t.lines.size() ? t.lines[line - 1] : std::string_view();
    }

    // The lines are views into text, so text must not change, and the object must not move, once
    // they are filled.
    struct Text {
        bool read = false;
        std::string text;
        std::vector<std::string_view> lines;
    };
    tabrun::FileAccess files_;
    tabrun::DebugInfo info_;
    std::vector<Text> texts_;
};

int run(int argc, char** argv) {
    bool done = false;
    const std::optional<Arguments> args = parse(argc, argv, done);
    if (!args) return done ? status_ok : status_usage;
    // Messages of the loads (unknown directives) go to standard error; the
    // program's console is never used.
    tabrun::FdOutput messages(STDERR_FILENO);
    tabrun::StringInput no_input("");
    tabrun::Machine machine(messages, no_input);
    tabrun::CommandLineOptions loading;
    loading.sysinit = args->sysinit;
    loading.load_lines = false;
    // Two kinds of failure: an argument that cannot be understood, found again by its index in
    // loads, exits with 2; a load that stopped exits with 1 and its own message.
    if (const auto error = tabrun::apply_command_line(machine, args->loads, loading)) {
        if (error->usage) {
            const std::string& arg = args->loads[error->argument];
            usage_error(arg == "-h" ? "-h needs the name of a hex source"
                                    : "'" + arg + "' is none of tabrun's arguments");
            return status_usage;
        }
        messages.write_line("tabdis: " + error->stop.message);
        return status_failure;
    }
    // Sends out the messages of the loads before the usage text or a warning is written to
    // standard error by another route.
    messages.flush();
    if (!names_an_image(*args)) {
        std::fputs(usage_text, stderr);
        return status_usage;
    }

    // The list has to be complete before the index is built from it, and the index has to exist
    // before the -s entries are looked up, since they may name labels from -g.
    std::vector<tabrun::SymbolEntry> label_list = machine.labels();
    std::optional<SourceLines> sources;
    if (!args->debug_info.empty()) {
        sources.emplace();
        if (!sources->read(args->debug_info)) return status_failure;
        sources->add_labels(label_list);
    }
    const tabrun::LabelIndex labels(label_list);
    tabrun::ListingOptions options;
    options.hex = args->hex;
    options.assembler = args->assembler;
    if (sources) {
        // The lambda refers to sources, which has to live until tabrun::list has returned.
        options.annotate = [&sources](std::uint16_t address) { return sources->at(address); };
    }
    options.exec = machine.state().pc;
    options.linear = args->linear;
    options.entries.push_back(machine.state().pc);
    for (const std::string& entry : args->entries) {
        // Labels come first, so a word that is both, such as "add", means the label and not the
        // address 0add.
        std::optional<std::uint16_t> address = labels.find(entry);
        if (!address) address = tabrun::parse_strict_hex_number(entry);
        if (!address) {
            usage_error("-s: neither a label nor a hex address: '" + entry + "'");
            return status_usage;
        }
        options.entries.push_back(*address);
    }
    // A linear sweep starts at its own address, so an execution address without a loaded byte does
    // not matter there. Otherwise this is a warning only and the listing goes on.
    if (!options.linear) {
        // A listing from an entry that holds no loaded byte is empty there;
        // most often the execution address was not given.
        for (const std::uint16_t entry : options.entries) {
            if (!machine.loaded()[entry]) {
                std::fprintf(stderr,
                             "tabdis: warning: the entry point %s is not loaded (give the start "
                             "with -e or -s)\n",
                             labels.describe(entry).c_str());
            }
        }
    }

    const std::string listing =
        tabrun::list(machine.state().memory.get(), machine.loaded(), labels, options);
    // Output is buffered, so a full disk may show only at the flush; without it the program could
    // return 0 for a listing that was cut short.
    if (std::fwrite(listing.data(), 1, listing.size(), stdout) != listing.size() ||
        std::fflush(stdout) != 0) {
        std::fprintf(stderr, "tabdis: write error: %s\n", std::strerror(errno));
        return status_failure;
    }
    return status_ok;
}

}  // namespace

int main(int argc, char** argv) {
    // std::bad_alloc derives from std::exception, so its handler has to come first. Both handlers
    // fall through to the failure status below.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("tabdis: memory error\n", stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tabdis: %s\n", e.what());
    }
    return status_failure;
}
