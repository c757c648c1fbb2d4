// A machine on string streams, as an embedding program makes one: `code` at
// 0x2000 with pc there, the console input given, and everything printed
// collected in `out`.
#pragma once

#include <string>
#include <utility>

#include "support/in_process.hpp"
#include "tabrun/machine.hpp"
#include "tabrun/streams.hpp"

namespace tabrun::testing {

struct Embedded {
    explicit Embedded(const Bytes& code = {}, std::string input_text = "")
        : input(std::move(input_text)) {
        for (std::size_t i = 0; i < code.size(); ++i) machine.state().memory[0x2000 + i] = code[i];
        machine.state().pc = 0x2000;
    }
    const std::string& printed() {
        machine.output().flush();
        return out;
    }
    std::string out;
    StringOutput sink{out};
    StringInput input;
    Machine machine{sink, input};
};

}  // namespace tabrun::testing
