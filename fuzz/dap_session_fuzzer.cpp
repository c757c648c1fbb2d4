// Fuzz target: tabdbg's DAP server, whole sessions. An input is lines, each
// the body of one message: a JSON object is sent as a request, with the
// "seq" and "type" that the target gives it; anything else is sent as it
// is, so that the answers to bad messages run too. Before them the target
// sends initialize and the launch of a small program, stopped at its entry
// and with its console input from an empty file, so that no run waits for
// input; the server's step limit bounds every run. The session is served
// as tabdbg --dap serves one, through a pair of pipes, and the input is
// held open until every message has had its answer (or the session has
// ended), so that the runs and their stops are reached before the end of
// input stops them. Files that the debug console's commands write stay in
// the target's scratch directory, the server's --root.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>

#include "scratch.hpp"
#include "tabdbg/dap_server.hpp"
#include "tabdbg/dap_transport.hpp"

namespace {

using nlohmann::json;

// A loop that calls a subroutine, stores into memory and prints with OUTA,
// so that breakpoints, watches, steps and output events have something to
// find.
constexpr const char* program = R"(:port .equ:5C
.addr:2000
.exec:2000
:start 02 41
:loop 78 *print
  10 Hdata Ldata 52
  42 2D @loop
:print 12 5C DB 5D DB 37
:data .equ:3000
)";

tabdbg::dap::ServerOptions options;

// Whether the server has answered `expected` messages, or has ended.
struct Answers {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t responses = 0;
    bool ended = false;
};

void read_answers(int fd, Answers& answers) {
    tabdbg::dap::FrameReader reader;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        reader.feed({buffer, static_cast<std::size_t>(n)});
        while (std::optional<tabdbg::dap::Frame> frame = reader.next()) {
            // The server frames what it sends.
            if (frame->failed()) __builtin_trap();
            const json message = json::parse(frame->body, nullptr, false);
            if (message.is_discarded() || !message.is_object()) __builtin_trap();
            if (message.value("type", json()) != "response") continue;
            const std::lock_guard<std::mutex> lock(answers.mutex);
            ++answers.responses;
            answers.changed.notify_all();
        }
    }
    const std::lock_guard<std::mutex> lock(answers.mutex);
    answers.ended = true;
    answers.changed.notify_all();
}

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the server has stopped reading
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tabrun::fuzz::start_target("dap_session");
    tabrun::fuzz::write_file("prog.hex", program);
    tabrun::fuzz::write_file("empty", "");
    // A client that leaves is a failed write, as tabdbg --dap has it.
    signal(SIGPIPE, SIG_IGN);
    options.root = tabrun::fuzz::confined_to_scratch();
    options.root_name = std::filesystem::current_path().string();
    options.max_steps = 20000;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string keep[] = {"prog.hex", "empty"};
    tabrun::fuzz::clear_work_dir(keep);
    std::string input;
    std::size_t messages = 0;
    std::int64_t seq = 0;
    const auto send = [&](std::string body) {
        input += tabdbg::dap::frame(body);
        ++messages;
    };
    send(json{{"seq", ++seq},
              {"type", "request"},
              {"command", "initialize"},
              {"arguments", {{"adapterID", "tabrun"}}}}
             .dump());
    send(json{
        {"seq", ++seq},
        {"type", "request"},
        {"command", "launch"},
        {"arguments", {{"args", {"-h", "prog.hex"}}, {"input", "empty"}, {"stopOnEntry", true}}}}
             .dump());
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (std::size_t at = 0; at <= text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty()) continue;
        json message = json::parse(line, nullptr, false);
        if (message.is_object()) {
            message["seq"] = ++seq;
            message["type"] = "request";
            send(message.dump(-1, ' ', false, json::error_handler_t::replace));
        } else {
            send(std::string(line));
        }
    }

    int to_server[2];
    int from_server[2];
    if (::pipe2(to_server, O_CLOEXEC) != 0) return 0;
    if (::pipe2(from_server, O_CLOEXEC) != 0) {
        ::close(to_server[0]);
        ::close(to_server[1]);
        return 0;
    }
    Answers answers;
    std::thread reader([&] { read_answers(from_server[0], answers); });
    std::thread writer([&] {
        write_all(to_server[1], input);
        std::unique_lock<std::mutex> lock(answers.mutex);
        answers.changed.wait(lock, [&] { return answers.ended || answers.responses >= messages; });
        lock.unlock();
        ::close(to_server[1]);
    });
    tabdbg::dap::serve(to_server[0], from_server[1], options);
    // The server has ended: a writer still writing sees a closed pipe, and
    // the reader the end of the answers.
    ::close(to_server[0]);
    ::close(from_server[1]);
    writer.join();
    reader.join();
    ::close(from_server[0]);
    return 0;
}
