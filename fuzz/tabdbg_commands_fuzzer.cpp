// Fuzz target: tabdbg's command table and session. An input is a text of
// command lines; a line that begins with a byte below 0x20 names the row of
// the command table with that number, so that every command is reached
// from short inputs. Each line is read as a command with its arguments, its
// words as hex numbers, counts and addresses, and then the whole text runs
// as a session on a small program with a few labels, a constant and source
// lines (those of its hex source), so that locations by file:line and by
// a bare line ("3.") resolve; the expressions of the words and of each
// whole line are evaluated and assigned on a scratch state. The program
// sends bytes on the service channel, whose commands go through the log of
// --log-services. Every run of the
// session is bounded by its step budget, so that "continue" on an endless
// loop ends; the session is recorded, so that the reverse commands run too;
// files that "trace on FILE" and "dump state FILE" write land in a scratch
// directory of the target's own.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "services/service_channel.hpp"
#include "tabdbg/command_reader.hpp"
#include "tabdbg/command_table.hpp"
#include "tabdbg/service_log.hpp"
#include "tabdbg/session.hpp"
#include "tabrun/machine.hpp"
#include "tabrun/streams.hpp"

namespace {

// A loop that calls a subroutine, stores into memory, prints with OUTA and
// sends A on the service channel with OUTB, so that breakpoints, watches,
// next and finish all have something to find.
constexpr const char* program = R"(:port .equ:5C
.addr:2000
:start 02 41
:loop 78 *print
  10 Hdata Ldata 52
  42 2D @loop
:print 12 5C DB 5D DB
  12 5D DB DD DB 37
:data .equ:3000
)";

void enter_scratch_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tabdbg-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr || chdir(pattern.c_str()) != 0) std::abort();
    std::FILE* file = std::fopen("prog.hex", "w");
    if (file == nullptr || std::fputs(program, file) < 0 || std::fclose(file) != 0) std::abort();
    std::filesystem::create_directory("root");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    enter_scratch_dir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // No name of the input can lead out of the scratch directory.
    std::string copy;
    const std::span<const tabdbg::CommandRow> rows = tabdbg::command_table();
    for (std::size_t i = 0; i < size; ++i) {
        const bool line_start = i == 0 || data[i - 1] == '\n';
        if (line_start && data[i] < 0x20 && data[i] != '\n') {
            copy += rows[data[i] % rows.size()].name;
            copy += ' ';
        } else {
            copy += static_cast<char>(data[i] == '/' ? '_' : data[i]);
        }
    }
    const std::string_view text = copy;
    const tabdbg::Symbols symbols({{"start", 0x2000}, {"loop", 0x2002}, {"data", 0x3000}});
    // A scratch state that the expressions read and assign, and lines of a
    // current file that a bare line number resolves to.
    tabrun::MachineState scratch;
    scratch.memory = std::make_unique<std::uint8_t[]>(tabrun::memory_size);
    const tabdbg::NameLookup names{&symbols, [](std::string_view file, std::uint32_t line) {
                                       using R = tabdbg::Result<std::uint16_t>;
                                       if (file != "prog.hex" || line > 9) return R::fail("none");
                                       return R{static_cast<std::uint16_t>(0x2000 + line), {}};
                                   }};
    const auto evaluate = [&](std::string_view expression) {
        const tabdbg::Result<tabdbg::Expression> e = tabdbg::Expression::parse(expression, names);
        if (!e) return;
        const tabdbg::AccessValues access{1, 2};
        const tabdbg::Result<std::int64_t> value = e->evaluate(scratch, &access);
        (void)e->assign(scratch, value ? *value : 0);
    };
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        if (const tabdbg::Result<tabdbg::CommandLine> found = tabdbg::find_command(line);
            found && found->row != nullptr) {
            tabdbg::ArgContext context;
            context.names = names;
            context.state = &scratch;
            context.current_line = [&](std::uint32_t n) {
                return names.source_line("prog.hex", n);
            };
            context.current_file = "prog.hex";
            (void)tabdbg::parse_arguments(*found, context);
        }
        (void)tabdbg::complete_command(line);
        evaluate(line);
        for (const std::string& word : tabdbg::split_words(line)) {
            (void)tabrun::parse_strict_hex_number(word);
            (void)tabdbg::parse_count(word);
            (void)tabdbg::parse_address(word, symbols);
            evaluate(word);
            (void)tabdbg::command_name(word);
        }
        at = end + 1;
    }

    std::string out;
    tabrun::StringOutput output(out);
    tabrun::StringInput input("ab");
    tabrun::Machine machine(output, input);
    machine.load_hex_source("prog.hex", false);
    machine.state().pc = 0x2000;
    // Services may name no file outside an empty directory of their own.
    if (std::optional<tabrun::FileAccess> root = tabrun::FileAccess::beneath("root")) {
        machine.set_file_access(*root);
    }
    machine.service_options().read_only = true;
    tabdbg::ServiceLog log;
    std::string logged;
    machine.service_options().log_command = [&](const tabrun::ServiceCommand& command) {
        logged = log.line(command);
    };
    tabdbg::Session session(machine, output, output, 20000);
    // Recorded as a session is, with snapshots close together, so that the
    // reverse commands cross many of them.
    session.start_recording({.interval = 256, .memory_limit = std::size_t{4} << 20});
    at = 0;
    while (at <= text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        if (!session.execute(text.substr(at, end - at))) break;
        if (out.size() > (1 << 20)) out.clear();
        at = end + 1;
    }
    return 0;
}
