// tabasm: assembles a source file into a hex source or a raw core image, with
// a listing and debug information on request.
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tabrun/assembler.hpp"
#include "tabrun/debug_info.hpp"
#include "tabrun/files.hpp"
#include "tabrun/streams.hpp"
#include "tabrun/tool/hex.hpp"
#include "tabrun/tool/process.hpp"
#include "tabrun/tool/version.hpp"
#if TABASM_HAVE_LSP
#include "tabasm/lsp_server.hpp"
#endif

namespace {

constexpr int status_ok = 0;
constexpr int status_failure = 1;  // errors in the source, a file not read or written
// Also the status when outputs name one file, or when an output would write over an input.
constexpr int status_usage = 2;

constexpr const char* usage_text =
    "usage: tabasm [options] FILE\n"
    "Assembles FILE (- for standard input) into a program tabrun loads.\n"
    "\n"
    "  -o FILE.hex       write a hex source, loaded with tabrun -h FILE.hex\n"
    "  -o FILE.bin       write a raw core image from the lowest address used\n"
    "  -l FILE           write a listing: address, bytes, line and source\n"
    "  -g FILE           write debug information, read by tabdbg and tabdis -g\n"
    "  -D NAME[=VALUE]   define the constant NAME (VALUE as in the source, default 1)\n"
    "  -I DIR            search DIR for .include and .incbin files\n"
    "  -W error          make warnings errors\n"
    "      --lsp         serve the Language Server Protocol on standard input and output\n"
    "      --help        print this help and exit\n"
    "      --version     print the version and exit\n"
    "\n"
    "Without -o the source is only checked. On an error no output is written\n"
    "but the listing. Exit status: 0 assembled, 1 errors in the source or a\n"
    "file not read or written, 2 a usage error.\n";

// An empty message prints only the hint, for the case where getopt_long has already printed the
// error itself.
void usage_error(const std::string& message) {
    if (!message.empty()) std::fprintf(stderr, "tabasm: %s\n", message.c_str());
    std::fputs("Try 'tabasm --help' for more information.\n", stderr);
}

struct Arguments {
    std::string input;
    std::string output;
    std::string listing;
    std::string debug;
    tabrun::AssemblyOptions options;
    bool lsp = false;
};

// The values start above any character, so they cannot collide with the short options in the
// switch of parse().
enum LongOption { opt_help = 256, opt_version, opt_lsp };

// Reads the options; nullopt after a usage error has been reported, or with
// `done` set when --help or --version has been printed.
std::optional<Arguments> parse(int argc, char** argv, bool& done) {
    static const option long_options[] = {
        {"help", no_argument, nullptr, opt_help},
        {"version", no_argument, nullptr, opt_version},
        {"lsp", no_argument, nullptr, opt_lsp},
        {nullptr, 0, nullptr, 0},
    };
    Arguments args;
    int c;
    // Options are handled in the order given: --help ends the run before a bad option after it is
    // seen, while a bad option before --help is reported first. A colon after a letter means that
    // the option takes a value.
    while ((c = getopt_long(argc, argv, "o:l:g:D:I:W:", long_options, nullptr)) != -1) {
        switch (c) {
            case 'o':
                args.output = optarg;
                break;
            case 'l':
                args.listing = optarg;
                break;
            case 'g':
                args.debug = optarg;
                break;
            case 'I':
                args.options.include_dirs.emplace_back(optarg);
                break;
            case 'W':
                if (std::string_view(optarg) != "error") {
                    usage_error(std::string("-W: unknown warning option '") + optarg + "'");
                    return std::nullopt;
                }
                args.options.warnings_are_errors = true;
                break;
            case 'D': {
                const std::string_view text = optarg;
                const std::size_t equals = text.find('=');
                // Without '=' the position is npos and substr() takes the whole text, so "-D
                // DEBUG" defines DEBUG as 1, and "-D SIZE=5" gives the name SIZE and the text "5"
                // to parse.
                const std::string name(text.substr(0, equals));
                std::optional<std::int64_t> value = 1;
                if (equals != std::string_view::npos) {
                    value = tabrun::parse_number_literal(text.substr(equals + 1));
                }
                const bool good_name =
                    !name.empty() &&
                    (std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_') &&
                    name.find_first_not_of(
                        "abcdefghijklmnopqrstuvwxyz"
                        "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") == std::string::npos;
                if (!good_name) {
                    usage_error("-D: not a name: '" + name + "'");
                    return std::nullopt;
                }
                // The name is checked before the value, so that this message can quote a name
                // known to be well formed.
                if (!value) {
                    usage_error("-D " + name + ": not a number: '" +
                                std::string(text.substr(equals + 1)) + "'");
                    return std::nullopt;
                }
                args.options.defines.emplace_back(name, *value);
                break;
            }
            case opt_help:
                std::fputs(usage_text, stdout);
                done = true;
                return std::nullopt;
            case opt_version:
                std::fputs("tabasm (tabrun) " TABRUN_VERSION_TEXT "\n", stdout);
                done = true;
                return std::nullopt;
            case opt_lsp:
                args.lsp = true;
                break;
            default:
                usage_error("");
                return std::nullopt;  // getopt has said what was wrong
        }
    }
    // The options that shape an assembly (-I, -D and -W) are still accepted with --lsp; only a
    // source file and the outputs are refused. This comes before the check for a source file,
    // which would fail here.
    if (args.lsp) {
        if (optind != argc || !args.output.empty() || !args.listing.empty() ||
            !args.debug.empty()) {
            usage_error("--lsp takes no files: the client names them");
            return std::nullopt;
        }
        return args;
    }
    // After the loop, optind is the index of the first argument that is no option, so exactly one
    // must be left.
    if (optind + 1 != argc) {
        usage_error(optind == argc ? "no source file" : "one source file at a time");
        return std::nullopt;
    }
    args.input = argv[optind];
    // run() chooses the format by this ending, and a name with neither would match no branch
    // there. Refusing it here stops the run before any file is read.
    if (!args.output.empty() && !args.output.ends_with(".hex") && !args.output.ends_with(".bin")) {
        usage_error("-o: the output's name ends in .hex (hex source) or .bin (core image): '" +
                    args.output + "'");
        return std::nullopt;
    }
    args.options.name = args.input;
    return args;
}

// Fills `text` and returns true, or reports the problem on standard error and returns false. The
// name "-" is standard input; a file of that name can be given as "./-".
bool read_input(const std::string& path, std::string& text) {
    const tabrun::FileAccess files;
    if (path == "-") {
        char buffer[65536];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) text.append(buffer, n);
        // fread() returns 0 both at the end of the input and on an error, so the stream is asked
        // which it was. Otherwise a source cut short by an error would be assembled as if
        // complete.
        if (std::ferror(stdin)) {
            std::fprintf(stderr, "tabasm: standard input: %s\n", std::strerror(errno));
            return false;
        }
        return true;
    }
    switch (files.read(path, std::size_t{16} << 20, true, text)) {
        case tabrun::FileAccess::ReadStatus::done:
            return true;
        case tabrun::FileAccess::ReadStatus::too_large:
            std::fprintf(stderr, "tabasm: '%s' is larger than 16 MiB\n", path.c_str());
            return false;
        default:
            std::fprintf(stderr, "tabasm: cannot open '%s'\n", path.c_str());
            return false;
    }
}

// Which file a name leads to, to tell whether two names are one file: its
// device and inode when it exists, else its folder's and its last name (a
// file that is still to be made).
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;  // empty when the file exists
    bool known = false;

