/*
 * Keeps the list of hooks and, together with the watches, turns it into the maps that a run looks
 * up. Adding or removing a hook edits the list and sets changed_. start(), or hooks_changed() once
 * the hooks of an instruction are through, then has prepare() rebuild the maps. Reports walk the
 * list by index while hooks may edit it, so removal just marks an entry and prepare() erases it
 * later. A hook that returns false stops the run, after the other hooks of the same report have
 * been called.
 */
#include "tabrun/hooks.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "cpu/hook_run.hpp"

namespace tabrun {

// One registered hook. Of the four functions, the one that matches `kind` is set; a port hook
// leaves the range at its defaults. Each entry has its own allocation, so a reference to it stays
// good when a running hook adds another and entries_ grows.
struct Hooks::Entry {
    enum class Kind : std::uint8_t { removed, exec, write, read, port };
    int id = 0;
    Kind kind = Kind::removed;
    Space space = Space::memory;
    std::uint16_t start = 0;
    std::uint32_t length = 0;
    Exec exec;
    Write write;
    Read read;
    Port port;

    // Address 0x10 exists in both spaces, so the space is compared too. A length of 0 covers
    // nothing.
    bool covers(Space s, std::uint16_t address) const {
        return s == space && address >= start &&
               static_cast<std::uint32_t>(address - start) < length;
    }
};

namespace {

// A range cut at the end of its memory.
std::uint32_t cut_length(Space space, std::uint32_t start, std::uint32_t length) {
    // For memory, start 0xFF00 with length 0x200 gives 0x100. Comparing with size - start, not
    // adding start to length, keeps a huge length from overflowing 32 bits.
    const std::uint32_t size = space == Space::iram ? iram_size : memory_size;
    return start >= size ? 0 : std::min(length, size - start);
}

// A change watch asks for writes like a write watch; trips() compares the values later, once the
// new one is known.
std::uint8_t watch_bits(WatchKind kind) {
    switch (kind) {
        case WatchKind::change:
        case WatchKind::write:
            return access_bit::write;
        case WatchKind::read:
            return access_bit::read;
        case WatchKind::access:
            break;
    }
    return access_bit::write | access_bit::read;
}

// For a write, needs old_value filled in by after(). Writing 5 over 5 trips a write watch but not
// a change watch.
bool trips(WatchKind kind, const Hooks::Run::Pending& a) {
    switch (kind) {
        case WatchKind::change:
            return a.write && a.value != a.old_value;
        case WatchKind::write:
            return a.write;
        case WatchKind::read:
            return !a.write;
        case WatchKind::access:
            break;
    }
    return true;
}

}  // namespace

// Defined here because destroying the unique_ptr members needs Entry and Run to be complete types,
// and Entry is completed in this file.
Hooks::Hooks() = default;
Hooks::~Hooks() = default;

// Ids count up and are not reused after a removal, so an old id can't name a newer hook.
int Hooks::add(Entry e) {
    e.id = next_id_++;
    entries_.push_back(std::make_unique<Entry>(std::move(e)));
    changed_ = true;
    return entries_.back()->id;
}

namespace {

// An entry of `kind` on a range, cut at the end of its memory.
template <class Entry>
Entry ranged(typename Entry::Kind kind, Space space, std::uint16_t start, std::uint32_t length) {
    // The caller still has to set the function. A range wholly outside its memory gets length 0:
    // the hook has an id but never fires.
    Entry e;
    e.kind = kind;
    e.space = space;
    e.start = start;
    e.length = cut_length(space, start, length);
    return e;
}

}  // namespace

int Hooks::on_exec(std::uint16_t start, std::uint32_t length, Exec hook) {
    Entry e = ranged<Entry>(Entry::Kind::exec, Space::memory, start, length);
    e.exec = std::move(hook);
    return add(std::move(e));
}

int Hooks::on_write(Space space, std::uint16_t start, std::uint32_t length, Write hook) {
    Entry e = ranged<Entry>(Entry::Kind::write, space, start, length);
    e.write = std::move(hook);
    return add(std::move(e));
}

int Hooks::on_read(Space space, std::uint16_t start, std::uint32_t length, Read hook) {
    Entry e = ranged<Entry>(Entry::Kind::read, space, start, length);
    e.read = std::move(hook);
    return add(std::move(e));
}

int Hooks::on_port(Port hook) {
    Entry e;
    e.kind = Entry::Kind::port;
    e.port = std::move(hook);
    return add(std::move(e));
}

// A hook may remove itself while it runs, so its function must not be destroyed here. The entry
// stays in place until prepare(), but the reports test `kind` and skip it at once. An unknown id
// or a second removal gives false.
bool Hooks::remove(int id) {
    for (const std::unique_ptr<Entry>& e : entries_) {
        if (e->id == id && e->kind != Entry::Kind::removed) {
            e->kind = Entry::Kind::removed;
            changed_ = true;
            return true;
        }
    }
    return false;
}

// Removed entries can still be in the list, so its size alone doesn't answer this.
bool Hooks::empty() const {
    return std::none_of(entries_.begin(), entries_.end(), [](const std::unique_ptr<Entry>& e) {
        return e->kind != Entry::Kind::removed;
    });
}

// Exec and port hooks share one feature. Memory ranges ask for stores and loads separately, while
// internal RAM has a single feature for both: an access watch on memory sets both stores and
// loads.
unsigned Hooks::Run::features_needed(const Hooks* hooks, const std::vector<Watch>& watches) {
    using namespace loop::feature;
    unsigned needed = 0;
    const auto range = [&](bool iram, std::uint8_t bits) {
        if (iram) {
            // Qualified because the parameter `iram` hides the feature of that name.
            needed |= loop::feature::iram;
        } else {
            if ((bits & access_bit::write) != 0) needed |= stores;
            if ((bits & access_bit::read) != 0) needed |= loads;
        }
    };
    if (hooks != nullptr) {
        for (const std::unique_ptr<Entry>& e : hooks->entries_) {
            switch (e->kind) {
                case Entry::Kind::removed:
                    break;
                case Entry::Kind::exec:
                case Entry::Kind::port:
                    needed |= hooked;
                    break;
                case Entry::Kind::write:
                    range(e->space == Space::iram, access_bit::write);
                    break;
                case Entry::Kind::read:
                    range(e->space == Space::iram, access_bit::read);
                    break;
            }
        }
    }
    for (const Watch& w : watches) range(w.iram, watch_bits(w.kind));
    return needed;
}

// Adds bits to what is already marked, so overlapping hooks and watches combine. The range is cut
// here because those of watches arrive uncut.
void Hooks::Run::mark(bool iram, std::uint32_t start, std::uint32_t length, std::uint8_t bits) {
    length = cut_length(iram ? Space::iram : Space::memory, start, length);
    if (length == 0) return;
    if (iram) {
        for (std::uint32_t i = start; i < start + length; ++i) {
            iram_map[i] |= bits;
            for (const std::uint8_t bit : {access_bit::write, access_bit::read}) {
                // Address 0x45 is 69, and 69 >> 2 is 17, so bit 17 stands for bytes 68 to 71.
                if ((bits & bit) != 0) iram_groups[bit] |= std::uint64_t{1} << (i >> 2);
            }
        }
    } else {
        // Allocated zeroed at the first marked memory range and kept from then on; prepare()
        // clears it instead of freeing it.
        if (!memory_map) {
            memory_map = std::make_unique<std::uint8_t[]>(memory_size);
            memory_marks = memory_map.get();
        }
        for (std::uint32_t i = start; i < start + length; ++i) {
            memory_map[i] |= bits;
            pages[i >> 8] |= bits;
        }
        pages[256] |= bits;
        // A host service may write anywhere in memory, so the write ranges are listed for
        // save_service() to copy whole.
        if ((bits & access_bit::write) != 0) {
            service_ranges_.push_back({false, static_cast<std::uint16_t>(start), length});
        }
    }
    marked_.push_back({iram, static_cast<std::uint16_t>(start), length});
}

// The maps are cleared where they were marked and marked again; removed
// hooks go. The hooks report in index order and call this only once they
// are through, so entries may go here.
void Hooks::Run::prepare() {
    std::erase_if(hooks->entries_,
                  [](const std::unique_ptr<Entry>& e) { return e->kind == Entry::Kind::removed; });
    // Clears the marked ranges rather than all 64 KiB. A memory range in marked_ implies that
    // memory_map exists.
    for (const Range& r : marked_) {
        if (!r.iram) std::memset(memory_map.get() + r.start, 0, r.length);
    }
    marked_.clear();
    service_ranges_.clear();
    std::memset(pages, 0, sizeof pages);
    std::memset(iram_map, 0, sizeof iram_map);
    std::memset(iram_groups, 0, sizeof iram_groups);
    exec_map.reset();
    ports = false;
    for (const std::unique_ptr<Entry>& e : hooks->entries_) {
        switch (e->kind) {
            case Entry::Kind::exec:
                if (!exec_map) exec_map = std::make_unique<std::uint8_t[]>(memory_size);
                std::memset(exec_map.get() + e->start, 1, e->length);
                break;
            case Entry::Kind::port:
                ports = true;
                break;
            case Entry::Kind::write:
                mark(e->space == Space::iram, e->start, e->length, access_bit::write);
                break;
            case Entry::Kind::read:
                mark(e->space == Space::iram, e->start, e->length, access_bit::read);
                break;
            case Entry::Kind::removed:
                break;
        }
    }
    for (const Watch& w : *watches) mark(w.iram, w.start, w.length, watch_bits(w.kind));
    // save_service() copies without checking sizes, so the buffer must hold the sum of the range
    // lengths.
    std::size_t saved = 0;
    for (const Range& r : service_ranges_) saved += r.length;
    service_before_.resize(saved);
    // A copy, so that start() can tell when the caller's watches differ from those in the maps.
    prepared_for_ = *watches;
    hooks->changed_ = false;
}

Hooks::Run& Hooks::start(MachineState& state, const std::vector<Watch>& watches,
                         unsigned features) {
    // The Run is kept between runs with its buffers and maps; another machine state also forces
    // prepare().
    const bool fresh = !run_ || run_->state != &state;
    if (!run_) {
        run_ = std::make_unique<Run>();
        // after() takes this capacity as the limit on hits, so the vector doesn't reallocate
        // during a run.
        run_->hits.reserve(Run::max_pending);
    }
    Run& run = *run_;
    run.hooks = this;
    run.state = &state;
    run.watches = &watches;
    run.features = features;
    run.restart = false;
    run.pending_count = 0;
    run.service_saved_ = false;
    // A run that an exec hook stopped goes on with that instruction.
    run.resume_at = stopped_at_ == state.pc ? stopped_at_ : std::nullopt;
    // Good for one start: if pc was moved in the meantime, the hooks at the new address fire as
    // usual.
    stopped_at_.reset();
    if (fresh || changed_ || run.prepared_for_ != watches) run.prepare();
    return run;
}

// Lays the ranges end to end in list order, and after() must walk them the same way. With ranges
// of 16 and 8 bytes, the second copy begins at offset 16.
void Hooks::Run::save_service() {
    std::size_t at = 0;
    for (const Range& r : service_ranges_) {
        std::memcpy(service_before_.data() + at, state->memory.get() + r.start, r.length);
        at += r.length;
    }
    service_saved_ = true;
}

// Must not be called while entries_ is being walked, since prepare() erases from it. Features no
// longer needed don't count as a change of variant; the run goes on with the spare checks.
bool Hooks::Run::hooks_changed() {
    if (!hooks->changed_) return false;
    prepare();
    return (features_needed(hooks, *watches) & ~features) != 0;
}

// Hooks called here may add or remove hooks: they take effect from the next
// instruction on, when the maps are made again.
Hooks::Run::After Hooks::Run::after(std::uint16_t pc) {
    const std::uint8_t* memory = state->memory.get();
    // For writes, before() left the earlier value in `value`. Storing 7 over 5 arrives as value 5
    // and becomes old_value 5, value 7. Reads keep the value noted before the instruction ran.
    for (std::size_t i = 0; i < pending_count; ++i) {
        Pending& a = pending[i];
        if (!a.write) continue;
        a.old_value = a.value;
        a.value = a.iram ? state->iram[a.address] : memory[a.address];
    }
    // The bytes a host service loaded, where they changed.
    if (service_saved_) {
        service_saved_ = false;
        std::size_t at = 0;
        for (const Range& r : service_ranges_) {
            for (std::uint32_t i = 0; i < r.length; ++i, ++at) {
                const auto address = static_cast<std::uint16_t>(r.start + i);
                const std::uint8_t before = service_before_[at];
                if (memory[address] != before && pending_count < max_pending) {
                    pending[pending_count++] = {false, true, address, memory[address], before};
                }
            }
        }
    }
    bool stop = false;
    hits.clear();
    const std::size_t entries = hooks->entries_.size();  // those added now fire from the next
    for (std::size_t i = 0; i < pending_count; ++i) {
        const Pending& a = pending[i];
        const Space space = a.iram ? Space::iram : Space::memory;
        for (std::size_t k = 0; k < entries; ++k) {
            Entry& e = *hooks->entries_[k];
            if (e.kind != (a.write ? Entry::Kind::write : Entry::Kind::read) ||
                !e.covers(space, a.address)) {
                continue;
            }
            const bool go_on =
                a.write ? e.write(MemoryWrite{pc, space, a.address, a.value, a.old_value})
                        : e.read(MemoryRead{pc, space, a.address, a.value});
            // No early exit: the remaining hooks and the watches still see this access.
            if (!go_on) stop = true;
        }
        for (std::size_t k = 0; k < watches->size(); ++k) {
            const Watch& w = (*watches)[k];
            // The test against w.start comes first, so the subtraction below can't go negative.
            if (w.iram != a.iram || a.address < w.start || a.address - w.start >= w.length ||
                !trips(w.kind, a) || hits.size() == hits.capacity()) {
                continue;
            }
            hits.push_back(
                {k, a.iram, a.write, a.address, a.value, a.write ? a.old_value : a.value});
        }
    }
    pending_count = 0;
    // A tripped watch takes precedence over a hook's stop. Either way hooks_changed() is called
    // for its rebuild, and its result is dropped because the run stops anyway.
    if (!hits.empty()) {
        hooks_changed();
        return After::watch;
    }
    if (stop) {
        hooks_changed();
        return After::hook;
    }
    if (hooks_changed()) {
        restart = true;
        return After::restart;
    }
    return After::go_on;
}

bool Hooks::Run::report_exec(std::uint16_t pc) {
    // Lets the instruction that was stopped at 0x1200, say, run on resuming instead of stopping
    // there again.
    if (resume_at == pc) {
        resume_at.reset();
        return true;
    }
    // Cleared at whichever instruction comes first, so a later return to the address does fire its
    // hooks.
    resume_at.reset();
    bool go_on = true;
    const std::size_t entries = hooks->entries_.size();
    for (std::size_t k = 0; k < entries; ++k) {
        Entry& e = *hooks->entries_[k];
        if (e.kind != Entry::Kind::exec || pc < e.start ||
            static_cast<std::uint32_t>(pc - e.start) >= e.length) {
            continue;
        }
        if (!e.exec(pc)) go_on = false;
    }
    // hooks_changed() stands first so that the maps are rebuilt even when a hook has asked to
    // stop.
    if (hooks_changed() && go_on) {
        // The instruction runs in the next variant, without these hooks again.
        restart = true;
        go_on = false;
    }
    // Covers both a stop and a restart: start() turns this into resume_at, and the hooks aren't
    // called twice for one arrival.
    if (!go_on) hooks->stopped_at_ = pc;
    return go_on;
}

// Unlike report_exec(), leaves stopped_at_ alone, so a stop here makes no later instruction skip
// its exec hooks.
bool Hooks::Run::report_port(std::uint16_t pc, std::uint8_t opcode, std::uint8_t value) {
    bool go_on = true;
    const PortAccess access{pc, opcode, value};
    const std::size_t entries = hooks->entries_.size();
    for (std::size_t k = 0; k < entries; ++k) {
        Entry& e = *hooks->entries_[k];
        if (e.kind != Entry::Kind::port) continue;
        if (!e.port(access)) go_on = false;
    }
    if (hooks_changed() && go_on) {
        restart = true;
        go_on = false;
    }
    return go_on;
}

}  // namespace tabrun
