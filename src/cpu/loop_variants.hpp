// The variants of the execution loop, declared once. Each is run_loop
// instantiated over a set of features; a run takes the first variant in
// this list that has every feature the run needs, so the list goes from the
// cheapest to the dearest.
//
// The build compiles each variant in a file of its own, generated from the
// rows of the list below, so that the variants, each a large function with
// 256 labels, build side by side.
//
// To add a variant: give any new feature a bit in `feature` (and in
// `feature::asked_only` if the loop cannot run it when the run does not ask
// for it), build what it checks in run_loop under `if constexpr`, say in
// features_needed when a run needs it, and add a row X(name, features) to
// the list where its cost puts it. The checks at the end of this file make
// sure that every run finds a variant.
#pragma once

#include <cstddef>
#include <iterator>

namespace tabrun::loop {

// What a variant of the loop checks before each instruction.
namespace feature {
inline constexpr unsigned counted = 1;    // a budget of steps, and interrupt requests
inline constexpr unsigned breaks = 2;     // breakpoints
inline constexpr unsigned traced = 4;     // the trace
inline constexpr unsigned stores = 8;     // the writes into external memory, at the stores
inline constexpr unsigned profiled = 16;  // a counter per address
inline constexpr unsigned hooked = 32;    // exec and port hooks
inline constexpr unsigned loads = 64;     // the reads of external memory, at the loads
inline constexpr unsigned iram = 128;     // the reads and writes of internal RAM
inline constexpr unsigned all = 255;      // every feature above

// Not a need but a way of building one: a traced variant with this bit
// formats each trace line at the opcode's own label, the fastest trace and
// the largest code; one without it calls the library's formatter, which is
// smaller and keeps the registers free for the variant's other checks.
inline constexpr unsigned at_label = 256;

// The features that a variant must not have unless the run asks for them,
// because they need something only such a run provides (the profile's
// counters). Every other feature is off at run time when a run does not
// need it: no trace option, no breakpoint, no step limit, no hook and no
// watch (run_processor gives every variant that checks hooks or accesses
// the maps of the run's hooks and watches, empty or not).
inline constexpr unsigned asked_only = profiled;
}  // namespace feature

// X(name, features): every variant, cheapest first. The names are those of
// the generated files (loop_<name>.cpp); the features are read in `feature`.
// A write hook or watch on memory alone takes `stored`, or `stored_checked`
// in a debugger, which counts and breaks; reads of memory add `accessed`;
// hooks and watches on internal RAM alone take `iram_checked`; both kinds of
// memory, exec and port hooks and traced runs take `hooked`.
//
// A row in TABRUN_NATIVE_VARIANT(...) is left out of the WebAssembly build,
// whose module is downloaded with every page: its runs take the next
// variant down the list that has their features, the same trace and stops
// at a lower speed. The page keeps the fast untraced loop and the cheapest
// debugger loops.
#if defined(__EMSCRIPTEN__)
#define TABRUN_NATIVE_VARIANT(row)
#else
#define TABRUN_NATIVE_VARIANT(row) row
#endif
// clang-format off
#define TABRUN_LOOP_VARIANTS(X) \
    X(plain,            0) \
    X(counted,          counted) \
    X(breaks,           counted | breaks) \
    TABRUN_NATIVE_VARIANT(X(traced,           traced | at_label)) \
    X(checked,          counted | breaks | traced) \
    TABRUN_NATIVE_VARIANT(X(profiled,         counted | breaks | traced | profiled)) \
    TABRUN_NATIVE_VARIANT(X(stored,           stores)) \
    TABRUN_NATIVE_VARIANT(X(stored_checked,   counted | breaks | stores)) \
    TABRUN_NATIVE_VARIANT(X(accessed,         counted | breaks | stores | loads)) \
    TABRUN_NATIVE_VARIANT(X(iram_checked,     counted | breaks | iram)) \
    X(hooked,           counted | breaks | traced | stores | loads | iram | hooked) \
    X(hooked_profiled,  all)
// clang-format on

// The variants by name, in the list's order: Variant::plain and so on.
enum class Variant : std::size_t {
#define TABRUN_VARIANT_NAME(name, features) name,
    TABRUN_LOOP_VARIANTS(TABRUN_VARIANT_NAME)
#undef TABRUN_VARIANT_NAME
};

// The features of every variant, in the list's order.
namespace detail {
using namespace feature;
inline constexpr unsigned variant_features[] = {
#define TABRUN_VARIANT_FEATURES(name, features) features,
    TABRUN_LOOP_VARIANTS(TABRUN_VARIANT_FEATURES)
#undef TABRUN_VARIANT_FEATURES
};
}  // namespace detail
using detail::variant_features;
inline constexpr std::size_t variant_count = std::size(variant_features);

constexpr unsigned features_of(Variant v) { return variant_features[static_cast<std::size_t>(v)]; }

// The index of the first variant that has every feature in `needed`, or
// variant_count if none has.
constexpr std::size_t first_variant_with(unsigned needed) {
    std::size_t k = 0;
    while (k < variant_count && (variant_features[k] & needed) != needed) ++k;
    return k;
}

namespace detail {

// Every set of features a run can need finds a variant, and one that has no
// feature the run must ask for and did not.
consteval bool every_need_has_a_variant() {
    for (unsigned needed = 0; needed <= feature::all; ++needed) {
        const std::size_t k = first_variant_with(needed);
        if (k == variant_count) return false;
        if ((variant_features[k] & feature::asked_only & ~needed) != 0) return false;
    }
    for (const unsigned features : variant_features) {
        if ((features & ~(feature::all | feature::at_label)) != 0) return false;
    }
    return true;
}
static_assert(every_need_has_a_variant());
static_assert((feature::all & (feature::all + 1)) == 0, "feature bits are 1, 2, 4, ...");

}  // namespace detail

}  // namespace tabrun::loop
