// What a hooked run of the loop works with: the hooked ranges as words of
// their memory with what they held after the last instruction, the map of
// hooked instruction addresses, and the slow paths that call the hooks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "cpu/watched_word.hpp"
#include "tabrun/hooks.hpp"

namespace tabrun {

struct Hooks::Run {
    Hooks* hooks = nullptr;
    MachineState* state = nullptr;
    // Those of external memory first, then those of internal RAM; `range`
    // is the index in Hooks::entries_.
    std::vector<loop::WatchedWord> words;
    std::size_t memory_words = 0;
    std::unique_ptr<std::uint8_t[]> exec_map;  // non-zero at hooked addresses; null if none
    bool ports = false;                        // whether any port hook is set
    std::optional<std::uint16_t> resume_at;    // the first instruction skips its exec hooks

    // The hooks of every byte changed by the instruction at `pc`, which
    // then count as the bytes' values. False when one asked to stop.
    bool report_writes(std::uint16_t pc);
    // The exec hooks of `pc`, before its instruction.
    bool report_exec(std::uint16_t pc);
    bool report_port(std::uint16_t pc, std::uint8_t opcode, std::uint8_t value);
};

}  // namespace tabrun
