// Coverage: which lines and labels of a program's sources ran, from the
// counts of a profiled run, written in lcov's tracefile format for lcov,
// genhtml and the editors that read it.
//
//   tabrun::RunLimits limits;
//   limits.profile = counts.get();                 // a ProfileCounts, zeroed
//   machine.run(limits);
//   std::string text = tabrun::lcov_tracefile(machine.source_lines(), *counts);
#pragma once

#include <string>
#include <string_view>

#include "tabrun/debug_info.hpp"
#include "tabrun/machine_state.hpp"
#include "tabrun/run.hpp"

// The library's interface: what a shared libtabrun exports.
#pragma GCC visibility push(default)

namespace tabrun {

// One record per source file of `info` ("SF:", its path made absolute from
// the current folder and normalised): "FN:" and "FNDA:" for each
// code label with the executions of its address, "DA:" for each line that
// produced bytes with the most executions of any byte of it (a line of data
// shows 0), then the totals "FNF:", "FNH:", "LF:", "LH:" and
// "end_of_record". A line that several loads or macro calls produced counts
// once, with the most of them. `test_name` gives the "TN:" line.
std::string lcov_tracefile(const DebugInfo& info, const ProfileCounts& counts,
                           std::string_view test_name = {});

}  // namespace tabrun
#pragma GCC visibility pop
