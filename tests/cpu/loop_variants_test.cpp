// The choice of loop variant: the first in the list that has every feature a
// run needs, so that a run never pays for a check it did not ask for.
#include "cpu/loop_variants.hpp"

#include <gtest/gtest.h>

namespace tabrun::testing {
namespace {

using namespace loop::feature;
using loop::Variant;

TEST(LoopVariants, EachRunTakesTheCheapestVariantWithItsFeatures) {
    const struct {
        unsigned needed;
        Variant chosen;
    } cases[] = {
        {0, Variant::plain},
        {counted, Variant::counted},
        {breaks, Variant::breaks},
        {counted | breaks, Variant::breaks},
        {traced, Variant::traced},
        {traced | counted, Variant::checked},
        {traced | breaks, Variant::checked},
        {profiled, Variant::profiled},
        {profiled | traced | breaks, Variant::profiled},
        {stores, Variant::stored},
        {stores | counted, Variant::stored_checked},
        {stores | breaks, Variant::stored_checked},
        {loads, Variant::accessed},
        {loads | stores | counted, Variant::accessed},
        {stores | traced, Variant::hooked},
        {iram, Variant::iram_checked},
        {iram | counted | breaks, Variant::iram_checked},
        {iram | stores, Variant::hooked},
        {iram | traced, Variant::hooked},
        {hooked, Variant::hooked},
        {hooked | traced | counted, Variant::hooked},
        {hooked | profiled, Variant::hooked_profiled},
        {stores | profiled, Variant::hooked_profiled},
        {all, Variant::hooked_profiled},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(loop::first_variant_with(c.needed), static_cast<std::size_t>(c.chosen))
            << "features " << c.needed;
    }
}

}  // namespace
}  // namespace tabrun::testing
