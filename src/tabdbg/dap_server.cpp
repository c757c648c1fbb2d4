#include "tabdbg/dap_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tabdbg/dap_transport.hpp"
#include "tabdbg/session.hpp"
#include "tabrun/debug_info.hpp"
#include "tabrun/disassembler.hpp"
#include "tabrun/files.hpp"
#include "tabrun/machine.hpp"
#include "tabrun/queries.hpp"
#include "tabrun/services.hpp"
#include "tabrun/streams.hpp"
#include "tabrun/tool/command_line.hpp"
#include "tabrun/tool/hex.hpp"
#include "tabrun/tool/version.hpp"
#include "tabrun/trace.hpp"

namespace tabdbg::dap {

namespace {

using nlohmann::json;

// The program has a single thread, so this id goes out in each stopped event and in both answers
// to "threads".
constexpr int thread_id = 1;

// Variable references of the scopes, and of the rows of internal RAM by
// index (first_iram_row + row number).
enum : int {
    // Zero is left out, because a variablesReference of 0 in an answer means that there is nothing
    // to expand.
    ref_registers = 1,
    ref_iram = 2,
    ref_symbols = 3,
    ref_iram_by_name = 4,
    ref_iram_by_index = 5,
    // Rows take the references 16 to 31. Row 3, for example, is reference 19 and holds the bytes
    // 30 to 3f. The fixed references above must stay below 16.
    first_iram_row = 16,
};

// The line is built first and handed over in a single write, since both the reader thread and the
// session's thread may report something.
void note(const std::string& message) {
    const std::string text = "tabdbg: " + message + "\n";
    if (::write(STDERR_FILENO, text.data(), text.size()) < 0) {
        // Nothing more can be done when standard error is gone.
    }
}

using tabrun::hex2;
using tabrun::hex4;

// "0x2000": how addresses go out as memory and instruction references.
std::string reference(unsigned address) { return "0x" + hex4(address); }

// JSON text of a message. Bytes that are no UTF-8 (a program's output, a
// label read from a file) are replaced rather than refused.
std::string dump(const json& message) {
    return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The position of a character is its six-bit value, for encoding and decoding alike, so the order
// must not change.
constexpr char base64_digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Three bytes become four digits, and a short last group is filled up with '='. The single byte 41
// gives n = 410000 hex, whose first two groups of six bits are both 16, so the text is "QQ==".
std::string base64_encode(const std::uint8_t* data, std::size_t size) {
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    for (std::size_t i = 0; i < size; i += 3) {
        // Bytes past the end count as zero here; the tests on i + 1 and i + 2 below then write '='
        // in place of the digits that would hold nothing but those zeros.
        const unsigned n = data[i] << 16 | (i + 1 < size ? data[i + 1] << 8 : 0) |
                           (i + 2 < size ? data[i + 2] : 0);
        out += base64_digits[n >> 18 & 63];
        out += base64_digits[n >> 12 & 63];
        out += i + 1 < size ? base64_digits[n >> 6 & 63] : '=';
        out += i + 2 < size ? base64_digits[n & 63] : '=';
    }
    return out;
}

// Collects six bits a digit and gives out a byte whenever eight are there. For "QQ==" the bits are
// 16, then 16 * 64 + 16 = 1040 with 12 bits held; shifting out the spare 4 leaves 65, the byte 41.
// Bits left over at the end are dropped. Padding may be missing, and an empty text gives an empty
// vector.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    std::vector<std::uint8_t> out;
    unsigned bits = 0;
    int count = 0;
    std::size_t padding = 0;
    for (const char c : text) {
        if (c == '=') {
            ++padding;
            continue;
        }
        const char* at = std::strchr(base64_digits, c);
        // strchr also finds the terminating null of the table, so a null character in the text has
        // to be refused by name. A digit after a '=' is refused as well.
        if (c == '\0' || at == nullptr || padding != 0) return std::nullopt;
        bits = bits << 6 | static_cast<unsigned>(at - base64_digits);
        count += 6;
        if (count >= 8) {
            count -= 8;
            // The cast keeps the low eight bits; older bits still standing above them in `bits`
            // have been given out already and do no harm.
            out.push_back(static_cast<std::uint8_t>(bits >> count));
        }
    }
    if (padding > 2) return std::nullopt;
    return out;
}

// An argument of a request, if it is there and of the right type.
std::optional<std::string> string_arg(const json& args, const char* name) {
    // find on a JSON value that is no object gives end(), so an odd element in a client's list
    // reads as one without arguments and does not throw.
    const auto it = args.find(name);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A number of a request, brought into [low, high] before anything is
// computed with it: a JSON integer of any size, signed or not, or a
// number with a fraction (as a client's doubles may come), taken toward 0.
std::optional<std::int64_t> number_arg(const json& args, const char* name, std::int64_t low,
                                       std::int64_t high) {
    const auto it = args.find(name);
    if (it == args.end()) return std::nullopt;
    if (it->is_number_unsigned()) {
        const auto n = it->get<std::uint64_t>();
        return n > static_cast<std::uint64_t>(high) ? high : std::max(low, std::int64_t(n));
    }
    if (it->is_number_integer()) return std::clamp(it->get<std::int64_t>(), low, high);
    if (it->is_number_float()) {
        const double d = it->get<double>();
        if (std::isnan(d)) return std::nullopt;
        if (d <= static_cast<double>(low)) return low;
        if (d >= static_cast<double>(high)) return high;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::optional<std::int64_t> integer_arg(const json& args, const char* name) {
    return number_arg(args, name, std::numeric_limits<std::int64_t>::min(),
                      std::numeric_limits<std::int64_t>::max());
}

// The bounds of the numbers that lead to addresses: an offset moves at most
// twice across memory, which keeps every sum with an address or a count
// far from overflow and still past either end.
constexpr std::int64_t space = tabrun::memory_size;
constexpr std::int64_t max_offset = 2 * space;

// An offset that wraps around memory as the processor's addresses do: the
// integer modulo 65,536, however large it is.
std::uint16_t wrapped_arg(const json& args, const char* name) {
    const auto it = args.find(name);
    if (it == args.end()) return 0;
    if (it->is_number_integer()) return static_cast<std::uint16_t>(it->get<std::uint64_t>());
    const std::optional<std::int64_t> n = number_arg(args, name, -max_offset, max_offset);
    return static_cast<std::uint16_t>(n.value_or(0));
}

// An absent argument and one of another type both read as false, so an option has to be given as a
// real true to take effect.
bool bool_arg(const json& args, const char* name) {
    const auto it = args.find(name);
    return it != args.end() && it->is_boolean() && it->get<bool>();
}

// The access that a launch's `root` gives: that directory, or under the
// command line's --root, that directory found beneath it, relative to it.
// An absolute name is taken there when it names a place inside --root.
std::optional<tabrun::FileAccess> find_launch_root(const ServerOptions& options,
                                                   const tabrun::FileAccess& client,
                                                   const std::string& root, std::string& why) {
    if (!options.root) {
        std::optional<tabrun::FileAccess> files = client.within(root);
        if (!files) why = "cannot open the directory '" + root + "'";
        return files;
    }
    std::string inside = root;
    if (std::filesystem::path(root).is_absolute()) {
        std::error_code error;
        const std::filesystem::path place = std::filesystem::weakly_canonical(root, error);
        const std::filesystem::path relative = place.lexically_relative(options.root_name);
        if (!error && !relative.empty() && *relative.begin() != "..") inside = relative.string();
    }
    std::optional<tabrun::FileAccess> files = options.root->within(inside);
    if (!files) {
        why = errno == EXDEV
                  ? "the directory '" + root + "' is not inside --root '" + options.root_name + "'"
                  : "cannot open the directory '" + root + "' inside --root '" + options.root_name +
                        "'";
    }
    return files;
}

// An output whose deliveries go to a function of the server: the
// program's console output, sent as output events a line at a time (the
// rest when the program stops or waits for input), and the session's.
class ForwardingOutput : public tabrun::Output {
  public:
    explicit ForwardingOutput(std::function<void(std::string_view)> sink)
        : sink_(std::move(sink)) {}
    // The flush has to happen here: once this destructor is done, neither deliver nor `sink_`
    // exists for a base class to use.
    ~ForwardingOutput() override { flush(); }

  protected:
    void deliver(const char* data, std::size_t size) override { sink_({data, size}); }

  private:
    std::function<void(std::string_view)> sink_;
};

// Console input typed in the editor's debug console while the program runs.
class ConsoleInput : public tabrun::Input {
  public:
    explicit ConsoleInput(std::function<void()> before_wait)
        : before_wait_(std::move(before_wait)) {}

    // Gives a queued byte at once, else waits for one. The result is -1 when the input is closed
    // and its queue is empty, and `interrupted` when a pause broke the wait. Queued bytes come
    // before both, so a pause does not lose typed text.
    int read_byte() override {
        std::unique_lock<std::mutex> lock(mutex_);
        if (bytes_.empty() && !closed_) {
            // The callback sends what the program has printed so far, a prompt without a newline
            // for example, so that the user sees it before typing. The lock is let go meanwhile so
            // that give() is not held up by a write to the client; the wait below looks at the
            // queue again.
            lock.unlock();
            before_wait_();
            lock.lock();
        }
        // A pause breaks the wait: the INA takes no byte and the run stops
        // before it.
        ready_.wait(lock, [&] { return !bytes_.empty() || closed_ || interrupt_requested(); });
        if (bytes_.empty()) return closed_ ? -1 : interrupted;
        const auto byte = static_cast<unsigned char>(bytes_.front());
        bytes_.pop_front();
        return byte;
    }
    void give(std::string_view text) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            bytes_.insert(bytes_.end(), text.begin(), text.end());
        }
        ready_.notify_all();
    }
    // Wakes a wait, to look at the interrupt flag again.
    void wake() {
        { const std::lock_guard<std::mutex> lock(mutex_); }
        // Taking the lock above, though nothing is changed under it, closes a gap: a reader that
        // has just found no interrupt but is not yet asleep holds the mutex, and without the lock
        // this notification could pass it by.
        ready_.notify_all();
    }
    // The end of input: what is queued is still read, then -1.
    void close() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }

  private:
    std::function<void()> before_wait_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<char> bytes_;
    bool closed_ = false;
};

// Register names of the Registers scope, as "set" knows them.
struct RegisterRow {
    const char* name;
    int iram;  // the index in internal RAM, or -1 for P, Q, R, DP, PC, C and Z
    // In bytes: 2 for a pair with its low byte at `iram` and its high byte after it, 0 for the
    // flags C and Z. For rows with an index it is also the length of a data breakpoint.
    int width;
};

// clang-format off
constexpr RegisterRow register_rows[] = {
    {"A", tabrun::reg::A, 1}, {"B", tabrun::reg::B, 1}, {"I", tabrun::reg::I, 1},
    {"J", tabrun::reg::J, 1}, {"K", tabrun::reg::K, 1}, {"L", tabrun::reg::L, 1},
    {"M", tabrun::reg::M, 1}, {"N", tabrun::reg::N, 1}, {"X", tabrun::reg::X, 2},
    {"Y", tabrun::reg::Y, 2}, {"P", -1, 1}, {"Q", -1, 1}, {"R", -1, 1}, {"DP", -1, 2},
    {"PC", -1, 2}, {"C", -1, 0}, {"Z", -1, 0},
};

// The bytes of internal RAM that have names.
constexpr RegisterRow iram_names[] = {
    {"I", tabrun::reg::I, 1}, {"J", tabrun::reg::J, 1}, {"A", tabrun::reg::A, 1},
    {"B", tabrun::reg::B, 1}, {"XL", tabrun::reg::X, 1}, {"XH", tabrun::reg::X + 1, 1},
    {"YL", tabrun::reg::Y, 1}, {"YH", tabrun::reg::Y + 1, 1}, {"K", tabrun::reg::K, 1},
    {"L", tabrun::reg::L, 1}, {"M", tabrun::reg::M, 1}, {"N", tabrun::reg::N, 1},
    {"port A", tabrun::reg::port_a, 1}, {"port B", tabrun::reg::port_b, 1},
    {"port F", tabrun::reg::port_f, 1}, {"port C", tabrun::reg::port_c, 1},
};
// clang-format on

// A data breakpoint's id: "iram:IDX:LEN" or "memory:ADDR:LEN", the index
// or address in hex, the length in decimal.
std::optional<tabrun::Watch> parse_data_id(std::string_view id) {
    const std::size_t colon = id.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::size_t second = id.find(':', colon + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const std::string_view kind = id.substr(0, colon);
    if (kind != "iram" && kind != "memory") return std::nullopt;
    const std::optional<std::uint16_t> start =
        tabrun::parse_strict_hex_number(id.substr(colon + 1, second - colon - 1));
    const std::optional<std::uint64_t> length = parse_count(id.substr(second + 1));
    if (!start || !length || *length == 0) return std::nullopt;
    const std::uint64_t size = kind == "iram" ? 0x100 : 0x10000;
    if (*start >= size || *length > size - *start) return std::nullopt;
    return tabrun::Watch{kind == "iram", *start, static_cast<std::uint16_t>(*length)};
}

class Server {
  public:
    Server(int in_fd, int out_fd, const ServerOptions& options, int refuse_fd)
        : in_fd_(in_fd),
          out_fd_(out_fd),
          refuse_fd_(refuse_fd),
          options_(options),
          program_output_([this](std::string_view text) { program_text(text); }),
          console_([this] { flush_program_output(); }),
          session_out_([this](std::string_view text) { session_text(text); }),
          session_err_(session_err_text_) {
        // Whole lines have to arrive while a command is still running, or session_text could not
        // pass the line of a log point on before the run has stopped.
        session_out_.set_line_mode(true);
    }

    int serve();

  private:
    // --- the connection ---
    void read_requests();
    void incoming(const std::string& body);
    void send(json message);
    void respond(const json& request, json body = nullptr);
    void fail(const json& request, const std::string& message);
    void event(const char* name, json body = nullptr);
    struct Queued;
    std::optional<Queued> next_request();

    // --- output ---
    void program_text(std::string_view text);
    // Has to be called whenever the program stops, ends or waits, since program_text holds back a
    // line without its newline.
    void flush_program_output();
    void output(const char* category, const std::string& text);
    std::string take(std::string& text);

    // --- requests ---
    struct Placed;
    void handle(const json& request);
    void initialize(const json& request);
    void launch(const json& request, const json& args);
    void configuration_done(const json& request);
    void run_line(const json& request, const std::string& line, const char* reason);
    // Where the session stands: a command that changes it has run the program.
    struct Moment {
        std::uint64_t runs;
        std::uint64_t steps;
        std::uint16_t pc;
    };
    Moment moment() const;
    std::string stop_line(const std::string& text) const;
    void after_run(const Moment& before, const char* reason, const std::string& text, bool always);
    void set_breakpoints(const json& request, const json& args);
    void set_address_breakpoints(const json& request, const json& args, std::vector<Placed>& list,
                                 const char* key);
    void place_breakpoints();
    void data_breakpoint_info(const json& request, const json& args);
    void set_data_breakpoints(const json& request, const json& args);
    void stack_trace(const json& request);
    void scopes(const json& request);
    void variables(const json& request, const json& args);
    void set_variable(const json& request, const json& args);
    void read_memory(const json& request, const json& args);
    void write_memory(const json& request, const json& args);
    void disassemble(const json& request, const json& args);
    void evaluate(const json& request, const json& args);
    void completions(const json& request, const json& args);
    void goto_targets(const json& request, const json& args);

    json register_variable(const RegisterRow& row) const;
    json byte_variable(const std::string& name, std::uint8_t index) const;
    std::optional<std::uint16_t> address_of(const json& args, const char* name);
    // Runs a command line that shows or changes something: what it printed,
    // or its error as the message of a failed response.
    bool execute(const std::string& line, std::string& text, std::string& error);
    bool stepped() const;

    int in_fd_;
    int out_fd_;
    int refuse_fd_;
    int wake_[2] = {-1, -1};  // a byte here ends the reader's wait
    // A copy, so the caller's options need not outlive the connection.
    ServerOptions options_;

    std::mutex write_mutex_;
    // Guarded by `write_mutex_` together with the write itself, so that the numbers rise in the
    // order in which messages go out.
    std::int64_t seq_ = 1;
    // Once a write has failed, later messages are dropped without another try. The session goes on
    // until the reader sees the end of the input.
    bool write_failed_ = false;

    // The requests in the order they came, each with its place in that
    // order.
    struct Queued {
        json message;
        std::uint64_t arrival;
    };
    std::mutex queue_mutex_;
    std::condition_variable queue_ready_;
    std::deque<Queued> queue_;
    bool input_ended_ = false;
    bool protocol_error_ = false;
    std::uint64_t arrivals_ = 0;                // the reader's count of requests
    std::uint64_t handling_ = 0;                // the arrival of the request being handled
    std::atomic<std::uint64_t> last_pause_{0};  // the arrival of the last pause, 0 for none
    // Set by the reader for good when the client has asked to disconnect or
    // to terminate, or its input has ended: no run goes on from then on, and
    // a client that connects is the next one, left to the listener.
    std::atomic<bool> leaving_{false};
    void leave();

    std::mutex output_mutex_;
    // The unfinished line of the program's output. It is declared before `program_output_`, whose
    // destructor may still deliver text into it.
    std::string pending_output_;

    ForwardingOutput program_output_;
    ConsoleInput console_;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> input_file_{nullptr, std::fclose};
    // Reads from `input_file_` and so is declared after it: members are destroyed in reverse
    // order, and the reader has to go before its file is closed.
    std::unique_ptr<tabrun::FileInput> file_input_;
    std::string session_out_text_;
    std::string session_err_text_;
    // What the session prints is kept for the answer to the command; while
    // the program runs, each line (a log point's) also goes to the client
    // at once, and `streamed_` counts those bytes.
    ForwardingOutput session_out_;
    std::size_t streamed_ = 0;
    void session_text(std::string_view text);
    tabrun::StringOutput session_err_;
    // Uses the output and the input declared above and is used by `session_` below, so the order
    // of these declarations is also the order needed for taking them down.
    std::unique_ptr<tabrun::Machine> machine_;
    std::unique_ptr<Session> session_;
    // What the reader may use of the session, for interrupting it. It is set when launch has
    // finished its work and cleared after the reader has been joined.
    std::atomic<Session*> live_session_{nullptr};
    // True while a command that may run the program is being executed. The reader then treats
    // lines of the debug console as program input, and session_text sends lines at once.
    std::atomic<bool> running_{false};
    std::atomic<bool> pause_{false};  // asked for while a step by lines goes on
    // Bounds the repeated steps of run_line, so that a step back through a very long loop returns
    // to the client in the end.
    static constexpr int max_line_steps = 100000;

    bool stop_on_entry_ = false;
    // Set once the end of the program has been reported, so that a later command or a "terminate"
    // does not report it again.
    bool exited_ = false;
    // Set by "disconnect" but not by "terminate", after which the client may still send requests.
    bool done_ = false;

    // The breakpoints the client has asked for, each with the address it
    // landed on, and the session's breakpoints placed for them.
    struct Placed {
        int id;
        std::vector<std::uint16_t> addresses;  // none: not verified
        std::string condition;                 // an expression: stops when it is not 0
        std::string hit;                       // stops from this hit on
        std::string log;                       // prints this instead of stopping
        std::string error;                     // what the session refused
    };
    std::vector<Placed*> all_points_to_change();
    Placed new_placed(const json& breakpoint);
    void set_error(int id, const std::string& message);
    // The answer for `p`: verified where it landed, unless the session
    // refused what it asks for.
    static void finish_answer(const Placed& p, json& answer);
    static std::string log_format(const std::string& message);
    // Shared by code and data breakpoints. An id is not given out twice in a connection, even when
    // the client sends the same list again.
    int next_id_ = 1;
    std::map<std::string, std::vector<Placed>> source_points_;  // by the client's path
    std::vector<Placed> instruction_points_;
    std::vector<Placed> function_points_;
    std::vector<const Placed*> all_points() const;

    // The debug information of the launch, and the directory its relative
    // file names are read from.
    std::optional<tabrun::DebugInfo> debug_;
    std::filesystem::path debug_dir_;
    static constexpr std::size_t max_debug_info = std::size_t{64} << 20;
    // The session's own directory, the launch's cwd: where relative names
    // of the client's are found.
    std::filesystem::path session_dir_;
    std::filesystem::path in_session_dir(const std::string& name) const {
        return (session_dir_ / name).lexically_normal();
    }
    std::optional<std::uint32_t> debug_file(const std::string& path) const;
    std::string source_path(std::uint32_t file) const;
    // The innermost line that produced the byte at `address`, if any.
    const tabrun::DebugLine* line_at(std::uint16_t address) const;
    json source_of(std::uint32_t file) const;
    bool at_line_start(std::uint16_t address, const tabrun::DebugLine* from) const;
    // The session's breakpoint for each address with its condition, hit
    // count and log message.
    std::map<std::string, int> placed_;
    std::map<int, int> watches_;  // the session's watch number: its id
};

int Server::serve() {
    if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
    std::thread reader([this] { read_requests(); });
    while (!done_) {
        const std::optional<Queued> request = next_request();
        if (!request) break;
        handling_ = request->arrival;
        handle(request->message);
    }
    // The reader looks at this flag between its waits, so that it ends
    // after a disconnect even while the client keeps its side open; a byte
    // on the wake pipe ends its wait at once.
    {
        const std::lock_guard<std::mutex> lock(queue_mutex_);
        input_ended_ = true;
    }
    if (wake_[1] >= 0 && ::write(wake_[1], "", 1) < 0) {
        // Then the wait ends at its time.
    }
    reader.join();
    for (int& fd : wake_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    live_session_.store(nullptr);
    flush_program_output();
    if (protocol_error_ && !done_) return 1;
    return session_ ? session_->exit_status() : 0;
}

// --- the connection --------------------------------------------------------------------

void Server::read_requests() {
    FrameReader reader;
    char buffer[65536];
    for (;;) {
        // A negative descriptor (no listener, no wake pipe) is left out.
        pollfd fds[3] = {{in_fd_, POLLIN, 0}, {refuse_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // A pause not yet seen by the run is asked again soon.
        const int wait = pause_.load() && running_.load() ? 1 : 200;
        const int ready = ::poll(fds, 3, wait);
        {
            const std::lock_guard<std::mutex> lock(queue_mutex_);
            if (input_ended_) return;
        }
        // A pause that came between the answer to a request and the start
        // of its run has not reached the machine: it is asked again until
        // the run has stopped.
        if (pause_.load() && running_.load()) {
            if (Session* s = live_session_.load()) s->interrupt();
            console_.wake();
        }
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        // A client that connects just as this one leaves is the next one,
        // not a second one: once this client has asked to disconnect or has
        // closed its side, the listener's queue is left to the accept that
        // follows this session.
        char peek = 0;
        if (refuse_fd_ >= 0 && (fds[1].revents & POLLIN) != 0 && !leaving_ &&
            ::recv(in_fd_, &peek, 1, MSG_PEEK | MSG_DONTWAIT) != 0) {
            const int other = ::accept(refuse_fd_, nullptr, nullptr);
            if (other >= 0) {
                note("refused a second client: one at a time");
                ::close(other);
            }
        }
        if (ready == 0 || (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const ssize_t n = ::read(in_fd_, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            const std::string problem = reader.at_end();
            if (!problem.empty()) {
                note(problem + "; the connection is closed");
                protocol_error_ = true;
            }
            break;
        }
        reader.feed({buffer, static_cast<std::size_t>(n)});
        bool failed = false;
        while (std::optional<Frame> frame = reader.next()) {
            if (frame->failed()) {
                note(frame->error + "; the connection is closed");
                protocol_error_ = true;
                failed = true;
                break;
            }
            incoming(frame->body);
        }
        if (failed) break;
    }
    {
        const std::lock_guard<std::mutex> lock(queue_mutex_);
        input_ended_ = true;
    }
    queue_ready_.notify_all();
    leave();
}

// The session, when there is one, stops every run from now on; one that is
// launched later is told as it starts (launch looks at the flag after it
// has made the session live).
void Server::leave() {
    leaving_.store(true);
    if (Session* s = live_session_.load()) s->leave();
    console_.close();
}

// A message from the client: a request is queued for the session, but for
// what must be answered while the program runs: pause stops the run, the
// debug console's lines are the program's input, and there is one thread.
void Server::incoming(const std::string& body) {
    json message = json::parse(body, nullptr, false);
    if (message.is_discarded()) {
        send({{"type", "response"},
              {"request_seq", 0},
              {"success", false},
              {"command", ""},
              {"message", "a message that is not valid JSON"}});
        return;
    }
    const bool request = message.is_object() && message.value("type", json()) == "request" &&
                         message.contains("command") && message["command"].is_string() &&
                         message.contains("seq") && message["seq"].is_number_integer();
    if (!request) {
        const json seq =
            message.is_object() && message.contains("seq") && message["seq"].is_number_integer()
                ? message["seq"]
                : json(0);
        const json command =
            message.is_object() && message.contains("command") && message["command"].is_string()
                ? message["command"]
                : json("");
        send({{"type", "response"},
              {"request_seq", seq},
              {"success", false},
              {"command", command},
              {"message", "a message that is no request (type, seq and command)"}});
        return;
    }
    if (!message.contains("arguments") || !message["arguments"].is_object()) {
        message["arguments"] = json::object();
    }
    const std::string command = message["command"].get<std::string>();
    const json& args = message["arguments"];
    const std::uint64_t arrival = ++arrivals_;
    // A pause stops the run under way and that of every request that came
    // before it, though that run has not started yet. The run stops at the
    // next instruction; a program that waits for console input stops once
    // it has had it.
    if (command == "pause") {
        last_pause_.store(arrival);
        if (running_.load()) pause_.store(true);
        if (Session* s = live_session_.load()) s->interrupt();
        console_.wake();
    }
    if (command == "disconnect" || command == "terminate") leave();
    {
        const std::lock_guard<std::mutex> lock(queue_mutex_);
        // While the program runs, and every request before has been
        // answered, these are answered at once: the debug console's lines
        // are the program's input. Else each waits for its turn, so that
        // what a client sends at once is answered in order.
        if (running_.load() && queue_.empty()) {
            if (command == "threads") {
                return respond(message, {{"threads", {{{"id", thread_id}, {"name", "sc61860"}}}}});
            }
            if (command == "pause") return respond(message);
            if (command == "evaluate" && args.value("context", json()) == "repl" &&
                args.contains("expression") && args["expression"].is_string()) {
                console_.give(args["expression"].get<std::string>() + "\n");
                return respond(message, {{"result", ""}, {"variablesReference", 0}});
            }
        }
        queue_.push_back({std::move(message), arrival});
    }
    queue_ready_.notify_all();
}

std::optional<Server::Queued> Server::next_request() {
    std::unique_lock<std::mutex> lock(queue_mutex_);
    queue_ready_.wait(lock, [&] { return !queue_.empty() || input_ended_; });
    if (queue_.empty()) return std::nullopt;
    Queued request = std::move(queue_.front());
    queue_.pop_front();
    return request;
}

// May be called from both threads. One lock covers the numbering and the whole write, so frames
// cannot mix. A write that takes only part of the frame is continued from where it stopped.
void Server::send(json message) {
    const std::lock_guard<std::mutex> lock(write_mutex_);
    if (write_failed_) return;
    message["seq"] = seq_++;
    const std::string text = frame(dump(message));
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(out_fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            write_failed_ = true;
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

// A null body is left out of the message. `request` must have passed the test in incoming, since
// indexing a const JSON object with an absent key is undefined.
void Server::respond(const json& request, json body) {
    json message = {{"type", "response"},
                    {"request_seq", request["seq"]},
                    {"success", true},
                    {"command", request["command"]}};
    if (!body.is_null()) message["body"] = std::move(body);
    send(std::move(message));
}

// The text goes out twice, as the short message and as the error format in the body, with showUser
// asking the client to display it.
void Server::fail(const json& request, const std::string& message) {
    send({{"type", "response"},
          {"request_seq", request["seq"]},
          {"success", false},
          {"command", request["command"]},
          {"message", message},
          {"body", {{"error", {{"id", 1}, {"format", message}, {"showUser", true}}}}}});
}

void Server::event(const char* name, json body) {
    json message = {{"type", "event"}, {"event", name}};
    if (!body.is_null()) message["body"] = std::move(body);
    send(std::move(message));
}

// --- output ----------------------------------------------------------------------------

void Server::program_text(std::string_view text) {
    // With "ab" pending and "c\nd" arriving, "abc\n" is sent and "d" stays. Text without any
    // newline is held until 4096 bytes have gathered, so a program that prints no newlines is
    // still seen.
    std::string whole;
    {
        const std::lock_guard<std::mutex> lock(output_mutex_);
        pending_output_.append(text);
        const std::size_t end = pending_output_.rfind('\n');
        if (end == std::string::npos && pending_output_.size() < 4096) return;
        const std::size_t cut = end == std::string::npos ? pending_output_.size() : end + 1;
        whole = pending_output_.substr(0, cut);
        pending_output_.erase(0, cut);
    }
    // Sent after the lock is released, so that a slow client does not keep `output_mutex_` held
    // during the write.
    output("stdout", whole);
}

// The order matters: flushing the stream first pushes its buffer through program_text, which may
// leave a tail in `pending_output_`, and the swap then takes that tail along. The other way round
// the tail would stay behind.
void Server::flush_program_output() {
    program_output_.flush();
    std::string rest;
    {
        const std::lock_guard<std::mutex> lock(output_mutex_);
        rest.swap(pending_output_);
    }
    if (!rest.empty()) output("stdout", rest);
}

void Server::output(const char* category, const std::string& text) {
    event("output", {{"category", category}, {"output", text}});
}

// Swapping leaves the source surely empty, ready for the next command, which a plain move does not
// promise.
std::string Server::take(std::string& text) {
    std::string out;
    out.swap(text);
    return out;
}

// Text is sent at once only while everything before it in the answer was sent too. `streamed_` is
// therefore always the length of a prefix, which after_run can simply cut off.
void Server::session_text(std::string_view text) {
    session_out_text_.append(text);
    if (running_.load() && streamed_ + text.size() == session_out_text_.size()) {
        output("console", std::string(text));
        streamed_ += text.size();
    }
}

bool Server::execute(const std::string& line, std::string& text, std::string& error) {
    streamed_ = 0;
    session_->forget_last_event();
    session_->execute(line);
    session_out_.flush();
    session_err_.flush();
    text = take(session_out_text_);
    error = take(session_err_text_);
    while (!error.empty() && error.back() == '\n') error.pop_back();
    return error.empty();
}

// --- requests --------------------------------------------------------------------------

void Server::handle(const json& request) {
    const std::string command = request["command"].get<std::string>();
    const json& args = request["arguments"];
    try {
        if (command == "initialize") return initialize(request);
        if (command == "launch") return launch(request, args);
        if (command == "disconnect" || command == "terminate") {
            respond(request);
            if (command == "terminate" && !exited_) event("terminated");
            done_ = command == "disconnect";
            return;
        }
        if (command == "threads") {
            return respond(request, {{"threads", {{{"id", thread_id}, {"name", "sc61860"}}}}});
        }
        if (command == "setExceptionBreakpoints") return respond(request, {{"breakpoints", {}}});
        static const std::set<std::string> known = {"configurationDone",
                                                    "setBreakpoints",
                                                    "setInstructionBreakpoints",
                                                    "setFunctionBreakpoints",
                                                    "dataBreakpointInfo",
                                                    "setDataBreakpoints",
                                                    "continue",
                                                    "next",
                                                    "stepIn",
                                                    "stepOut",
                                                    "stepBack",
                                                    "reverseContinue",
                                                    "pause",
                                                    "stackTrace",
                                                    "scopes",
                                                    "variables",
                                                    "setVariable",
                                                    "readMemory",
                                                    "writeMemory",
                                                    "disassemble",
                                                    "evaluate",
                                                    "completions",
                                                    "gotoTargets",
                                                    "goto"};
        if (known.count(command) == 0) return fail(request, "unknown request \"" + command + "\"");
        if (!session_) return fail(request, "no program yet: \"launch\" loads one");
        if (command == "configurationDone") return configuration_done(request);
        if (command == "setBreakpoints") return set_breakpoints(request, args);
        if (command == "setInstructionBreakpoints") {
            return set_address_breakpoints(request, args, instruction_points_,
                                           "instructionReference");
        }
        if (command == "setFunctionBreakpoints") {
            return set_address_breakpoints(request, args, function_points_, "name");
        }
        if (command == "dataBreakpointInfo") return data_breakpoint_info(request, args);
        if (command == "setDataBreakpoints") return set_data_breakpoints(request, args);
        if (command == "continue") return run_line(request, "continue", "pause");
        // By source lines where the session knows them (step, next), or by
        // instructions (stepi, nexti) when the client asks for that.
        const bool by_instruction = args.value("granularity", json()) == "instruction";
        if (command == "next") return run_line(request, by_instruction ? "nexti" : "next", "step");
        if (command == "stepIn")
            return run_line(request, by_instruction ? "stepi" : "step", "step");
        if (command == "stepOut") return run_line(request, "finish", "step");
        // Back by one instruction, or by lines as next goes forward: over a
        // whole call.
        if (command == "stepBack") {
            return run_line(request, by_instruction ? "reverse-stepi" : "reverse-next", "step");
        }
        if (command == "reverseContinue") return run_line(request, "reverse-continue", "step");
        // The run that a pause stopped has been reported by now.
        if (command == "pause") return respond(request);
        if (command == "stackTrace") return stack_trace(request);
        if (command == "scopes") return scopes(request);
        if (command == "variables") return variables(request, args);
        if (command == "setVariable") return set_variable(request, args);
        if (command == "readMemory") return read_memory(request, args);
        if (command == "writeMemory") return write_memory(request, args);
        if (command == "disassemble") return disassemble(request, args);
        if (command == "evaluate") return evaluate(request, args);
        if (command == "gotoTargets") return goto_targets(request, args);
        // A target is an instruction of the recording, one more than its number.
        if (command == "goto") {
            const std::int64_t target =
                number_arg(args, "targetId", 0, std::numeric_limits<std::int64_t>::max())
                    .value_or(0);
            const tabrun::RecordingInfo r = session_->core().recording_info();
            if (target <= 0 || !r.recording || static_cast<std::uint64_t>(target - 1) < r.first ||
                static_cast<std::uint64_t>(target - 1) > r.end) {
                return fail(request, "\"goto\" needs a targetId that gotoTargets gave");
            }
            return run_line(request, "goto " + std::to_string(target - 1), "goto");
        }
        completions(request, args);
    } catch (const json::exception& e) {
        fail(request, std::string("bad arguments: ") + e.what());
    }
}

void Server::initialize(const json& request) {
    respond(request, {
                         {"supportsConfigurationDoneRequest", true},
                         {"supportsFunctionBreakpoints", true},
                         {"supportsConditionalBreakpoints", true},
                         {"supportsHitConditionalBreakpoints", true},
                         {"supportsLogPoints", true},
                         {"supportsEvaluateForHovers", true},
                         {"supportsStepBack", true},
                         {"supportsSetVariable", true},
                         {"supportsRestartFrame", false},
                         {"supportsStepInTargetsRequest", false},
                         {"supportsCompletionsRequest", true},
                         {"supportsGotoTargetsRequest", true},
                         {"completionTriggerCharacters", json::array()},
                         {"supportsTerminateRequest", true},
                         {"supportTerminateDebuggee", true},
                         {"supportsDataBreakpoints", true},
                         {"supportsReadMemoryRequest", true},
                         {"supportsWriteMemoryRequest", true},
                         {"supportsDisassembleRequest", true},
                         {"supportsInstructionBreakpoints", true},
                         {"supportsSteppingGranularity", true},
                         {"supportsExceptionInfoRequest", false},
                         {"supportsRestartRequest", false},
                         {"exceptionBreakpointFilters", json::array()},
                     });
}

void Server::launch(const json& request, const json& args) {
    if (session_) return fail(request, "a program is already launched");
    std::vector<std::string> words;
    if (args.contains("args")) {
        if (!args["args"].is_array()) return fail(request, "\"args\" is a list of strings");
        for (const json& word : args["args"]) {
            if (!word.is_string()) return fail(request, "\"args\" is a list of strings");
            words.push_back(word.get<std::string>());
        }
    }
    // The launch's names, and those of its program when it is not confined,
    // are found from its `cwd`, which is this session's alone: the server's
    // own directory stays as it is for the next client.
    tabrun::FileAccess client;
    std::error_code failed;
    session_dir_ = std::filesystem::current_path(failed);
    if (const std::optional<std::string> cwd = string_arg(args, "cwd")) {
        std::optional<tabrun::FileAccess> at = client.relative_to(*cwd);
        if (!at) {
            return fail(request,
                        "cannot change to the directory '" + *cwd + "': " + std::strerror(errno));
        }
        client = *at;
        session_dir_ = (session_dir_ / *cwd).lexically_normal();
    }
    if (args.contains("debugInfo")) {
        const std::optional<std::string> path = string_arg(args, "debugInfo");
        if (!path) return fail(request, "\"debugInfo\" is the name of a file");
        std::string text;
        if (client.read(*path, max_debug_info, true, text) !=
            tabrun::FileAccess::ReadStatus::done) {
            return fail(request, "cannot read the debug information '" + *path + "'");
        }
        tabrun::DebugInfoRead read = tabrun::read_debug_info(text);
        if (!read) {
            return fail(request, *path + ":" + std::to_string(read.error_line) + ": " + read.error);
        }
        debug_ = std::move(read.info);
        debug_dir_ = in_session_dir(*path).parent_path();
    }
    std::optional<std::uint64_t> max_steps;
    if (args.contains("maxSteps")) {
        const std::optional<std::int64_t> n = integer_arg(args, "maxSteps");
        if (!n || *n < 0) return fail(request, "\"maxSteps\" is a count of instructions");
        max_steps = static_cast<std::uint64_t>(*n);
    }
    // The program's files: beneath the command line's --root, and beneath
    // the launch's root, which must lie inside it.
    std::string why;
    const std::optional<std::string> root = string_arg(args, "root");
    const std::optional<tabrun::FileAccess> confined =
        root ? find_launch_root(options_, client, *root, why) : options_.root;
    if (root && !confined) return fail(request, why);
    tabrun::Input* input = &console_;
    if (const std::optional<std::string> path = string_arg(args, "input")) {
        input_file_.reset(client.open(*path, "rb"));
        if (!input_file_) {
            return fail(request,
                        "cannot read the input file '" + *path + "': " + std::strerror(errno));
        }
        file_input_ = std::make_unique<tabrun::FileInput>(input_file_.get());
        input = file_input_.get();
    }

    output("console", std::string(tabrun::banner) + "\n");
    machine_ = std::make_unique<tabrun::Machine>(program_output_, *input);
    // What the program names, its includes and "sysinit" among them, is
    // found through the confined access; the names of the launch request
    // stay the client's, as those typed on tabdbg's command line stay the
    // user's.
    machine_->set_file_access(confined ? *confined : client);
    tabrun::CommandLineOptions loading;
    loading.sysinit = options_.sysinit.value_or(!confined);
    loading.files = &client;
    const std::optional<tabrun::CommandLineError> error =
        tabrun::apply_command_line(*machine_, words, loading);
    flush_program_output();
    if (error) {
        machine_.reset();
        return fail(request, error->stop.message.empty() ? "the program's arguments were refused"
                                                         : error->stop.message);
    }
    machine_->service_options().read_only = options_.read_only || bool_arg(args, "readOnly");
    session_ = std::make_unique<Session>(
        *machine_, session_out_, session_err_,
        std::min(options_.max_steps, max_steps.value_or(tabrun::no_step_limit)));
    if (debug_) session_->set_debug_info(*debug_, debug_dir_.string());
    // Recorded as at tabdbg's prompt, so that it can run backwards.
    session_->start_recording(tabrun::RecorderOptions{});
    live_session_.store(session_.get());
    if (leaving_.load()) session_->leave();
    stop_on_entry_ = bool_arg(args, "stopOnEntry");
    respond(request);
    event("initialized");
}

// The client has sent its breakpoints by now. Either the program stays at its entry, which is
// reported like any other stop, or it runs as if "continue" had been asked.
void Server::configuration_done(const json& request) {
    if (stop_on_entry_) {
        respond(request);
        const std::uint16_t pc = machine_->state().pc;
        event("stopped", {{"reason", "entry"},
                          {"description", "entry at " + session_->places().describe(pc)},
                          {"threadId", thread_id},
                          {"allThreadsStopped", true}});
        return;
    }
    run_line(request, "continue", "pause");
}

// Whether the last command was a step that did what it was asked.
bool Server::stepped() const {
    const std::optional<tabrun::StopEvent>& e = session_->last_event();
    return e && e->cause == tabrun::StopCause::done;
}

// Answers `request` and runs the command line that runs the program, then
// tells the client where it stopped or that it has ended. From the answer
// on, the debug console's lines are the program's input.
void Server::run_line(const json& request, const std::string& line, const char* reason) {
    const Moment before = moment();
    // A pause that came after this request, and the client's leaving, stop
    // the run before its first instruction.
    const bool stopped = last_pause_.load() > handling_ || leaving_.load();
    if (!stopped) {
        running_.store(true);
        pause_.store(false);
    }
    respond(request,
            request["command"] == "continue" ? json{{"allThreadsContinued", true}} : json());
    if (stopped) return after_run(before, "pause", {}, true);
    // Back by lines, where the debug information knows the line: the step
    // back over an instruction or a call is taken again until it reaches the
    // start of another line, or stops for a reason of its own (a
    // breakpoint, a watch, a pause, the start of the recording).
    const bool by_lines = line == "reverse-next";
    const tabrun::DebugLine* from = by_lines ? line_at(machine_->state().pc) : nullptr;
    std::string text;
    std::string error;
    for (int taken = 0;; ++taken) {
        execute(line, text, error);
        const std::uint16_t pc = machine_->state().pc;
        if (from == nullptr || !error.empty() || session_->ended() || pause_.load() ||
            taken >= max_line_steps || !stepped() || session_->breakpoint_number(pc) ||
            line_at(pc) == nullptr || at_line_start(pc, from)) {
            break;
        }
    }
    running_.store(false);
    pause_.store(false);
    flush_program_output();
    if (!error.empty()) output("stderr", error + "\n");
    after_run(before, reason, text, true);
}

// The stop line of a run's text: the line before the trace line of where
// it stopped and the source line that may stand above it ("prog.hex:12
// ..."); what came before are the lines of log points, and displays come
// after. Else the first line.
std::string Server::stop_line(const std::string& text) const {
    char trace[tabrun::trace_line_max];
    // The expected trace line is made from the present state and looked for from the back, so that
    // a similar line printed earlier by a log point is not taken for it.
    const std::string line(trace, tabrun::format_trace_line(trace, machine_->state()));
    std::size_t end = text.rfind(line);
    if (end == std::string::npos) return text.substr(0, text.find('\n'));
    // True for a name, a colon, at least one digit and then two blanks, as in "prog.hex:12  LDA".
    // The colon is the last one before the gap, so a file name may hold colons itself.
    const auto is_source_line = [](std::string_view l) {
        const std::size_t gap = l.find("  ");
        const std::size_t colon = l.substr(0, gap).rfind(':');
        return gap != std::string_view::npos && colon != std::string_view::npos &&
               colon + 1 < gap &&
               l.substr(colon + 1, gap - colon - 1).find_first_not_of("0123456789") ==
                   std::string_view::npos;
    };
    while (end >= 2) {
        // `end` is where a line begins, so end - 1 is the newline of the line above it; searching
        // from end - 2 finds where that line starts. If it is a source line, the loop moves up
        // once more and takes the line above that.
        const std::size_t start = text.rfind('\n', end - 2);
        const std::size_t from = start == std::string::npos ? 0 : start + 1;
        const std::string previous = text.substr(from, end - 1 - from);
        if (!is_source_line(previous) || from == 0) {
            // The first line of the text has nothing above it, so a source line there leads to the
            // fallback.
            return is_source_line(previous) ? text.substr(0, text.find('\n')) : previous;
        }
        end = from;
    }
    return text.substr(0, text.find('\n'));
}

Server::Moment Server::moment() const {
    return {session_->runs(), session_->steps(), machine_->state().pc};
}

// Tells the client where the program stopped, when a command has moved it
// (or `always`, for a request that runs it), or that it has ended.
void Server::after_run(const Moment& before, const char* reason, const std::string& text,
                       bool always) {
    if (text.size() > streamed_) output("console", text.substr(streamed_));
    if (session_->ended()) {
        if (!exited_) {
            exited_ = true;
            event("exited", {{"exitCode", session_->exit_status()}});
            event("terminated");
        }
        return;
    }
    const Moment now = moment();
    const bool forward = now.runs != before.runs;
    if (!always && !forward && now.steps == before.steps && now.pc == before.pc) return;
    const std::string description = stop_line(text);
    std::string why = reason;
    // Why it stopped, as the core decided it.
    if (const std::optional<tabrun::StopEvent>& e = session_->last_event()) {
        if (e->cause == tabrun::StopCause::interrupted) {
            why = "pause";
        } else if (e->cause == tabrun::StopCause::watch) {
            why = "data breakpoint";
        } else if (e->cause == tabrun::StopCause::breakpoint &&
                   session_->breakpoint_number(now.pc)) {
            why = "breakpoint";
        }
    }
    json hits = json::array();
    if (why == "breakpoint") {
        for (const Placed* p : all_points()) {
            if (std::find(p->addresses.begin(), p->addresses.end(), now.pc) != p->addresses.end()) {
                hits.push_back(p->id);
            }
        }
    }
    json body = {{"reason", why},
                 {"description", description},
                 {"threadId", thread_id},
                 {"allThreadsStopped", true}};
    if (!hits.empty()) body["hitBreakpointIds"] = hits;
    event("stopped", std::move(body));
}

// --- breakpoints -----------------------------------------------------------------------

std::vector<Server::Placed*> Server::all_points_to_change() {
    // The pointers lead into the lists themselves and are good only until one of those changes, so
    // they are collected afresh for each use.
    std::vector<Placed*> all;
    for (auto& [path, list] : source_points_) {
        for (Placed& p : list) all.push_back(&p);
    }
    for (auto* list : {&instruction_points_, &function_points_}) {
        for (Placed& p : *list) all.push_back(&p);
    }
    return all;
}

// Conditions are kept as text and not checked here; place_breakpoints hands them to the session,
// which may refuse them. An empty string means that the client gave none.
Server::Placed Server::new_placed(const json& breakpoint) {
    Placed p{next_id_++, {}, {}, {}, {}, {}};
    p.condition = string_arg(breakpoint, "condition").value_or("");
    p.hit = string_arg(breakpoint, "hitCondition").value_or("");
    p.log = string_arg(breakpoint, "logMessage").value_or("");
    return p;
}

// Goes by id because place_breakpoints holds its points as const. The first error is kept, since
// later ones tend to follow from it.
void Server::set_error(int id, const std::string& message) {
    for (Placed* p : all_points_to_change()) {
        if (p->id == id && p->error.empty()) p->error = message;
    }
}

// To be called after place_breakpoints, which is where a refusal becomes known; it then overrides
// a "verified" given for finding an address.
void Server::finish_answer(const Placed& p, json& answer) {
    if (p.error.empty()) return;
    answer["verified"] = false;
    answer["message"] = p.error;
}

// Source breakpoints come first, by path, then those on instructions and on functions.
// place_breakpoints keeps the first of equal points, so the order decides which one stands for
// them.
std::vector<const Server::Placed*> Server::all_points() const {
    std::vector<const Placed*> all;
    for (const auto& [path, list] : source_points_) {
        for (const Placed& p : list) all.push_back(&p);
    }
    for (const auto* list : {&instruction_points_, &function_points_}) {
        for (const Placed& p : *list) all.push_back(&p);
    }
    return all;
}

// A breakpoint on a source line lands on the first line at or after it that
// produced bytes: on each of its ranges (a line of a macro body has one per
// call).
void Server::set_breakpoints(const json& request, const json& args) {
    const json source = args.value("source", json::object());
    const std::string path = source.is_object() ? string_arg(source, "path").value_or("") : "";
    const std::optional<std::uint32_t> file = debug_file(path);
    std::uint32_t last_line = 0;
    if (file) {
        for (const tabrun::DebugLine& l : debug_->lines) {
            if (l.file == *file) last_line = std::max(last_line, l.line);
        }
    }
    std::vector<Placed>& list = source_points_[path];
    list.clear();
    json answers = json::array();
    // The deprecated form, `lines` alone: one breakpoint a line.
    json wanted = args.value("breakpoints", json::array());
    if (!args.contains("breakpoints") && args.contains("lines") && args["lines"].is_array()) {
        for (const json& line : args["lines"]) wanted.push_back({{"line", line}});
    }
    for (const json& b : wanted) {
        Placed p = new_placed(b);
        const std::int64_t asked =
            number_arg(b, "line", 0, std::numeric_limits<std::uint32_t>::max()).value_or(0);
        json answer = {{"id", p.id}, {"verified", false}, {"line", asked}};
        if (!debug_) {
            answer["message"] = "no debug information: launch with \"debugInfo\"";
        } else if (!file) {
            answer["message"] = "the debug information has no file " + path;
        } else {
            for (std::int64_t line = std::max<std::int64_t>(asked, 1);
                 line <= last_line && p.addresses.empty(); ++line) {
                for (const tabrun::DebugLine* range :
                     tabrun::ranges_of(*debug_, *file, static_cast<std::uint32_t>(line))) {
                    if (std::find(p.addresses.begin(), p.addresses.end(), range->address) ==
                        p.addresses.end()) {
                        p.addresses.push_back(range->address);
                    }
                }
                if (!p.addresses.empty()) {
                    answer["verified"] = true;
                    answer["line"] = line;
                    answer["instructionReference"] = reference(p.addresses.front());
                    answer["source"] = source_of(*file);
                }
            }
            if (p.addresses.empty()) answer["message"] = "no code at or after this line";
        }
        list.push_back(std::move(p));
        answers.push_back(std::move(answer));
    }
    place_breakpoints();
    for (std::size_t i = 0; i < list.size(); ++i) finish_answer(list[i], answers[i]);
    respond(request, {{"breakpoints", answers}});
}

// --- the debug information ---------------------------------------------------------------

// The file of the debug information that the client's `path` names: the same
// name, or the same file once a relative name is read from beside the
// debug information or from the current directory.
std::optional<std::uint32_t> Server::debug_file(const std::string& path) const {
    if (!debug_ || path.empty()) return std::nullopt;
    std::error_code error;
    const std::filesystem::path wanted =
        std::filesystem::weakly_canonical(in_session_dir(path), error);
    for (std::uint32_t i = 0; i < debug_->files.size(); ++i) {
        const std::string& name = debug_->files[i];
        if (name == path) return i;
        for (const std::filesystem::path& candidate : {debug_dir_ / name, in_session_dir(name)}) {
            std::error_code e;
            if (!error && std::filesystem::weakly_canonical(candidate, e) == wanted && !e) return i;
        }
    }
    return tabrun::find_file(*debug_, path);
}

std::string Server::source_path(std::uint32_t file) const {
    const std::filesystem::path name = debug_->files[file];
    if (name.is_absolute()) return name.string();
    std::error_code error;
    const std::filesystem::path beside = debug_dir_ / name;
    if (std::filesystem::exists(beside, error)) {
        return std::filesystem::weakly_canonical(beside, error).string();
    }
    return in_session_dir(name).string();
}

json Server::source_of(std::uint32_t file) const {
    const std::string path = source_path(file);
    return {{"name", std::filesystem::path(path).filename().string()}, {"path", path}};
}

// Several lines can claim one address when a macro is expanded; the last of the list is the
// innermost. The pointer stays good as long as `debug_` is not replaced.
const tabrun::DebugLine* Server::line_at(std::uint16_t address) const {
    if (!debug_) return nullptr;
    const std::vector<const tabrun::DebugLine*> lines = tabrun::lines_at(*debug_, address);
    return lines.empty() ? nullptr : lines.back();
}

// Whether `address` begins a line other than `from`: where a step by lines
// stops.
bool Server::at_line_start(std::uint16_t address, const tabrun::DebugLine* from) const {
    const tabrun::DebugLine* line = line_at(address);
    // An address inside a line's bytes is no start, even if the line differs from `from`.
    if (line == nullptr || line->address != address) return false;
    return from == nullptr || line->file != from->file || line->line != from->line;
}

// Breakpoints at addresses: instructionReference and offset (the
// Disassembly view's), or a label's name, "label+offset" or a number (the
// function breakpoints of the Breakpoints pane).
void Server::set_address_breakpoints(const json& request, const json& args,
                                     std::vector<Placed>& list, const char* key) {
    list.clear();
    json answers = json::array();
    for (const json& b : args.value("breakpoints", json::array())) {
        Placed p = new_placed(b);
        json answer = {{"id", p.id}, {"verified", false}};
        const std::optional<std::string> text = string_arg(b, key);
        const Result<std::uint16_t> at =
            text ? parse_address(*text, session_->symbols())
                 : Result<std::uint16_t>::fail(std::string("no ") + key);
        if (at) {
            const auto address = static_cast<std::uint16_t>(*at + wrapped_arg(b, "offset"));
            p.addresses.push_back(address);
            answer["verified"] = true;
            answer["instructionReference"] = reference(address);
        } else {
            answer["message"] = at.error;
        }
        list.push_back(p);
        answers.push_back(std::move(answer));
    }
    place_breakpoints();
    for (std::size_t i = 0; i < list.size(); ++i) finish_answer(list[i], answers[i]);
    respond(request, {{"breakpoints", answers}});
}

// The session's breakpoints follow the client's lists: one at each address
// that any of them names, and one of its own for each breakpoint with a
// condition, a hit count or a log message, which the commands of the
// prompt give it ("condition", "ignore", "dprintf"). What the session
// refuses makes that breakpoint unverified.
void Server::place_breakpoints() {
    std::map<std::string, std::pair<const Placed*, std::uint16_t>> wanted;
    for (const Placed* p : all_points()) {
        for (const std::uint16_t address : p->addresses) {
            // The key holds everything that makes session breakpoints differ. Two requests for the
            // same address with equal texts share one; emplace keeps the first of them.
            wanted.emplace(hex4(address) + '\n' + p->condition + '\n' + p->hit + '\n' + p->log,
                           std::pair{p, address});
        }
    }
    // Old points go first. Those that are still wanted keep their number, so setting another
    // breakpoint does not start their hit counts again.
    for (auto it = placed_.begin(); it != placed_.end();) {
        if (wanted.count(it->first) == 0) {
            session_->delete_point(it->second);
            it = placed_.erase(it);
        } else {
            ++it;
        }
    }
    // Old refusals are forgotten because they are tried again: a refused breakpoint is not in
    // `placed_` and so is taken up below like a new one.
    for (Placed* p : all_points_to_change()) p->error.clear();
    for (const auto& [key, want] : wanted) {
        if (placed_.count(key) != 0) continue;
        const Placed& p = *want.first;
        const std::string at = "0x" + hex4(want.second);
        std::string text;
        std::string error;
        int number = 0;
        if (!p.log.empty()) {
            // A log point is made by a command and not by add_breakpoint, so its number has to be
            // read from the first digits of what the command printed.
            if (!execute("dprintf " + at + "," + log_format(p.log), text, error)) {
                set_error(p.id, error);
                continue;
            }
            number = std::atoi(text.c_str() + std::string_view(text).find_first_of("0123456789"));
        } else {
            number = session_->add_breakpoint(want.second, p.condition.empty() && p.hit.empty());
        }
        // Recorded before condition and hit count are set; if either is refused, the entry is
        // taken out again below.
        placed_[key] = number;
        bool refused = false;
        if (!p.condition.empty() &&
            !execute("condition " + std::to_string(number) + " " + p.condition, text, error)) {
            set_error(p.id, error);
            refused = true;
        }
        if (!p.hit.empty()) {
            // "3", "== 3" or ">= 3": from the third hit on.
            std::string_view count = p.hit;
            // Only the first operator that fits is removed. The longer ones stand before "=", or
            // "== 3" would leave "= 3" behind.
            for (const std::string_view op : {"==", ">=", "="}) {
                if (count.starts_with(op)) {
                    count.remove_prefix(op.size());
                    break;
                }
            }
            while (!count.empty() && count.front() == ' ') count.remove_prefix(1);
            const std::optional<std::uint64_t> n = parse_count(count);
            // The session counts hits to pass over: ">= 3" becomes "ignore N 2", which stops at
            // the third. Zero is refused, because 0 - 1 would wrap to a huge number.
            if (!n || *n == 0) {
                set_error(p.id, "a hit count is a number from 1, or >= N");
                refused = true;
            } else if (!execute("ignore " + std::to_string(number) + " " + std::to_string(*n - 1),
                                text, error)) {
                set_error(p.id, error);
                refused = true;
            }
        }
        // A breakpoint that would stop where it was not asked to is none.
        if (refused) {
            session_->delete_point(number);
            placed_.erase(key);
        }
    }
}

// A log message, "A is {$a}": its text and its {expressions} as the format
// and the arguments of a dprintf, each value in hex.
std::string Server::log_format(const std::string& message) {
    // For "A is {$a}" the result is "A is %x\n" in quotes, followed by ,$a as the argument.
    // Quotes, backslashes and percent signs of the message are escaped so that they print as
    // themselves.
    std::string format = "\"";
    std::string args;
    for (std::size_t i = 0; i < message.size(); ++i) {
        const char c = message[i];
        // A '{' without a '}' after it is ordinary text and is copied below.
        const std::size_t end = c == '{' ? message.find('}', i) : std::string::npos;
        if (end != std::string::npos) {
            format += "%x";
            args += "," + message.substr(i + 1, end - i - 1);
            i = end;
        } else if (c == '"' || c == '\\') {
            format += '\\';
            format += c;
        } else if (c == '%') {
            format += "%%";
        } else {
            format += c;
        }
    }
    // Adds an escaped newline and not a real one, since the whole has to stay a single command
    // line.
    return format + "\\n\"" + args;
}

// A data breakpoint's id names what dataBreakpointInfo found.

void Server::data_breakpoint_info(const json& request, const json& args) {
    const std::string name = string_arg(args, "name").value_or("");
    const std::int64_t container = integer_arg(args, "variablesReference").value_or(0);
    std::optional<tabrun::Watch> range;
    // Rows without an index in internal RAM, such as P or DP, are passed over, so they cannot be
    // watched. A register pair gives a range of two bytes.
    const auto named = [&](const auto& rows) -> const RegisterRow* {
        for (const RegisterRow& row : rows) {
            if (name == row.name && row.iram >= 0) return &row;
        }
        return nullptr;
    };
    if (container == ref_registers || container == ref_iram_by_name) {
        const RegisterRow* row =
            container == ref_registers ? named(register_rows) : named(iram_names);
        if (row != nullptr) {
            range = tabrun::Watch{true, static_cast<std::uint16_t>(row->iram),
                                  static_cast<std::uint16_t>(row->width)};
        }
    } else if (container >= first_iram_row && container < first_iram_row + 16) {
        const std::optional<std::uint16_t> index = tabrun::parse_strict_hex_number(name);
        if (index && *index <= 0xFF) range = tabrun::Watch{true, *index, 1};
    } else {
        // Anything else, a symbol or a plain expression without a container, is read as an
        // address, and the single byte there is watched.
        const Result<std::uint16_t> at = parse_address(name, session_->symbols());
        if (at) range = tabrun::Watch{false, *at, 1};
    }
    if (!range) {
        // This is a successful answer: a null dataId is how the protocol says that a data
        // breakpoint is not possible here.
        return respond(request, {{"dataId", nullptr},
                                 {"description", "\"" + name + "\" names no memory to watch"}});
    }
    // The form that parse_data_id reads back when the client sets the breakpoint. It holds the
    // whole range, so nothing has to be remembered in between.
    const std::string id = std::string(range->iram ? "iram:" : "memory:") +
                           (range->iram ? hex2(range->start) : hex4(range->start)) + ":" +
                           std::to_string(range->length);
    const std::string what =
        range->iram ? "iram " + hex2(range->start) : "memory " + hex4(range->start);
    respond(request, {{"dataId", id},
                      {"description", name + " (" + what + ")"},
                      {"accessTypes", {"write", "read", "readWrite"}},
                      {"canPersist", false}});
}

// Each request brings the full list, so the old watches are deleted and all are set anew. An entry
// that is refused still gets an id and an answer in its place.
void Server::set_data_breakpoints(const json& request, const json& args) {
    for (const auto& [number, id] : watches_) session_->delete_point(number);
    watches_.clear();
    json answers = json::array();
    for (const json& b : args.value("breakpoints", json::array())) {
        const int id = next_id_++;
        json answer = {{"id", id}, {"verified", false}};
        const std::string data = string_arg(b, "dataId").value_or("");
        const std::string access = string_arg(b, "accessType").value_or("write");
        std::optional<tabrun::Watch> range = parse_data_id(data);
        // A write stops where it changes the data, as the editor's "break
        // on value change" means; a read or either access stops at every one.
        const std::optional<tabrun::WatchKind> kind =
            access == "write"       ? std::optional(tabrun::WatchKind::change)
            : access == "read"      ? std::optional(tabrun::WatchKind::read)
            : access == "readWrite" ? std::optional(tabrun::WatchKind::access)
                                    : std::nullopt;
        if (!kind) {
            answer["message"] = "no such access type: \"" + access + "\"";
        } else if (!range) {
            answer["message"] = "no such data: \"" + data + "\"";
        } else {
            range->kind = *kind;
            watches_[session_->add_watch(*range)] = id;
            answer["verified"] = true;
        }
        answers.push_back(std::move(answer));
    }
    respond(request, {{"breakpoints", answers}});
}

// --- the program's state ---------------------------------------------------------------

// The frames of the core's backtrace, the innermost first.
void Server::stack_trace(const json& request) {
    json frames = json::array();
    const tabrun::Debugger& core = session_->core();
    for (const tabrun::Frame& f : core.backtrace()) {
        json frame = {{"id", static_cast<int>(frames.size()) + 1},
                      {"name", f.symbol},
                      {"line", 0},
                      {"column", 0},
                      {"instructionPointerReference", reference(f.pc)}};
        if (const tabrun::DebugLine* at = line_at(f.pc)) {
            frame["source"] = source_of(at->file);
            frame["line"] = at->line;
            frame["column"] = 1;
        } else if (f.file) {
            const std::string path = in_session_dir(core.file_name(*f.file)).string();
            frame["source"] = {{"name", std::filesystem::path(path).filename().string()},
                               {"path", path}};
            frame["line"] = f.line;
            frame["column"] = 1;
        }
        frames.push_back(std::move(frame));
    }
    const auto total = static_cast<std::int64_t>(frames.size());
    const std::int64_t first = number_arg(request["arguments"], "startFrame", 0, total).value_or(0);
    const std::int64_t levels = number_arg(request["arguments"], "levels", 0, total).value_or(0);
    json shown = json::array();
    for (std::int64_t i = first; i < total && (levels <= 0 || i < first + levels); ++i) {
        shown.push_back(frames[static_cast<std::size_t>(i)]);
    }
    respond(request, {{"stackFrames", shown}, {"totalFrames", total}});
}

// The scopes do not depend on the frame, because they show the machine's registers and memory as
// they are now. Symbols are offered only when there are some or debug information was loaded.
void Server::scopes(const json& request) {
    json list = {
        {{"name", "Registers"},
         {"presentationHint", "registers"},
         {"variablesReference", ref_registers},
         {"expensive", false}},
        {{"name", "Internal RAM"}, {"variablesReference", ref_iram}, {"expensive", false}},
    };
    if (debug_ || !session_->symbols().by_address().empty()) {
        list.push_back(
            {{"name", "Symbols"}, {"variablesReference", ref_symbols}, {"expensive", false}});
    }
    respond(request, {{"scopes", list}});
}

// Reads the value straight from the machine. X, Y, DP and PC hold 16 bits and also get a memory
// reference, so that the editor can open its memory view there. The flags are shown in decimal,
// the rest in hex.
json Server::register_variable(const RegisterRow& row) const {
    const tabrun::MachineState& s = machine_->state();
    const std::string name = row.name;
    std::string value;
    std::optional<std::uint16_t> address;
    if (row.iram >= 0) {
        value = row.width == 2 ? hex4(tabrun::pair(s, static_cast<std::uint8_t>(row.iram)))
                               : hex2(s.iram[row.iram]);
        if (row.width == 2) address = tabrun::pair(s, static_cast<std::uint8_t>(row.iram));
    } else if (name == "P" || name == "Q" || name == "R") {
        value = hex2(name == "P" ? s.p : name == "Q" ? s.q : s.r);
    } else if (name == "DP" || name == "PC") {
        address = name == "DP" ? s.dp : s.pc;
        value = hex4(*address);
    } else {
        value = std::to_string(name == "C" ? s.carry : s.zero);
    }
    json v = {{"name", name}, {"value", value}, {"variablesReference", 0}};
    if (address) v["memoryReference"] = reference(*address);
    return v;
}

json Server::byte_variable(const std::string& name, std::uint8_t index) const {
    return {
        {"name", name}, {"value", hex2(machine_->state().iram[index])}, {"variablesReference", 0}};
}

// The client opens this tree a level at a time: internal RAM leads to two groups, and the group by
// index leads to sixteen rows of sixteen bytes. Each level is found again from its reference
// alone.
void Server::variables(const json& request, const json& args) {
    const std::int64_t ref = integer_arg(args, "variablesReference").value_or(0);
    json list = json::array();
    if (ref == ref_registers) {
        for (const RegisterRow& row : register_rows) list.push_back(register_variable(row));
    } else if (ref == ref_iram) {
        list.push_back(
            {{"name", "by name"}, {"value", ""}, {"variablesReference", ref_iram_by_name}});
        list.push_back(
            {{"name", "by index"}, {"value", ""}, {"variablesReference", ref_iram_by_index}});
    } else if (ref == ref_iram_by_name) {
        for (const RegisterRow& row : iram_names) {
            list.push_back(byte_variable(row.name, static_cast<std::uint8_t>(row.iram)));
        }
    } else if (ref == ref_iram_by_index) {
        for (unsigned row = 0; row < 16; ++row) {
            // Row 2 covers the indexes 20 to 2f and gets the reference 18.
            list.push_back({{"name", hex2(row * 16) + "-" + hex2(row * 16 + 15)},
                            {"value", ""},
                            {"variablesReference", first_iram_row + static_cast<int>(row)}});
        }
    } else if (ref >= first_iram_row && ref < first_iram_row + 16) {
        const auto row = static_cast<unsigned>(ref - first_iram_row);
        for (unsigned i = 0; i < 16; ++i) {
            const auto index = static_cast<std::uint8_t>(row * 16 + i);
            list.push_back(byte_variable(hex2(index), index));
        }
    } else if (ref == ref_symbols && debug_) {
        // The debug information's symbols, with their kinds: labels of code
        // and data hold addresses, constants any value.
        for (const tabrun::DebugSymbol& symbol : debug_->symbols) {
            const bool address = symbol.kind != tabrun::SymbolKind::constant;
            // A constant is no address, so it is shown in decimal and gets no memory reference.
            json v = {{"name", symbol.name},
                      {"value", address ? hex4(static_cast<unsigned>(symbol.value))
                                        : std::to_string(symbol.value)},
                      {"type", symbol.kind == tabrun::SymbolKind::code   ? "code"
                               : symbol.kind == tabrun::SymbolKind::data ? "data"
                                                                         : "constant"},
                      {"variablesReference", 0}};
            if (address) v["memoryReference"] = reference(static_cast<unsigned>(symbol.value));
            list.push_back(std::move(v));
        }
    } else if (ref == ref_symbols) {
        for (const tabrun::SymbolEntry& label : session_->symbols().by_address()) {
            list.push_back({{"name", label.name},
                            {"value", hex4(label.value)},
                            {"type", "label"},
                            {"memoryReference", reference(label.value)},
                            {"variablesReference", 0}});
        }
    } else {
        return fail(request, "no variables " + std::to_string(ref));
    }
    respond(request, {{"variables", list}});
}

// A register, flag or byte of internal RAM takes its value through "set",
// as typed at the prompt.
void Server::set_variable(const json& request, const json& args) {
    const std::int64_t ref = integer_arg(args, "variablesReference").value_or(0);
    const std::string name = string_arg(args, "name").value_or("");
    const std::string value = string_arg(args, "value").value_or("");
    // The value becomes part of a command line, where a blank would split it into further words,
    // so it must be one word.
    if (value.find_first_of(" \t=#") != std::string::npos || value.empty()) {
        return fail(request, "bad value \"" + value + "\"");
    }
    std::optional<std::uint8_t> index;
    if (ref == ref_registers) {
        for (const RegisterRow& row : register_rows) {
            if (name != row.name) continue;
            std::string text;
            std::string error;
            if (!execute("set " + name + " " + value, text, error)) return fail(request, error);
            // Read back from the machine, so the editor shows what was stored and in the usual
            // form, not what was typed.
            return respond(request, {{"value", register_variable(row)["value"]}});
        }
        return fail(request, "no register \"" + name + "\"");
    }
    if (ref == ref_iram_by_name) {
        for (const RegisterRow& row : iram_names) {
            if (name == row.name) index = static_cast<std::uint8_t>(row.iram);
        }
    } else if (ref >= first_iram_row && ref < first_iram_row + 16) {
        const std::optional<std::uint16_t> n = tabrun::parse_strict_hex_number(name);
        if (n && *n <= 0xFF) index = static_cast<std::uint8_t>(*n);
    }
    // Reached for a container without settable children, for a name that is not in it, and for an
    // index above ff.
    if (!index) return fail(request, "\"" + name + "\" cannot be set");
    std::string text;
    std::string error;
    if (!execute("set iram " + hex2(*index) + " " + value, text, error)) {
        return fail(request, error);
    }
    respond(request, {{"value", hex2(machine_->state().iram[*index])}});
}

// Absent and unreadable references both give nothing. Since parse_address knows the symbols, a
// label works as well as "0x2000". Needs a session.
std::optional<std::uint16_t> Server::address_of(const json& args, const char* name) {
    const std::optional<std::string> text = string_arg(args, name);
    if (!text) return std::nullopt;
    const Result<std::uint16_t> at = parse_address(*text, session_->symbols());
    if (!at) return std::nullopt;
    return *at;
}

void Server::read_memory(const json& request, const json& args) {
    const std::optional<std::uint16_t> base = address_of(args, "memoryReference");
    if (!base) return fail(request, "bad memoryReference");
    const std::int64_t start =
        *base + number_arg(args, "offset", -max_offset, max_offset).value_or(0);
    const std::int64_t count = number_arg(args, "count", 0, space).value_or(0);
    // Only the bytes within 0000-ffff can be read; those past either end
    // are unreadable.
    const std::int64_t first = std::clamp<std::int64_t>(start, 0, tabrun::memory_size);
    const std::int64_t last = std::clamp<std::int64_t>(start + count, 0, tabrun::memory_size);
    json body = {{"address", reference(static_cast<unsigned>(first))}};
    const std::uint8_t* memory = machine_->state().memory.get();
    const std::size_t readable = static_cast<std::size_t>(std::max<std::int64_t>(0, last - first));
    body["data"] = base64_encode(memory + first, readable);
    body["unreadableBytes"] = count - static_cast<std::int64_t>(readable);
    respond(request, body);
}

void Server::write_memory(const json& request, const json& args) {
    const std::optional<std::uint16_t> base = address_of(args, "memoryReference");
    if (!base) return fail(request, "bad memoryReference");
    const std::optional<std::vector<std::uint8_t>> data =
        base64_decode(string_arg(args, "data").value_or(""));
    if (!data) return fail(request, "\"data\" is not base64");
    const std::int64_t start =
        *base + number_arg(args, "offset", -max_offset, max_offset).value_or(0);
    if (start < 0 || start + static_cast<std::int64_t>(data->size()) > tabrun::memory_size) {
        if (!bool_arg(args, "allowPartial") || start < 0 || start >= tabrun::memory_size) {
            return fail(request, "the bytes run past the end of memory (ffff)");
        }
    }
    const std::size_t n =
        std::min<std::size_t>(data->size(), static_cast<std::size_t>(tabrun::memory_size - start));
    std::copy_n(data->begin(), n, machine_->state().memory.get() + start);
    respond(request, {{"offset", start - *base}, {"bytesWritten", n}});
}

// The instructions as tabdis lists them. A listing that starts before the
// reference starts where decoding lands on it.
void Server::disassemble(const json& request, const json& args) {
    const std::optional<std::uint16_t> base = address_of(args, "memoryReference");
    if (!base) return fail(request, "bad memoryReference");
    const std::int64_t count = number_arg(args, "instructionCount", 0, space).value_or(0);
    // Addresses wrap at ffff, as the processor's do.
    auto at = static_cast<std::uint16_t>(*base + wrapped_arg(args, "offset"));
    std::int64_t skip = number_arg(args, "instructionOffset", -space, space).value_or(0);
    const std::uint8_t* memory = machine_->state().memory.get();
    const tabrun::LabelIndex& labels = session_->places();
    json list = json::array();
    const auto length = [&](std::uint16_t address) {
        return tabrun::decode(memory, address).length;
    };
    if (skip < 0) {
        // Instructions are at most three bytes long: of the starts from
        // three bytes an instruction back, the first whose decoding lands
        // on `at` exactly (decoding falls into step within a few
        // instructions, so a few starts are tried). Without one, each byte
        // back counts as one.
        const auto wanted = static_cast<unsigned>(std::min<std::int64_t>(-skip, 0x4000));
        std::optional<std::uint16_t> found;
        for (unsigned back = 3 * wanted; back >= 1 && back + 16 > 3 * wanted && !found; --back) {
            auto p = static_cast<std::uint16_t>(at - back);
            unsigned travelled = 0;
            std::vector<std::uint16_t> chain;
            while (travelled < back) {
                chain.push_back(p);
                travelled += length(p);
                p = static_cast<std::uint16_t>(p + length(p));
            }
            if (travelled == back) {
                if (chain.size() > wanted) chain.erase(chain.begin(), chain.end() - wanted);
                found = chain.front();
            }
        }
        at = found.value_or(static_cast<std::uint16_t>(at - wanted));
        skip = 0;
    }
    for (; skip > 0; --skip) at = static_cast<std::uint16_t>(at + length(at));
    while (static_cast<std::int64_t>(list.size()) < count) {
        const tabrun::DecodedInstruction d = tabrun::decode(memory, at, &labels);
        std::string bytes;
        for (unsigned i = 0; i < d.length; ++i) {
            if (i != 0) bytes += ' ';
            bytes += hex2(memory[static_cast<std::uint16_t>(at + i)]);
        }
        // "aaaa: bb bb bb     MNEMONIC operands": the text after the bytes.
        std::string text = d.text.substr(std::min(d.text.size(), 6 + bytes.size()));
        text.erase(0, text.find_first_not_of(' '));
        json instruction = {
            {"address", reference(at)}, {"instructionBytes", bytes}, {"instruction", text}};
        if (const std::string* name = labels.at(at)) {
            instruction["symbol"] = *name;
        }
        if (!d.defined()) instruction["presentationHint"] = "invalid";
        if (const tabrun::DebugLine* line = line_at(at)) {
            instruction["location"] = source_of(line->file);
            instruction["line"] = line->line;
        }
        list.push_back(std::move(instruction));
        at = static_cast<std::uint16_t>(at + d.length);
    }
    respond(request, {{"instructions", list}});
}

// The debug console's lines are tabdbg's commands; a command that runs the
// program tells the client where it stopped.
void Server::evaluate(const json& request, const json& args) {
    const std::string expression = string_arg(args, "expression").value_or("");
    const std::string context = string_arg(args, "context").value_or("");
    // A value as "print" shows it, from the core's one expression engine.
    const auto value = [&](std::int64_t v) {
        char text[32];
        std::snprintf(text, sizeof text, "0x%llx",
                      static_cast<unsigned long long>(static_cast<std::uint64_t>(v)));
        respond(request, {{"result", text}, {"variablesReference", 0}});
    };
    tabrun::Debugger& core = session_->core();
    core.refresh_symbols();
    if (context != "repl") {
        // A watch or a hover.
        if (expression.find('\n') != std::string::npos) return fail(request, "one expression");
        const tabrun::Result<std::int64_t> v = core.evaluate(expression);
        if (!v) return fail(request, v.error);
        return value(*v);
    }
    // A console line that is not a command is an expression ("$pc"); one
    // that is neither gets the command's error.
    if (!find_command(expression)) {
        if (const tabrun::Result<std::int64_t> v = core.evaluate(expression)) return value(*v);
    }
    if (expression.find('\n') != std::string::npos) return fail(request, "one command a line");
    const Moment before = moment();
    running_.store(true);
    std::string text;
    std::string error;
    execute(expression, text, error);
    running_.store(false);
    pause_.store(false);
    flush_program_output();
    const Moment now = moment();
    if (now.runs != before.runs || now.steps != before.steps || now.pc != before.pc ||
        session_->ended()) {
        if (!error.empty()) output("stderr", error + "\n");
        respond(request, {{"result", ""}, {"variablesReference", 0}});
        return after_run(before, "step", text, false);
    }
    if (!error.empty()) return fail(request, error);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    respond(request, {{"result", text}, {"variablesReference", 0}});
}

// The instructions of the recording at which pc reached the line, as
// targets of "goto": one for each time, in the order of the recording.
void Server::goto_targets(const json& request, const json& args) {
    constexpr std::size_t most = 1000;
    const json source = args.value("source", json::object());
    const std::string path = source.is_object() ? string_arg(source, "path").value_or("") : "";
    const std::int64_t line =
        number_arg(args, "line", 1, std::numeric_limits<std::uint32_t>::max()).value_or(0);
    const std::optional<std::uint32_t> file = debug_file(path);
    if (!debug_ || !file) return fail(request, "no debug information for " + path);
    std::vector<std::pair<tabrun::Moment, std::uint16_t>> moments;
    for (const tabrun::DebugLine* range :
         tabrun::ranges_of(*debug_, *file, static_cast<std::uint32_t>(line))) {
        const auto found =
            tabrun::values(session_->core(), "0", tabrun::hex4(range->address), most);
        if (!found) return fail(request, found.error);
        for (const tabrun::Sample& at : found->rows) moments.emplace_back(at.at, range->address);
    }
    std::sort(moments.begin(), moments.end(),
              [](const auto& a, const auto& b) { return a.first.step < b.first.step; });
    if (moments.size() > most) moments.resize(most);
    json targets = json::array();
    for (const auto& [at, address] : moments) {
        targets.push_back({{"id", at.step + 1},
                           {"label", "instruction " + std::to_string(at.step)},
                           {"line", line},
                           {"instructionPointerReference", reference(address)}});
    }
    respond(request, {{"targets", targets}});
}

// The command names, then labels, for the word under the cursor.
void Server::completions(const json& request, const json& args) {
    const std::string text = string_arg(args, "text").value_or("");
    const auto size = static_cast<std::int64_t>(text.size());
    const std::int64_t column = number_arg(args, "column", 1, size + 1).value_or(size + 1);
    const auto end = static_cast<std::size_t>(column - 1);
    std::size_t start = end;
    while (start > 0 && text[start - 1] != ' ' && text[start - 1] != '\t') --start;
    const std::string word = text.substr(start, end - start);
    json targets = json::array();
    const auto offer = [&](const std::string& label, const char* type) {
        targets.push_back({{"label", label},
                           {"type", type},
                           {"start", static_cast<std::int64_t>(start)},
                           {"length", static_cast<std::int64_t>(word.size())}});
    };
    // The command's words as at the prompt, then the labels.
    for (const std::string& name : complete_command(text.substr(0, end))) offer(name, "keyword");
    if (targets.empty() && text.substr(0, start).find_first_not_of(" \t") != std::string::npos) {
        for (const tabrun::SymbolEntry& label : session_->symbols().by_address()) {
            if (label.name.starts_with(word)) offer(label.name, "reference");
        }
    }
    respond(request, {{"targets", targets}});
}

}  // namespace

// Blocks until the client has disconnected or closed its side. The descriptors stay the caller's
// to close. A `refuse_fd` below 0 means that there is no listener to watch.
int serve(int in_fd, int out_fd, const ServerOptions& options, int refuse_fd) {
    Server server(in_fd, out_fd, options, refuse_fd);
    return server.serve();
}

namespace {

// The hex words of the kernel's socket table: an IPv4 address as one, an
// IPv6 address as four, each the address's bytes read as a host integer.
std::optional<std::vector<std::uint32_t>> table_address(std::string_view text) {
    if (text.empty() || text.size() % 8 != 0 || text.size() > 32) return std::nullopt;
    std::vector<std::uint32_t> words;
    for (std::size_t i = 0; i < text.size(); i += 8) {
        std::uint32_t word = 0;
        for (const char c : text.substr(i, 8)) {
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                     : -1;
            if (digit < 0) return std::nullopt;
            word = word << 4 | static_cast<std::uint32_t>(digit);
        }
        words.push_back(word);
    }
    return words;
}

// An IPv4 address as each table writes it: tcp as itself, tcp6 mapped.
std::vector<std::uint32_t> as_table(const in_addr& address, bool six) {
    if (!six) return {address.s_addr};
    in6_addr mapped{};
    mapped.s6_addr[10] = 0xFF;
    mapped.s6_addr[11] = 0xFF;
    std::memcpy(&mapped.s6_addr[12], &address.s_addr, 4);
    std::vector<std::uint32_t> words(4);
    std::memcpy(words.data(), &mapped, sizeof mapped);
    return words;
}

// The user who owns the other end of a TCP connection to the loopback
// address: the row of the kernel's socket table (/proc/net/tcp, or tcp6
// for a client's IPv6 socket) whose local address is the client's and
// whose remote address is ours. The row must name a socket's inode, which
// a connection whose client has already closed no longer has. Nothing
// when there is no such row.
std::optional<uid_t> tcp_peer_uid(int fd) {
    sockaddr_in ours{};
    sockaddr_in theirs{};
    socklen_t size = sizeof ours;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &size) != 0 ||
        ours.sin_family != AF_INET) {
        return std::nullopt;
    }
    size = sizeof theirs;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &size) != 0 ||
        theirs.sin_family != AF_INET) {
        return std::nullopt;
    }
    for (const bool six : {false, true}) {
        std::ifstream table(six ? "/proc/net/tcp6" : "/proc/net/tcp");
        std::string line;
        std::getline(table, line);  // the heading
        while (std::getline(table, line)) {
            // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
            std::istringstream row(line);
            std::string fields[10];
            for (std::string& field : fields) row >> field;
            if (!row) continue;
            const auto endpoint = [&](const std::string& text, const sockaddr_in& want) {
                const std::size_t colon = text.find(':');
                if (colon == std::string::npos) return false;
                const std::optional<std::vector<std::uint32_t>> address =
                    table_address(std::string_view(text).substr(0, colon));
                const std::optional<std::vector<std::uint32_t>> port =
                    table_address("0000" + text.substr(colon + 1));
                return address && port && port->size() == 1 && (*port)[0] == ntohs(want.sin_port) &&
                       *address == as_table(want.sin_addr, six);
            };
            if (!endpoint(fields[1], theirs) || !endpoint(fields[2], ours)) continue;
            const std::optional<std::uint64_t> uid = parse_count(fields[7]);
            const std::optional<std::uint64_t> inode = parse_count(fields[9]);
            if (!uid || !inode || *inode == 0 || *uid > std::numeric_limits<uid_t>::max()) {
                return std::nullopt;
            }
            return static_cast<uid_t>(*uid);
        }
    }
    return std::nullopt;
}

std::optional<uid_t> unix_peer_uid(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
    return credentials.uid;
}

// Serves the clients of `listener` one at a time, each with a session of
// its own, and only those of the user who runs tabdbg: any other is closed
// at once, with a line on standard error.
int serve_clients(int listener, const ServerOptions& options,
                  std::optional<uid_t> (*peer_uid)(int)) {
    const uid_t owner = ::geteuid();
    for (;;) {
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            note(std::string("cannot accept a client: ") + std::strerror(errno));
            ::close(listener);
            return 1;
        }
        const std::optional<uid_t> uid = peer_uid(client);
        if (!uid) {
            note("refused a client whose user cannot be found: only uid " + std::to_string(owner) +
                 ", who runs tabdbg, may connect");
        } else if (*uid != owner) {
            note("refused a client of uid " + std::to_string(*uid) + ": only uid " +
                 std::to_string(owner) + ", who runs tabdbg, may connect");
        } else {
            serve(client, client, options, listener);
        }
        ::close(client);
    }
}

}  // namespace

int serve_port(int port, const ServerOptions& options) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        note(std::string("cannot make a socket: ") + std::strerror(errno));
        return 1;
    }
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0) {
        note("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno));
        ::close(listener);
        return 1;
    }
    socklen_t size = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    note("listening on 127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
    return serve_clients(listener, options, tcp_peer_uid);
}

int serve_socket(const std::string& path, const ServerOptions& options) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        note("cannot listen on '" + path + "': a socket's name has 1 to " +
             std::to_string(sizeof address.sun_path - 1) + " bytes");
        return 1;
    }
    path.copy(address.sun_path, path.size());
    // The directory is the user's own and no one else may write in it, so
    // that no one else can take the name or put a socket of theirs there.
    const std::size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : path.substr(0, slash);
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        note("cannot listen on '" + path + "': its directory '" + dir +
             "' must be a directory of uid " + std::to_string(::geteuid()) +
             " that no one else may write in");
        return 1;
    }
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        note(std::string("cannot make a socket: ") + std::strerror(errno));
        return 1;
    }
    // A socket left there by a server that has ended is taken over; one
    // that a server still listens on, or any other file, is left alone.
    if (::lstat(path.c_str(), &st) == 0) {
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool stale =
            S_ISSOCK(st.st_mode) && probe >= 0 &&
            ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
            errno == ECONNREFUSED;
        if (probe >= 0) ::close(probe);
        if (!stale) {
            note("cannot listen on '" + path + "': " +
                 (S_ISSOCK(st.st_mode) ? "another server listens there" : "the file exists"));
            ::close(listener);
            return 1;
        }
        ::unlink(path.c_str());
    }
    // Made with mode 0600 from the start: no one else may connect, however
    // briefly.
    const mode_t mask = ::umask(0177);
    const bool bound = ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::umask(mask);
    if (!bound || ::chmod(path.c_str(), 0600) != 0 || ::listen(listener, 1) != 0) {
        note("cannot listen on '" + path + "': " + std::strerror(errno));
        ::close(listener);
        return 1;
    }
    note("listening on " + path);
    return serve_clients(listener, options, unix_peer_uid);
}

}  // namespace tabdbg::dap