    // An identity that could not be found equals nothing, not even itself, so a failed lookup does
    // not produce a false clash.
    bool operator==(const FileIdentity& o) const {
        return known && o.known && device == o.device && inode == o.inode && name == o.name;
    }
};

FileIdentity identity_of(const std::string& path) {
    FileIdentity id;
    struct stat st {};
    // stat() follows symbolic links, so a link and its target, or two hard links to one file, get
    // the same identity despite their different names.
    if (::stat(path.c_str(), &st) == 0) {
        id = {st.st_dev, st.st_ino, {}, true};
        return id;
    }
    const std::size_t slash = path.find_last_of('/');
    // The folder keeps its slash, so "/x" gives "/" and not an empty name. For files not yet made,
    // "out.hex" gives "." and "./out.hex" gives "./"; both are the same folder with the last name
    // "out.hex", so the two compare equal.
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    if (::stat(dir.c_str(), &st) == 0) {
        id = {st.st_dev, st.st_ino, slash == std::string::npos ? path : path.substr(slash + 1),
              true};
    }
    return id;
}

FileIdentity identity_of_stdin() {
    FileIdentity id;
    struct stat st {};
    // Only a regular file can be written over by an output. A pipe or terminal leaves the identity
    // unknown, which matches no output. With "tabasm -o a.hex - < a.hex" the clash is found.
    if (::fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode))
        id = {st.st_dev, st.st_ino, {}, true};
    return id;
}

