// The tabrun executable: the command line on one machine, and the one place
// where the process ends, with the status of the Stop that ended the run.
#include <unistd.h>

#include <bit>
#include <new>
#include <optional>
#include <utility>

#include "tabrun/streams.hpp"
#include "tabrun/tool/command_line.hpp"
#include "tabrun/tool/process.hpp"
#include "tabrun/tool/version.hpp"

int main(int argc, char** argv) {
    tabrun::FdOutput output(STDOUT_FILENO);
    tabrun::FdInput input(STDIN_FILENO);
    // Signals, a terminal and a failed standard output, as every program has them.
    tabrun::ProcessBoundary boundary("tabrun", output);
    int status = 1;
    try {
        output.write_line(tabrun::banner);
        if constexpr (std::endian::native != std::endian::little) {
            output.write_line("compile missing. you need -DBIGENDIAN option");
        } else {
            tabrun::Machine machine(output, input);
            tabrun::FileAccess files;
            files.record_temporaries(&boundary.temporaries());
            machine.set_file_access(files);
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
    return boundary.finish(status);
}
