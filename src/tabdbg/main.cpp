// tabdbg: tabrun's machine under a debugger's commands, or run to its end
// under limits and controls for programs from others.
#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tabdbg/dap_server.hpp"
#include "tabdbg/service_log.hpp"
#include "tabdbg/session.hpp"
#include "tabdbg/terminal.hpp"
#include "tabrun/coverage.hpp"
#include "tabrun/debug_info.hpp"
#include "tabrun/files.hpp"
#include "tabrun/services.hpp"
#include "tabrun/streams.hpp"
#include "tabrun/tool/command_line.hpp"
#include "tabrun/tool/hex.hpp"
#include "tabrun/tool/process.hpp"
#include "tabrun/tool/version.hpp"

namespace {

// The exit status when --max-time ends tabdbg; 3 is the step limit's.
constexpr int max_time_status = 4;

// The text repeats values kept elsewhere: status 4 is max_time_status and 256 MiB is the default
// of Options::record_memory. A change to either has to be made here as well. Only --help prints
// it, on standard output; errors get the short hint of usage_error on standard error.
constexpr const char* usage_text =
    "usage: tabdbg [options] [--] [tabrun arguments]\n"
    "\n"
    "Loads a program as tabrun does (-e, -h, -l, -t, core images after --), then\n"
    "takes debugger commands: from -x files, from -ex, then from the terminal.\n"
    "\n"
    "  -x FILE, --command=FILE        read commands from FILE\n"
    "  -ex CMD, --eval-command=CMD    run the command CMD (repeatable, after -x)\n"
    "  --batch                        run the commands given, then quit\n"
    "  --run                          no commands: run to the end as tabrun does\n"
    "  --max-steps N                  stop after N instructions in all, status 3\n"
    "  --max-time SECONDS             end after SECONDS of loading and running, status 4\n"
    "  --dump FILE                    at the end, write all 64 KiB as a hex dump\n"
    "  --coverage FILE                with --run: the lines and labels that ran, as\n"
    "                                 an lcov tracefile\n"
    "  --exit-port ADDR               with --run: a byte stored at ADDR ends the run,\n"
    "                                 with that byte as the exit status\n"
    "  --sysinit, --no-sysinit        load \"sysinit\" or not (not by default with --root)\n"
    "  --root DIR                     keep every file the program names in DIR\n"
    "  --read-only                    services 3 and 4 answer 02 and write nothing\n"
    "  --log-services                 each service command, include and sysinit, with\n"
    "                                 its answer, on stderr (old name: --log-files)\n"
    "  --debug-info FILE              tabasm's debug information (else PROG.dbg beside\n"
    "                                 the hex source PROG.hex that -h loads)\n"
    "  --dap                          serve the Debug Adapter Protocol on standard\n"
    "                                 input and output, for an editor\n"
    "  --dap-port N                   the same on TCP port N of 127.0.0.1, for the\n"
    "                                 user who runs tabdbg only\n"
    "  --dap-socket PATH              the same on a Unix socket made at PATH (mode\n"
    "                                 0600, in a directory of the user's own)\n"
    "  --no-record                    do not record the session's run (no reverse)\n"
    "  --record-memory MIB            what the recording may keep (256 MiB)\n"
    "  --load-state FILE              start from the machine saved in a snapshot file\n"
    "  --save-state FILE              at the end, save the whole machine to FILE\n"
    "  --help, --version\n"
    "\n"
    "Type \"help\" at the prompt for the commands. See tabdbg(1).\n";

// What parse_options read, before anything is opened or loaded. The optional members tell "not
// given" from a value that happens to be zero or empty: an exit port at address 0 is a real port,
// and a --dap-port of 0 is a real request. main treats the whole as constant, so the first load
// and a later reload see the same choices.
struct Options {
    std::vector<std::string> command_files;
    std::vector<std::string> commands;
    bool batch = false;
    bool run = false;
    std::uint64_t max_steps = tabrun::no_step_limit;
    std::optional<double> max_time;  // seconds
    // Kept beside the parsed number so that the message at the time limit shows the seconds as
    // they were typed, such as "0.5", not as a double would be formatted.
    std::string max_time_text;       // as given
    std::optional<std::string> dump;
    std::optional<std::string> coverage;
    std::optional<std::uint16_t> exit_port;
    // Three states: unset leaves the choice to whether --root was given, while true and false are
    // the user's own word and win over that default. When both options are given, the later one on
    // the command line stands.
    std::optional<bool> sysinit;  // by default loaded, but not beneath --root
    std::optional<std::string> root;
    bool read_only = false;
    bool log_services = false;
    std::optional<std::string> debug_info;
    bool record = true;
    std::uint64_t record_memory = 256;  // MiB
    std::optional<std::string> load_state;
    std::optional<std::string> save_state;
    bool dap = false;
    std::optional<int> dap_port;
    std::optional<std::string> dap_socket;
};

// Ends the process with status 2 and does not return, which the checks in parse_options rely on:
// after a failed test calls it, the next line may read the optional without testing again. An
// empty message leaves just the hint, for errors that getopt has already explained on standard
// error.
[[noreturn]] void usage_error(const std::string& message) {
    if (!message.empty()) std::fprintf(stderr, "tabdbg: %s\n", message.c_str());
    std::fprintf(stderr, "Try 'tabdbg --help' for more information.\n");
    std::exit(2);
}

// A positive number of seconds in decimal, with a fraction or without
// ("10", "0.5"), up to a year; nothing for anything else.
std::optional<double> parse_seconds(std::string_view text) {
    // Splits at the first point. "0.5" gives the whole part "0" and the fraction "5"; "10" has no
    // point, so find gives npos, substr takes the whole text and the fraction stays empty. In
    // "1.2.3" the fraction is "2.3", whose second point then fails the digit test.
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
    // True for an empty part too, so emptiness has to be tested apart from this. It keeps out
    // signs, blanks, exponents, hexadecimal and words such as "inf" or "nan", which strtod would
    // otherwise take.
    const auto digits = [](std::string_view part) {
        return part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    // Digits are needed on both sides of a point: ".5" fails for its empty whole part and "5." for
    // its empty fraction. Eight digits are enough for the largest value let through below, 366 *
    // 24 * 3600 = 31622400, though leading zeros count towards the eight.
    if (whole.empty() || whole.size() > 8 || !digits(whole) || !digits(fraction) ||
        (point != std::string_view::npos && fraction.empty())) {
        return std::nullopt;
    }
    // strtod needs a terminated string, which a string_view does not promise, hence the copy. The
    // text has been checked by now, so no end pointer is needed to find characters left over.
    const double seconds = std::strtod(std::string(text).c_str(), nullptr);
    // Zero passes the digit tests, as "0" or "0.0", and is refused here.
    if (!(seconds > 0) || seconds > 366.0 * 24 * 3600) return std::nullopt;
    return seconds;
}

// Reads the options into one Options and leaves getopt's global optind at the first argument meant
// for tabrun, where main picks it up. Rules about a single option are checked in the loop; rules
// between options come after it, so the order in which they are typed does not matter to them.
// Wrong usage does not return.
Options parse_options(int argc, char** argv) {
    enum : int {
        // Starting at 256 keeps these codes clear of the characters getopt returns: 'x' for the
        // one short option and '?' for an error, which falls to the default case.
        opt_help = 256,
        opt_version,
        opt_eval,
        opt_batch,
        opt_run,
        opt_max_steps,
        opt_max_time,
        opt_dump,
        opt_coverage,
        opt_exit_port,
        opt_sysinit,
        opt_no_sysinit,
        opt_root,
        opt_read_only,
        opt_log_services,
        opt_debug_info,
        opt_no_record,
        opt_record_memory,
        opt_load_state,
        opt_save_state,
        opt_dap,
        opt_dap_port,
        opt_dap_socket,
    };
    static const option long_options[] = {
        {"help", no_argument, nullptr, opt_help},
        {"version", no_argument, nullptr, opt_version},
        {"command", required_argument, nullptr, 'x'},
        {"eval-command", required_argument, nullptr, opt_eval},
        {"ex", required_argument, nullptr, opt_eval},
        {"batch", no_argument, nullptr, opt_batch},
        {"run", no_argument, nullptr, opt_run},
        {"max-steps", required_argument, nullptr, opt_max_steps},
        {"max-time", required_argument, nullptr, opt_max_time},
        {"dump", required_argument, nullptr, opt_dump},
        {"coverage", required_argument, nullptr, opt_coverage},
        {"exit-port", required_argument, nullptr, opt_exit_port},
        {"sysinit", no_argument, nullptr, opt_sysinit},
        {"no-sysinit", no_argument, nullptr, opt_no_sysinit},
        {"root", required_argument, nullptr, opt_root},
        {"read-only", no_argument, nullptr, opt_read_only},
        {"log-services", no_argument, nullptr, opt_log_services},
        {"log-files", no_argument, nullptr, opt_log_services},
        {"debug-info", required_argument, nullptr, opt_debug_info},
        {"no-record", no_argument, nullptr, opt_no_record},
        {"record-memory", required_argument, nullptr, opt_record_memory},
        {"load-state", required_argument, nullptr, opt_load_state},
        {"save-state", required_argument, nullptr, opt_save_state},
        {"dap", no_argument, nullptr, opt_dap},
        {"dap-port", required_argument, nullptr, opt_dap_port},
        {"dap-socket", required_argument, nullptr, opt_dap_socket},
        {nullptr, 0, nullptr, 0},
    };
    Options o;
    // '+': the options end at the first argument that is none, so that
    // tabrun's arguments may follow without "--" when they are no options.
    int c;
    // getopt_long_only takes long names after a single dash too, which is what makes "-ex" work.
    // It also accepts an unambiguous beginning of a name: a "-h" before "--" is read as "--help",
    // so tabrun's own -h has to follow "--" or an argument that is no option.
    while ((c = getopt_long_only(argc, argv, "+x:", long_options, nullptr)) != -1) {
        switch (c) {
            case 'x':
                o.command_files.emplace_back(optarg);
                break;
            case opt_eval:
                // --ex and --eval-command share this code, and the commands keep the order in
                // which they were typed. Their place among the -x options is lost, since those go
                // to a list of their own that main runs first.
                o.commands.emplace_back(optarg);
                break;
            case opt_help:
                std::fputs(usage_text, stdout);
                std::exit(0);
            case opt_version:
                std::printf("tabdbg (tabrun) %s\n", TABRUN_VERSION_TEXT);
                std::exit(0);
            case opt_batch:
                o.batch = true;
                break;
            case opt_run:
                o.run = true;
                break;
            case opt_max_steps: {
                const std::optional<std::uint64_t> n = tabdbg::parse_count(optarg);
                if (!n)
                    usage_error(std::string("bad --max-steps \"") + optarg +
                                "\" (a decimal count)");
                o.max_steps = *n;
                break;
            }
            case opt_max_time: {
                const std::optional<double> seconds = parse_seconds(optarg);
                if (!seconds)
                    usage_error(std::string("bad --max-time \"") + optarg +
                                "\" (seconds, such as 10 or 0.5)");
                o.max_time = *seconds;
                o.max_time_text = optarg;
                break;
            }
            case opt_dump:
                o.dump = optarg;
                break;
            case opt_coverage:
                o.coverage = optarg;
                break;
            case opt_exit_port:
                o.exit_port = tabrun::parse_strict_hex_number(optarg);
                // Tests whether there is a number, not whether it is nonzero, so address 0 is
                // accepted.
                if (!o.exit_port)
                    usage_error(std::string("bad --exit-port \"") + optarg +
                                "\" (an address of 1 to 4 hex digits)");
                break;
            case opt_sysinit:
                o.sysinit = true;
                break;
            case opt_no_sysinit:
                o.sysinit = false;
                break;
            case opt_root:
                o.root = optarg;
                break;
            case opt_read_only:
                o.read_only = true;
                break;
            case opt_log_services:
                o.log_services = true;
                break;
            case opt_debug_info:
                o.debug_info = optarg;
                break;
            case opt_no_record:
                o.record = false;
                break;
            case opt_record_memory: {
                const std::optional<std::uint64_t> n = tabdbg::parse_count(optarg);
                // The upper bound, 1 << 20 MiB, keeps the later conversion to bytes in range:
                // shifted left by another 20 bits it is 2^40, which a 64-bit size_t holds. Zero is
                // refused here; doing without a recording is what --no-record is for.
                if (!n || *n == 0 || *n > (std::uint64_t{1} << 20))
                    usage_error(std::string("bad --record-memory \"") + optarg +
                                "\" (MiB, 1 to 1048576)");
                o.record_memory = *n;
                break;
            }
            case opt_load_state:
                o.load_state = optarg;
                break;
            case opt_save_state:
                o.save_state = optarg;
                break;
            case opt_dap:
                o.dap = true;
                break;
            case opt_dap_port: {
                const std::optional<std::uint64_t> n = tabdbg::parse_count(optarg);
                // The bound is tested on the 64-bit count, before it is narrowed to int. Port 0
                // passes, and makes serve_port take a free port.
                if (!n || *n > 65535)
                    usage_error(std::string("bad --dap-port \"") + optarg +
                                "\" (a port number from 0 to 65535)");
                o.dap_port = static_cast<int>(*n);
                break;
            }
            case opt_dap_socket:
                o.dap_socket = optarg;
                break;
            default:
                // getopt has already printed what was wrong, so no message of our own is added.
                usage_error("");
        }
    }
    // A run without commands has no session to execute them in, so they are refused and not
    // silently dropped. --batch may stand beside --run, where it changes nothing.
    if (o.run && (!o.commands.empty() || !o.command_files.empty())) {
        usage_error("--run takes no commands (-x, -ex)");
    }
    if (o.coverage && !o.run) usage_error("--coverage goes with --run");
    if (o.exit_port && !o.run) usage_error("--exit-port goes with --run");
    if (o.dap || o.dap_port || o.dap_socket) {
        // The editor's launch request names the program and its limits.
        if (int(o.dap) + int(o.dap_port.has_value()) + int(o.dap_socket.has_value()) > 1) {
            usage_error("--dap, --dap-port and --dap-socket are one or another");
        }
        // optind < argc means that an argument for tabrun is left over. --coverage and --exit-port
        // need no mention: without --run they were refused just above, and with it o.run refuses
        // them here.
        if (optind < argc || o.run || o.batch || !o.commands.empty() || !o.command_files.empty() ||
            o.dump || o.load_state || o.save_state || !o.record) {
            usage_error("--dap takes the program and its options from the launch request");
        }
        // The bounds of --root, --read-only and --max-steps hold for every
        // session; a time bound would end the server itself.
        if (o.max_time) usage_error("--max-time does not go with --dap or --dap-port");
    }
    return o;
}

// The whole memory as a hex dump that tabrun loads back, replacing the file
// whole as the host services do.
bool write_dump(const tabrun::MachineState& state, const tabrun::FileAccess& files,
                const std::string& path) {
    // Goes through the FileAccess it is handed, and main hands it the user's own, so a dump may
    // lie outside --root. Any status other than saved counts as a failure.
    return files.save(path, tabrun::format_hex_dump(state, 0, tabrun::memory_size)) ==
           tabrun::FileAccess::SaveStatus::saved;
}

// A signal handler is given no context, so the session to interrupt has to be reached through a
// global. main sets it just before it installs the handler and clears it once the prompt loop is
// over; the session is a local of main, so the pointer must not be used after that block.
tabdbg::Session* active_session = nullptr;

void on_interrupt(int) {
    tabdbg::note_interrupt();
    // The null test matters after the prompt loop, when main has cleared the pointer but has not
    // yet given SIGINT back to the boundary. An interrupt in between is noted and touches no
    // session.
    if (active_session != nullptr) active_session->interrupt();
}

// A command file is refused past this size, as a hex source is.
constexpr std::size_t max_command_file = 64 * 1024 * 1024;

// Reads the lines of a command file; nothing, with the reason in `why`, when
// it cannot be read or is larger than max_command_file.
std::optional<std::vector<std::string>> read_lines(const std::string& path, std::string& why) {
    // The switch sets the size limit apart from other failures because errno explains only the
    // latter. errno is read at once, before another call can change it.
    std::string text;
    switch (tabrun::FileAccess().read(path, max_command_file, true, text)) {
        case tabrun::FileAccess::ReadStatus::done:
            break;
        case tabrun::FileAccess::ReadStatus::too_large:
            why = "larger than 64 MiB";
            return std::nullopt;
        default:
            why = std::strerror(errno);
            return std::nullopt;
    }
    std::vector<std::string> lines;
    // "a\nb\n" gives "a" and "b": after the second line `at` is 4, the size of the text, and the
    // loop ends, so a final newline adds no empty line. Without one, find gives npos, min turns it
    // into the size, and the last line is kept. Empty lines in the middle stay, and an empty file
    // gives no lines.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        lines.emplace_back(text, at, end - at);
        at = end + 1;
    }
    return lines;
}

// PROG.dbg beside the first hex source PROG.hex of tabrun's arguments,
// when there is one.
std::optional<std::string> debug_info_beside(int argc, char** argv) {
    // Takes the arguments without a program name. The bound i + 1 < argc leaves out a -h in last
    // place, which has no file after it. Only the first -h counts: for "-h demo.hex" the answer is
    // demo.dbg or nothing, and a second hex source is not tried.
    for (int i = 0; i + 1 < argc; ++i) {
        if (std::string_view(argv[i]) != "-h") continue;
        std::filesystem::path path = argv[i + 1];
        path.replace_extension(".dbg");
        std::error_code error;
        // The overload with an error_code does not throw: a path that cannot be looked up is
        // treated like one that is not there, and the program runs without debug information.
        if (std::filesystem::is_regular_file(path, error)) return path.string();
        return std::nullopt;
    }
    return std::nullopt;
}

// tabasm's debug information of the program, from --debug-info or PROG.dbg
// beside it, with the folder its source paths are taken from. Nothing when
// there is none; `failed` is set, and why said on stderr, when it cannot be
// read.
struct ProgramDebugInfo {
    tabrun::DebugInfo info;
    // The folder part of the path as it was given, so it is empty for a file named without one,
    // such as "demo.dbg".
    std::string dir;
};
// An empty result has two meanings, which `failed` tells apart: no file to read, where the caller
// goes on without one, or a file that is unreadable or malformed, where it ends with status 1.
// `failed` is never set to false here, so callers must start it as false.
std::optional<ProgramDebugInfo> program_debug_info(const Options& options, int argc, char** argv,
                                                   const tabrun::FileAccess& user, bool& failed) {
    // A file named by --debug-info is taken without a look at whether it exists, so a wrong name
    // is reported by the read below. The file beside the program is looked for first, and its
    // absence is no error.
    const std::optional<std::string> path =
        options.debug_info ? options.debug_info : debug_info_beside(argc, argv);
    if (!path) return std::nullopt;
    std::string text;
    const bool read =
        user.read(*path, std::size_t{64} << 20, true, text) == tabrun::FileAccess::ReadStatus::done;
    tabrun::DebugInfoRead info = tabrun::read_debug_info(text);
    // When the read failed, the result of parsing says nothing useful, so the message tests `read`
    // first. A malformed file is reported as path, line and reason, in the form "demo.dbg: 12:
    // ...".
    if (!read || !info) {
        std::fprintf(stderr, "tabdbg: %s: %s\n", path->c_str(),
                     !read ? "cannot read the debug information"
                           : (std::to_string(info.error_line) + ": " + info.error).c_str());
        failed = true;
        return std::nullopt;
    }
    return ProgramDebugInfo{std::move(info.info),
                            std::filesystem::path(*path).parent_path().string()};
}

// Says why --root cannot be applied (errno tells); the status to end with.
int cannot_confine(const std::string& root) {
    // Must be called straight after FileAccess::beneath has failed, since another call in between
    // could overwrite errno. A system without the means to confine is reported apart from a bad
    // directory, because no other DIR would help there.
    if (errno == ENOSYS) {
        std::fprintf(stderr,
                     "tabdbg: confinement is unavailable: this system cannot keep "
                     "names beneath '%s' (openat2 is missing)\n",
                     root.c_str());
    } else {
        std::fprintf(stderr, "tabdbg: cannot open the directory '%s': %s\n", root.c_str(),
                     std::strerror(errno));
    }
    return 1;
}

}  // namespace