// One requested output and the option that asked for it, for the messages. `path` points into the
// Arguments of run(), which must outlive the list.
struct Output {
    const char* option;
    const std::string* path;
};

// Two outputs named one file: the first such pair, reported; false when there is one.
bool outputs_apart(const std::vector<Output>& outputs) {
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        // Starting at i + 1 compares each pair once and no output with itself. "-o out.bin -l
        // ./out.bin" is caught here even when the file does not exist yet.
        for (std::size_t j = i + 1; j < outputs.size(); ++j) {
            if (identity_of(*outputs[i].path) == identity_of(*outputs[j].path)) {
                std::fprintf(stderr, "tabasm: %s and %s name one file: '%s'\n", outputs[i].option,
                             outputs[j].option, outputs[j].path->c_str());
                return false;
            }
        }
    }
    return true;
}

// An output that would write over a file the assembly read: reported;
// false when there is one.
bool outputs_spare_inputs(const std::vector<Output>& outputs, const std::string& source,
                          const std::vector<std::string>& inputs) {
    struct Input {
        FileIdentity id;
        std::string what;
    };
    std::vector<Input> read;
    // The source goes first, so if it is also among `inputs`, the message calls it the source.
    read.push_back({source == "-" ? identity_of_stdin() : identity_of(source),
                    source == "-" ? "standard input" : "the source '" + source + "'"});
    for (const std::string& input : inputs)
        read.push_back({identity_of(input), "the input '" + input + "'"});
    for (const Output& o : outputs) {
        const FileIdentity out = identity_of(*o.path);
        for (const Input& in : read) {
            if (out == in.id) {
                std::fprintf(stderr, "tabasm: %s '%s' would write over %s\n", o.option,
                             o.path->c_str(), in.what.c_str());
                return false;
            }
        }
    }
    return true;
}

// Reports its own failure, so that callers only have to keep the result.
bool save(const tabrun::FileAccess& files, const std::string& path, std::string_view data) {
    if (files.save(path, data) == tabrun::FileAccess::SaveStatus::saved) return true;
    std::fprintf(stderr, "tabasm: cannot write '%s'\n", path.c_str());
    return false;
}

