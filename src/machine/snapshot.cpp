/*
 * Takes snapshots of a machine, compares them, and turns them into a file and back. write_contents
 * fixes one order and width for each value, and the file, the hash and the comparison all use its
 * bytes; read_contents must read the same values in the same order. Memory is held as pages behind
 * shared pointers, so that snapshots can share pages that are equal. read_snapshot checks start,
 * version, length and checksum, in this order, before it interprets the contents.
 */
#include "tabrun/snapshot.hpp"

#include <algorithm>
#include <cstring>

namespace tabrun {

namespace {

constexpr char magic[8] = {'T', 'A', 'B', 'S', 'N', 'A', 'P', '\x1A'};
// magic, version, the length of the contents; the checksum follows them.
constexpr std::size_t header_size = sizeof magic + 4 + 8;
// The header takes 8 + 4 + 8 = 20 bytes, so even a file with empty contents would have 28.
constexpr std::size_t checksum_size = 8;

// FNV-1a, 64 bits: the checksum of the file and the hash of a snapshot.
struct Fnv {
    std::uint64_t value = 0xCBF29CE484222325u;
    void add(const void* data, std::size_t size) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        // The value carries over from call to call, so adding data in pieces gives the same result
        // as adding it at once. The product wraps around at 64 bits.
        for (std::size_t i = 0; i < size; ++i) value = (value ^ bytes[i]) * 0x100000001B3u;
    }
};

// Little-endian numbers and byte strings, in the order the file holds them.
class Writer {
  public:
    explicit Writer(std::string& out) : out_(out) {}
    void number(std::uint64_t value, int size) {
        // The lowest byte comes first: number(0x1234, 2) appends 0x34, then 0x12. Bits above
        // `size` bytes are dropped.
        for (int i = 0; i < size; ++i) out_.push_back(static_cast<char>(value >> (8 * i)));
    }
    void bytes(const void* data, std::size_t size) {
        out_.append(static_cast<const char*>(data), size);
    }

  private:
    std::string& out_;
};

// Takes values off the front of a view, which has to outlive the reader. A read longer than what
// is left fails, and the failure sticks: later numbers are 0, texts are empty and byte buffers
// stay untouched. A caller can therefore read many values and test failed() once.
class Reader {
  public:
    explicit Reader(std::string_view in) : in_(in) {}
    bool failed() const { return failed_; }
    bool at_end() const { return in_.empty(); }
    std::uint64_t number(int size) {
        std::uint64_t value = 0;
        if (!take(static_cast<std::size_t>(size))) return 0;
        for (int i = 0; i < size; ++i) value |= std::uint64_t{taken_[i]} << (8 * i);
        return value;
    }
    void bytes(void* data, std::size_t size) {
        if (take(size)) std::memcpy(data, taken_, size);
    }
    std::string text(std::size_t size) {
        if (!take(size)) return {};
        return std::string(reinterpret_cast<const char*>(taken_), size);
    }

