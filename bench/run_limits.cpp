// Runs hex sources on a library Machine under the run limits that bench/run
// measures, so that the loop variants for limited runs can be counted the
// same way as tabrun itself: the difference of two runs.
//
//   bench_run_limits <mode> <hex source>...
//
// <mode> is one of
//   none         no limit, no breakpoint, not interruptible: the fast path;
//   limit        a step limit far beyond the run's end, interruptible;
//   breakpoints  16 breakpoints at addresses the run never reaches;
//   write_hook   one write hook on 16 bytes of memory the run never writes;
//   read_hook    one read hook on 16 bytes of memory the run never reads;
//   iram_watch   one watch on 16 bytes of internal RAM that the run never
//                writes (40 to 4f);
//   iram_hook    one write hook on the same 16 bytes.
// The sources are loaded in order; the run starts where their .exec: put pc.
// Output goes to standard output; the exit status is the Stop's, as tabrun's.
#include <cstdio>
#include <cstring>

#include "tabrun/machine.hpp"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: bench_run_limits "
                     "none|limit|breakpoints|write_hook|read_hook|iram_watch|iram_hook <hex "
                     "source>...\n");
        return 2;
    }
    tabrun::RunLimits limits;
    if (std::strcmp(argv[1], "none") == 0) {
        limits.interruptible = false;
    } else if (std::strcmp(argv[1], "limit") == 0) {
        limits.max_steps = 1'000'000'000'000;
    } else if (std::strcmp(argv[1], "breakpoints") == 0) {
        limits.interruptible = false;
        for (std::uint16_t i = 0; i < 16; ++i) limits.breakpoints.set(0x8000 + 0x100 * i);
    } else if (std::strcmp(argv[1], "iram_watch") == 0) {
        limits.interruptible = false;
        limits.watches = {{.iram = true, .start = 0x40, .length = 16}};
    } else if (std::strcmp(argv[1], "write_hook") != 0 && std::strcmp(argv[1], "read_hook") != 0 &&
               std::strcmp(argv[1], "iram_hook") != 0) {
        std::fprintf(stderr, "bench_run_limits: unknown mode '%s'\n", argv[1]);
        return 2;
    }

    tabrun::Machine machine;
    if (std::strcmp(argv[1], "write_hook") == 0) {
        limits.interruptible = false;
        machine.hooks().on_write(tabrun::Space::memory, 0x8000, 16,
                                 [](const tabrun::MemoryWrite&) { return true; });
    } else if (std::strcmp(argv[1], "iram_hook") == 0) {
        limits.interruptible = false;
        machine.hooks().on_write(tabrun::Space::iram, 0x40, 16,
                                 [](const tabrun::MemoryWrite&) { return true; });
    } else if (std::strcmp(argv[1], "read_hook") == 0) {
        limits.interruptible = false;
        machine.hooks().on_read(tabrun::Space::memory, 0x8000, 16,
                                [](const tabrun::MemoryRead&) { return true; });
    }
    for (int i = 2; i < argc; ++i) {
        const tabrun::LoadResult loaded = machine.load_hex_source(argv[i]);
        if (loaded.fatal) {
            machine.output().write_line(loaded.fatal->message);
            machine.output().flush();
            return loaded.fatal->status;
        }
    }
    const tabrun::Stop stop = machine.run(limits);
    if (!stop.message.empty()) machine.output().write_line(stop.message);
    machine.output().flush();
    if (stop.reason != tabrun::StopReason::power_off) {
        std::fprintf(stderr, "bench_run_limits: the run stopped with '%s' at %04x\n",
                     tabrun::stop_reason_name(stop.reason), stop.pc);
    }
    return stop.status;
}
