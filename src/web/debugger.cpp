// The debugger's core in the WebAssembly module: a tabrun::Debugger over
// the page's machine, its motions, points, frames, values and recording as
// values for web/tabrun.js.
#include "tabrun/debugger.hpp"

#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tabrun/debug_info.hpp"
#include "tabrun/expression.hpp"
#include "web/web_machine.hpp"

namespace {

using emscripten::val;
using web::bytes_of;
using web::WebMachine;

// The strings are what the page reads in the "cause" field that event() sets, so they are part of
// the interface to JavaScript. They can't be derived from the enumerators: called_from gives
// "called from" and max_steps gives "max steps", with spaces.
const char* cause_name(tabrun::StopCause cause) {
    using tabrun::StopCause;
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // here when StopCause grows.
    switch (cause) {
        case StopCause::done:
            return "done";
        case StopCause::breakpoint:
            return "breakpoint";
        case StopCause::watch:
            return "watch";
        case StopCause::reached:
            return "reached";
        case StopCause::returned:
            return "returned";
        case StopCause::called_from:
            return "called from";
        case StopCause::started:
            return "started";
        case StopCause::limit:
            return "limit";
        case StopCause::max_steps:
            return "max steps";
        case StopCause::interrupted:
            return "interrupted";
        case StopCause::history_start:
            return "history start";
        case StopCause::arrived:
            return "arrived";
        case StopCause::ended:
            return "ended";
        case StopCause::other:
            return "other";
        case StopCause::silent:
            return "silent";
        case StopCause::refused:
            return "refused";
    }
    // Reached only by a value that matches no case. It shares its text with StopCause::other, so
    // the page can't tell the two apart.
    return "other";
}

// Gives the "access" text of one watch hit in event(). It tells what happened to the watched
// bytes, unlike the "kind" option of add_watch, which tells what to look for.
const char* access_name(tabrun::WatchAccess access) {
    switch (access) {
        case tabrun::WatchAccess::read:
            return "read";
        case tabrun::WatchAccess::written:
            return "written";
        case tabrun::WatchAccess::changed:
            return "changed";
    }
    return "read";
}

// A template so that failed results of an expression, a number, a value or a stop event all take
// the same shape. Call it only after testing that the result failed. The page recognises failure
// by the "error" key; nothing is thrown.
template <typename T>
val failure(const tabrun::Result<T>& r) {
    val v = val::object();
    v.set("error", r.error);
    return v;
}

// The debugger core over a page's machine: its motions, points, frames,
// values and recording, as values.
class WebDebugger {
  public:
    // The machine is borrowed, not owned: both machine_ and debugger_ refer to it, so the page
    // must keep its Machine object alive as long as this one. The callbacks set below capture
    // `this`, so the object must also stay at the address where it was built.
    explicit WebDebugger(WebMachine& machine) : machine_(machine), debugger_(machine.machine()) {
        // The two sides report differently: load() gives a stop only on failure, and here that
        // becomes its message, with nullopt for success. load() uses the arguments of the
        // machine's last start and also clears the trace flags, so a reload ends tracing. It
        // prints nothing itself.
        debugger_.set_reload([this]() -> std::optional<std::string> {
            std::optional<tabrun::Stop> failed = machine_.load();
            if (!failed) return std::nullopt;
            return failed->message;
        });
        // Only warnings are taken. They are queued rather than returned, because a motion's result
        // has room for one stop event only; take_warnings() hands them over later.
        debugger_.set_events(
            {.dprintf = {},
             .warning = [this](const std::string& text) { warnings_.push_back(text); },
             .after_run = {}});
        // This is the one place here that switches recording on; the page has no call for it and
        // can only read the state through recording().
        debugger_.start_recording();
    }

    // tabasm's debug information, the text of its -g file: the lines and
    // symbols that step, next and the frames go by.
    std::string set_debug_info(const std::string& text) {
        // A text that can't be read returns before the debugger is touched, so earlier debug
        // information stays in use. The returned string is the error, and an empty one means
        // success.
        tabrun::DebugInfoRead read = tabrun::read_debug_info(text);
        if (!read) return read.error;
        debugger_.set_debug_info(std::move(read.info), "");
        return {};
    }