  private:
    bool take(std::size_t size) {
        if (failed_ || in_.size() < size) {
            failed_ = true;
            return false;
        }
        taken_ = reinterpret_cast<const std::uint8_t*>(in_.data());
        in_.remove_prefix(size);
        return true;
    }
    std::string_view in_;
    const std::uint8_t* taken_ = nullptr;
    bool failed_ = false;
};

// The contents of a snapshot, as the file holds them and as the hash sees them.
template <class Visit>
void visit_processor(const MachineState& s, Visit&& visit) {
    visit(s.pc, 2), visit(s.dp, 2), visit(s.trace_flags, 2), visit(s.p, 1), visit(s.q, 1);
    visit(s.r, 1), visit(s.case_count, 1), visit(s.carry, 1), visit(s.zero, 1);
}

// A change of order or width here has to be made in read_contents too, and it changes the hash of
// each snapshot. Every page pointer must be set, as take_snapshot and read_contents leave them.
void write_contents(const Snapshot& snapshot, Writer& out) {
    visit_processor(snapshot.processor,
                    [&](std::uint64_t value, int size) { out.number(value, size); });
    out.bytes(snapshot.processor.iram, iram_size);
    for (const auto& page : snapshot.pages) out.bytes(page->data(), page->size());
    const ServiceChannelState& services = snapshot.services;
    out.bytes(services.response_buffer, response_capacity);
    out.number(services.response_write, 4);
    out.number(services.response_read, 4);
    out.bytes(services.command_buffer, command_capacity);
    out.number(services.command_pos, 4);
    out.number(services.pending_count, 1);
    out.number(services.random_seed, 4);
    for (std::size_t i = 0; i < memory_size; i += 8) {
        std::uint8_t bits = 0;
        // Eight addresses share a byte, the lowest in bit 0. Address 0x2003 is found at i = 0x2000
        // with b = 3, so it sets the value 8 in byte 0x400 of the map.
        for (std::size_t b = 0; b < 8; ++b) bits |= snapshot.loaded[i + b] ? 1u << b : 0u;
        out.number(bits, 1);
    }
    out.number(snapshot.console_reads, 8);
    out.number(snapshot.labels.size(), 4);
    for (const SymbolEntry& label : snapshot.labels) {
        out.number(label.name.size(), 4);
        out.bytes(label.name.data(), label.name.size());
        out.number(label.value, 2);
    }
}

// Reads the contents back; false when they do not hold together.
bool read_contents(Reader& in, Snapshot& snapshot) {
    MachineState& s = snapshot.processor;
    s.pc = static_cast<std::uint16_t>(in.number(2));
    s.dp = static_cast<std::uint16_t>(in.number(2));
    s.trace_flags = static_cast<std::uint16_t>(in.number(2));
    s.p = static_cast<std::uint8_t>(in.number(1));
    s.q = static_cast<std::uint8_t>(in.number(1));
    s.r = static_cast<std::uint8_t>(in.number(1));
    s.case_count = static_cast<std::uint8_t>(in.number(1));
    s.carry = static_cast<std::uint8_t>(in.number(1));
    s.zero = static_cast<std::uint8_t>(in.number(1));
    if (s.carry > 1 || s.zero > 1) return false;
    in.bytes(s.iram, iram_size);
    for (auto& page : snapshot.pages) {
        auto fresh = std::make_shared<SnapshotPage>();
        in.bytes(fresh->data(), fresh->size());
        page = std::move(fresh);
    }
    ServiceChannelState& services = snapshot.services;
    in.bytes(services.response_buffer, response_capacity);
    services.response_write = in.number(4);
    services.response_read = in.number(4);
    in.bytes(services.command_buffer, command_capacity);
    services.command_pos = in.number(4);
    services.pending_count = static_cast<std::uint8_t>(in.number(1));
    services.random_seed = static_cast<std::uint32_t>(in.number(4));
    // These positions index the two buffers, so they are checked before a snapshot is accepted.
    // Equal to the capacity is allowed: the buffer is then full.
    if (services.response_write > response_capacity || services.response_read > response_capacity ||
        services.command_pos > command_capacity)
        return false;
    for (std::size_t i = 0; i < memory_size; i += 8) {
        const auto bits = in.number(1);
        for (std::size_t b = 0; b < 8; ++b) snapshot.loaded[i + b] = (bits >> b & 1) != 0;
    }
    snapshot.console_reads = in.number(8);
    const std::uint64_t count = in.number(4);
    // `count` comes from the file and can be large; stopping at the first failed read keeps a
    // short file from adding empty labels up to that count.
    for (std::uint64_t i = 0; i < count && !in.failed(); ++i) {
        SymbolEntry label;
        label.name = in.text(in.number(4));
        label.value = static_cast<std::uint16_t>(in.number(2));
        snapshot.labels.push_back(std::move(label));
    }
    return !in.failed() && in.at_end();
}

}  // namespace

// The copy shares the pages instead of duplicating them, which works because a page is filled
// before it is stored and not written afterwards. The processor state goes through copy_state().
Snapshot::Snapshot(const Snapshot& other)
    : processor(copy_state(other.processor)),
      pages(other.pages),
      services(other.services),
      labels(other.labels),
      loaded(other.loaded),
      console_reads(other.console_reads) {}

Snapshot& Snapshot::operator=(const Snapshot& other) {
    // The temporary selects the move assignment; with a copy assignment alone this line would call
    // itself. The copy is complete before this object changes.
    if (this != &other) *this = Snapshot(other);
    return *this;
}

void Snapshot::copy_memory(std::uint8_t* out) const {
    for (std::size_t i = 0; i < snapshot_page_count; ++i) {
        std::memcpy(out + i * snapshot_page_size, pages[i]->data(), snapshot_page_size);
    }
}

// The same sum over the same bytes as in write_snapshot, so the hash equals the checksum stored in
// the snapshot's file.
std::uint64_t Snapshot::hash() const {
    std::string bytes;
    Writer out(bytes);
    write_contents(*this, out);
    return snapshot_checksum(bytes);
}

bool Snapshot::operator==(const Snapshot& other) const {
    std::string mine;
    std::string theirs;
    Writer a(mine);
    Writer b(theirs);
    write_contents(*this, a);
    write_contents(other, b);
    return mine == theirs;
}

