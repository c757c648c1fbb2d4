// tabdbg: tabrun's machine under a debugger's commands, or run to its end
// under limits and controls for programs from others.
#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tabdbg/session.hpp"
#include "tabdbg/terminal.hpp"
#include "tabrun/command_line.hpp"
#include "tabrun/files.hpp"
#include "tabrun/services.hpp"
#include "tabrun/streams.hpp"
#include "tabrun/version.hpp"

namespace {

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
    "  --dump FILE                    at the end, write all 64 KiB as a hex dump\n"
    "  --no-sysinit                   do not load \"sysinit\"\n"
    "  --root DIR                     keep every file the host services open in DIR\n"
    "  --read-only                    services 3 and 4 answer 02 and write nothing\n"
    "  --log-files                    each file a service opens, on standard error\n"
    "  --no-record                    do not record the session's run (no reverse)\n"
    "  --record-memory MIB            what the recording may keep (256 MiB)\n"
    "  --load-state FILE              start from the machine saved in a snapshot file\n"
    "  --save-state FILE              at the end, save the whole machine to FILE\n"
    "  --help, --version\n"
    "\n"
    "Type \"help\" at the prompt for the commands. See tabdbg(1).\n";

struct Options {
    std::vector<std::string> command_files;
    std::vector<std::string> commands;
    bool batch = false;
    bool run = false;
    std::uint64_t max_steps = tabrun::no_step_limit;
    std::optional<std::string> dump;
    bool sysinit = true;
    std::optional<std::string> root;
    bool read_only = false;
    bool log_files = false;
    bool record = true;
    std::uint64_t record_memory = 256;  // MiB
    std::optional<std::string> load_state;
    std::optional<std::string> save_state;
};

[[noreturn]] void usage_error(const std::string& message) {
    if (!message.empty()) std::fprintf(stderr, "tabdbg: %s\n", message.c_str());
    std::fprintf(stderr, "Try 'tabdbg --help' for more information.\n");
    std::exit(2);
}

Options parse_options(int argc, char** argv) {
    enum : int {
        opt_help = 256,
        opt_version,
        opt_eval,
        opt_batch,
        opt_run,
        opt_max_steps,
        opt_dump,
        opt_no_sysinit,
        opt_root,
        opt_read_only,
        opt_log_files,
        opt_no_record,
        opt_record_memory,
        opt_load_state,
        opt_save_state,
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
        {"dump", required_argument, nullptr, opt_dump},
        {"no-sysinit", no_argument, nullptr, opt_no_sysinit},
        {"root", required_argument, nullptr, opt_root},
        {"read-only", no_argument, nullptr, opt_read_only},
        {"log-files", no_argument, nullptr, opt_log_files},
        {"no-record", no_argument, nullptr, opt_no_record},
        {"record-memory", required_argument, nullptr, opt_record_memory},
        {"load-state", required_argument, nullptr, opt_load_state},
        {"save-state", required_argument, nullptr, opt_save_state},
        {nullptr, 0, nullptr, 0},
    };
    Options o;
    // '+': the options end at the first argument that is none, so that
    // tabrun's arguments may follow without "--" when they are no options.
    int c;
    while ((c = getopt_long_only(argc, argv, "+x:", long_options, nullptr)) != -1) {
        switch (c) {
            case 'x':
                o.command_files.emplace_back(optarg);
                break;
            case opt_eval:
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
            case opt_dump:
                o.dump = optarg;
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
            case opt_log_files:
                o.log_files = true;
                break;
            case opt_no_record:
                o.record = false;
                break;
            case opt_record_memory: {
                const std::optional<std::uint64_t> n = tabdbg::parse_count(optarg);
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
            default:
                usage_error("");
        }
    }
    if (o.run && (!o.commands.empty() || !o.command_files.empty())) {
        usage_error("--run takes no commands (-x, -ex)");
    }
    return o;
}

// The whole memory as a hex dump that tabrun loads back, replacing the file
// whole as the host services do.
bool write_dump(const tabrun::MachineState& state, const std::string& path) {
    return tabrun::FileAccess().save(path,
                                     tabrun::format_hex_dump(state, 0, tabrun::memory_size)) ==
           tabrun::FileAccess::SaveStatus::saved;
}

const char* service_name(std::uint8_t code) {
    switch (code) {
        case tabrun::service::load_core:
            return "load core image";
        case tabrun::service::load_hex:
            return "load hex source";
        case tabrun::service::save_binary:
            return "save binary image";
        case tabrun::service::save_hex:
            return "save hex dump";
        case tabrun::service::file_size:
            return "file size";
        default:
            return "service";
    }
}

tabdbg::Session* active_session = nullptr;

void on_interrupt(int) {
    tabdbg::note_interrupt();
    if (active_session != nullptr) active_session->interrupt();
}

// Reads the lines of a command file; nothing when it cannot be read.
std::optional<std::vector<std::string>> read_lines(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::vector<std::string> lines;
    for (std::string text; std::getline(in, text);) lines.push_back(text);
    if (in.bad()) return std::nullopt;
    return lines;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse_options(argc, argv);

    std::vector<std::vector<std::string>> scripts;
    for (const std::string& path : options.command_files) {
        std::optional<std::vector<std::string>> lines = read_lines(path);
        if (!lines) {
            std::fprintf(stderr, "tabdbg: cannot read '%s': %s\n", path.c_str(),
                         std::strerror(errno));
            return 1;
        }
        scripts.push_back(std::move(*lines));
    }
    std::optional<tabrun::FileAccess> confined;
    if (options.root) {
        confined = tabrun::FileAccess::beneath(*options.root);
        if (!confined) {
            std::fprintf(stderr, "tabdbg: cannot open the directory '%s'\n", options.root->c_str());
            return 1;
        }
    }

    tabrun::FdOutput out(STDOUT_FILENO);
    tabrun::FdOutput err(STDERR_FILENO);
    tabrun::FdInput in(STDIN_FILENO);
    int status = 0;
    try {
        out.write_line(tabrun::banner);
        tabrun::Machine machine(out, in);
        // tabrun's arguments: those after the options (argv[optind - 1]
        // stands in for the program name).
        tabrun::CommandLineOptions loading;
        loading.sysinit = options.sysinit;
        if (std::optional<tabrun::CommandLineError> error = tabrun::apply_command_line(
                machine, argc - optind + 1, argv + optind - 1, loading)) {
            out.write_line(error->stop.message);
            out.flush();
            return error->stop.status;
        }
        if (confined) machine.set_file_access(*confined);
        machine.service_options().read_only = options.read_only;
        if (options.log_files) {
            machine.service_options().log_file = [&](std::uint8_t code, const std::string& name,
                                                     std::uint8_t answer) {
                out.flush();
                char text[64];
                std::snprintf(text, sizeof text, "' %02x", answer);
                err.write_line("tabdbg: service " + std::to_string(code) + " (" +
                               service_name(code) + ") '" + name + text);
                err.flush();
            };
        }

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
            const tabrun::Stop stop = machine.run(limits);
            if (!stop.message.empty()) out.write_line(stop.message);
            out.flush();
            if (stop.reason == tabrun::StopReason::step_limit) {
                std::fprintf(stderr,
                             "tabdbg: --max-steps reached after %" PRIu64
                             " instructions, at pc %04x\n",
                             stop.steps, stop.pc);
            }
            status = stop.status;
        } else {
            tabdbg::Session session(machine, out, err, options.max_steps);
            tabrun::RecorderOptions recording;
            recording.memory_limit = static_cast<std::size_t>(options.record_memory) << 20;
            session.set_record_options(recording);
            if (options.record) session.start_recording(recording);
            active_session = &session;
            struct sigaction action {};
            action.sa_handler = on_interrupt;
            sigemptyset(&action.sa_mask);
            action.sa_flags = 0;  // no SA_RESTART: a read at the prompt returns
            sigaction(SIGINT, &action, nullptr);

            bool go_on = true;
            for (const auto& lines : scripts) {
                for (const std::string& text : lines) {
                    if (go_on) go_on = session.execute(text);
                }
            }
            for (const std::string& text : options.commands) {
                if (go_on) go_on = session.execute(text);
            }
            if (go_on && !options.batch && isatty(STDIN_FILENO)) {
                out.flush();
                tabdbg::Terminal terminal;
                std::string last;
                while (go_on) {
                    const std::string prompt = session.prompt();
                    const std::optional<std::string> text = terminal.read_line(prompt.c_str());
                    if (!text) {
                        out.write_line("quit");
                        break;
                    }
                    std::string command = *text;
                    // An empty line repeats a step or next, as at gdb's prompt.
                    if (command.find_first_not_of(" \t") == std::string::npos) {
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
            active_session = nullptr;
            signal(SIGINT, SIG_DFL);
            status = session.exit_status();
        }
        if (options.save_state) {
            const std::string error = machine.save_state(*options.save_state);
            if (!error.empty()) {
                out.flush();
                std::fprintf(stderr, "tabdbg: %s\n", error.c_str());
                status = 1;
            }
        }
        if (options.dump && !write_dump(machine.state(), *options.dump)) {
            out.flush();
            std::fprintf(stderr, "tabdbg: cannot write the dump '%s'\n", options.dump->c_str());
            status = 1;
        }
    } catch (const std::bad_alloc&) {
        out.write_line("memory error");
        status = 1;
    }
    out.flush();
    return status;
}
