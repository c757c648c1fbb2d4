// Every documented member of the installed headers, used by a program of
// another project: a function that a header declares but the library does
// not define, or that a shared libtabrun does not export, fails to link it.
// Run, it goes through one small session and prints "every member links".
//   members
// The uses that a run must not make (a process exit, a signal raised) are
// in a branch that only an argument takes; they link all the same.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tabrun/assembler.hpp"
#include "tabrun/coverage.hpp"
#include "tabrun/debug_info.hpp"
#include "tabrun/debugger.hpp"
#include "tabrun/disassembler.hpp"
#include "tabrun/expression.hpp"
#include "tabrun/files.hpp"
#include "tabrun/hooks.hpp"
#include "tabrun/instruction_table.hpp"
#include "tabrun/label_index.hpp"
#include "tabrun/loaders.hpp"
#include "tabrun/machine.hpp"
#include "tabrun/machine_state.hpp"
#include "tabrun/output.hpp"
#include "tabrun/processor.hpp"
#include "tabrun/queries.hpp"
#include "tabrun/recorder.hpp"
#include "tabrun/run.hpp"
#include "tabrun/services.hpp"
#include "tabrun/snapshot.hpp"
#include "tabrun/streams.hpp"
#include "tabrun/tool/command_line.hpp"
#include "tabrun/tool/hex.hpp"
#include "tabrun/tool/message_frames.hpp"
#include "tabrun/tool/process.hpp"
#include "tabrun/tool/version.hpp"
#include "tabrun/trace.hpp"

namespace {

// Goes through calls to the headers' functions and classes one section at a time, so that each
// named member has to be found by the linker, and compares what comes back with values worked out
// by hand. The sections run in the order main gives, and check adds to this shared counter instead
// of stopping, so a late section still runs after an early mismatch. main turns the counter into
// the exit status. The call in never_run ends the process, which is why only an argument leads
// there.
int failures = 0;
// Prints and counts a miss and then returns, so one run can report several. The condition is
// worked out before the call: a test that looks through a pointer or an optional has to guard it
// with && on its left, as nothing in here can prevent the access.
void check(bool ok, const char* what) {
    if (!ok) {
        std::printf("FAIL: %s\n", what);
        ++failures;
    }
}

// An output and an input of the embedder's own, through the protected members.
class Collect : public tabrun::Output {
  public:
    std::string text;
    // The marking functions are protected, so only a derived class can reach them. This wrapper
    // and the next let files_and_streams set each mark from outside and read it back through
    // gone() and failed().
    void lose() { mark_gone(); }
    void spoil() { mark_failed(); }

