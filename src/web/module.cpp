// The WebAssembly module under web/tabrun.js: the assembler and a machine
// that runs as tabrun runs, as values that embind hands to JavaScript.
// web/tabrun.js wraps these in the documented API; nothing else calls them.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "tabrun/assembler.hpp"
#include "tabrun/debug_info.hpp"
#include "tabrun/files.hpp"
#include "tabrun/instruction_table.hpp"
#include "tabrun/machine_state.hpp"
#include "tabrun/tool/version.hpp"
#include "web/web_machine.hpp"

namespace {

using emscripten::val;
using web::bytes_of;

// Gives the "severity" text of a diagnostic and of each note under it. A value outside the
// enumeration reads as "error", so it isn't taken for something milder.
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

// A kind that matches no case is reported as "code".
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
    // A note is itself a Diagnostic, so the function calls itself and notes may hold notes. The
    // recursion ends at a diagnostic whose list is empty; its "notes" is then an empty array, not
    // a missing key.
    for (const tabrun::Diagnostic& n : d.notes) notes.call<void>("push", diagnostic_value(n));
    v.set("notes", notes);
    return v;
}

// Assembles the file `name` of the page's file system, its includes found
// there as tabasm finds them.
val assemble_file(const std::string& name) {
    std::string text;
    // The options below keep a pointer to this object, so it must live until assemble() has
    // returned.
    const tabrun::FileAccess files;
    val result = val::object();
    // The size argument is 16 MiB, 16777216 bytes. Every status other than done gives the same
    // message, and the result then holds "error" alone, without "ok" or the lists.
    if (files.read(name, 16 * 1024 * 1024, true, text) != tabrun::FileAccess::ReadStatus::done) {
        result.set("error", "cannot read '" + name + "'");
        return result;
    }
    tabrun::AssemblyOptions options;
    options.name = name;
    options.files = &files;
    // Errors in the source don't end the function: the result still carries its diagnostics and
    // the other fields, and "ok" tells whether the assembly succeeded.
    const tabrun::AssemblyResult r = tabrun::assemble(text, options);
    result.set("ok", r.ok());
    result.set("errors", r.errors);
    result.set("warnings", r.warnings);
    val sections = val::array();
    for (const tabrun::Section& s : r.sections) {
        val section = val::object();
        section.set("address", s.address);
        // The sections belong to the local result `r`, so the page needs bytes that outlast this
        // call.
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
    // The exec entry is optional, and null tells the page that there is none.
    result.set("exec", r.debug.exec ? val(*r.debug.exec) : val::null());
    // The hex text is made only for a successful assembly and is an empty string otherwise. The
    // debug information below is written in both cases; it is the text that the debugger's
    // setDebugInfo reads.
    result.set("hex", r.ok() ? tabrun::hex_source_text(r) : std::string());
    result.set("debugInfo", tabrun::write_debug_info(r.debug));
    return result;
}

// Each mnemonic of the instruction table once.
val mnemonics() {
    // Serves only to spot repeats. The list keeps the table's order, not the set's sorted one. The
    // views point at the table's own strings, so nothing is copied until a name goes into the
    // list.
    std::set<std::string_view> seen;
    val list = val::array();
    for (const tabrun::InstructionEntry& row : tabrun::instruction_table) {
        const std::string_view name = row.mnemonic;
        // ERR is tested first, so it is neither listed nor remembered. insert() reports true only
        // the first time, so a mnemonic with several rows, one for each opcode, is pushed once.
        if (name != "ERR" && seen.insert(name).second) list.call<void>("push", std::string(name));
    }
    return list;
}

// The names of the internal RAM bytes that have one: the registers and the ports.
val iram_names() {
    namespace reg = tabrun::reg;
    val names = val::object();
    // X and Y are pairs that fill two bytes each, the low one first, so they appear as Xl and Xh,
    // Yl and Yh. The machine's registers() gives each pair as one value instead.
    const std::pair<std::uint8_t, const char*> named[] = {
        {reg::I, "I"},           {reg::J, "J"},           {reg::A, "A"},
        {reg::B, "B"},           {reg::X, "Xl"},          {reg::X + 1, "Xh"},
        {reg::Y, "Yl"},          {reg::Y + 1, "Yh"},      {reg::K, "K"},
        {reg::L, "L"},           {reg::M, "M"},           {reg::N, "N"},
        {reg::port_a, "port A"}, {reg::port_b, "port B"}, {reg::port_f, "port F"},
        {reg::port_c, "port C"},
    };
    // The key is the byte's index, so names[i] labels element i of the array that the machine's
    // iram() returns. A byte without a name has no entry, and looking it up gives undefined.
    for (const auto& [index, name] : named) names.set(index, name);
    return names;
}

}  // namespace

EMSCRIPTEN_BINDINGS(tabrun) {
    emscripten::function("mnemonics", &mnemonics);
    emscripten::function("iramNames", &iram_names);
    // The plus sign turns the lambda, which captures nothing, into a plain function pointer, the
    // form that embind's function() binds.
    emscripten::function(
        "version", +[] { return std::string(tabrun::version); });
    emscripten::function("assembleFile", &assemble_file);
    // This registration also lets the Debugger class take a Machine in its constructor. An object
    // made from JavaScript lives until the script calls delete() on it.
    emscripten::class_<web::WebMachine>("Machine")
        .constructor<>()
        .function("start", &web::WebMachine::start)
        .function("run", &web::WebMachine::run)
        .function("takeOutput", &web::WebMachine::take_output)
        .function("takeConsole", &web::WebMachine::take_console)
        .function("feed", &web::WebMachine::feed)
        .function("setTrace", &web::WebMachine::set_trace)
        .function("trace", &web::WebMachine::trace)
        .function("registers", &web::WebMachine::registers)
        .function("memory", &web::WebMachine::memory)
        .function("iram", &web::WebMachine::iram)
        .function("disassemble", &web::WebMachine::disassemble)
        .function("symbol", &web::WebMachine::symbol);
}
