#include "tabrun/coverage.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <system_error>
#include <vector>

namespace tabrun {

namespace {

// A source's path as a tracefile names it: absolute and without "." or
// ".." parts, so that genhtml, wherever it runs, finds the file and writes
// each page inside its output folder (a relative "../x.asm" would put the
// page beside that folder). A relative path is taken from the current
// folder, as the loads opened it.
std::string tracefile_path(const std::string& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) return path;
    return absolute.lexically_normal().string();
}

}  // namespace

std::string lcov_tracefile(const DebugInfo& info, const ProfileCounts& counts,
                           std::string_view test_name) {
    // Per file: line -> executions, and the code labels in definition order.
    std::vector<std::map<std::uint32_t, std::uint64_t>> lines(info.files.size());
    for (const DebugLine& l : info.lines) {
        if (l.file >= lines.size()) continue;
        std::uint64_t most = 0;
        for (std::uint32_t k = 0; k < l.size && k < memory_size; ++k) {
            most = std::max(most, counts[static_cast<std::uint16_t>(l.address + k)]);
        }
        std::uint64_t& count = lines[l.file][l.line];
        count = std::max(count, most);
    }
    std::string text;
    const auto field = [&](const char* name, const auto&... values) {
        text += name;
        ((text += values), ...);
        text += '\n';
    };
    for (std::size_t f = 0; f < info.files.size(); ++f) {
        field("TN:", test_name);
        field("SF:", tracefile_path(info.files[f]));
        std::size_t found = 0;
        std::size_t hit = 0;
        std::map<std::string, std::uint64_t> seen;  // a name defined again counts once
        for (const DebugSymbol& s : info.symbols) {
            if (s.file != f || s.kind != SymbolKind::code || seen.count(s.name) != 0) continue;
            field("FN:", std::to_string(s.line), ",", s.name);
            seen[s.name] = counts[static_cast<std::uint16_t>(s.value)];
        }
        for (const auto& [name, count] : seen) {
            field("FNDA:", std::to_string(count), ",", name);
            ++found;
            if (count > 0) ++hit;
        }
        field("FNF:", std::to_string(found));
        field("FNH:", std::to_string(hit));
        std::size_t lines_hit = 0;
        for (const auto& [line, count] : lines[f]) {
            field("DA:", std::to_string(line), ",", std::to_string(count));
            if (count > 0) ++lines_hit;
        }
        field("LF:", std::to_string(lines[f].size()));
        field("LH:", std::to_string(lines_hit));
        text += "end_of_record\n";
    }
    return text;
}

}  // namespace tabrun
