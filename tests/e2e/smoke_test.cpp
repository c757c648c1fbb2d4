/*
 * Runs the bundled hello.bin core image with -e2000 and checks the exact output, the exit status
 * and that nothing reaches the error stream.
 */
#include "support/run_tabrun.hpp"

namespace tabrun::testing {
namespace {

class BundledExample : public ScratchDir {};

TEST_F(BundledExample, GreetingCoreImagePrintsAndPowersOff) {
    const RunResult r = run({"-e2000", std::string(TABRUN_SOURCE_DIR) + "/examples/hello.bin"});
    EXPECT_EQ(r.out, banner() + "load 2000-40 bytes\nHello, world!\nPowerOff..exit\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace tabrun::testing
