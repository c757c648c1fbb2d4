#include "image/image_writers.hpp"

namespace tabrun {

bool save_binary_image(const MachineState&, std::uint16_t, std::uint16_t, const std::string&) {
    return false;
}
bool save_hex_dump(const MachineState&, std::uint16_t, std::uint16_t, const std::string&) {
    return false;
}

}  // namespace tabrun
