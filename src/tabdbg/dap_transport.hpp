// The framing of the Debug Adapter Protocol, which the library's message
// reader gives: the Language Server Protocol frames its messages the same way.
#pragma once

#include "tabrun/tool/message_frames.hpp"

namespace tabdbg::dap {

using Frame = tabrun::Message;
using FrameReader = tabrun::MessageReader;
inline constexpr std::size_t max_header_line = tabrun::max_message_header_line;
inline constexpr std::size_t max_body = tabrun::max_message_body;

inline std::string frame(std::string_view body) { return tabrun::frame_message(body); }

}  // namespace tabdbg::dap
