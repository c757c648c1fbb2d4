// What a hooked run of the loop works with: the maps of the bytes whose
// reads or writes a hook or a watch asks for, the map of hooked instruction
// addresses, and the slow paths that call the hooks and trip the watches.
//
// At each opcode's label, a variant that checks a kind of access looks the
// instruction's own bytes of that kind up in the maps (cpu/accesses.hpp
// says which bytes they are), before the instruction runs. Only when one
// is marked does the run leave the fast path: before() notes the marked
// bytes and their values, the instruction runs, and after() reports them.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "cpu/accesses.hpp"
#include "cpu/loop_variants.hpp"
#include "tabrun/hooks.hpp"

namespace tabrun {

namespace loop {
// A map with nothing marked, for what a run does not have.
inline constexpr std::uint8_t empty_map[memory_size] = {};
}  // namespace loop

// The bits of the access maps.
namespace access_bit {
inline constexpr std::uint8_t write = 1;
inline constexpr std::uint8_t read = 2;
}  // namespace access_bit

struct Hooks::Run {
    // One byte per address of external memory (64 KiB, null while no range
    // of memory is marked) and of internal RAM, with the bits of the
    // accesses asked for there; `pages` has the bits of each 256 bytes of
    // memory together, so that a block can be looked up by its two ends.
    // The last byte of `pages` has the bits of the whole.
    std::unique_ptr<std::uint8_t[]> memory_map;
    const std::uint8_t* memory_marks = loop::empty_map;  // memory_map, or empty_map while null
    std::uint8_t pages[257] = {};
    std::uint8_t iram_map[256] = {};
    // For each bit of the maps, bit k of its word says whether one of the
    // internal RAM bytes 4k to 4k + 3 has it.
    std::uint64_t iram_groups[access_bit::read + 1] = {};
    std::unique_ptr<std::uint8_t[]> exec_map;  // non-zero at hooked addresses; null if none
    bool ports = false;                        // whether any port hook is set
    std::optional<std::uint16_t> resume_at;    // the first instruction skips its exec hooks
    // Set when hooks added by a hook need checks the run's variant does not
    // have: the run stops, and run_processor goes on in another variant.
    bool restart = false;

    Hooks* hooks = nullptr;
    MachineState* state = nullptr;
    const std::vector<Watch>* watches = nullptr;
    unsigned features = 0;  // those of the running variant

    // The marked bytes that the instruction in hand reads or writes: a
    // write's `value` is what the byte held before until after() runs.
    struct Pending {
        bool iram;
        bool write;
        std::uint16_t address;
        std::uint8_t value;
        std::uint8_t old_value;
    };
    // The most an instruction makes: EXW reads and writes 256 bytes at P and
    // at Q, after its count.
    static constexpr std::size_t max_pending = 1040;
    std::array<Pending, max_pending> pending{};
    std::size_t pending_count = 0;
    // The watches that the instruction tripped (capacity reserved once).
    std::vector<WatchHit> hits;

    // The loop features that these hooks and watches need.
    static unsigned features_needed(const Hooks* hooks, const std::vector<Watch>& watches);

    // Notes the marked bytes of the instruction `handler` at its label, with
    // pc past its opcode and operands, before it runs.
    template <auto handler>
    [[gnu::noinline, gnu::cold]] void before(std::uint16_t pc);

    enum class After : std::uint8_t { go_on, hook, watch, restart };
    // After the instruction at `pc` has run: its hooks and watches.
    After after(std::uint16_t pc);
    // The exec hooks of `pc`, before its instruction. False when one asked to stop.
    bool report_exec(std::uint16_t pc);
    bool report_port(std::uint16_t pc, std::uint8_t opcode, std::uint8_t value);

    // Makes the maps from the hooks and watches.
    void prepare();

    // What start() sets up for a run (hooks.cpp).
    friend class Hooks;

  private:
    struct Range {
        bool iram;
        std::uint16_t start;
        std::uint32_t length;
    };
    void mark(bool iram, std::uint32_t start, std::uint32_t length, std::uint8_t bits);
    void note(bool iram, bool write, std::uint16_t address, std::uint8_t value) {
        if (pending_count < max_pending)
            pending[pending_count++] = {iram, write, address, value, 0};
    }
    void save_service();
    // Hooks were added or removed by a hook: the maps are made again; true
    // when the run must go on in another variant.
    bool hooks_changed();