// Serves an editor and returns, or builds one machine and takes it through fixed stages: sysinit,
// tabrun's arguments, a snapshot, the run or the session, then the saved state and the dump. Later
// stages work on what earlier ones left in the machine, so their order is part of the behaviour.
int main(int argc, char** argv) {
    const Options options = parse_options(argc, argv);
    if (options.dap || options.dap_port || options.dap_socket) {
#if TABDBG_HAVE_DAP
        // A client that leaves is seen as a failed write, not a signal.
        signal(SIGPIPE, SIG_IGN);
        tabdbg::dap::ServerOptions server;
        server.sysinit = options.sysinit;
        server.read_only = options.read_only;
        server.max_steps = options.max_steps;
        if (options.root) {
            server.root = tabrun::FileAccess::beneath(*options.root);
            // A root that cannot be opened ends tabdbg here; serving without it would give
            // sessions a wider reach than was asked for.
            if (!server.root) return cannot_confine(*options.root);
            std::error_code error;
            server.root_name = std::filesystem::canonical(*options.root, error).string();
        }
        // parse_options let through just one of the three, so the order of these tests decides
        // nothing; plain --dap is what remains.
        if (options.dap_port) return tabdbg::dap::serve_port(*options.dap_port, server);
        if (options.dap_socket) return tabdbg::dap::serve_socket(*options.dap_socket, server);
        return tabdbg::dap::serve(STDIN_FILENO, STDOUT_FILENO, server);
#else
        std::fputs("tabdbg: this tabdbg was built without DAP support (nlohmann-json)\n", stderr);
        return 1;
#endif
    }

    // The command files are read whole before the program is loaded, so one that cannot be read
    // ends tabdbg before any instruction or earlier command has had an effect.
    std::vector<std::vector<std::string>> scripts;
    for (const std::string& path : options.command_files) {
        std::string why;
        std::optional<std::vector<std::string>> lines = read_lines(path, why);
        if (!lines) {
            std::fprintf(stderr, "tabdbg: cannot read '%s': %s\n", path.c_str(), why.c_str());
            return 1;
        }
        scripts.push_back(std::move(*lines));
    }

    tabrun::FdOutput out(STDOUT_FILENO);
    tabrun::FdOutput err(STDERR_FILENO);
    tabrun::FdInput in(STDIN_FILENO);
    // A session with a prompt takes Ctrl-C for itself once it reads
    // commands; until then, and in every other session, it ends tabdbg as
    // it ends tabrun.
    const bool prompt = !options.run && !options.batch && isatty(STDIN_FILENO) == 1;
    tabrun::ProcessBoundary boundary("tabdbg", out);

    // The files the program names: beneath --root when given. The names on
    // the command line (and --dump) stay the user's.
    tabrun::FileAccess files;
    if (options.root) {
        std::optional<tabrun::FileAccess> confined = tabrun::FileAccess::beneath(*options.root);
        if (!confined) return cannot_confine(*options.root);
        files = *confined;
    }
    // Done after the assignment above, which replaces the whole object. Both accesses hand their
    // temporary files to the boundary's list; the boundary is declared before them and so outlives
    // them.
    files.record_temporaries(&boundary.temporaries());
    tabrun::FileAccess user;
    user.record_temporaries(&boundary.temporaries());
    // The clock is set before the machine exists, so loading counts towards the limit as well as
    // running.
    if (options.max_time) {
        boundary.set_time_limit(
            *options.max_time, max_time_status,
            "tabdbg: --max-time reached after " + options.max_time_text + " seconds");
    }

    int status = 0;
    try {
        out.write_line(tabrun::banner);
        tabrun::Machine machine(out, in);
        machine.set_file_access(files);
        machine.service_options().read_only = options.read_only;
        // Each line of the log on its own, after what the program printed.
        const auto log = [&](const std::string& text) {
            out.flush();
            err.write_line("tabdbg: " + text);
            err.flush();
        };
        tabdbg::ServiceLog service_log;
        if (options.log_services) {
            // These functions hold `log` and `service_log` by reference, so they must be called
            // only while this block is running.
            machine.service_options().log_command = [&](const tabrun::ServiceCommand& command) {
                log(service_log.line(command));
            };
            machine.service_options().log_include = [&](const std::string& name, bool read) {
                log("include " + tabdbg::quoted_name(name) + (read ? " 01" : " 02"));
            };
        }
        // "sysinit" is the program's own file: found beneath --root, where
        // it is loaded only when asked for.
        if (options.sysinit.value_or(!options.root)) {
            tabrun::LoadResult loaded = machine.load_hex_source("sysinit", false);
            // A missing one is worth a line only when it was asked for.
            if (options.log_services && (loaded || options.sysinit)) {
                log(std::string("sysinit 'sysinit'") + (loaded ? " 01" : " 02"));
            }
            if (loaded.fatal) {
                out.write_line(loaded.fatal->message);
                return boundary.finish(loaded.fatal->status);
            }
        }
        // tabrun's arguments: those after the options (argv[optind - 1]
        // stands in for the program name).
        tabrun::CommandLineOptions loading;
        loading.sysinit = false;  // loaded above
        loading.files = &user;
        // For "tabdbg --run -- -h demo.hex" optind is 3 of 5, so three arguments are passed, "--",
        // "-h" and "demo.hex", with "--" in the place of the program name. The calls for debug
        // information pass argc - optind and argv + optind instead, as they expect no such place.
        if (std::optional<tabrun::CommandLineError> error = tabrun::apply_command_line(
                machine, argc - optind + 1, argv + optind - 1, loading)) {
            out.write_line(error->stop.message);
            return boundary.finish(error->stop.status);
        }

        // Comes after the arguments so that the saved machine is put over what they loaded, and
        // before the run or the recording, which then start from it.
        if (options.load_state) {
            const std::string error = machine.load_state(*options.load_state);
            if (!error.empty()) {
                out.flush();
                std::fprintf(stderr, "tabdbg: %s\n", error.c_str());
                return 1;
            }
        }

        if (options.run) {
            tabrun::RunLimits limits;
            limits.max_steps = options.max_steps;
            limits.interruptible = false;  // Ctrl-C ends the process, as with tabrun
            struct Counts {
                tabrun::ProfileCounts at{};
            };
            // Allocated only for --coverage; otherwise it stays null and limits.profile is left as
            // it was. The counts have to live past machine.run, because the tracefile is made from
            // them afterwards.
            std::unique_ptr<Counts> counts;
            std::optional<ProgramDebugInfo> debug;
            if (options.coverage) {
                counts = std::make_unique<Counts>();
                limits.profile = &counts->at;
                bool unreadable = false;
                debug = program_debug_info(options, argc - optind, argv + optind, user, unreadable);
                // Checked before the run, so a bad debug information file does not cost a whole
                // run whose coverage could not be written as asked.
                if (unreadable) return boundary.finish(1);
            }
            // The test program's verdict: the byte it stores at the exit port.
            std::optional<std::uint8_t> verdict;
            if (options.exit_port) {
                // Watches a single byte. The hook notes the value and answers false, which ends
                // the run with StopReason::hook.
                machine.hooks().on_write(tabrun::Space::memory, *options.exit_port, 1,
                                         [&](const tabrun::MemoryWrite& w) {
                                             verdict = w.value;
                                             return false;
                                         });
            }
            const tabrun::Stop stop = machine.run(limits);
            if (!stop.message.empty()) out.write_line(stop.message);
            out.flush();
            if (stop.reason == tabrun::StopReason::step_limit) {
                std::fprintf(stderr,
                             "tabdbg: --max-steps reached after %" PRIu64
                             " instructions, at pc %s\n",
                             stop.steps, tabrun::hex4(stop.pc).c_str());
            }
            // What counts is whether a byte was stored, not its value: 07 at the exit port gives
            // status 7, and 00 gives status 0. A run that ends in another way, such as at the step
            // limit, keeps the status of its stop.
            status = stop.reason == tabrun::StopReason::hook && verdict ? *verdict : stop.status;
            // The lines of the .asm sources when the debug information is
            // there, with their paths as genhtml finds them from here; else
            // those of the hex sources loaded.
            tabrun::DebugInfo sources;
            if (options.coverage) {
                if (debug) {
                    tabrun::append_debug_info(sources, debug->info, debug->dir);
                } else {
                    sources = machine.source_lines();
                }
            }
            // The first test also guards `counts`, which is null without --coverage. A tracefile
            // that cannot be written replaces the program's status with 1, even when the program
            // itself reported success.
            if (options.coverage &&
                user.save(*options.coverage, tabrun::lcov_tracefile(sources, counts->at)) !=
                    tabrun::FileAccess::SaveStatus::saved) {
                std::fprintf(stderr, "tabdbg: cannot write the coverage '%s'\n",
                             options.coverage->c_str());
                status = 1;
            }
        } else {
            tabdbg::Session session(machine, out, err, options.max_steps);
            bool unreadable = false;
            if (std::optional<ProgramDebugInfo> debug =
                    program_debug_info(options, argc - optind, argv + optind, user, unreadable)) {
                session.set_debug_info(std::move(debug->info), std::move(debug->dir));
            }
            // Needed after the test above because an empty result alone does not say whether the
            // file was missing or bad.
            if (unreadable) return boundary.finish(1);
            // run and start load the program again as the command line did,
            // without the load lines.
            session.set_reload([&]() -> std::optional<std::string> {
                machine.reset();
                if (options.sysinit.value_or(!options.root)) {
                    const tabrun::LoadResult loaded = machine.load_hex_source("sysinit", false);
                    if (loaded.fatal) return loaded.fatal->message;
                }
                tabrun::CommandLineOptions again = loading;
                again.load_lines = false;
                if (std::optional<tabrun::CommandLineError> error = tabrun::apply_command_line(
                        machine, argc - optind + 1, argv + optind - 1, again)) {
                    return error->stop.message;
                }
                return std::nullopt;
            });
            tabrun::RecorderOptions recording;
            // MiB to bytes: the default 256 becomes 268435456.
            recording.memory_limit = static_cast<std::size_t>(options.record_memory) << 20;
            session.set_record_options(recording);
            // Starts after loading, so the recording begins at the loaded program and not in the
            // middle of the load. With --no-record the options above are still handed over; only
            // this start is left out.
            if (options.record) session.start_recording(recording);
            if (prompt) {
                // Set before the handler is installed, so that the first Ctrl-C it catches already
                // finds the session.
                active_session = &session;
                struct sigaction action {};
                action.sa_handler = on_interrupt;
                sigemptyset(&action.sa_mask);
                action.sa_flags = 0;  // no SA_RESTART: a read at the prompt returns
                sigaction(SIGINT, &action, nullptr);
            }

            // The -x files, then the -ex commands: the first command that
            // fails ends them all, as gdb ends a script at its first error.
            bool go_on = true;
            bool failed = false;
            // Once a command has failed or ended the session, the remaining lines are passed over.
            // With three -ex commands of which the second fails, the third is not run; under
            // --batch the status is then 1, unless the program has ended.
            const auto script_line = [&](const std::string& text) {
                if (!go_on || failed) return;
                go_on = session.execute(text);
                failed = session.failed();
            };
            for (const auto& lines : scripts) {
                for (const std::string& text : lines) script_line(text);
            }
            for (const std::string& text : options.commands) script_line(text);
            // A failed script still leads to the prompt, since only `go_on` is tested; a command
            // that ended the session does not.
            if (go_on && prompt) {
                failed = false;  // the prompt's errors are answered at the prompt
                out.flush();
                tabdbg::Terminal terminal;
                terminal.set_completer(
                    [&](std::string_view line) { return session.complete(line); });
                // The line an empty one stands for. It is empty at first and after a command that
                // does not repeat.
                std::string last;
                while (go_on) {
                    // The time at the prompt is the user's, not the run's.
                    const std::string prompt_text = session.collecting() ? ">" : session.prompt();
                    // Paused just around the read, so thinking time is free while the commands
                    // typed still use up the limit. The resume must run before the test for the
                    // end of input, or leaving by that way would keep the clock stopped for the
                    // saves below.
                    boundary.pause_time_limit();
                    const std::optional<std::string> text = terminal.read_line(prompt_text.c_str());
                    boundary.resume_time_limit();
                    if (!text) {
                        out.write_line("quit");
                        break;
                    }
                    std::string command = *text;
                    // An empty line repeats a step or next, as at gdb's prompt.
                    if (command.find_first_not_of(" \t") == std::string::npos) {
                        // `last` is left alone here, so "step" and two empty lines make three
                        // steps. After "step" and then a command without the repeats flag, an
                        // empty line executes an empty command.
                        command = last;
                    } else {
                        const tabdbg::Result<tabdbg::CommandLine> found =
                            tabdbg::find_command(command);
                        const bool repeats =
                            found && found->row != nullptr &&
                            (found->row->flags & tabdbg::command_flag::repeats) != 0;
                        last = repeats ? command : "";
                    }
                    go_on = session.execute(command);
                }
            }
            // Puts Ctrl-C back to ending tabdbg for the work that is left, such as saving the
            // state or writing the dump. The pointer is cleared first, before the session goes out
            // of scope.
            if (prompt) {
                active_session = nullptr;
                boundary.set_sigint_ends(true);
            }
            status = session.exit_status();
            // Without the prompt, a failed command is the status unless the
            // program has ended.
            if (failed && !session.ended()) status = 1;
        }
        // Reached after --run and after a session alike. The snapshot and the dump are tried
        // independently: a failure of the first does not keep the second from being written, and
        // either one turns the status into 1.
        if (options.save_state) {
            const std::string error = machine.save_state(*options.save_state);
            if (!error.empty()) {
                out.flush();
                std::fprintf(stderr, "tabdbg: %s\n", error.c_str());
                status = 1;
            }
        }
        if (options.dump && !write_dump(machine.state(), user, *options.dump)) {
            out.flush();
            std::fprintf(stderr, "tabdbg: cannot write the dump '%s'\n", options.dump->c_str());
            status = 1;
        }
    } catch (const std::bad_alloc&) {
        out.write_line("memory error");
        status = 1;
    }
    return boundary.finish(status);
}
