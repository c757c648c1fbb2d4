// The profile: instructions counted per address, shown by label and by
// address.
#include <algorithm>
#include <cinttypes>
#include <map>

#include "tabdbg/session.hpp"
#include "tabdbg/text.hpp"

namespace tabdbg {

// Turns instruction counting on and off and prints the counts. "on" zeroes the session's counters
// before counting starts, "off" clears nothing here, and "show" walks memory once, filling a list
// of addresses and a sum per label from the same counters. Both are then sorted by count and cut
// to the same number of rows, with each share taken of the total over all addresses.
struct ProfileCommands {
    static void do_profile(Session& s, const Args& a) {
        const std::string what = lower(a.text(0));
        if (what == "on" || what == "off") {
            if (a.size() > 1) return s.error("\"profile " + what + "\" takes nothing more");
            // Clearing comes before the switch, so a repeated "on" restarts the counts from zero
            // instead of adding to the old ones.
            if (what == "on") {
                tabrun::ProfileCounts& counts = *s.profile_counts();
                std::fill(std::begin(counts), std::end(counts), 0);
            }
            s.set_profiling(what == "on");
            return s.line("profile " + what);
        }
        if (what != "show")
            return s.error("\"profile\" takes on, off or show, not \"" + a.text(0) + "\"");
        // Caps each table separately: "profile show 5" prints at most 5 labels and 5 addresses,
        // while the total still covers everything.
        std::uint64_t top = 20;
        if (a.size() > 1) {
            const std::optional<std::uint64_t> n = parse_count(a.text(1));
            if (!n || *n == 0)
                return s.error("bad count \"" + a.text(1) + "\" (a decimal number from 1)");
            top = *n;
        }
        if (!s.has_profile()) return s.error("no profile: \"profile on\" starts one");
        std::uint64_t total = 0;
        std::vector<std::pair<std::uint64_t, std::uint16_t>> addresses;
        std::map<std::string, std::uint64_t> labels;
        // The index is wider than an address: a 16-bit one could not reach a memory_size of 65536
        // and would wrap to 0 without ending the loop.
        for (std::uint32_t a = 0; a < tabrun::memory_size; ++a) {
            const std::uint64_t n = (*s.profile_counts())[a];
            if (n == 0) continue;
            total += n;
            addresses.emplace_back(n, static_cast<std::uint16_t>(a));
            const tabrun::SymbolEntry* label = s.places().containing(static_cast<std::uint16_t>(a));
            // Addresses outside every label share one row, so the label sums still add up to the
            // total.
            labels[label != nullptr ? label->name : "(no label)"] += n;
        }
        s.line("profile: " + std::to_string(total) + " instructions");
        // Returning here keeps percent from dividing by zero.
        if (total == 0) return;
        // Pads to a fixed width so the columns line up: 100 of 800 gives " 12.5%".
        const auto percent = [&](std::uint64_t n) {
            char text[16];
            std::snprintf(text, sizeof text, "%5.1f%%",
                          100.0 * static_cast<double>(n) / static_cast<double>(total));
            return std::string(text);
        };
        std::vector<std::pair<std::uint64_t, std::string>> by_label;
        for (const auto& [name, n] : labels) by_label.emplace_back(n, name);
        // The map yields names in order and the sort is stable, so labels with equal counts stay
        // alphabetical. The address list, filled upwards, likewise keeps ties in address order.
        std::stable_sort(by_label.begin(), by_label.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        std::stable_sort(addresses.begin(), addresses.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        s.line("by label:");
        for (std::size_t i = 0; i < by_label.size() && i < top; ++i) {
            char row[64];
            std::snprintf(row, sizeof row, "%12" PRIu64 " ", by_label[i].first);
            s.line(row + percent(by_label[i].first) + "  " + by_label[i].second);
        }
        s.line("by address:");
        for (std::size_t i = 0; i < addresses.size() && i < top; ++i) {
            char row[64];
            std::snprintf(row, sizeof row, "%12" PRIu64 " ", addresses[i].first);
            const std::uint16_t a = addresses[i].second;
            std::string place = hex4(a);
            // The description is added only when it says more than the bare address, which would
            // otherwise appear twice.
            if (s.where(a) != place) place.append(1, ' ').append(s.where(a));
            s.line(row + percent(addresses[i].first) + "  " + place);
        }
    }
};

// The table is static because the returned span only points at it. N is declared as a plain word,
// so do_profile parses and checks it itself.
std::span<const CommandRow> profile_commands() {
    // clang-format off
    static const CommandRow rows[] = {
        {"profile", "", {{{ArgKind::word, "on|off|show"}, {ArgKind::word, "N", true}}},
         "profile on|off|show [N]", "count instructions per address; show the N hottest (20)",
         ProfileCommands::do_profile},
    };
    // clang-format on
    return rows;
}

}  // namespace tabdbg
