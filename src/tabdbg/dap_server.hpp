// tabdbg as a Debug Adapter Protocol server: an editor drives the same
// session as the command line, on standard input and output or on a TCP
// port of the loopback address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tabrun/files.hpp"
#include "tabrun/run.hpp"

namespace tabdbg::dap {

// What tabdbg's command line gives every session. The bounds hold for each
// launch, which may narrow them and never widens them: its `root` must lie
// inside `root`, its `readOnly` can only add to `read_only`, and of two step
// limits the smaller holds.
struct ServerOptions {
    // --sysinit or --no-sysinit; when neither, "sysinit" is loaded unless
    // the session is confined. It is always found through the program's
    // file access, beneath the root of a confined session.
    std::optional<bool> sysinit;
    std::optional<tabrun::FileAccess> root;  // --root, opened once at the start
    std::string root_name;                   // its place, as an absolute name
    bool read_only = false;
    std::uint64_t max_steps = tabrun::no_step_limit;
};

// Serves one client that reads `in_fd` and writes `out_fd`, until it
// disconnects or its input ends. Gives the status tabdbg ends with: the
// program's once it has ended, else 0; 1 when the input could not be read
// as messages. While it serves, a connection made to `refuse_fd` (a
// listening socket) is closed at once.
int serve(int in_fd, int out_fd, const ServerOptions& options, int refuse_fd = -1);

// Listens on 127.0.0.1:`port` (0: a free port) and serves its clients one
// at a time, each with a session of its own. Says on standard error which
// port it listens on. Returns only when it cannot listen (status 1).
int serve_port(int port, const ServerOptions& options);

}  // namespace tabdbg::dap
