// The one version of the toolkit, which every program reports, and tabrun's
// banner built on it. CMake reads the version from this file.
#pragma once

#include <string_view>

#define TABRUN_VERSION_TEXT "1.10"

// The library's interface: what a shared libtabrun exports.
#pragma GCC visibility push(default)

namespace tabrun {

inline constexpr std::string_view version = TABRUN_VERSION_TEXT;

// The first line tabrun prints, and tabdbg too before it loads a program.
inline constexpr std::string_view banner =
    "tabrun - sc61860 emurator v" TABRUN_VERSION_TEXT " 2026 by the tabrun developers";

}  // namespace tabrun
#pragma GCC visibility pop