int run(int argc, char** argv, const tabrun::FileAccess& files) {
    bool done = false;
    std::optional<Arguments> args = parse(argc, argv, done);
    // parse() gives nothing back in two cases, and `done` tells them apart: help or version
    // printed is a success, a reported mistake is not.
    if (!args) return done ? status_ok : status_usage;
    std::vector<Output> outputs;
    // The order of this list decides which option a clash message names first. Options not given
    // are left out, so their empty paths are not compared.
    if (!args->output.empty()) outputs.push_back({"-o", &args->output});
    if (!args->listing.empty()) outputs.push_back({"-l", &args->listing});
    if (!args->debug.empty()) outputs.push_back({"-g", &args->debug});
    // This needs only the names, so it comes before the source is read. A clash with an included
    // file has to wait for the assembly.
    if (!outputs_apart(outputs)) return status_usage;
    if (args->lsp) {
#if TABASM_HAVE_LSP
        return tabasm::lsp::serve(STDIN_FILENO, STDOUT_FILENO, args->options);
#else
        std::fputs("tabasm: built without the language server (--lsp needs nlohmann-json)\n",
                   stderr);
        return status_failure;
#endif
    }

    std::string source;
    if (!read_input(args->input, source)) return status_failure;
    // The listing and the line map are asked for only when a file will receive them.
    args->options.listing = !args->listing.empty();
    args->options.line_map = !args->debug.empty();
    const tabrun::AssemblyResult result = tabrun::assemble(source, args->options);
    // Nothing is written before every output is known to spare every input.
    if (!outputs_spare_inputs(outputs, args->input, result.inputs)) return status_usage;

    // The diagnostics are joined and written in one call, followed by a total such as "1 error, 2
    // warnings". The total is left out when both counts are zero, even if there are other
    // diagnostics.
    std::string messages;
    for (const tabrun::Diagnostic& d : result.diagnostics) messages += tabrun::format_diagnostic(d);
    if (result.errors > 0 || result.warnings > 0) {
        messages += std::to_string(result.errors) + (result.errors == 1 ? " error" : " errors") +
                    ", " + std::to_string(result.warnings) +
                    (result.warnings == 1 ? " warning\n" : " warnings\n");
    }
    std::fputs(messages.c_str(), stderr);

    bool written = true;
    // The listing is saved before the result is tested because it is the one output also written
    // for a source with errors. In these lines save() stands to the left of &&, so an earlier
    // failure does not keep later outputs from being tried.
    if (!args->listing.empty()) written = save(files, args->listing, result.listing) && written;
    if (!result.ok()) return status_failure;
    if (!args->debug.empty()) {
        written = save(files, args->debug, tabrun::write_debug_info(result.debug)) && written;
    }
    if (args->output.ends_with(".hex")) {
        written = save(files, args->output, tabrun::hex_source_text(result)) && written;
    } else if (args->output.ends_with(".bin")) {
        // The image is held in a variable because the view passed to save() points at its bytes.
        const tabrun::CoreImage image = tabrun::core_image(result);
        written = save(files, args->output,
                       std::string_view(reinterpret_cast<const char*>(image.bytes.data()),
                                        image.bytes.size())) &&
                  written;
        if (written) {
            // tabrun runs a core image from -e, which the image cannot carry.
            const std::string address = tabrun::hex4(image.address);
            // When the program names no start address, it starts where it is loaded, so -e and -l
            // in the suggested command are the same.
            const std::string start = tabrun::hex4(result.debug.exec.value_or(image.address));
            std::fprintf(stderr,
                         "tabasm: note: %s loads at %s and starts at %s: tabrun -e%s -l%s %s\n",
                         args->output.c_str(), address.c_str(), start.c_str(), start.c_str(),
                         address.c_str(), args->output.c_str());
        }
    }
    // One output that could not be written makes the whole run fail, though the others may have
    // been saved.
    return written ? status_ok : status_failure;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // A stop signal in the middle of a save removes its temporary file.
        tabrun::FdOutput output(STDOUT_FILENO);
        // Declared before `files`, which is given a pointer to its record of temporary files;
        // destruction runs in reverse, so the record outlives `files`.
        tabrun::ProcessBoundary boundary("tabasm", output);
        tabrun::FileAccess files;
        files.record_temporaries(&boundary.temporaries());
        return boundary.finish(run(argc, argv, files));
    } catch (const std::bad_alloc&) {
        std::fputs("tabasm: memory error\n", stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tabasm: %s\n", e.what());
    }
    // Reached only after an exception was caught, so an unexpected failure ends with the same
    // status as an error in the source.
    return status_failure;
}
