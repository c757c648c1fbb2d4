// What the host services that an emulated program asks for may do: the
// options a Machine hands its service channel (Machine::service_options()).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tabrun {

struct ServiceOptions {
    bool read_only = false;  // services 3 and 4 answer 02 and write nothing
    // When set, called for each file that a service names (services 1, 2, 3,
    // 4 and 6), with the service code, the name and the status it answers.
    std::function<void(std::uint8_t service, const std::string& name, std::uint8_t status)>
        log_file;
};

}  // namespace tabrun
