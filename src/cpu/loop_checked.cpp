// One variant of the execution loop: checked.
#include "cpu/loop.hpp"

namespace tabrun::loop {

template Stop run_loop<feature::counted | feature::breaks | feature::traced>(
    MachineState&, Host&, const RunLimits&, std::atomic<bool>*, const std::vector<WatchedWord>*);

}  // namespace tabrun::loop
