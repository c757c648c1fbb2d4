// tabdbg as a Debug Adapter Protocol server: an editor drives the same
// session as the command line, on standard input and output, on a TCP port
// of the loopback address or on a Unix socket, for the user who runs it.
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
// at a time, each with a session of its own, and only those of the user who
// runs tabdbg (found in the kernel's socket table): any other is closed at
// once, with a line on standard error. Says on standard error which port it
// listens on. Returns only when it cannot listen (status 1).
int serve_port(int port, const ServerOptions& options);

// The same on a Unix socket made at `path`, with mode 0600, in a directory
// of the user's own that no one else may write in; the user of a client is
// the kernel's (SO_PEERCRED). A socket left at `path` by a server that has
// ended is replaced; any other file is not.
int serve_socket(const std::string& path, const ServerOptions& options);

}  // namespace tabdbg::dap