    // The motions, each giving its stop event or { error }.
    val stepi(double n) { return event(debugger_.stepi(count(n))); }
    val nexti(double n) { return event(debugger_.nexti(count(n))); }
    val step(double n) { return event(debugger_.step(count(n))); }
    val next(double n) { return event(debugger_.next(count(n))); }
    val finish() { return event(debugger_.finish()); }
    // The address is cut to 16 bits, so 0x10005 means 0x0005.
    val until(unsigned address) {
        return event(debugger_.until(static_cast<std::uint16_t>(address)));
    }
    val resume() { return event(debugger_.resume()); }
    val run() { return event(debugger_.run()); }
    val start() { return event(debugger_.start()); }
    // The reverse motions pass their number through the same count() as the forward ones. A
    // negative number therefore doesn't flip the direction: reverse_stepi(-3) goes one instruction
    // back, not three forward.
    val reverse_stepi(double n) { return event(debugger_.reverse_stepi(count(n))); }
    val reverse_nexti(double n) { return event(debugger_.reverse_nexti(count(n))); }
    val reverse_step(double n) { return event(debugger_.reverse_step(count(n))); }
    val reverse_next(double n) { return event(debugger_.reverse_next(count(n))); }
    val reverse_finish() { return event(debugger_.reverse_finish()); }
    val reverse_continue() { return event(debugger_.reverse_continue()); }
    // This takes a position, not a repeat count, so it bypasses count(): 0 must stay 0 and not
    // become 1. A fraction is dropped, and the page must not pass a negative number, which has no
    // defined conversion to an unsigned type.
    val go_to(double n) { return event(debugger_.go_to(static_cast<std::uint64_t>(n))); }
    // The instructions a motion that runs on may take before it stops with
    // cause "limit"; 0 for no bound.
    void set_limit(double n) { debugger_.set_limit(static_cast<std::uint64_t>(n)); }

    // Points: { number } or { error }.
    val add_breakpoint(unsigned address, bool temporary, const std::string& condition) {
        // Stays null for an empty condition, which is how a breakpoint without one is passed on.
        // The condition is parsed before the point is added, so a syntax error gives { error } and
        // leaves no point behind.
        std::shared_ptr<const tabrun::Expression> parsed;
        if (!condition.empty()) {
            tabrun::Result<tabrun::Expression> e = debugger_.parse(condition);
            if (!e) return failure(e);
            parsed = std::make_shared<const tabrun::Expression>(*e);
        }
        return number(
            debugger_.add_breakpoint(static_cast<std::uint16_t>(address), temporary, parsed));
    }
    // Takes a JavaScript object: "address" is required, while "iram", "length" and "kind" have
    // defaults.
    val add_watch(val options) {
        tabrun::Watch w;
        // isTrue() accepts the JavaScript value true alone. A missing key, or a truthy value such
        // as 1, leaves iram false.
        w.iram = options["iram"].isTrue();
        w.start = static_cast<std::uint16_t>(options["address"].as<unsigned>());
        // Without a length, a single byte is watched.
        w.length = options["length"].isUndefined()
                       ? 1
                       : static_cast<std::uint16_t>(options["length"].as<unsigned>());
        const std::string kind =
            options["kind"].isUndefined() ? "change" : options["kind"].as<std::string>();
        // A word that matches none of the three, such as "Write" with a capital, becomes a change
        // watch just as a missing kind does; no error is reported.
        w.kind = kind == "write"    ? tabrun::WatchKind::write
                 : kind == "read"   ? tabrun::WatchKind::read
                 : kind == "access" ? tabrun::WatchKind::access
                                    : tabrun::WatchKind::change;
        return number(debugger_.add_watch(w));
    }
    bool delete_point(int n) { return debugger_.delete_point(n); }
    void delete_all_points() { debugger_.delete_all_points(); }
    bool enable_point(int n, bool on) { return debugger_.enable_point(n, on); }
    // Builds a new list on each call, so it is a snapshot: later hits or deletions don't show in a
    // list the page already holds. Its entries have the same shape as the "points" of a stop
    // event.
    val points() const {
        val list = val::array();
        for (const tabrun::Point& p : debugger_.points()) list.call<void>("push", point_value(p));
        return list;
    }

