/*
 * Runs a language server over a pair of file descriptors. serve waits for input, cuts it into
 * messages and hands each to Server::receive, which checks the JSON-RPC envelope and passes it on
 * as a request or a notification. Notifications change the workspace and set a due time; publish
 * then assembles the programs and sends their diagnostics. It runs when that time has passed with
 * no input waiting, or earlier when a request needs current results. Requests are served only
 * between initialize and shutdown, and everything happens on one thread, so the state has no
 * locks.
 */
#include "tabasm/lsp_server.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>
#include <vector>

#include "tabasm/lsp_features.hpp"
#include "tabrun/assembler.hpp"
#include "tabrun/files.hpp"
#include "tabrun/tool/message_frames.hpp"

namespace tabasm::lsp {

using json = nlohmann::json;

namespace {

// The error codes of JSON-RPC and of the protocol.
constexpr int parse_error = -32700;
constexpr int invalid_request = -32600;
constexpr int method_not_found = -32601;
constexpr int invalid_params = -32602;
constexpr int internal_error = -32603;
// Sent for any request that arrives before initialize.
constexpr int server_not_initialized = -32002;
// For a request that is well formed but cannot be carried out, such as a rename to a name already
// taken.
constexpr int request_failed = -32803;

// A request whose parameters are not what the method takes.
struct BadParams : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace

struct Server::State {
    explicit State(std::function<void(std::string)> s) : send(std::move(s)) {}

    std::function<void(std::string)> send;
    bool initialized = false;
    // Set by the shutdown request and never cleared; it also decides the exit status.
    bool shut_down = false;
    bool exited = false;
    Workspace workspace;
    // When the programs should next be assembled; empty while no change is waiting.
    std::optional<Clock::time_point> due;
    // The files that were last published with diagnostics, by URI, so that
    // a file whose problems are gone is published empty.
    std::set<std::string> published;

