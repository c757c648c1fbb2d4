// The boundary tests' children and files: the tests' one runner and
// temporary directory, and a program that runs host service commands.
#pragma once

#include <string>
#include <vector>

#include "support/process.hpp"

namespace boundary {

using tabrun::testing::Launch;
using tabrun::testing::launch;
using tabrun::testing::read_all;
using tabrun::testing::read_file;
using tabrun::testing::TempDir;
using tabrun::testing::wait_for;
using tabrun::testing::wait_for_handler;
using tabrun::testing::write_file;

// The environment of a child whose reads of files named "*.fails" give
// their first bytes, then EIO; with `hold_saves`, its saves also wait half
// way, until the test lets them go on.
std::vector<std::pair<std::string, std::string>> failing_reads(bool hold_saves = false);

// A hex source program at 2000 that runs the host service commands given as
// hex source text (service code, count, arguments) one after the other,
// writes each status byte with OUTA, and powers off; or, `then_hang`, sends
// them without a word and loops for ever.
std::string service_program(const std::vector<std::string>& commands, bool then_hang = false);

}  // namespace boundary
