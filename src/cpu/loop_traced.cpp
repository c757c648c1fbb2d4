// One variant of the execution loop: traced.
#include "cpu/loop.hpp"

namespace tabrun::loop {

template Stop run_loop<feature::traced>(MachineState&, Host&, const RunLimits&, std::atomic<bool>*,
                                        const std::vector<WatchedWord>*);

}  // namespace tabrun::loop
