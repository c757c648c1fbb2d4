// tabdbg as a Debug Adapter Protocol server: an editor drives the same
// session as the command line, on standard input and output or on a TCP
// port of the loopback address.
#pragma once

namespace tabdbg::dap {

struct ServerOptions {
    bool sysinit = true;  // load "sysinit" before the launch's arguments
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
