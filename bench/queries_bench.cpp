// The cost of the queries over a recording, for bench/run to count under
// callgrind: records a program that calls a routine of about 1,200
// instructions over and over, counting the calls in a byte of memory, and
// then asks one query over the whole recording.
//
//   bench_queries <instructions> none|history|values|calls
//
// `none` only records, so that the difference of a query's run and this one
// is the query's own cost. It prints the rows the query found, and the
// recording's memory.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tabrun/assembler.hpp"
#include "tabrun/machine.hpp"
#include "tabrun/queries.hpp"
#include "tabrun/recorder.hpp"
#include "tabrun/streams.hpp"

namespace {

constexpr const char* program = R"(
        .org $2000
        .exec start
start:  LIA $5b
        STR
outer:  LIA 255
        PUSH
.call:  CALL work
        LIDP count
        LDD
        INCA
        STD
        LOOP .call
        JP outer

work:   LIA 99
        PUSH
.turn:  LIB 3
        INCB
        LIP 8
        ADM
        DECB
        NOP
        NOP
        NOP
        NOP
        NOP
        LOOP .turn
        RET

count:  .db 0
)";

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_queries <instructions> none|history|values|calls\n");
        return 2;
    }
    const std::uint64_t steps = std::strtoull(argv[1], nullptr, 10);
    const std::string query = argv[2];
    std::string out;
    tabrun::StringOutput sink(out);
    tabrun::StringInput input("");
    tabrun::Machine m(sink, input);
    const tabrun::AssemblyResult assembled = tabrun::assemble(program);
    if (!assembled.ok()) {
        std::fprintf(stderr, "bench_queries: %s\n", assembled.diagnostics.front().message.c_str());
        return 1;
    }
    m.load_assembly(assembled);
    tabrun::Recorder recorder(m);
    m.run({.max_steps = steps, .recorder = &recorder});
    tabrun::Queries q(m, recorder);
    const std::uint16_t work = *m.label("work");
    std::size_t rows = 0;
    if (query == "history") {
        rows = q.history(tabrun::Place::memory(*m.label("count"))).rows.size();
    } else if (query == "values") {
        rows = q.values(work, [](const tabrun::Machine& on) {
                    return tabrun::Evaluated{on.state().iram[tabrun::reg::B], {}};
                }).rows.size();
    } else if (query == "calls") {
        rows = q.calls(work).rows.size();
    } else if (query != "none") {
        std::fprintf(stderr, "bench_queries: no query '%s'\n", query.c_str());
        return 2;
    }
    std::printf("%s: %zu rows over %llu instructions, recording of %zu bytes (bound %zu)\n",
                query.c_str(), rows, static_cast<unsigned long long>(recorder.end()),
                recorder.memory_used(), recorder.options().memory_limit);
    return 0;
}
