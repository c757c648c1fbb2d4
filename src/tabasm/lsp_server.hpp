// tabasm --lsp: a Language Server Protocol server whose every answer is
// the assembler's own. Each change assembles the program again with
// tabrun::assemble, the editor's open buffers standing for their files, and
// the diagnostics, symbols and line map of the result are what the editor
// is shown.
//
// The server is a value that takes message bodies and hands the messages it
// sends to a function: the connection (serve) and the debounce of changes
// are around it, so that a test or a benchmark drives it message by message.
//
//   tabasm::lsp::Server server([&](std::string body) { out.write(frame_message(body)); });
//   server.receive(body);
//   if (server.due() && *server.due() <= now) server.publish();
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tabrun/assembler.hpp"

namespace tabasm::lsp {

using Clock = std::chrono::steady_clock;

// How long after the last change the program is assembled again.
inline constexpr std::chrono::milliseconds debounce{100};

// The largest text a document may grow to through changes, as a source file may be.
inline constexpr std::size_t max_document = std::size_t{16} << 20;

class Server {
  public:
    // `options` are those of every assembly (-I, -D, -W error).
    explicit Server(std::function<void(std::string)> send, tabrun::AssemblyOptions options = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // One message body as the client sent it: any bytes.
    void receive(std::string_view body);

    // When diagnostics are due for changes not yet assembled; nothing when
    // every open document has been published.
    std::optional<Clock::time_point> due() const;

    // Assembles the programs whose documents changed and publishes the
    // diagnostics of every file they read.
    void publish();

    // Whether the client has sent exit, and the status the process ends with:
    // 0 after a shutdown request, 1 without one.
    bool exited() const;
    int exit_status() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Serves the client on the descriptors `in` and `out` until it exits or
// closes its side; the exit status. Problems with the connection itself are
// said on standard error.
int serve(int in, int out, const tabrun::AssemblyOptions& options);

}  // namespace tabasm::lsp
