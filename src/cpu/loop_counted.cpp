// One variant of the execution loop: counted.
#include "cpu/loop.hpp"

namespace tabrun::loop {

template Stop run_loop<feature::counted>(MachineState&, Host&, const RunLimits&, std::atomic<bool>*,
                                         const std::vector<WatchedWord>*);

}  // namespace tabrun::loop
