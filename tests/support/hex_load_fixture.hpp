// In-process helpers for the hex source and image writer tests: a scratch
// directory that is also the current directory (include paths are relative to
// it), captured output, and a machine whose memory holds a filler byte so that
// every stored byte shows. The loaders and writers are called through
// members of the same names that supply the output and the file access.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/in_process.hpp"
#include "support/machine_fixture.hpp"
#include "support/run_tabrun.hpp"
#include "tabrun/files.hpp"
#include "tabrun/loaders.hpp"
#include "tabrun/machine_state.hpp"
#include "tabrun/streams.hpp"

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
        state_ = filled_machine();
    }
    void TearDown() override {
        std::filesystem::current_path(previous_dir_);
        ScratchDir::TearDown();
    }

    static MachineState filled_machine() {
        MachineState s = fresh_machine();
        std::memset(s.memory.get(), filler, memory_size);
        s.pc = 0x1234;
        return s;
    }

    LoadResult load_hex_source(MachineState& state, bool verbose, const std::string& path) {
        LoadContext context{state, sink_, files_};
        return tabrun::load_hex_source(context, path, verbose);
    }
    LoadResult load_core_image(MachineState& state, std::uint16_t address, const std::string& path,
                               bool verbose) {
        LoadContext context{state, sink_, files_};
        return tabrun::load_core_image(context, address, path, verbose);
    }
    bool save_binary_image(const MachineState& state, std::uint16_t start, std::uint16_t length,
                           const std::string& path) {
        return tabrun::save_binary_image(state, sink_, files_, start, length, path);
    }
    bool save_hex_dump(const MachineState& state, std::uint16_t start, std::uint16_t length,
                       const std::string& path) {
        return tabrun::save_hex_dump(state, sink_, files_, start, length, path);
    }

    // Everything printed since the last call.
    std::string output() {
        sink_.flush();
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
    StringOutput sink_{output_};
    FileAccess files_;
    std::filesystem::path previous_dir_;
};

}  // namespace tabrun::testing
