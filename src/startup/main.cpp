// The tabrun executable: the command line on one machine, and the one place
// where the process ends, with the status of the Stop that ended the run.
#include <signal.h>
#include <unistd.h>

#include <bit>
#include <new>
#include <optional>
#include <utility>

#include "tabrun/command_line.hpp"
#include "tabrun/streams.hpp"
#include "tabrun/version.hpp"

namespace {

// The standard output that a stop from outside writes out before the
// process ends; set before the handlers are installed.
tabrun::FdOutput* signal_output = nullptr;

constexpr char write_error_line[] = "tabrun: standard output: write error\n";

void report_write_error() {
    [[maybe_unused]] const ssize_t n =
        ::write(STDERR_FILENO, write_error_line, sizeof write_error_line - 1);
}

// SIGINT, SIGTERM, SIGHUP: everything committed reaches standard output,
// then the process ends as the signal ends it.
extern "C" void on_stop_signal(int signal) {
    if (signal_output->failed()) report_write_error();
    signal_output->end_on_signal(signal);
}

void install_stop_handlers(tabrun::FdOutput& output) {
    signal_output = &output;
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    // One handler at a time; a failing last write-out raises no SIGPIPE.
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&action.sa_mask, s);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        // A signal ignored by whoever started tabrun stays ignored.
        if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(s, &action, nullptr);
    }
}

}  // namespace

int main(int argc, char** argv) {
    tabrun::FdOutput output(STDOUT_FILENO);
    tabrun::FdInput input(STDIN_FILENO);
    // A terminal shows each line as it is made; files and pipes get large blocks.
    if (isatty(STDOUT_FILENO) == 1) output.set_line_mode(true);
    install_stop_handlers(output);
    int status = 1;
    try {
        output.write_line(tabrun::banner);
        if constexpr (std::endian::native != std::endian::little) {
            output.write_line("compile missing. you need -DBIGENDIAN option");
        } else {
            tabrun::Machine machine(output, input);
            tabrun::RunLimits limits;
            limits.interruptible = false;  // nothing interrupts tabrun: the fastest loop
            std::optional<tabrun::CommandLineError> error =
                tabrun::apply_command_line(machine, argc, argv);
            const tabrun::Stop stop = error ? std::move(error->stop) : machine.run(limits);
            if (!stop.message.empty()) output.write_line(stop.message);
            status = stop.status;
        }
    } catch (const std::bad_alloc&) {
        output.write_line("memory error");
    } catch (...) {
        output.write_line("internal error");
    }
    output.flush();
    // Output that did not arrive is never a success.
    if (output.failed()) {
        report_write_error();
        status = 1;
    }
    return status;
}
