// The page's machine for the WebAssembly module: a tabrun::Machine that
// prints what tabrun prints into a string, reads its console from what the
// page fed it and finds its files in the page's file system, with the
// values that embind hands to JavaScript.
#pragma once

#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tabrun/disassembler.hpp"
#include "tabrun/hooks.hpp"
#include "tabrun/instruction_table.hpp"
#include "tabrun/machine.hpp"
#include "tabrun/streams.hpp"
#include "tabrun/tool/command_line.hpp"
#include "tabrun/tool/version.hpp"

namespace web {

using emscripten::val;

// The opcode of OUTA, the instruction that writes the console byte.
consteval std::uint8_t opcode_of(const char* mnemonic) {
    for (const tabrun::InstructionEntry& row : tabrun::instruction_table) {
        const char* a = row.mnemonic;
        const char* b = mnemonic;
        while (*a != '\0' && *a == *b) ++a, ++b;
        if (*a == *b) return static_cast<std::uint8_t>(row.opcode);
    }
    throw "no such mnemonic";
}
inline constexpr std::uint8_t outa = opcode_of("OUTA");

inline val bytes_of(const std::uint8_t* data, std::size_t size) {
    // A copy: a view into the module's memory would move when it grows.
    return val::global("Uint8Array").new_(emscripten::typed_memory_view(size, data));
}

inline val stop_value(const tabrun::Stop& stop) {
    val v = val::object();
    v.set("reason", std::string(tabrun::stop_reason_name(stop.reason)));
    v.set("status", stop.status);
    v.set("pc", stop.pc);
    v.set("message", stop.message);
    v.set("steps", static_cast<double>(stop.steps));
    v.set("ended", stop.ended());
    return v;
}

// A machine that prints what tabrun prints into a string, reads its console
// from what the page fed it, and finds its files in the page's file system.
class WebMachine {
  public:
    WebMachine() : output_(printed_), input_(std::string()), machine_(output_, input_) {
        // The console bytes alone, while a traced run sends its output to the trace.
        machine_.hooks().on_port([this](const tabrun::PortAccess& access) {
            if (access.opcode == outa && machine_.state().trace_flags != 0) {
                console_.push_back(static_cast<char>(access.value));
            }
            return true;
        });
    }

    // tabrun's start: its banner, then the arguments as its command line
    // takes them (sysinit first). Gives the fatal stop of an argument, or null.
    val start(val arguments) {
        output_.write_line(tabrun::banner);
        arguments_ = emscripten::vecFromJSArray<std::string>(std::move(arguments));
        std::optional<tabrun::Stop> failed = load();
        if (!failed) return val::null();
        finish(*failed);
        return stop_value(*failed);
    }

    // The program loaded again from the arguments of the last start, as a
    // debugger's run and start do: the stop of an argument that failed.
    std::optional<tabrun::Stop> load() {
        machine_.reset();
        machine_.state().trace_flags = 0;
        std::optional<tabrun::CommandLineError> error =
            tabrun::apply_command_line(machine_, std::span<const std::string>(arguments_));
        if (!error) return std::nullopt;
        return std::move(error->stop);
    }

    tabrun::Machine& machine() { return machine_; }

    // A stop that ends the program prints its line, as tabrun does.
    void finish(const tabrun::Stop& stop) {
        if (stop.message.empty()) return;
        output_.write_line(stop.message);
        if (machine_.state().trace_flags != 0) {
            console_ += stop.message;
            console_ += '\n';
        }
    }

    // Runs at most `max_steps` instructions (a negative count: no limit),
    // stopping at the breakpoints given. A stop that ends the program
    // prints its line, as tabrun does.
    val run(double max_steps, val breakpoints) {
        tabrun::RunLimits limits;
        if (max_steps >= 0) limits.max_steps = static_cast<std::uint64_t>(max_steps);
        const unsigned count = breakpoints["length"].as<unsigned>();
        for (unsigned i = 0; i < count; ++i) {
            limits.breakpoints.set(static_cast<std::uint16_t>(breakpoints[i].as<unsigned>()));
        }
        // Only the page stops a run, between two of its slices.
        limits.interruptible = false;
        // The port hook reports the console bytes of traced runs only:
        // an untraced run takes the loop without hooks.
        const bool traced = machine_.state().trace_flags != 0;
        tabrun::Hooks none;
        if (!traced) limits.hooks = &none;
        tabrun::Stop stop = machine_.run(limits);
        if (stop.ended()) finish(stop);
        return stop_value(stop);
    }

    // What the machine printed since the last call, and the console bytes
    // of a traced run.
    val take_output() {
        output_.flush();
        val bytes =
            bytes_of(reinterpret_cast<const std::uint8_t*>(printed_.data()), printed_.size());
        printed_.clear();
        return bytes;
    }
    val take_console() {
        val bytes =
            bytes_of(reinterpret_cast<const std::uint8_t*>(console_.data()), console_.size());
        console_.clear();
        return bytes;
    }

    void feed(const std::string& text) { input_.feed(text); }
    void set_trace(unsigned flags) {
        machine_.state().trace_flags = static_cast<std::uint16_t>(flags);
    }
    unsigned trace() const { return machine_.state().trace_flags; }

    val registers() const {
        const tabrun::MachineState& s = machine_.state();
        val v = val::object();
        v.set("pc", s.pc);
        v.set("dp", s.dp);
        v.set("p", s.p);
        v.set("q", s.q);
        v.set("r", s.r);
        v.set("c", s.carry);
        v.set("z", s.zero);
        v.set("i", s.iram[tabrun::reg::I]);
        v.set("j", s.iram[tabrun::reg::J]);
        v.set("a", s.iram[tabrun::reg::A]);
        v.set("b", s.iram[tabrun::reg::B]);
        v.set("x", tabrun::pair(s, tabrun::reg::X));
        v.set("y", tabrun::pair(s, tabrun::reg::Y));
        v.set("k", s.iram[tabrun::reg::K]);
        v.set("l", s.iram[tabrun::reg::L]);
        v.set("m", s.iram[tabrun::reg::M]);
        v.set("n", s.iram[tabrun::reg::N]);
        return v;
    }

    val memory(unsigned start, unsigned length) const {
        if (start >= tabrun::memory_size) return bytes_of(nullptr, 0);
        if (length > tabrun::memory_size - start) length = tabrun::memory_size - start;
        return bytes_of(machine_.state().memory.get() + start, length);
    }
    val iram() const { return bytes_of(machine_.state().iram, tabrun::iram_size); }

    // `count` instructions decoded from `address` on, with the labels of the loads.
    val disassemble(unsigned address, unsigned count) const {
        val list = val::array();
        std::uint16_t at = static_cast<std::uint16_t>(address);
        for (unsigned i = 0; i < count; ++i) {
            const tabrun::DecodedInstruction d =
                tabrun::decode(machine_.state().memory.get(), at, &machine_.label_index());
            val row = val::object();
            row.set("address", d.address);
            row.set("length", d.length);
            row.set("text", d.text);
            list.call<void>("push", row);
            at = static_cast<std::uint16_t>(at + d.length);
        }
        return list;
    }

    std::string symbol(unsigned address) const {
        return machine_.symbol(static_cast<std::uint16_t>(address));
    }

  private:
    std::vector<std::string> arguments_;
    std::string printed_;
    std::string console_;
    tabrun::StringOutput output_;
    tabrun::StringInput input_;
    tabrun::Machine machine_;
};

}  // namespace web
