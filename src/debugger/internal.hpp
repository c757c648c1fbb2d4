// What the debugger's files share inside it: the helpers of Debugger::Impl,
// which reach its state.
#pragma once

#include <cstdint>
#include <vector>

#include "tabrun/debugger.hpp"

namespace tabrun {

inline constexpr std::uint8_t opcode_ret = 0x37;

// The length of a call at `op`, or 0 when it is no call: CALL and CAL, as
// the instruction table says.
int call_length(std::uint8_t op);

// Why a run was started, for the reading of its stop.
enum class Purpose : std::uint8_t { step, next, finish, until, run, start };

struct Debugger::Impl {
    static Point& add(Debugger& d, Point p);
    static Point* find(Debugger& d, int number);
    // The enabled breakpoint or dprintf at `address`, if any.
    static Point* point_at(Debugger& d, std::uint16_t address);
    static void prepare_limits(Debugger& d);
    // The motion's own breakpoints, mended into the limits.
    static void set_extra(Debugger& d, const std::vector<std::uint16_t>& extra);
    // One run with the user's points and the motion's own breakpoints, at
    // most `steps` instructions (and what is left of max_steps).
    static Stop run(Debugger& d, std::uint64_t steps);
    // Runs on over the stops that do not count: a breakpoint whose condition
    // is false or whose ignore count is left, a dprintf, a watch whose
    // condition is false. The stop that counts is given back, with the steps
    // of all the runs; hits_ holds the point it is at, if any.
    static Stop resume(Debugger& d, std::uint64_t steps, const std::vector<std::uint16_t>& extra);
    static bool triggers(Debugger& d, Point& p, const Stop& stop);
    static bool condition_holds(Debugger& d, const Point& p, const AccessValues* values);
    static AccessValues access_values(const Debugger& d, const Point& p, const Stop& stop);
    static std::vector<std::uint8_t> watched_before(const Debugger& d, const Point& p,
                                                    const Stop& stop);
    static Result<std::string> format_text(
        const Debugger& d, const std::string& format,
        const std::vector<std::shared_ptr<const Expression>>& args);
    static WatchReport watch_report(const Debugger& d, const Point& p, const Stop& stop);
    // What a stop means, for a motion run for `purpose`.
    static StopEvent decide(Debugger& d, const Stop& stop, Purpose purpose,
                            std::uint64_t steps_asked, Motion motion);
    static StopEvent simple(Debugger& d, StopCause cause, Motion motion, std::uint64_t count = 0);
    static void finish_event(Debugger& d, StopEvent& e);
    static std::uint64_t budget(const Debugger& d) {
        return d.limit_ != 0 ? d.limit_ : no_step_limit;
    }
    static std::optional<Result<StopEvent>> refuse(const Debugger& d);

    // Forward.
    static std::pair<Stop, bool> one(Debugger& d, bool over, bool& budget_out);
    static Result<StopEvent> steps(Debugger& d, std::uint64_t n, bool over, bool by_line,
                                   Motion motion);
    static bool reload(Debugger& d, std::string& error);

    // Backward.
    static void arrived(Debugger& d, std::uint16_t trace_flags);
    static std::optional<Stop> search(Debugger& d, const Breakpoints* extra,
                                      const Recorder::Accept& accept);
    static std::optional<Stop> search_window(Debugger& d, std::uint64_t target, std::uint64_t from);
    static Result<StopEvent> step_back(Debugger& d, std::uint64_t n, Motion motion);
    static std::optional<std::uint64_t> line_start_before(Debugger& d, std::uint64_t from,
                                                          bool over);
    static Result<StopEvent> lines_back(Debugger& d, std::uint64_t n, bool over, Motion motion);
    static Result<StopEvent> calls_back(Debugger& d, std::uint64_t n, Motion motion);
    static std::optional<std::uint64_t> frame_call_before(Debugger& d, std::uint64_t from);
    static bool by_line(const Debugger& d);
    static void forget_future_checkpoints(Debugger& d);
};

}  // namespace tabrun
