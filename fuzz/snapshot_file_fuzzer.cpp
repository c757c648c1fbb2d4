// Fuzz target: the snapshot file reader. An input whose first byte is odd is
// the rest of a file as it is; an even one gives the contents of a file
// whose header and checksum are made right, so that the reader of the
// contents is reached. A snapshot read is written again and must read back
// equal, and a machine restored from it runs a bounded number of steps.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "scratch.hpp"
#include "tabrun/machine.hpp"
#include "tabrun/services.hpp"
#include "tabrun/snapshot.hpp"
#include "tabrun/streams.hpp"

namespace {

using namespace tabrun;

std::string with_envelope(std::string_view contents) {
    std::string file = "TABSNAP\x1A";
    const auto number = [&](std::uint64_t value, int size) {
        for (int i = 0; i < size; ++i) file.push_back(static_cast<char>(value >> (8 * i)));
    };
    number(snapshot_version, 4);
    number(contents.size(), 8);
    file += contents;
    number(snapshot_checksum(contents), 8);
    return file;
}

std::optional<FileAccess> scratch_files;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::start_target("snapshot_file");
    scratch_files = fuzz::confined_to_scratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string file = (data[0] & 1) != 0 ? std::string(rest) : with_envelope(rest);
    const SnapshotRead read = read_snapshot(file);
    if (!read.snapshot) {
        if (read.error.empty()) std::abort();
        return 0;
    }
    const SnapshotRead again = read_snapshot(write_snapshot(*read.snapshot));
    if (!again.snapshot || !(*again.snapshot == *read.snapshot)) {
        std::fprintf(stderr, "a snapshot written again does not read back equal\n");
        std::abort();
    }
    std::string out;
    StringOutput sink(out);
    StringInput input("");
    Machine machine(sink, input);
    // A restored program reads only the scratch directory and writes nothing.
    machine.set_file_access(*scratch_files);
    machine.service_options().read_only = true;
    machine.restore(*read.snapshot);
    machine.state().trace_flags = 0;
    machine.run({.max_steps = 2000});
    return 0;
}
