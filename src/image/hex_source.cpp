#include "image/hex_source.hpp"

namespace tabrun {

bool load_hex_source(MachineState&, bool, const std::string&) { return false; }

}  // namespace tabrun
