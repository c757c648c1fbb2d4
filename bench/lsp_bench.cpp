// Drives tabasm's language server as an editor does, without the debounce
// timer: opens a program, then makes one-character changes to it, each
// followed by the assembly and the publication of the diagnostics that the
// timer would start. bench/lsp_bench runs it under callgrind with 0 and with
// CHANGES changes; the difference is the cost of the changes, from the
// message of each to its published diagnostics.
//
//   lsp_bench FILE LINE CHANGES
//
// FILE is opened (its includes are read from their files); each change
// replaces the third character of line LINE (0-based), in a comment, with
// another letter. The framed messages the server sends go to standard output.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "tabasm/lsp_server.hpp"
#include "tabrun/tool/message_frames.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: lsp_bench FILE LINE CHANGES\n", stderr);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const long line = std::strtol(argv[2], nullptr, 10);
    const long changes = std::strtol(argv[3], nullptr, 10);
    if (!in.good() && !in.eof()) return 1;

    std::size_t published = 0;
    std::size_t errors = 0;
    tabasm::lsp::Server server([&](std::string body) {
        const std::string framed = tabrun::frame_message(body);
        if (::write(STDOUT_FILENO, framed.data(), framed.size()) < 0) std::exit(1);
        if (body.find("publishDiagnostics") != std::string::npos) {
            ++published;
            if (body.find("\"severity\":1") != std::string::npos) ++errors;
        }
    });
    using json = nlohmann::json;
    const std::string uri = "file://" + std::string(argv[1]);
    const auto send = [&](const json& m) { server.receive(m.dump()); };
    send({{"jsonrpc", "2.0"},
          {"id", 1},
          {"method", "initialize"},
          {"params", {{"capabilities", json::object()}}}});
    send({{"jsonrpc", "2.0"},
          {"method", "textDocument/didOpen"},
          {"params",
           {{"textDocument",
             {{"uri", uri}, {"languageId", "tabasm"}, {"version", 1}, {"text", text}}}}}});
    server.publish();
    for (long i = 0; i < changes; ++i) {
        const json range = {{"start", {{"line", line}, {"character", 2}}},
                            {"end", {{"line", line}, {"character", 3}}}};
        send({{"jsonrpc", "2.0"},
              {"method", "textDocument/didChange"},
              {"params",
               {{"textDocument", {{"uri", uri}, {"version", i + 2}}},
                {"contentChanges", {{{"range", range}, {"text", i % 2 == 0 ? "B" : "b"}}}}}}});
        server.publish();
    }
    // Every publication is of a program without errors: a change that broke
    // it would measure the wrong path.
    if (errors != 0 || published == 0) {
        std::fprintf(stderr, "lsp_bench: %zu publications, %zu with errors\n", published, errors);
        return 1;
    }
    return 0;
}
