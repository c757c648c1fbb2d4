// A snapshot is the whole machine as a value: the processor, its memory, the
// host service channel with its half-framed command, its answer queue and
// its random generator, the labels and the map of loaded bytes, and how many
// console bytes INA has taken. Restoring one and running again gives the same
// output, trace and memory as the first run from that point.
//
//   tabrun::Snapshot before = m.snapshot();
//   m.run({.max_steps = 1000});
//   m.restore(before);                            // as if the 1000 steps never ran
//
// Snapshots are also saved to files and read back (write_snapshot,
// read_snapshot): a versioned format with a magic number, the length of what
// follows and a checksum, so that a damaged, truncated or foreign file is
// refused with a message saying which.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tabrun/loaders.hpp"
#include "tabrun/machine_state.hpp"
#include "tabrun/services.hpp"

// The library's interface: what a shared libtabrun exports.
#pragma GCC visibility push(default)

namespace tabrun {

// External memory in pages that snapshots share while they are unchanged:
// a machine's history keeps only the pages that changed between two of its
// snapshots.
inline constexpr std::size_t snapshot_page_size = 1024;
inline constexpr std::size_t snapshot_page_count = memory_size / snapshot_page_size;
using SnapshotPage = std::array<std::uint8_t, snapshot_page_size>;

struct Snapshot {
    Snapshot() = default;
    Snapshot(const Snapshot& other);
    Snapshot& operator=(const Snapshot& other);
    Snapshot(Snapshot&&) noexcept = default;
    Snapshot& operator=(Snapshot&&) noexcept = default;

    // Every field of MachineState but `memory`, which stays null here.
    MachineState processor;
    std::array<std::shared_ptr<const SnapshotPage>, snapshot_page_count> pages;
    ServiceChannelState services;
    std::vector<SymbolEntry> labels;
    MemoryMap loaded;
    std::uint64_t console_reads = 0;  // console bytes INA has read

    // The byte of external memory at `address`.
    std::uint8_t memory(std::uint16_t address) const {
        return (*pages[address / snapshot_page_size])[address % snapshot_page_size];
    }
    // Copies the 64 KiB of external memory to `out`.
    void copy_memory(std::uint8_t* out) const;

    // A 64-bit hash of everything the snapshot holds: two snapshots of the
    // same machine state hash alike, whichever pages they share.
    std::uint64_t hash() const;
    bool operator==(const Snapshot& other) const;
};

// Fills `snapshot` from these parts of a machine. Pages equal to those of
// `base` are shared with it rather than copied.
void take_snapshot(Snapshot& snapshot, const MachineState& state,
                   const ServiceChannelState& services, const std::vector<SymbolEntry>& labels,
                   const MemoryMap& loaded, std::uint64_t console_reads,
                   const Snapshot* base = nullptr);

// The bytes of a snapshot file.
std::string write_snapshot(const Snapshot& snapshot);

// A snapshot read from the bytes of a file, or the reason it is refused:
// "not a snapshot file", "unsupported snapshot version N (this build reads
// 1)", "truncated snapshot file (N of M bytes)", "snapshot file length
// mismatch (N bytes written, M found)", "damaged snapshot file (bad
// checksum)", "damaged snapshot file (bad contents)".
struct SnapshotRead {
    std::optional<Snapshot> snapshot;
    std::string error;
};
SnapshotRead read_snapshot(std::string_view bytes);

inline constexpr std::uint32_t snapshot_version = 1;

// The checksum a snapshot file keeps of its contents (the bytes between its
// header and the checksum itself): 64-bit FNV-1a.
std::uint64_t snapshot_checksum(std::string_view contents);

}  // namespace tabrun
#pragma GCC visibility pop
