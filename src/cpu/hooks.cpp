#include "tabrun/hooks.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "cpu/hook_run.hpp"

namespace tabrun {

struct Hooks::Entry {
    enum class Kind : std::uint8_t { removed, exec, write, port };
    int id = 0;
    Kind kind = Kind::removed;
    Space space = Space::memory;
    std::uint16_t start = 0;
    std::uint32_t length = 0;
    Exec exec;
    Write write;
    Port port;
};

Hooks::Hooks() = default;
Hooks::~Hooks() = default;

int Hooks::on_exec(std::uint16_t start, std::uint32_t length, Exec hook) {
    Entry e;
    e.id = next_id_++;
    e.kind = Entry::Kind::exec;
    e.start = start;
    e.length = std::min<std::uint32_t>(length, memory_size - start);
    e.exec = std::move(hook);
    entries_.push_back(std::move(e));
    changed_ = true;
    return entries_.back().id;
}

int Hooks::on_write(Space space, std::uint16_t start, std::uint32_t length, Write hook) {
    Entry e;
    e.id = next_id_++;
    e.kind = Entry::Kind::write;
    e.space = space;
    e.start = start;
    e.length = length;
    e.write = std::move(hook);
    entries_.push_back(std::move(e));
    changed_ = true;
    return entries_.back().id;
}

int Hooks::on_port(Port hook) {
    Entry e;
    e.id = next_id_++;
    e.kind = Entry::Kind::port;
    e.port = std::move(hook);
    entries_.push_back(std::move(e));
    changed_ = true;
    return entries_.back().id;
}

bool Hooks::remove(int id) {
    for (Entry& e : entries_) {
        if (e.id == id && e.kind != Entry::Kind::removed) {
            e.kind = Entry::Kind::removed;
            changed_ = true;
            return true;
        }
    }
    return false;
}

bool Hooks::empty() const {
    return std::none_of(entries_.begin(), entries_.end(),
                        [](const Entry& e) { return e.kind != Entry::Kind::removed; });
}

// The words of every write hook take the bytes as they are now, and the map
// of exec hooks is made again; removed hooks go. The hooks report in index
// order and call this only once they are through, so indices may move here.
void Hooks::prepare(Run& run) {
    std::erase_if(entries_, [](const Entry& e) { return e.kind == Entry::Kind::removed; });
    run.words.clear();
    run.exec_map.reset();
    run.ports = false;
    for (const Space space : {Space::memory, Space::iram}) {
        for (std::size_t k = 0; k < entries_.size(); ++k) {
            const Entry& e = entries_[k];
            if (e.kind != Entry::Kind::write || e.space != space) continue;
            const bool iram = space == Space::iram;
            loop::append_words(run.words, iram ? run.state->iram : run.state->memory.get(),
                               iram ? iram_size : memory_size, e.start, e.length, k);
        }
        if (space == Space::memory) run.memory_words = run.words.size();
    }
    for (const Entry& e : entries_) {
        if (e.kind == Entry::Kind::exec) {
            if (!run.exec_map) run.exec_map = std::make_unique<std::uint8_t[]>(memory_size);
            std::memset(run.exec_map.get() + e.start, 1, e.length);
        } else if (e.kind == Entry::Kind::port) {
            run.ports = true;
        }
    }
    changed_ = false;
}

Hooks::Run& Hooks::start(MachineState& state) {
    if (!run_) run_ = std::make_unique<Run>();
    run_->hooks = this;
    run_->state = &state;
    // A run that an exec hook stopped goes on with that instruction.
    run_->resume_at = stopped_at_ == state.pc ? stopped_at_ : std::nullopt;
    stopped_at_.reset();
    prepare(*run_);
    return *run_;
}

// Hooks called here may add or remove hooks: they take effect from the next
// instruction on, when the run's words and map are made again.
bool Hooks::Run::report_writes(std::uint16_t pc) {
    bool go_on = true;
    for (std::size_t k = 0; k < words.size(); ++k) {
        loop::WatchedWord& w = words[k];
        const std::uint64_t now = loop::load_word(w.at);
        const std::uint64_t changed = (now ^ w.before) & w.mask;
        if (changed == 0) continue;
        const std::uint64_t before = w.before;
        w.before = now;
        const Space space = hooks->entries_[w.range].space;
        const std::uint8_t* base = space == Space::iram ? state->iram : state->memory.get();
        for (unsigned byte = 0; byte < 8; ++byte) {
            if (((changed >> (8 * byte)) & 0xFF) == 0) continue;
            MemoryWrite write;
            write.pc = pc;
            write.space = space;
            write.address = static_cast<std::uint16_t>(w.at - base + byte);
            write.value = static_cast<std::uint8_t>(now >> (8 * byte));
            write.old_value = static_cast<std::uint8_t>(before >> (8 * byte));
            // A copy: a hook that adds hooks may move the entries.
            const Write hook = hooks->entries_[w.range].write;
            if (hooks->entries_[w.range].kind == Entry::Kind::write && !hook(write)) go_on = false;
        }
    }
    if (hooks->changed_) hooks->prepare(*this);
    return go_on;
}

bool Hooks::Run::report_exec(std::uint16_t pc) {
    if (resume_at == pc) {
        resume_at.reset();
        return true;
    }
    resume_at.reset();
    bool go_on = true;
    for (std::size_t k = 0; k < hooks->entries_.size(); ++k) {
        const Entry& e = hooks->entries_[k];
        if (e.kind != Entry::Kind::exec || pc < e.start ||
            static_cast<std::uint32_t>(pc - e.start) >= e.length) {
            continue;
        }
        const Exec hook = e.exec;
        if (!hook(pc)) go_on = false;
    }
    if (!go_on) hooks->stopped_at_ = pc;
    if (hooks->changed_) hooks->prepare(*this);
    return go_on;
}

bool Hooks::Run::report_port(std::uint16_t pc, std::uint8_t opcode, std::uint8_t value) {
    bool go_on = true;
    const PortAccess access{pc, opcode, value};
    for (std::size_t k = 0; k < hooks->entries_.size(); ++k) {
        if (hooks->entries_[k].kind != Entry::Kind::port) continue;
        const Port hook = hooks->entries_[k].port;
        if (!hook(access)) go_on = false;
    }
    if (hooks->changed_) hooks->prepare(*this);
    return go_on;
}

}  // namespace tabrun