    // Text that is not valid UTF-8, which can come from a source file, is written with replacement
    // characters; with the default handler dump would throw.
    void message(const json& m) { send(m.dump(-1, ' ', false, json::error_handler_t::replace)); }
    void reply(const json& id, json result) {
        message({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
    }
    void fail(const json& id, int code, const std::string& text) {
        message({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", text}}}});
    }
    void notify(const char* method, json params) {
        message({{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
    }

    void receive(std::string_view body);
    void request(const std::string& method, const json& id, const json& params);
    void notification(const std::string& method, const json& params);
    void publish();
    json initialize(const json& params);
};

namespace {

// The reference points into the object passed in, so that object has to outlive it. A missing
// member throws BadParams, which receive turns into an error answer.
const json& member(const json& object, const char* name) {
    if (!object.is_object()) throw BadParams("the parameters are not an object");
    const auto it = object.find(name);
    if (it == object.end()) throw BadParams(std::string("no '") + name + "'");
    return *it;
}

std::string text_member(const json& object, const char* name) {
    const json& v = member(object, name);
    if (!v.is_string()) throw BadParams(std::string("'") + name + "' is not a string");
    return v.get<std::string>();
}

Position position_of(const json& p) {
    const json& line = member(p, "line");
    const json& character = member(p, "character");
    if (!line.is_number_unsigned() || !character.is_number_unsigned() ||
        line.get<std::uint64_t>() > 0xFFFFFFFFu || character.get<std::uint64_t>() > 0xFFFFFFFFu) {
        throw BadParams("a position is two numbers from 0");
    }
    return {line.get<std::uint32_t>(), character.get<std::uint32_t>()};
}

}  // namespace

json Server::State::initialize(const json& params) {
    // UTF-8 positions when the client can take them, else the protocol's UTF-16.
    bool utf8 = false;
    // Each level is tested for presence and type, so a client that leaves out or misshapes an
    // optional part gets the defaults and not an error.
    if (params.is_object()) {
        const json* encodings = nullptr;
        if (const auto c = params.find("capabilities"); c != params.end() && c->is_object()) {
            if (const auto g = c->find("general"); g != c->end() && g->is_object()) {
                if (const auto e = g->find("positionEncodings"); e != g->end() && e->is_array()) {
                    encodings = &*e;
                }
            }
        }
        if (encodings != nullptr) {
            for (const json& e : *encodings) utf8 = utf8 || e == "utf-8";
        }
        if (const auto o = params.find("initializationOptions");
            o != params.end() && o->is_object()) {
            if (const auto dirs = o->find("includeDirs"); dirs != o->end() && dirs->is_array()) {
                for (const json& d : *dirs) {
                    if (d.is_string())
                        workspace.options.include_dirs.push_back(d.get<std::string>());
                }
            }
        }
    }
    // Has to be set before any position is converted, and has to agree with the positionEncoding
    // announced below.
    workspace.utf8 = utf8;
    json capabilities = workspace_capabilities();
    capabilities["positionEncoding"] = utf8 ? "utf-8" : "utf-16";
    capabilities["textDocumentSync"] = {{"openClose", true}, {"change", 2}};
    return {{"capabilities", std::move(capabilities)},
            {"serverInfo", {{"name", "tabasm"}, {"version", workspace_version()}}}};
}

void Server::State::receive(std::string_view body) {
    // With exceptions turned off, a parse failure gives a discarded value, which is tested next.
    json m = json::parse(body, nullptr, false);
    if (m.is_discarded()) {
        fail(nullptr, parse_error, "a message that is not valid JSON");
        return;
    }
    if (!m.is_object()) {
        fail(nullptr, invalid_request, "a message that is not a JSON object");
        return;
    }
    const auto id_it = m.find("id");
    const bool has_id = id_it != m.end();
    const json id = has_id ? *id_it : json();
    // A null id is refused too. The error carries a null id because the one received cannot be
    // used.
    if (has_id && !id.is_string() && !id.is_number_integer()) {
        fail(nullptr, invalid_request, "a request id is a number or a string");
        return;
    }
    const auto method_it = m.find("method");
    if (method_it == m.end()) {
        // A response to a request of ours: the server sends none it waits for.
        if (has_id && (m.contains("result") || m.contains("error"))) return;
        fail(has_id ? id : json(), invalid_request, "a message without a method");
        return;
    }
    if (!method_it->is_string() || m.value("jsonrpc", json()) != "2.0") {
        fail(has_id ? id : json(), invalid_request,
             "a request names its method and has \"jsonrpc\": \"2.0\"");
        return;
    }
    const std::string method = method_it->get<std::string>();
    const auto params_it = m.find("params");
    // Missing and null params both become an empty object, so handlers can search them without a
    // test.
    const json params = params_it == m.end() || params_it->is_null() ? json::object() : *params_it;
    if (!params.is_object() && !params.is_array()) {
        if (has_id) fail(id, invalid_params, "params is an object or an array");
        return;
    }
    // An exception from a message ends here, so one bad message does not stop the server. The
    // specific types come before std::exception, which is their base and would otherwise catch
    // them all. For a notification the error is dropped, since there is no id to answer.
    try {
        if (has_id) {
            request(method, id, params);
        } else {
            notification(method, params);
        }
    } catch (const RequestFailed& e) {
        if (has_id) fail(id, request_failed, e.what());
    } catch (const BadParams& e) {
        if (has_id) fail(id, invalid_params, method + ": " + e.what());
    } catch (const json::exception& e) {
        if (has_id) fail(id, invalid_params, method + ": " + e.what());
    } catch (const std::bad_alloc&) {
        if (has_id) fail(id, internal_error, method + ": out of memory");
    } catch (const std::exception& e) {
        if (has_id) fail(id, internal_error, method + ": " + e.what());
    }
}

void Server::State::request(const std::string& method, const json& id, const json& params) {
    if (method == "initialize") {
        if (initialized) {
            fail(id, invalid_request, "initialize was sent already");
            return;
        }
        // Set before the parameters are read, so a second initialize is refused even if this one
        // fails.
        initialized = true;
        reply(id, initialize(params));
        return;
    }
    if (!initialized) {
        fail(id, server_not_initialized, "the server has not been initialized");
        return;
    }
    if (shut_down) {
        fail(id, invalid_request, "the server has been shut down");
        return;
    }
    if (method == "shutdown") {
        shut_down = true;
        reply(id, nullptr);
        return;
    }
    const RequestHandler* handler = find_request(method);
    if (handler == nullptr) {
        fail(id, method_not_found, "unknown method '" + method + "'");
        return;
    }
    // Answers come from the program as it stands now, changes included.
    if (due) publish();
    const json& document = params.is_object() && params.contains("textDocument")
                               ? member(params, "textDocument")
                               : json();
    // A request without a textDocument, such as workspace/symbol, keeps an empty URI and position
    // 0, 0. The query holds references to the workspace and the parameters and lives only for this
    // call.
    Query q{workspace, params, {}, {}, nullptr};
    if (!document.is_null()) {
        q.uri = text_member(document, "uri");
        q.document = workspace.document(q.uri);
        if (params.contains("position")) q.position = position_of(member(params, "position"));
    }
    reply(id, handler->answer(q));
}

void Server::State::notification(const std::string& method, const json& params) {
    if (method == "exit") {
        exited = true;
        return;
    }
    // An exit is handled above this test, so it works in every state.
    if (!initialized || shut_down) return;  // notifications are dropped before initialize
    if (method == "textDocument/didOpen") {
        const json& doc = member(params, "textDocument");
        // A message is at most 16 MiB, and so is the text it opens.
        workspace.open(text_member(doc, "uri"), text_member(doc, "text"));
        due = Clock::now();  // a document just opened is shown at once
        return;
    }
    if (method == "textDocument/didChange") {
        const std::string uri = text_member(member(params, "textDocument"), "uri");
        const json& changes = member(params, "contentChanges");
        if (!changes.is_array()) throw BadParams("contentChanges is not an array");
        // The changes are applied in order, and the range of each refers to the text left by the
        // one before it.
        for (const json& change : changes) {
            std::optional<Range> range;
            if (change.is_object() && change.contains("range")) {
                const json& r = member(change, "range");
                range = Range{position_of(member(r, "start")), position_of(member(r, "end"))};
            }
            // A notification cannot be answered with an error, so a refused change is reported to
            // the client as a log message.
            if (!workspace.change(uri, range, text_member(change, "text"))) {
                notify("window/logMessage",
                       {{"type", 1},
                        {"message", "tabasm: a change to " + uri +
                                        " that makes it larger than 16 MiB is not applied"}});
            }
        }
        // Each change moves the time back, so a run of keystrokes leads to one assembly after a
        // pause. The max makes sure that a time already set is never brought forward.
        if (!due)
            due = Clock::now() + debounce;
        else
            due = std::max(*due, Clock::now() + debounce);
        return;
    }
    if (method == "textDocument/didClose") {
        workspace.close(text_member(member(params, "textDocument"), "uri"));
        // Closing a document can change which programs there are, so the diagnostics are renewed
        // without the delay.
        due = Clock::now();
        return;
    }
    // Other notifications ($/cancelRequest, didSave, configuration) need nothing.
}

void Server::State::publish() {
    // Cleared first, so that the changes now being assembled do not lead to a second run.
    due.reset();
    std::map<std::string, json> by_uri = workspace.assemble();
    // If a and b had diagnostics last time and now only a has an entry, b is sent an empty list,
    // which makes the client remove its old ones. The set is rebuilt only after this loop has used
    // it.
    for (const std::string& uri : published) {
        if (!by_uri.contains(uri)) by_uri.emplace(uri, json::array());
    }
    published.clear();
    for (auto& [uri, diagnostics] : by_uri) {
        // Tested before the array is moved into the message below.
        if (!diagnostics.empty()) published.insert(uri);
        notify("textDocument/publishDiagnostics",
               {{"uri", uri}, {"diagnostics", std::move(diagnostics)}});
    }
}

Server::Server(std::function<void(std::string)> send, tabrun::AssemblyOptions options)
    : state_(std::make_unique<State>(std::move(send))) {
    state_->workspace.options = std::move(options);
}
// Defined here, where State is complete, because the unique_ptr has to destroy it.
Server::~Server() = default;

void Server::receive(std::string_view body) { state_->receive(body); }
std::optional<Clock::time_point> Server::due() const { return state_->due; }
void Server::publish() { state_->publish(); }
bool Server::exited() const { return state_->exited; }
// Exit counts as a success only after a shutdown request.
int Server::exit_status() const { return state_->shut_down ? 0 : 1; }

// --- the connection ------------------------------------------------------------------------

namespace {

// write may take only part of the bytes, so it is repeated with the rest until none are left. An
// interrupted call is tried again; any other failure, or a write of nothing, gives false.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

// Returns the exit status of the process: the server's own after an exit notification, and 1 when
// the connection ends or fails before that.
int serve(int in, int out, const tabrun::AssemblyOptions& options) {
    bool broken = false;
    Server server(
        [&](std::string body) {
            // After the first failed write later messages are dropped, and the loop ends on its
            // next pass.
            if (!broken && !write_all(out, tabrun::frame_message(body))) broken = true;
        },
        options);
    tabrun::MessageReader reader;
    char buffer[65536];
    for (;;) {
        if (broken) {
            std::fputs("tabasm: the client's side of the connection is closed\n", stderr);
            return 1;
        }
        // With nothing due, poll waits for input without a limit.
        int timeout = -1;
        if (const auto due = server.due()) {
            const auto wait =
                std::chrono::duration_cast<std::chrono::milliseconds>(*due - Clock::now());
            // A time already past gives 0, and a long wait is cut to 1000 ms: with 2500 ms to go,
            // poll wakes and the wait is worked out again.
            timeout = static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, 1000));
        }
        pollfd fd{in, POLLIN, 0};
        const int ready = ::poll(&fd, 1, timeout);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            std::fprintf(stderr, "tabasm: %s\n", std::strerror(errno));
            return 1;
        }
        if (ready == 0) {
            // The time is checked again because the wait may have been cut short by the limit or
            // by rounding down to whole milliseconds.
            if (server.due() && *server.due() <= Clock::now()) server.publish();
            continue;
        }
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            const std::string problem = reader.at_end();
            if (!problem.empty()) std::fprintf(stderr, "tabasm: %s\n", problem.c_str());
            return 1;  // the client left without exit
        }
        // One read can hold part of a message or several of them. The reader keeps the incomplete
        // rest, and the loop below takes out every message that is complete.
        reader.feed({buffer, static_cast<std::size_t>(n)});
        while (std::optional<tabrun::Message> m = reader.next()) {
            if (m->failed()) {
                std::fprintf(stderr, "tabasm: %s; the connection is closed\n", m->error.c_str());
                return 1;
            }
            server.receive(m->body);
            // Checked after each message, so whatever follows exit in the same read is ignored.
            if (server.exited()) return server.exit_status();
        }
    }
}

}  // namespace tabasm::lsp