    val backtrace() const {
        val list = val::array();
        for (const tabrun::Frame& f : debugger_.backtrace()) {
            val v = val::object();
            v.set("level", f.level);
            v.set("pc", f.pc);
            v.set("symbol", f.symbol);
            // A frame may have no file; the page then gets null instead of a name. Otherwise the
            // frame holds a key that file_name() resolves. Both branches are made a val so that
            // the conditional has one type.
            v.set("file", f.file ? val(debugger_.file_name(*f.file)) : val::null());
            v.set("line", f.line);
            v.set("returnAddress", f.return_address ? val(*f.return_address) : val::null());
            list.call<void>("push", v);
        }
        return list;
    }

    // { value } or { error }, on the debugger's one expression engine.
    val evaluate(const std::string& text) const {
        tabrun::Result<std::int64_t> r = debugger_.evaluate(text);
        if (!r) return failure(r);
        val v = val::object();
        // A double reaches JavaScript as a plain number. It is exact up to 2^53; beyond that, low
        // digits are rounded, so 9007199254740993 arrives as 9007199254740992.
        v.set("value", static_cast<double>(*r));
        return v;
    }

    // The counters are passed as doubles for the same reason as the value in evaluate().
    val recording() const {
        const tabrun::RecordingInfo info = debugger_.recording_info();
        val v = val::object();
        v.set("recording", info.recording);
        v.set("first", static_cast<double>(info.first));
        v.set("end", static_cast<double>(info.end));
        v.set("position", static_cast<double>(info.position));
        v.set("inPast", info.in_past);
        v.set("memoryUsed", static_cast<double>(info.memory_used));
        return v;
    }

    // An address without a source line is an ordinary answer, not an error, so it gives null
    // rather than { error }.
    val line_at(unsigned address) const {
        const std::optional<tabrun::SourceLine> l =
            debugger_.line_at(static_cast<std::uint16_t>(address));
        if (!l) return val::null();
        val v = val::object();
        v.set("file", l->file_name);
        v.set("line", l->line);
        v.set("address", l->address);
        v.set("size", l->size);
        return v;
    }

    // The warnings of the runs since the last call (a condition that cannot be
    // evaluated).
    val take_warnings() {
        val list = val::array();
        for (const std::string& w : warnings_) list.call<void>("push", w);
        // Cleared only after the texts are copied into the list, so each warning is handed over
        // once.
        warnings_.clear();
        return list;
    }

    bool ended() const { return debugger_.ended(); }
    int exit_status() const { return debugger_.exit_status(); }
    double steps() const { return static_cast<double>(debugger_.steps()); }

  private:
    // Makes a repeat count of a JavaScript number, at least 1: 0, -3 and 0.5 all give 1, and 2.9
    // gives 2. The test comes before the cast so that no negative number is converted to an
    // unsigned type.
    static std::uint64_t count(double n) { return n < 1 ? 1 : static_cast<std::uint64_t>(n); }

    // The common ending of add_breakpoint and add_watch. The number is what delete_point and
    // enable_point take.
    static val number(const tabrun::Result<int>& r) {
        if (!r) return failure(r);
        val v = val::object();
        v.set("number", *r);
        return v;
    }

    static val point_value(const tabrun::Point& p) {
        val v = val::object();
        v.set("number", p.number);
        v.set("kind", std::string(p.kind == tabrun::PointKind::watch     ? "watch"
                                  : p.kind == tabrun::PointKind::dprintf ? "dprintf"
                                                                         : "breakpoint"));
        // A watch keeps its place in range.start, other points in address, and the page reads both
        // under one key. The length and iram entries come from the range for every kind, so they
        // tell something about watches only.
        v.set("address", p.is_watch() ? p.range.start : p.address);
        v.set("length", p.range.length);
        v.set("iram", p.range.iram);
        v.set("hits", static_cast<double>(p.hits));
        v.set("enabled", p.enabled);
        v.set("temporary", p.temporary);
        return v;
    }

