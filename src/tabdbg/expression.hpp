// The debugger's expression engine, under the names tabdbg's commands use.
#pragma once

#include "tabdbg/command_reader.hpp"
#include "tabrun/expression.hpp"

namespace tabdbg {

using tabrun::AccessValues;
using tabrun::Expression;
using tabrun::NameLookup;
using tabrun::register_iram_index;
using tabrun::register_name;
using tabrun::register_number_warning;
using tabrun::register_width;

}  // namespace tabdbg