  protected:
    // Takes the length from size, not from a terminator, so zero bytes inside the data are kept
    // too.
    void deliver(const char* data, std::size_t size) override {
        text.append(data, size);
        mark_delivered(0);
    }
};

class Nothing : public tabrun::Input {
  public:
    // Looks at the interrupt flag on each call and otherwise reports the end of input as -1. It
    // never waits, so a set flag shows at the very next read.
    int read_byte() override { return interrupt_requested() ? interrupted : -1; }
};

// A host for the processor alone.
class Host : public tabrun::Host {
  public:
    Collect trace;
    int console_read() override { return tabrun::console_interrupted; }
    void console_write(std::uint8_t) override {}
    // The tabrun:: prefix matters. This class is itself called Host, so a plain
    // Host::console_gone() would name this override and call itself without end; the full name
    // runs the base class's own body.
    bool console_gone() override { return tabrun::Host::console_gone(); }
    bool service_send(tabrun::MachineState&, std::uint8_t) override { return false; }
    std::uint8_t service_receive() override { return 0; }
    // Gives out the member trace, the same object that processor() hands to write_trace directly,
    // so all trace text for this host is collected in one string.
    tabrun::Output& trace_output() override { return trace; }
};

// The processor, the state, the trace and the instruction table.
void processor() {
    tabrun::MachineState state;
    // Has to come before the writes to state.memory below, which need the storage this call
    // provides.
    check(tabrun::allocate_memory(state), "allocate_memory");
    // A two-byte instruction, opcode 0x02 and operand 0x2A, placed at address 0, where a new state
    // starts. One step must therefore leave 0x2A in the register and count one instruction.
    state.memory[0] = 0x02;  // LIA 0x2a
    state.memory[1] = 0x2A;
    // Sets only the lower byte of a register pair. The pair is later read as 1, not 0x100, which
    // shows that a pair keeps its low byte at the lower index.
    state.iram[tabrun::reg::X] = 1;
    Host host;
    tabrun::Stop stop = tabrun::step(state, host);
    check(state.iram[tabrun::reg::A] == 0x2A && stop.steps == 1, "step");
    tabrun::RunLimits limits;
    // The bytes after the first instruction hold no program that ends by itself, so the limit is
    // what brings the run back, and step_limit is the reason expected.
    limits.max_steps = 1;
    stop = tabrun::run_processor(state, host, limits);
    check(stop.reason == tabrun::StopReason::step_limit, "run_processor");
    const tabrun::MachineState copy = tabrun::copy_state(state);
    check(copy.pc == state.pc && tabrun::pair(copy, tabrun::reg::X) == 1, "copy_state, pair");
    // Words in memory have the high byte first, the other way round from register pairs: the bytes
    // 0x02 and 0x2A at addresses 0 and 1 read as 0x022A.
    check(tabrun::word_of(0x12, 0x34) == 0x1234 && tabrun::word_at(state.memory.get(), 0) == 0x022A,
          "word_of, word_at");
    // Room for the longest trace line and a RAM dump together. The formatters take no size, so the
    // caller has to provide enough. Each call below starts again at the front, and a returned end
    // beyond line shows that something was written.
    char line[tabrun::trace_line_max + tabrun::ram_dump_size];
    check(tabrun::format_trace_line(line, state) > line, "format_trace_line");
    check(tabrun::format_ram_dump(line, state) > line, "format_ram_dump");
    tabrun::RamDumpCache cache;
    check(cache.write(line, state) > line, "RamDumpCache");
    state.trace_flags = tabrun::trace_bit::on | tabrun::trace_bit::all_addresses |
                        tabrun::trace_bit::ram_dump | tabrun::trace_bit::label_table;
    // Written once with the cache and once without it, so that both forms of the call are used.
    tabrun::write_trace(state, host.trace, &cache);
    tabrun::write_trace(state, host.trace);
    // With no flags set, traced_from gives memory_size, one past the last address, so no address
    // is reached from which tracing would start.
    check(tabrun::trace_due(state.trace_flags, 0) && tabrun::traced_from(0) == tabrun::memory_size,
          "trace_due, traced_from");
    const tabrun::InstructionEntry& row = tabrun::instruction_table[0x02];
    check(row.length == 2 && row.shape == tabrun::OperandShape::byte &&
              std::strcmp(row.mnemonic, "LIA") == 0 && row.handler != nullptr &&
              tabrun::sets_own_pc == 255,
          "instruction_table");
    // The long sum is there to name the remaining constants. It has to be nonzero for the check to
    // hold, but its exact value is not compared.
    check(tabrun::iram_size == 0x100 && tabrun::reg::BA == tabrun::reg::A &&
              tabrun::reg::port_a + 1 == tabrun::reg::port_b && tabrun::reg::port_f &&
              tabrun::reg::port_c &&
              tabrun::reg::I + tabrun::reg::J + tabrun::reg::B + tabrun::reg::Y + tabrun::reg::K +
                  tabrun::reg::L + tabrun::reg::M + tabrun::reg::N,
          "reg");
}

void numbers_and_text() {
    // Only digits[0] is read afterwards. The array is never used as a C string, so no terminator
    // is needed.
    char digits[4];
    tabrun::put_hex(digits, 0xAB, 2, tabrun::hex_case::upper);
    std::string text;
    // Adds just the digits the value needs, in lower case, while hex2 and hex4 pad with zeros: 5
    // becomes "05" and "0005".
    tabrun::append_hex(text, 0x1F);
    check(digits[0] == 'A' && text == "1f" && tabrun::hex2(5) == "05" &&
              tabrun::hex4(5) == "0005" && tabrun::lower_hex_digits[10] == 'a' &&
              tabrun::upper_hex_digits[10] == 'A',
          "hex");
    check(tabrun::parse_hex_number("$2000") == 0x2000 &&
              tabrun::parse_strict_hex_number("0x10") == 16,
          "parse_hex_number");
    // Reads a number at the front of longer text and stops at the first character that is not part
    // of it. Of "$1f+2" it takes "$1f", so the value is 31 and the length is 3, prefix included.
    const tabrun::NumberLiteral n = tabrun::read_number_literal("$1f+2");
    check(n && n.value == 31 && n.length == 3 && n.error.empty(), "read_number_literal");
    check(tabrun::parse_number_literal("%101") == 5, "parse_number_literal");
    check(!tabrun::version.empty() && tabrun::banner.find(TABRUN_VERSION_TEXT) != std::string::npos,
          "version");
    check(!tabrun::usage.empty(), "usage");
}

void assembler_and_debug_info() {
    tabrun::AssemblyOptions options;
    options.name = "p.asm";
    options.listing = true;
    options.defines = {{"N", 3}};
    options.include_dirs = {"."};
    options.warnings_are_errors = false;
    // The options keep a pointer to this object, so it has to live until assemble has returned.
    const tabrun::FileAccess files;
    options.files = &files;
    const tabrun::AssemblyResult r =
        tabrun::assemble("        .org $2000\nstart:  LIA N\n        RTN\n", options);
    check(!r.ok() && r.errors == 1 && r.warnings == 0 && !r.listing.empty(), "assemble");
    // at() throws when the list is empty, so a result without diagnostics ends the program here
    // instead of being counted as a miss.
    const tabrun::Diagnostic& d = r.diagnostics.at(0);
    check(d.severity == tabrun::Severity::error && d.file == "p.asm" && d.line == 3 &&
              d.column > 0 && !d.message.empty() && !d.source_line.empty() && d.notes.empty() &&
              tabrun::format_diagnostic(d).starts_with("p.asm:3:"),
          "format_diagnostic");
    // The directive takes no room and LIA 3 takes two bytes, so the section is two bytes at
    // 0x2000. The checks on images, debug information and coverage further down rely on this
    // result.
    const tabrun::AssemblyResult good = tabrun::assemble("        .org $2000\nstart:  LIA 3\n");
    const tabrun::Section& s = good.sections.at(0);
    check(s.address == 0x2000 && s.bytes.size() == 2, "Section");
    check(tabrun::hex_source_text(good).find(":start") != std::string::npos, "hex_source_text");
    check(tabrun::operand_names(tabrun::OperandShape::set).size() == 2, "operand_names");
    tabrun::AssemblyOptions indexed;
    const std::map<std::string, std::string, std::less<>> buffers;
    indexed.index = true;
    indexed.buffers = &buffers;
    // The source has one name, start, and four words on two lines: start, NOP, JP and start. That
    // gives the counts of one name, four tokens and two lines; the colon is not counted as a
    // token.
    const tabrun::AssemblyResult with_index = tabrun::assemble("start: NOP\n JP start\n", indexed);
    check(with_index.index.names.size() == 1 && with_index.index.tokens.size() == 4 &&
              with_index.index.lines.size() == 2 && with_index.index.folds.empty(),
          "AssemblyOptions::index");

    // Feeds a single framed message and takes it back unframed. An empty at_end() then shows that
    // no partial message was left in the reader.
    tabrun::MessageReader reader;
    reader.feed(tabrun::frame_message("{}"));
    const std::optional<tabrun::Message> message = reader.next();
    check(message && !message->failed() && message->body == "{}" && reader.at_end().empty(),
          "MessageReader, frame_message");
    const tabrun::CoreImage image = tabrun::core_image(good);
    check(image.address == 0x2000 && image.bytes.size() == 2, "core_image");
    check(!tabrun::directive_table().empty() && tabrun::directive_table()[0].name == ".org",
          "directive_table");

    // Refers into good and is not a copy, so good has to stay alive and unchanged for the rest of
    // this function.
    const tabrun::DebugInfo& info = good.debug;
    const tabrun::DebugInfoRead read = tabrun::read_debug_info(tabrun::write_debug_info(info));
    check(read && read.error.empty() && read.error_line == 0 && read.info.files == info.files &&
              tabrun::debug_info_version == 1,
          "read_debug_info, write_debug_info");
    const tabrun::DebugLine& line = info.lines.at(0);
    check(line.contains(0x2001) && line.file == 0 && line.line == 2 && line.address == 0x2000 &&
              line.size == 2 && line.depth == 0 && !line.expansion,
          "DebugLine");
    check(tabrun::lines_at(info, 0x2000).size() == 1 && tabrun::ranges_of(info, 0, 2).size() == 1 &&
              tabrun::find_file(info, "-") == std::nullopt && info.exec == 0x2000,
          "lines_at, ranges_of, find_file");
    const tabrun::DebugSymbol* start = tabrun::find_symbol(info, "start");
    check(start != nullptr && start->kind == tabrun::SymbolKind::code && start->value == 0x2000 &&
              start->file == 0 && start->line == 2 && start->scope.empty() &&
              tabrun::SymbolKind::data != tabrun::SymbolKind::constant,
          "find_symbol");
    tabrun::DebugInfo both;
    tabrun::append_debug_info(both, info, "dir");
    check(both.lines.size() == info.lines.size(), "append_debug_info");
    static tabrun::ProfileCounts counts{};
    counts[0x2000] = 1;
    check(tabrun::lcov_tracefile(info, counts, "t").find("DA:2,1") != std::string::npos,
          "lcov_tracefile");
}

// Works on a state and an output that main owns. The state must have its memory allocated already
// and still be zero at address 0, since that byte is decoded and listed below. The loads and saves
// name paths that are expected not to exist, so they exercise the failure results.
void loads_and_images(tabrun::MachineState& state, tabrun::Output& out) {
    const tabrun::FileAccess files;
    tabrun::MemoryMap loaded;
    std::vector<tabrun::SymbolEntry> labels;
    tabrun::DebugInfo lines;
    const tabrun::IncludeLog log = [](const std::string&, bool) {};
    // Holds references and pointers to the locals declared above, so those have to outlive each
    // load made through it.
    tabrun::LoadContext context{.state = state,
                                .output = out,
                                .files = files,
                                .loaded = &loaded,
                                .labels = &labels,
                                .named_files = &files,
                                .log_include = &log,
                                .source_lines = &lines};
    tabrun::LoadResult r = tabrun::load_hex_source(context, "no-such.hex", false);
    check(!r && !r.loaded && r.bytes == 0 && !r.fatal, "load_hex_source");
    // The missing hex source above gives an ordinary failure without a fatal stop. This call, with
    // true as its last argument, has to report the missing image as a fatal stop, and its reason
    // is read only after the optional is tested.
    r = tabrun::load_core_image(context, 0x2000, "no-such.bin", true);
    check(r.fatal && r.fatal->reason == tabrun::StopReason::fatal_error, "load_core_image");
    check(tabrun::fatal_stop("m").message == "m", "fatal_stop");
    check(!tabrun::save_binary_image(state, out, files, 0, 1, "/no/such/dir/b.bin") &&
              !tabrun::save_hex_dump(state, out, files, 0, 1, "/no/such/dir/b.hex"),
          "save_binary_image, save_hex_dump");
    check(!tabrun::format_hex_dump(state, 0, 16).empty(), "format_hex_dump");

    const tabrun::SymbolEntry entry{"here", 0x2000};
    const tabrun::LabelIndex none;
    // One label is enough to tell the lookups apart. at() is asked for the label's own address,
    // while containing() takes 0x2001 back to the label before it, and describe() writes that
    // distance as "here+1".
    const tabrun::LabelIndex index({entry});
    check(none.empty() && !index.empty() && index.find("here") == 0x2000 &&
              index.at(0x2000) != nullptr && index.containing(0x2001) != nullptr &&
              index.describe(0x2001) == "here+1" && index.entries().size() == 1 &&
              index.by_address().size() == 1,
          "LabelIndex");
    // Decodes the zero byte at address 0. It is a defined instruction that has no target address,
    // so the target has to be empty.
    const tabrun::DecodedInstruction i = tabrun::decode(state.memory.get(), 0, &index);
    check(i.defined() && i.address == 0 && i.length >= 1 && i.row != nullptr && !i.text.empty() &&
              !i.target,
          "decode");
    tabrun::ListingOptions listing;
    listing.entries = {0};
    listing.first_entry_is_start = true;
    listing.linear = 0;
    listing.hex = false;
    listing.assembler = false;
    listing.exec = 0;
    // Called with an address to give extra text for the listing; an empty string adds no words.
    listing.annotate = [](std::uint16_t) { return std::string(); };
    // Marks address 0 as loaded before the listing is made, so that the entry point given above
    // lies on a loaded byte.
    loaded.set(0);
    check(!tabrun::list(state.memory.get(), loaded, index, listing).empty(), "list");
}

void files_and_streams() {
    const tabrun::FileAccess files;
    // A missing file gives size 0, so the size alone does not tell a missing file from an empty
    // one; exists() does.
    check(!files.confined() && !files.exists("/no/such/file") && files.size("/no/such/file") == 0,
          "FileAccess");
    std::string data;
    check(
        files.read("/no/such/file", 10, true, data) == tabrun::FileAccess::ReadStatus::cannot_open,
        "FileAccess::read");
    // Starts as regular on purpose. Finding directory afterwards proves that read_regular set it
    // even though it returned cannot_open.
    tabrun::FileAccess::EntryKind kind = tabrun::FileAccess::EntryKind::regular;
    check(files.read_regular("/", 10, data, kind) == tabrun::FileAccess::ReadStatus::cannot_open &&
              kind == tabrun::FileAccess::EntryKind::directory,
          "FileAccess::read_regular");
    check(files.save("/no/such/dir/f", "x") == tabrun::FileAccess::SaveStatus::cannot_create,
          "FileAccess::save");
    check(files.open("/no/such/file", "rb") == nullptr, "FileAccess::open");
    // The result may be empty, and the check accepts that. Only when there is an object must it be
    // confined.
    std::optional<tabrun::FileAccess> root = tabrun::FileAccess::beneath("/");
    check(!root || root->confined(), "FileAccess::beneath");
    // Declared before recorded, which is given its address. Locals are destroyed in reverse order,
    // so the list outlives the object that points to it.
    tabrun::PendingTemporary pending;
    tabrun::FileAccess recorded;
    recorded.record_temporaries(&pending);
    pending.remove();

    std::string text;
    {
        // Lives in an inner block, so it is destroyed before the text is compared. The pieces "a",
        // "b" with its line end, 'c' and 'd' have to join to "ab\ncd".
        tabrun::StringOutput out(text);
        out.write("a");
        out.write_line("b");
        out.put('c');
        // Hands out a place in the output's own buffer for one character. Nothing counts as
        // written until commit is given the position just past it, here at + 1.
        char* at = out.reserve(1);
        *at = 'd';
        out.commit(at + 1);
        // Has to come before the flush, while text is still waiting in the buffer. The last
        // character written is 'd', so the output is not at the start of a line.
        check(out.pending_size() > 0 && out.pending_data() != nullptr && !out.at_line_start(),
              "Output");
        out.set_line_mode(true);
        out.set_gone_flag(nullptr);
        out.flush();
        check(!out.failed() && !out.gone() && tabrun::Output::capacity > 0, "Output::flush");
    }
    check(text == "ab\ncd", "StringOutput");
    Collect collect;
    collect.spoil();
    collect.lose();
    check(collect.failed() && collect.gone(), "Output, protected");
    // Keeps only the last line. Of "x" and "y" it has to give back "y", without the line end.
    tabrun::TailOutput tail(1);
    tail.write("x\ny\n");
    check(tail.lines() == std::vector<std::string>{"y"}, "TailOutput");
    tail.clear();
    tabrun::FileOutput file_out(stdout);
    tabrun::FdOutput fd_out(1);
    check(fd_out.fd() == 1, "FdOutput");
    tabrun::StringInput in("z");
    in.feed("w");
    // The order in the condition matters: remaining() is asked while both 'z' and the added 'w'
    // are unread, and the read then takes 'z', the older one.
    check(in.remaining() == 2 && in.read_byte() == 'z', "StringInput");
    std::FILE* empty = std::fopen("/dev/null", "rb");
    tabrun::FileInput file_in(empty);
    check(file_in.read_byte() == -1, "FileInput");
    // The stream is opened and closed here, and the close comes only after the reader has made its
    // last read. The descriptor below follows the same order.
    std::fclose(empty);
    const int fd = open("/dev/null", O_RDONLY);
    tabrun::FdInput fd_in(fd);
    check(fd_in.read_byte() == -1, "FdInput");
    close(fd);
    Nothing nothing;
    // True from the start, so the first read already sees the request. The input keeps only the
    // address, so the flag must still exist when read_byte runs.
    const std::atomic<bool> stop{true};
    nothing.set_interrupt_flag(&stop);
    check(nothing.read_byte() == tabrun::Input::interrupted, "Input");
}

void the_machine() {
    std::string printed;
    tabrun::StringOutput out(printed);
    tabrun::StringInput in("");
    tabrun::Machine m(out, in);
    m.set_file_access(tabrun::FileAccess());
    // A reference into the machine, so what is set through it applies to the machine at once.
    tabrun::ServiceOptions& services = m.service_options();
    services.read_only = true;
    int commands = 0;
    // Adds up the parts of a command so that each field is used. The lambda refers to the local
    // counter, which has to exist whenever a command is logged.
    services.log_command = [&](const tabrun::ServiceCommand& c) {
        commands +=
            c.code + c.count.size() + c.arguments.size() + c.name.has_value() + c.name_past_count;
    };
    services.log_include = [](const std::string&, bool) {};
    check(!m.file_access().confined(), "Machine::file_access");
    // CALL takes three bytes, LIP and LIA two each, EXAM and OUTC one each, so twice lies at
    // 0x2000 + 9 = 0x2009. LP 2 there takes one byte, which puts ADM at 0x200A and RET at 0x200B.
    // The addresses used below depend on this layout, so a changed instruction means working them
    // out again.
    const tabrun::AssemblyResult program = tabrun::assemble(
        "        .org $2000\nstart:  CALL twice\n        LIP $5f\n        LIA 8\n        EXAM\n"
        "        OUTC\ntwice:  LP 2\n        ADM\n        RET\n");
    check(m.load_assembly(program).loaded, "Machine::load_assembly");
    check(m.label("twice") == 0x2009 && m.symbol(0x200A) == "twice+1" && m.labels().size() == 2 &&
              m.label_index().find("start") == 0x2000 && m.loaded()[0x2000] &&
              !m.source_lines().lines.empty(),
          "Machine labels");
    m.state().r = 0x5B;
    m.state().iram[tabrun::reg::A] = 21;
    int writes = 0;
    // Watches a single byte of the internal RAM. The handler adds 1 only when all fields match, so
    // writes becomes 1 only for the change from 21 to 42. Returning true lets the call go on to
    // its normal return.
    const int hook = m.hooks().on_write(
        tabrun::Space::iram, tabrun::reg::A, 1, [&](const tabrun::MemoryWrite& w) {
            writes += w.pc != 0 && w.space == tabrun::Space::iram && w.address == tabrun::reg::A &&
                      w.value == 42 && w.old_value == 21;
            return true;
        });
    // Leaves 42 in the register, and the read hook below expects exactly that value.
    tabrun::Stop stop = m.call("twice");
    check(stop.reason == tabrun::StopReason::returned && m.state().iram[tabrun::reg::A] == 42 &&
              writes == 1,
          "Machine::call, hooks");
    int reads = 0;
    const int read =
        m.hooks().on_read(tabrun::Space::iram, tabrun::reg::A, 1, [&](const tabrun::MemoryRead& r) {
            reads += r.pc != 0 && r.space == tabrun::Space::iram && r.address == tabrun::reg::A &&
                     r.value == 42;
            return true;
        });
    // Starts behind LP 2, so this step depends on what that instruction set during the call above.
    // The addition makes 84, which the write hook also sees but does not count, as it looks for
    // 42.
    m.state().pc = 0x200A;  // ADM: A + A
    m.step();
    check(reads > 0 && m.hooks().remove(read), "Hooks::on_read");
    // Puts back the starting address and the value that the step changed, so that the snapshot
    // taken below starts from the beginning of the program.
    m.state().pc = 0x2000;
    m.state().iram[tabrun::reg::A] = 21;
    check(m.hooks().remove(hook) && m.hooks().empty(), "Hooks::remove");
    // The explicit type selects the form that takes an address, not a name. The call also puts the
    // old pc back: the snapshot taken after it still holds 0x2000.
    stop = m.call(std::uint16_t{0x2009});
    check(stop.reason == tabrun::StopReason::returned, "Machine::call(address)");
    const tabrun::Snapshot snapshot = m.snapshot();
    // Runs the CALL and stops before the first instruction of twice. The next two motions then
    // carry out LP 2 and ADM one at a time, and the step has to count one instruction.
    stop = m.run_until("twice");
    check(stop.reason == tabrun::StopReason::breakpoint && stop.pc == 0x2009, "Machine::run_until");
    stop = m.run_until(std::uint16_t{0x200A});
    stop = m.step();
    check(stop.steps == 1, "Machine::step");
    // Goes back to 0x2000, undoing the partial run, so that the recorder below sees the whole
    // program from its start.
    m.restore(snapshot);
    check(m.state().pc == 0x2000 && m.console_reads() == 0, "Machine::restore");
    tabrun::Recorder recorder(m,
                              tabrun::RecorderOptions{.interval = 1000, .memory_limit = 1 << 20});
    tabrun::RunLimits limits;
    limits.recorder = &recorder;
    // Runs eight instructions: CALL, LP, ADM, RET, LIP, LIA, EXAM and OUTC. The last one ends the
    // run as power_off with status 0; otherwise execution would go on into twice. The recorder's
    // end must equal the steps counted.
    stop = m.run(limits);
    check(stop.ended() && stop.reason == tabrun::StopReason::power_off && stop.status == 0 &&
              recorder.end() == stop.steps && !recorder.in_past() && recorder.first() == 0 &&
              recorder.memory_used() > 0 && recorder.options().interval == 1000 &&
              !recorder.diverged(),
          "Machine::run, Recorder");
    check(recorder.seek(1) && recorder.position() == 1, "Recorder::seek");
    // Back from step 1 to the start of the history: no earlier stop.
    check(!recorder.reverse(tabrun::RunLimits{}, [](const tabrun::Stop&) { return true; }),
          "Recorder::reverse");
    {
        tabrun::Queries q(m, recorder);
        const auto changes = q.history(tabrun::Place::iram(tabrun::reg::A));
        const auto seen = q.values(0x2000, [](const tabrun::Machine& on) {
            return tabrun::Evaluated{on.state().pc, {}};
        });
        const auto calls = q.calls(std::nullopt);
        // The program never writes to 0x2000, so its origin is a single row even when the whole
        // tree is asked for.
        const auto from = q.origin(tabrun::Place::memory(0x2000), {.tree = true});
        const auto out = q.output();
        // The failed reverse above left the recorder at the first position. Finding it there again
        // shows that the queries did not leave it somewhere else.
        check(!changes.interrupted && !seen.rows.empty() && from.rows.size() == 1 &&
                  tabrun::Queries::lines(out.rows).size() <= out.rows.size() &&
                  calls.error.empty() && recorder.position() == recorder.first() &&
                  tabrun::value_of(tabrun::Place::processor(tabrun::PlaceKind::p), m.state()) ==
                      m.state().p &&
                  tabrun::Registers::of(m.state()).pc == m.state().pc &&
                  std::string(tabrun::call_end_name(tabrun::CallEnd::left)) == "left" &&
                  std::string(tabrun::source_name(tabrun::Source::console)) == "console",
              "Queries");
    }
    recorder.machine_changed();
    // These two return a message, and text in it means failure, whereas the image functions below
    // return a value that tests false when they fail.
    check(m.save_state("/no/such/dir/s").size() > 0 && m.load_state("/no/such/file").size() > 0,
          "Machine::save_state, load_state");
    check(!m.save_binary_image(0, 1, "/no/such/dir/b") && !m.save_hex_dump(0, 1, "/no/such/dir/h"),
          "Machine::save_binary_image, save_hex_dump");
    check(!m.load_hex_source("no-such.hex", false) && !m.load_core_image(0, "no-such.bin", false),
          "Machine loads");
    Collect trace;
    m.set_trace_output(&trace);
    // Takes the pointer back while trace still exists. trace is declared after the machine and is
    // therefore destroyed first.
    m.set_trace_output(nullptr);
    check(!m.output_gone(), "Machine::output_gone");
    // Asked for before the run starts. The request is kept, so the run ends as interrupted with
    // status 130, which is 128 plus the number of SIGINT.
    m.interrupt();
    stop = m.run();
    check(stop.reason == tabrun::StopReason::interrupted && stop.status == 130,
          "Machine::interrupt");
    m.output().flush();
    m.reset();
    check(m.labels().empty(), "Machine::reset");
    // The first argument is accepted and the second is not. The error has to name argument 1, so
    // positions in this list count from 0.
    const std::optional<tabrun::CommandLineError> error =
        tabrun::apply_command_line(m, {"-e2000", "-z"}, tabrun::CommandLineOptions{});
    check(error && error->usage && error->argument == 1 && !error->stop.message.empty(),
          "apply_command_line");
    const std::vector<std::string> arguments{"-e2000"};
    tabrun::CommandLineOptions options;
    options.sysinit = false;
    options.load_lines = false;
    options.files = nullptr;
    check(!tabrun::apply_command_line(m, std::span<const std::string>(arguments), options),
          "apply_command_line(span)");
    // Unlike the list forms above, this one begins with the program name, which is counted in the
    // 2.
    const char* argv[] = {"tabrun", "-e2000"};
    check(!tabrun::apply_command_line(m, 2, argv, options), "apply_command_line(argv)");
    tabrun::Machine on_the_console;
    check(on_the_console.state().memory != nullptr, "Machine()");
}

void runs_stops_and_snapshots() {
    tabrun::Breakpoints none;
    tabrun::Breakpoints some{0x10, 0x20};
    // Goes through copying and assignment before the changes. From 0x10 and 0x20, setting 0x30 and
    // clearing 0x10 leaves 0x20 and 0x30, hence the size of 2.
    tabrun::Breakpoints copy(some);
    none = copy;
    none.set(0x30);
    none.clear(0x10);
    check(none.contains(0x30) && !none.contains(0x10) && none.size() == 2 && !none.empty() &&
              none.map() != nullptr,
          "Breakpoints");
    // Only filled in and looked at; no run is started with it. It shows that each field accepts
    // its type.
    tabrun::RunLimits limits;
    limits.max_steps = tabrun::no_step_limit;
    limits.breakpoints = some;
    limits.interruptible = false;
    limits.watches = {
        tabrun::Watch{.iram = true, .start = 2, .length = 1, .kind = tabrun::WatchKind::access}};
    check(limits.watches[0] == limits.watches[0] &&
              tabrun::WatchKind::change != tabrun::WatchKind::write &&
              tabrun::WatchKind::read != tabrun::WatchKind::access,
          "Watch");
    limits.profile = nullptr;
    limits.recorder = nullptr;
    tabrun::Hooks hooks;
    limits.hooks = &hooks;
    check(hooks.on_exec(0, 1, [](std::uint16_t) { return true; }) > 0 &&
              hooks.on_port(
                  [](const tabrun::PortAccess& a) { return a.pc + a.opcode + a.value >= 0; }) > 0 &&
              !hooks.empty(),
          "Hooks");
    // Fills in the reason, status and message only; the watch fields keep their empty defaults.
    // The hit below is built apart from it, and its numbers add up as 0 + 2 + 1 + 0 = 3.
    const tabrun::Stop stop = tabrun::make_stop(tabrun::StopReason::watch, 1, 2, "m");
    const tabrun::WatchHit hit{
        .watch = 0, .iram = true, .write = true, .address = 2, .value = 1, .old_value = 0};
    check(
        stop.status == tabrun::stop_status(tabrun::StopReason::watch) && stop.watch == 0 &&
            stop.access_pc == 0 && stop.watch_hits.empty() && hit.write && hit.iram &&
            hit.watch + hit.address + hit.value + hit.old_value == 3 &&
            std::strcmp(tabrun::stop_reason_name(tabrun::StopReason::power_off), "power-off") == 0,
        "make_stop, stop_status, stop_reason_name");
    const tabrun::Stop busy = tabrun::busy_stop();
    check(busy.reason == tabrun::StopReason::busy && busy.status == 1 &&
              busy.message == "the machine is running",
          "busy_stop");

    tabrun::MachineState state;
    tabrun::allocate_memory(state);
    tabrun::ServiceChannelState services;
    check(services == tabrun::ServiceChannelState{} &&
              services.pending_count == tabrun::framing::idle &&
              tabrun::framing::awaiting_count == 0xFF &&
              sizeof(tabrun::CommandBuffer) == tabrun::command_capacity &&
              tabrun::response_capacity == 4096,
          "ServiceChannelState");
    // One sum stands for all eight codes. A single changed code alters it, but two codes that
    // trade values do not.
    check(tabrun::service::nothing + tabrun::service::load_core + tabrun::service::load_hex +
                  tabrun::service::save_binary + tabrun::service::save_hex +
                  tabrun::service::not_available + tabrun::service::file_size +
                  tabrun::service::random_byte ==
              28,
          "service codes");
    check(tabrun::status::not_available == 0 && tabrun::status::done == 1 &&
              tabrun::status::failed == 2,
          "service status");
    tabrun::Snapshot snapshot;
    // Taken from a new state with no labels and nothing loaded, which is why the check below can
    // expect zero or empty in each part.
    tabrun::take_snapshot(snapshot, state, services, {}, tabrun::MemoryMap(), 0);
    tabrun::Snapshot other(snapshot);
    other = snapshot;
    check(other == snapshot && other.hash() == snapshot.hash() && snapshot.memory(5) == 0 &&
              snapshot.pages.size() == tabrun::snapshot_page_count &&
              tabrun::snapshot_page_size * tabrun::snapshot_page_count == tabrun::memory_size &&
              snapshot.labels.empty() && snapshot.loaded.none() && snapshot.console_reads == 0 &&
              snapshot.processor.pc == 0 && snapshot.services == services,
          "Snapshot");
    // copy_memory is given no size, so the array has to hold the full memory.
    std::uint8_t bytes[tabrun::memory_size];
    snapshot.copy_memory(bytes);
    const std::string file = tabrun::write_snapshot(snapshot);
    const tabrun::SnapshotRead read = tabrun::read_snapshot(file);
    // Compares the whole snapshot after writing and reading it back, not just single fields. The
    // optional is tested first, since it is empty when reading fails.
    check(read.snapshot && *read.snapshot == snapshot && read.error.empty() &&
              tabrun::snapshot_version == 1 && tabrun::snapshot_checksum(file) != 0,
          "read_snapshot, write_snapshot");
    const tabrun::SnapshotPage page{};
    check(page.size() == tabrun::snapshot_page_size, "SnapshotPage");
}

// What a run must not do: end the process or raise a signal.
// The debugger's core: points, motions both ways, frames, source lines,
// values, the recording and checkpoints.
void the_debugger() {
    std::string printed;
    tabrun::StringOutput out(printed);
    tabrun::StringInput in("");
    tabrun::Machine m(out, in);
    const tabrun::AssemblyResult program = tabrun::assemble(
        "        .org $2000\nstart:  CALL twice\n        LIP $5f\n        LIA 8\n        EXAM\n"
        "        OUTC\ntwice:  LP 2\n        ADM\n        RET\n");
    check(m.load_assembly(program).loaded, "load for the debugger");
    m.state().r = 0x5B;
    // The step count of 1000 given here has to come back from max_steps() at the end.
    tabrun::Debugger d(m, 1000);
    check(&d.machine() == &m && &static_cast<const tabrun::Debugger&>(d).machine() == &m,
          "Debugger::machine");
    int dprinted = 0;
    d.set_events({[&](const tabrun::Point&, const std::string&) { ++dprinted; },
                  [](const std::string&) {}, [] { return true; }});
    d.set_debug_info(program.debug, ".");
    d.set_reload([] { return std::optional<std::string>(); });
    d.set_limit(0);
    tabrun::ProfileCounts counts = {};
    d.set_profile(&counts);
    d.set_record_options(tabrun::RecorderOptions{});
    // Has to come before the motions: the backward ones further down need the history that is
    // recorded from here on.
    d.start_recording();
    check(d.recording() && d.record_options().interval > 0 && d.recorder() != nullptr,
          "Debugger recording");
    const tabrun::Result<int> b = d.add_breakpoint(0x2009, false, nullptr);
    const tabrun::Result<tabrun::Expression> cond = d.parse("$a == $a");
    check(b && cond, "Debugger::add_breakpoint, parse");
    d.set_condition(*b, std::make_shared<const tabrun::Expression>(*cond));
    d.set_ignore(*b, 0);
    d.set_commands(*b, {"silent"});
    d.enable_point(*b, true);
    tabrun::Watch w;
    w.iram = true;
    w.start = tabrun::reg::A;
    const tabrun::Result<int> watch = d.add_watch(w, tabrun::Expression::Register::a, nullptr);
    const tabrun::Result<int> dp = d.add_dprintf(0x200A, "a %x", {});
    // Three points by now: the breakpoint, the watch and the dprintf. 0x2001 is inside the
    // three-byte CALL and not the start of an instruction, so a breakpoint there has to bring a
    // warning.
    check(watch && dp && d.points().size() == 3 && d.point(*b) != nullptr &&
              d.breakpoint_number(0x2009) == *b && d.breakpoint_warning(0x2001).size() > 0,
          "Debugger points");
    // Runs the CALL and stops at 0x2009 before twice begins. The two frames expected below are
    // twice and its caller.
    const tabrun::Result<tabrun::StopEvent> hit = d.resume(0);
    check(hit && hit->cause == tabrun::StopCause::breakpoint, "Debugger::resume");
    check(d.backtrace().size() == 2 && d.stack_depth() == 2, "Debugger::backtrace");
    check(d.source() != nullptr && d.line_at(0x2009) && d.debug_line_at(0x2009) != nullptr &&
              d.line_address(std::string_view("?"), 1).error.size() > 0 &&
              d.line_address(std::uint32_t{0}, 1) && d.file_name(0).size() > 0 &&
              d.source_text(0).empty() && !d.symbols().empty() && !d.places().empty() &&
              d.describe(0x2009) == "twice" && d.symbol("twice") && d.names().symbols != nullptr,
          "Debugger source");
    check(d.evaluate("twice") && *d.evaluate("twice") == 0x2009 && d.assign("$b", "1"),
          "Debugger values");
    d.state_changed();
    // From 0x2009 the four motions carry out LP, ADM, RET and LIP. The program is then back in its
    // outermost frame, so finish has no caller to return to and must give an error. Changing the
    // number of motions would change that result.
    check(d.stepi(1) && d.nexti(1) && d.step(1) && d.next(1) && d.finish().error.size() > 0,
          "Debugger forward");
    // Ends with go_to(0), so the checkpoint below is taken at the start of the recording.
    check(d.reverse_stepi(1) && d.reverse_nexti(1) && d.reverse_step(1) && d.reverse_next(1) &&
              d.reverse_finish() && d.reverse_continue() && d.go_to(0),
          "Debugger backward");
    const int c = d.checkpoint();
    check(
        d.restart(c) && d.checkpoints().size() == 1 && d.restore_state("/nonexistent").error.size(),
        "Debugger checkpoints");
    check(d.recording_info().recording, "Debugger::recording_info");
    // 0x200C is just past RET, the last instruction, so the check asks for a result from until,
    // not for that address to be reached.
    check(d.until(0x200C) && d.run() && d.start(), "Debugger until, run, start");
    {
        const tabrun::Result<tabrun::Place> place = tabrun::parse_place(d, "$a");
        const auto changes = tabrun::history(d, "$a");
        const auto seen = tabrun::values(d, "$a", "twice");
        const auto from = tabrun::origin(d, "$a");
        const auto made = tabrun::calls(d, "twice");
        const auto out = tabrun::output(d);
        bool ran = false;
        // The flag is set through a reference and read straight after, so run_query has to call
        // the function before it returns.
        d.run_query([&] { ran = true; });
        check(place && tabrun::describe_place(d, *place) == "$a" && changes && seen && from &&
                  made && out && ran &&
                  tabrun::moment_info(d, tabrun::Moment{0, 0x2009}).symbol == "twice",
              "Debugger queries");
    }
    d.interrupt();
    d.refresh_symbols();
    d.delete_point(*dp);
    d.delete_all_points();
    d.stop_recording();
    // Looks back over the whole session: the limit of 0 and the 1000 steps set at the beginning
    // are unchanged. The last comparison asks that cannot_run() and ended() agree, whichever way
    // the session stands.
    check(d.limit() == 0 && d.max_steps() == 1000 && d.steps() < 1000 && d.exit_status() >= 0 &&
              d.last_stop() && d.runs() > 0 && !d.cannot_run() == !d.ended(),
          "Debugger session");
    check(std::string(tabrun::register_name(tabrun::Expression::Register::dp)) == "dp" &&
              tabrun::register_iram_index(tabrun::Expression::Register::a) == tabrun::reg::A &&
              tabrun::register_width(tabrun::Expression::Register::x) == 2 &&
              !tabrun::register_number_warning("b").empty(),
          "register names");
    (void)dprinted;
}

// Compiled and linked in each build but called only when main is given an argument. It does not
// return, so the sections are not run in that case.
void never_run() {
    tabrun::FdOutput out(1);
    tabrun::ProcessBoundary boundary("members", out, true);
    boundary.set_sigint_ends(false);
    boundary.set_time_limit(1.0, 4, "time");
    boundary.pause_time_limit();
    boundary.resume_time_limit();
    boundary.temporaries().remove();
    out.end_on_signal(15);
    out.exit_on_signal(1, 2, "x", 1);
    // std::exit does not destroy local objects, so finish is called explicitly to give the exit
    // status before the process ends.
    std::exit(boundary.finish(0));
}

}  // namespace

int main(int argc, char**) {
    if (argc > 1) never_run();
    processor();
    numbers_and_text();
    assembler_and_debug_info();
    tabrun::MachineState state;
    // loads_and_images expects memory that is ready and still zero. This state is separate from
    // the one in processor(), which already holds an instruction at address 0.
    tabrun::allocate_memory(state);
    std::string printed;
    tabrun::StringOutput out(printed);
    loads_and_images(state, out);
    files_and_streams();
    the_machine();
    runs_stops_and_snapshots();
    the_debugger();
    // Printed only when no check failed, so this line and exit status 0 go together.
    if (failures == 0) std::printf("every member links\n");
    return failures == 0 ? 0 : 1;
}