    std::vector<Range> marked_;          // what the maps mark, to clear it
    std::vector<Watch> prepared_for_;    // the watches the maps were made for
    std::vector<Range> service_ranges_;  // memory whose writes are asked for
    std::vector<std::uint8_t> service_before_;
    bool service_saved_ = false;

    // What the descriptors read: the machine as the handler will find it.
    struct View {
        std::uint16_t pc;
        const std::uint8_t* memory;
        const std::uint8_t* iram;
        std::uint16_t dp;
        std::uint8_t p, q, r, carry, zero;
    };
    struct Noter {
        Run& run;
        const View& s;
        template <bool write>
        void memory(std::uint16_t address) {
            if (run.memory_map && (run.memory_map[address] & bit<write>()) != 0) {
                run.note(false, write, address, s.memory[address]);
            }
        }
        template <bool write>
        void memory(std::uint16_t start, unsigned count) {
            for (unsigned i = 0; i < count; ++i)
                memory<write>(static_cast<std::uint16_t>(start + i));
        }
        template <bool write>
        void iram(std::uint8_t index) {
            if ((run.iram_map[index] & bit<write>()) != 0)
                run.note(true, write, index, s.iram[index]);
        }
        template <bool write>
        void iram(std::uint8_t start, unsigned count) {
            for (unsigned i = 0; i < count; ++i) iram<write>(static_cast<std::uint8_t>(start + i));
        }
        void service() { run.save_service(); }
        template <bool write>
        static constexpr std::uint8_t bit() {
            return write ? access_bit::write : access_bit::read;
        }
    };
};

template <auto handler>
void Hooks::Run::before(std::uint16_t pc) {
    const MachineState& m = *state;
    const View view{pc, m.memory.get(), m.iram, m.dp, m.p, m.q, m.r, m.carry, m.zero};
    Noter noter{*this, view};
    access::accesses<handler>(view, noter);
}

namespace loop {

// The fast look-up at a label: whether any byte that the instruction reads
// or writes, of the kinds the variant checks, is marked. A block is looked
// up by the pages of its two ends, or in internal RAM by the groups of four
// bytes that it covers; before() then finds its bytes.
//
// The probe holds the run itself, not copies of its map pointers: every
// probe reads through it, so the compiler keeps the probe in registers at
// each of the 256 labels, where a probe with members that some labels do
// not read is left in memory and stored at every instruction.
template <bool stores, bool loads, bool iram_checked>
struct Probe {
    const Hooks::Run& run;
    unsigned hit = 0;

    template <bool write>
    [[gnu::always_inline]] void memory(std::uint16_t address) {
        if constexpr (write ? stores : loads) hit |= run.memory_marks[address] & bit<write>();
    }
    template <bool write>
    [[gnu::always_inline]] void memory(std::uint16_t start, unsigned count) {
        if constexpr (write ? stores : loads) {
            const auto last = static_cast<std::uint16_t>(start + count - 1);
            hit |= (run.pages[start >> 8] | run.pages[last >> 8]) & bit<write>();
        }
    }
    template <bool write>
    [[gnu::always_inline]] void iram(std::uint8_t index) {
        if constexpr (iram_checked) hit |= run.iram_map[index] & bit<write>();
    }
    template <bool write>
    [[gnu::always_inline]] void iram(std::uint8_t start, unsigned count) {
        if constexpr (iram_checked) {
            const unsigned groups = ((start & 3u) + count + 3) >> 2;  // 1 to 65
            const std::uint64_t covered =
                groups >= 64 ? ~std::uint64_t{0}
                             : std::rotl((std::uint64_t{1} << groups) - 1, start >> 2);
            if ((run.iram_groups[bit<write>()] & covered) != 0) hit |= bit<write>();
        }
    }
    [[gnu::always_inline]] void service() {
        if constexpr (stores) hit |= run.pages[256] & access_bit::write;
    }
    template <bool write>
    static constexpr unsigned bit() {
        return write ? access_bit::write : access_bit::read;
    }
};

// Whether a variant that checks these kinds has anything to look up at the
// label of `handler`.
template <auto handler, bool stores, bool loads, bool iram_checked>
constexpr bool checks_accesses() {
    constexpr access::Kinds kinds = access::kinds_of<handler>();
    return (stores && kinds.memory_writes) || (loads && kinds.memory_reads) ||
           (iram_checked && kinds.iram);
}

}  // namespace loop

}  // namespace tabrun
