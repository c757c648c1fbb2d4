// tabdbg's DAP message reader on any bytes, fed in pieces of every size as
// a connection delivers them: each body is read as JSON when the server
// would, and a reader that has failed stays failed.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tabdbg/dap_transport.hpp"
#if TABDBG_FUZZ_JSON
#include <nlohmann/json.hpp>
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte sets the size of the pieces.
    const std::size_t piece = data[0] % 64 + 1;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    tabdbg::dap::FrameReader reader;
    bool failed = false;
    for (std::size_t at = 0; at < input.size() && !failed; at += piece) {
        reader.feed(input.substr(at, piece));
        while (std::optional<tabdbg::dap::Frame> frame = reader.next()) {
            if (frame->failed()) {
                failed = true;
                if (!reader.next() || !reader.next()->failed()) __builtin_trap();
                break;
            }
            if (frame->body.size() > tabdbg::dap::max_body) __builtin_trap();
#if TABDBG_FUZZ_JSON
            const nlohmann::json message = nlohmann::json::parse(frame->body, nullptr, false);
            if (!message.is_discarded() && message.is_object()) {
                (void)message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            }
#endif
        }
    }
    (void)reader.at_end();
    return 0;
}
