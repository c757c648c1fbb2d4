// tabdbg's tests run their programs and keep their files with the tests'
// one runner and temporary directory.
#pragma once

#include "support/process.hpp"

namespace tabdbg_test {

using tabrun::testing::Result;
using tabrun::testing::run_program;
using tabrun::testing::TempDir;

}  // namespace tabdbg_test
