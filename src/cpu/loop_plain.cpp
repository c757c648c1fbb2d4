// One variant of the execution loop: plain.
#include "cpu/loop.hpp"

namespace tabrun::loop {

template Stop run_loop<0>(MachineState&, Host&, const RunLimits&, std::atomic<bool>*,
                          const std::vector<WatchedWord>*);

}  // namespace tabrun::loop