    // All motions end here, which keeps their results alike and puts the printing of the final
    // line in one place. It isn't const or static because that printing writes to the machine's
    // output.
    val event(const tabrun::Result<tabrun::StopEvent>& r) {
        if (!r) return failure(r);
        const tabrun::StopEvent& e = *r;
        // The program's end prints its line, as tabrun prints it.
        if (e.cause == tabrun::StopCause::ended) machine_.finish(e.stop);
        val v = val::object();
        v.set("cause", std::string(cause_name(e.cause)));
        v.set("reason", std::string(tabrun::stop_reason_name(e.stop.reason)));
        v.set("pc", e.pc);
        v.set("position", static_cast<double>(e.position));
        v.set("count", static_cast<double>(e.count));
        // A flag separate from the cause: the line above is printed by the cause alone, not
        // whenever this flag is set.
        v.set("ended", e.ended);
        v.set("status", e.status);
        // The event's own message comes first; the message of the underlying stop fills in when
        // there is none.
        v.set("message", e.message.empty() ? e.stop.message : e.message);
        val points = val::array();
        for (const tabrun::Point& p : e.points_hit) points.call<void>("push", point_value(p));
        v.set("points", points);
        val watches = val::array();
        // One motion can trigger several watches, so they are a list, each with its bytes before
        // and after.
        for (const tabrun::WatchReport& w : e.watch_hits) {
            val h = val::object();
            h.set("number", w.number);
            h.set("iram", w.iram);
            h.set("address", w.address);
            h.set("length", w.length);
            h.set("access", std::string(access_name(w.access)));
            h.set("instruction", w.instruction);
            h.set("old", bytes_of(w.old_bytes.data(), w.old_bytes.size()));
            h.set("new", bytes_of(w.new_bytes.data(), w.new_bytes.size()));
            watches.call<void>("push", h);
        }
        v.set("watches", watches);
        return v;
    }

    WebMachine& machine_;
    tabrun::Debugger debugger_;
    // Filled by the warning callback set in the constructor and emptied only by take_warnings(),
    // so it grows until the page asks.
    std::vector<std::string> warnings_;
};

}  // namespace

// The block's name must differ from that of the other binding block in the module. The constructor
// takes a WebMachine, which JavaScript can supply because module.cpp registers that class as
// "Machine". The quoted names are what scripts call, so changing one breaks its callers.
EMSCRIPTEN_BINDINGS(tabrun_debugger) {
    emscripten::class_<WebDebugger>("Debugger")
        .constructor<WebMachine&>()
        .function("setDebugInfo", &WebDebugger::set_debug_info)
        .function("stepi", &WebDebugger::stepi)
        .function("nexti", &WebDebugger::nexti)
        .function("step", &WebDebugger::step)
        .function("next", &WebDebugger::next)
        .function("finish", &WebDebugger::finish)
        .function("until", &WebDebugger::until)
        .function("resume", &WebDebugger::resume)
        .function("run", &WebDebugger::run)
        .function("start", &WebDebugger::start)
        .function("reverseStepi", &WebDebugger::reverse_stepi)
        .function("reverseNexti", &WebDebugger::reverse_nexti)
        .function("reverseStep", &WebDebugger::reverse_step)
        .function("reverseNext", &WebDebugger::reverse_next)
        .function("reverseFinish", &WebDebugger::reverse_finish)
        .function("reverseContinue", &WebDebugger::reverse_continue)
        .function("goTo", &WebDebugger::go_to)
        .function("setLimit", &WebDebugger::set_limit)
        .function("addBreakpoint", &WebDebugger::add_breakpoint)
        .function("addWatch", &WebDebugger::add_watch)
        .function("deletePoint", &WebDebugger::delete_point)
        .function("deleteAllPoints", &WebDebugger::delete_all_points)
        .function("enablePoint", &WebDebugger::enable_point)
        .function("points", &WebDebugger::points)
        .function("backtrace", &WebDebugger::backtrace)
        .function("evaluate", &WebDebugger::evaluate)
        .function("recording", &WebDebugger::recording)
        .function("lineAt", &WebDebugger::line_at)
        .function("takeWarnings", &WebDebugger::take_warnings)
        .function("ended", &WebDebugger::ended)
        .function("exitStatus", &WebDebugger::exit_status)
        .function("steps", &WebDebugger::steps);
}
