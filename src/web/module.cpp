// The WebAssembly module under web/tabrun.js: the assembler and a machine
// that runs as tabrun runs, as values that embind hands to JavaScript.
// web/tabrun.js wraps these in the documented API; nothing else calls them.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tabrun/assembler.hpp"
#include "tabrun/command_line.hpp"
#include "tabrun/disassembler.hpp"
#include "tabrun/files.hpp"
#include "tabrun/hooks.hpp"
#include "tabrun/instruction_table.hpp"
#include "tabrun/machine.hpp"
#include "tabrun/streams.hpp"
#include "tabrun/version.hpp"

namespace {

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
constexpr std::uint8_t outa = opcode_of("OUTA");

val bytes_of(const std::uint8_t* data, std::size_t size) {
    // A copy: a view into the module's memory would move when it grows.
    return val::global("Uint8Array").new_(emscripten::typed_memory_view(size, data));
}

const char* severity_name(tabrun::Severity s) {
    switch (s) {
        case tabrun::Severity::error:
            return "error";
        case tabrun::Severity::warning:
            return "warning";
        case tabrun::Severity::note:
            return "note";
    }
    return "error";
}

const char* kind_name(tabrun::SymbolKind k) {
    switch (k) {
        case tabrun::SymbolKind::code:
            return "code";
        case tabrun::SymbolKind::data:
            return "data";
        case tabrun::SymbolKind::constant:
            return "constant";
    }
    return "code";
}

val diagnostic_value(const tabrun::Diagnostic& d) {
    val v = val::object();
    v.set("severity", std::string(severity_name(d.severity)));
    v.set("file", d.file);
    v.set("line", d.line);
    v.set("column", d.column);
    v.set("message", d.message);
    v.set("sourceLine", d.source_line);
    // The text tabasm prints for it, notes included.
    v.set("text", tabrun::format_diagnostic(d));
    val notes = val::array();
    for (const tabrun::Diagnostic& n : d.notes) notes.call<void>("push", diagnostic_value(n));
    v.set("notes", notes);
    return v;
}

// Assembles the file `name` of the page's file system, its includes found
// there as tabasm finds them.
val assemble_file(const std::string& name) {
    std::string text;
    const tabrun::FileAccess files;
    val result = val::object();
    if (files.read(name, 16 * 1024 * 1024, true, text) != tabrun::FileAccess::ReadStatus::done) {
        result.set("error", "cannot read '" + name + "'");
        return result;
    }
    tabrun::AssemblyOptions options;
    options.name = name;
    options.files = &files;
    const tabrun::AssemblyResult r = tabrun::assemble(text, options);
    result.set("ok", r.ok());
    result.set("errors", r.errors);
    result.set("warnings", r.warnings);
    val sections = val::array();
    for (const tabrun::Section& s : r.sections) {
        val section = val::object();
        section.set("address", s.address);
        section.set("bytes", bytes_of(s.bytes.data(), s.bytes.size()));
        sections.call<void>("push", section);
    }
    result.set("sections", sections);
    val diagnostics = val::array();
    for (const tabrun::Diagnostic& d : r.diagnostics) {
        diagnostics.call<void>("push", diagnostic_value(d));
    }
    result.set("diagnostics", diagnostics);
    val file_names = val::array();
    for (const std::string& f : r.debug.files) file_names.call<void>("push", f);
    result.set("files", file_names);
    val lines = val::array();
    for (const tabrun::DebugLine& l : r.debug.lines) {
        val line = val::object();
        line.set("file", l.file);
        line.set("line", l.line);
        line.set("address", l.address);
        line.set("size", l.size);
        line.set("depth", l.depth);
        line.set("expansion", l.expansion);
        lines.call<void>("push", line);
    }
    result.set("lines", lines);
    val symbols = val::array();
    for (const tabrun::DebugSymbol& s : r.debug.symbols) {
        val symbol = val::object();
        symbol.set("name", s.name);
        symbol.set("kind", std::string(kind_name(s.kind)));
        symbol.set("value", static_cast<double>(s.value));
        symbol.set("file", s.file);
        symbol.set("line", s.line);
        symbol.set("scope", s.scope);
        symbols.call<void>("push", symbol);
    }
    result.set("symbols", symbols);
    result.set("exec", r.debug.exec ? val(*r.debug.exec) : val::null());
    result.set("hex", r.ok() ? tabrun::hex_source_text(r) : std::string());
    result.set("debugInfo", tabrun::write_debug_info(r.debug));
    return result;
}

const char* reason_name(tabrun::StopReason reason) { return tabrun::stop_reason_name(reason); }

val stop_value(const tabrun::Stop& stop) {
    val v = val::object();
    v.set("reason", std::string(reason_name(stop.reason)));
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
        machine_.reset();
        machine_.state().trace_flags = 0;
        output_.write_line(tabrun::banner);
        const std::vector<std::string> args =
            emscripten::vecFromJSArray<std::string>(std::move(arguments));
        std::optional<tabrun::CommandLineError> error =
            tabrun::apply_command_line(machine_, std::span<const std::string>(args));
        if (!error) return val::null();
        finish(error->stop);
        return stop_value(error->stop);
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
    void finish(const tabrun::Stop& stop) {
        if (stop.message.empty()) return;
        output_.write_line(stop.message);
        if (machine_.state().trace_flags != 0) {
            console_ += stop.message;
            console_ += '\n';
        }
    }

    std::string printed_;
    std::string console_;
    tabrun::StringOutput output_;
    tabrun::StringInput input_;
    tabrun::Machine machine_;
};

// Each mnemonic of the instruction table once.
val mnemonics() {
    std::set<std::string_view> seen;
    val list = val::array();
    for (const tabrun::InstructionEntry& row : tabrun::instruction_table) {
        const std::string_view name = row.mnemonic;
        if (name != "ERR" && seen.insert(name).second) list.call<void>("push", std::string(name));
    }
    return list;
}

// The names of the internal RAM bytes that have one: the registers and the ports.
val iram_names() {
    namespace reg = tabrun::reg;
    val names = val::object();
    const std::pair<std::uint8_t, const char*> named[] = {
        {reg::I, "I"},           {reg::J, "J"},           {reg::A, "A"},
        {reg::B, "B"},           {reg::X, "Xl"},          {reg::X + 1, "Xh"},
        {reg::Y, "Yl"},          {reg::Y + 1, "Yh"},      {reg::K, "K"},
        {reg::L, "L"},           {reg::M, "M"},           {reg::N, "N"},
        {reg::port_a, "port A"}, {reg::port_b, "port B"}, {reg::port_f, "port F"},
        {reg::port_c, "port C"},
    };
    for (const auto& [index, name] : named) names.set(index, name);
    return names;
}

}  // namespace

EMSCRIPTEN_BINDINGS(tabrun) {
    emscripten::function("mnemonics", &mnemonics);
    emscripten::function("iramNames", &iram_names);
    emscripten::function(
        "version", +[] { return std::string(tabrun::version); });
    emscripten::function("assembleFile", &assemble_file);
    emscripten::class_<WebMachine>("Machine")
        .constructor<>()
        .function("start", &WebMachine::start)
        .function("run", &WebMachine::run)
        .function("takeOutput", &WebMachine::take_output)
        .function("takeConsole", &WebMachine::take_console)
        .function("feed", &WebMachine::feed)
        .function("setTrace", &WebMachine::set_trace)
        .function("trace", &WebMachine::trace)
        .function("registers", &WebMachine::registers)
        .function("memory", &WebMachine::memory)
        .function("iram", &WebMachine::iram)
        .function("disassemble", &WebMachine::disassemble)
        .function("symbol", &WebMachine::symbol);
}