void take_snapshot(Snapshot& snapshot, const MachineState& state,
                   const ServiceChannelState& services, const std::vector<SymbolEntry>& labels,
                   const MemoryMap& loaded, std::uint64_t console_reads, const Snapshot* base) {
    MachineState& s = snapshot.processor;
    s.pc = state.pc, s.dp = state.dp, s.trace_flags = state.trace_flags;
    s.p = state.p, s.q = state.q, s.r = state.r, s.case_count = state.case_count;
    s.carry = state.carry, s.zero = state.zero;
    std::memcpy(s.iram, state.iram, iram_size);
    for (std::size_t i = 0; i < snapshot_page_count; ++i) {
        const std::uint8_t* from = state.memory.get() + i * snapshot_page_size;
        // A page equal to the one in `base` is shared, pointer and all. The recorder relies on
        // this: it compares page pointers to tell which pages a keyframe has to itself.
        if (base != nullptr && base->pages[i] &&
            std::memcmp(base->pages[i]->data(), from, snapshot_page_size) == 0) {
            snapshot.pages[i] = base->pages[i];
            continue;
        }
        auto page = std::make_shared<SnapshotPage>();
        std::memcpy(page->data(), from, snapshot_page_size);
        snapshot.pages[i] = std::move(page);
    }
    snapshot.services = services;
    snapshot.labels = labels;
    snapshot.loaded = loaded;
    snapshot.console_reads = console_reads;
}

std::uint64_t snapshot_checksum(std::string_view contents) {
    Fnv fnv;
    fnv.add(contents.data(), contents.size());
    return fnv.value;
}

std::string write_snapshot(const Snapshot& snapshot) {
    std::string contents;
    Writer body(contents);
    write_contents(snapshot, body);
    std::string file;
    Writer out(file);
    out.bytes(magic, sizeof magic);
    out.number(snapshot_version, 4);
    out.number(contents.size(), 8);
    file += contents;
    out.number(snapshot_checksum(contents), 8);
    return file;
}

SnapshotRead read_snapshot(std::string_view bytes) {
    SnapshotRead result;
    // Compares as much of the start as there is: a file cut inside the first 8 bytes is reported
    // as truncated, one that begins differently or is empty as no snapshot.
    const std::size_t magic_seen = std::min(bytes.size(), sizeof magic);
    if (std::memcmp(bytes.data(), magic, magic_seen) != 0 || bytes.empty()) {
        result.error = "not a snapshot file";
        return result;
    }
    const auto truncated = [&](std::uint64_t expected) {
        result.error = "truncated snapshot file (" + std::to_string(bytes.size()) + " of " +
                       std::to_string(expected) + " bytes)";
        return result;
    };
    if (bytes.size() < header_size) return truncated(header_size + checksum_size);
    Reader header(bytes.substr(sizeof magic, header_size - sizeof magic));
    const std::uint64_t version = header.number(4);
    const std::uint64_t length = header.number(8);
    if (version != snapshot_version) {
        result.error = "unsupported snapshot version " + std::to_string(version) +
                       " (this build reads " + std::to_string(snapshot_version) + ")";
        return result;
    }
    // A file shorter than its header says is truncated; one longer has a
    // length that does not belong to it.
    const std::uint64_t available = bytes.size() - header_size;
    // The sizes are subtracted from what is there, since adding to `length` could wrap around. In
    // a file of 100 bytes, 80 follow the header and 72 can be contents; a length of 90 is reported
    // as truncated, with 118 bytes expected. The std::min keeps that sum from wrapping too.
    if (available < checksum_size || length > available - checksum_size)
        return truncated(std::min(length, ~std::uint64_t{0} - header_size - checksum_size) +
                         header_size + checksum_size);
    if (length != available - checksum_size) {
        result.error = "snapshot file length mismatch (" + std::to_string(length) +
                       " bytes written, " + std::to_string(available - checksum_size) + " found)";
        return result;
    }
    const std::string_view contents = bytes.substr(header_size, length);
    Reader tail(bytes.substr(header_size + length));
    if (tail.number(8) != snapshot_checksum(contents)) {
        result.error = "damaged snapshot file (bad checksum)";
        return result;
    }
    Snapshot snapshot;
    Reader in(contents);
    // A matching checksum shows that the bytes are those that were summed, not that the values fit
    // together, so ranges and the exact end are still checked.
    if (!read_contents(in, snapshot)) {
        result.error = "damaged snapshot file (bad contents)";
        return result;
    }
    result.snapshot = std::move(snapshot);
    return result;
}

}  // namespace tabrun
