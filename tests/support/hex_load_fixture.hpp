// In-process helpers for the hex source and image writer tests: a scratch
// directory that is also the current directory (include paths are relative to
// it), captured standard output, exits turned into exceptions, and a machine
// whose memory holds a filler byte so that every stored byte shows.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cpu/machine_state.hpp"
#include "support/in_process.hpp"
#include "support/machine_fixture.hpp"
#include "support/run_tabrun.hpp"

namespace tabrun::testing {

inline constexpr std::uint8_t filler = 0xEE;

// Bytes expected from an address on.
struct Stored {
    std::uint16_t address;
    std::vector<std::uint8_t> bytes;
};

class HexLoadTest : public ScratchDir {
  protected:
    void SetUp() override {
        ScratchDir::SetUp();
        previous_dir_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
        capture_process(&output_);
        state_ = filled_machine();
    }
    void TearDown() override {
        release_process();
        std::filesystem::current_path(previous_dir_);
        ScratchDir::TearDown();
    }

    static MachineState filled_machine() {
        MachineState s = fresh_machine();
        std::memset(s.memory.get(), filler, memory_size);
        s.pc = 0x1234;
        return s;
    }

    // Everything printed since the last call.
    std::string output() {
        standard_output.flush();
        std::string out;
        out.swap(output_);
        return out;
    }

    // The state `before` with `stored` written into it.
    static MachineState with_bytes(const MachineState& before, const std::vector<Stored>& stored) {
        MachineState expected = copy_of(before);
        for (const Stored& s : stored) {
            for (std::size_t i = 0; i < s.bytes.size(); ++i)
                expected.memory[s.address + i] = s.bytes[i];
        }
        return expected;
    }

    MachineState state_;
    std::string output_;
    std::filesystem::path previous_dir_;
};

}  // namespace tabrun::testing
