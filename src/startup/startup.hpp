#pragma once

namespace tabrun {

// The whole program: banner, host check, the machine, "sysinit", the command
// line from left to right, then the execution loop. Never returns.
[[noreturn]] void start(int argc, char** argv);

}  // namespace tabrun
