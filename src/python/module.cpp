// The Python module tabrun._tabrun, which the package tabrun re-exports: the
// library's Machine and Stop one for one, with the console captured to bytes,
// memory and internal RAM as buffers shared with the machine, registers as
// attributes and the library's errors as Python exceptions.
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "python/conversions.hpp"
#include "tabrun/assembler.hpp"
#include "tabrun/coverage.hpp"
#include "tabrun/debug_info.hpp"
#include "tabrun/debugger.hpp"
#include "tabrun/machine.hpp"
#include "tabrun/queries.hpp"
#include "tabrun/snapshot.hpp"
#include "tabrun/streams.hpp"
#include "tabrun/tool/hex.hpp"
#include "tabrun/tool/version.hpp"

namespace py = pybind11;
using namespace pybind11::literals;
using tabrun_python::Address;
using tabrun_python::Count;
using tabrun_python::Hook;
using tabrun_python::Length;
using tabrun_python::Where;

namespace {

// A machine with its console on strings and its trace on a tail of lines.
// The machine is declared last, so that it goes before the streams it uses.
struct PyMachine {
    // Without trace lines the machine gets neither the trace output nor the trace flags. Without
    // coverage `counts` stays null, which is how limits_of, coverage_of and PyDebugger tell that
    // nothing is counted.
    PyMachine(std::string input_text, std::size_t trace_lines, bool coverage)
        : input(std::move(input_text)), trace(trace_lines) {
        if (coverage) counts = std::make_unique<Counts>();
        if (trace_lines > 0) {
            machine.set_trace_output(&trace);
            machine.state().trace_flags = tabrun::trace_bit::on | tabrun::trace_bit::all_addresses;
        }
    }
    // The executions of each address since the machine was made, for coverage.
    struct Counts {
        // The counts start at zero and are not reset later, so several runs add up.
        tabrun::ProfileCounts at{};
    };
    std::unique_ptr<Counts> counts;
    // The debug information of tabasm loaded with hex sources, and that of
    // the programs assembled: once any of the former is loaded, coverage
    // reads these lines instead of those of the hex sources.
    tabrun::DebugInfo debug;
    // `debug` also takes the lines of assembled programs, so its being filled says nothing about a
    // debug file; this flag does. load_debug_file sets it and it stays set.
    bool debug_loaded = false;
    // The exception a Python hook raised: it stops the run, and the run's
    // caller raises it again once the run is over.
    std::optional<py::error_already_set> hook_error;
    std::mutex running;  // held by the run under way
    // memory and iram: made at the first look, then handed out again.
    py::object memory_view;
    py::object iram_view;
    // `sink` writes into this string and `machine` uses `sink` and `input`, so the members must
    // keep this order, and a PyMachine must stay at one address for its whole life.
    std::string out;
    tabrun::StringOutput sink{out};
    tabrun::StringInput input;
    tabrun::TailOutput trace;
    tabrun::Machine machine{sink, input};
};

}  // namespace

// A Machine that __new__ alone made has no machine behind it: every method
// raises TypeError on it, where pybind11 would hand the method memory that
// no constructor has run on.
namespace pybind11::detail {
// Must be declared before the bindings below, which pick the caster for each method that takes a
// PyMachine.
template <>
class type_caster<PyMachine> : public type_caster_base<PyMachine> {
  public:
    // The test with isinstance comes first, because reading the holder of an object of another
    // type would be reading foreign memory. Such an object goes on to the base caster, which
    // refuses it in the usual way. A subclass whose __init__ does not call Machine's is caught
    // here too.
    bool load(handle src, bool convert) {
        if (isinstance<PyMachine>(src) &&
            !reinterpret_cast<instance*>(src.ptr())
                 ->get_value_and_holder(get_type_info(typeid(PyMachine)))
                 .holder_constructed()) {
            throw type_error("Machine.__init__() was not called");
        }
        return type_caster_base<PyMachine>::load(src, convert);
    }
};
}  // namespace pybind11::detail

namespace {

// Bytes of a machine lent to Python through the buffer protocol; `owner`
// keeps the machine alive as long as a view of them is.
struct Bytes {
    // Set to the Python Machine by view_of. `data` points into that machine, so it is good for as
    // long as this reference is held.
    py::object owner;
    std::uint8_t* data;
    std::size_t size;
};

// The machine's view of its bytes: made once, then the same view each time.
// The machine and its views hold each other, so both take part in Python's
// garbage collection (gc_type_setup).
py::object view_of(py::object& view, py::handle owner, std::uint8_t* data, std::size_t size) {
    // The memoryview holds the _Bytes object, which holds the Machine, which keeps the view in
    // `view`: a cycle that reference counts alone do not free. When the view cannot be made,
    // `view` stays empty and the next look tries again.
    if (!view) {
        const py::object bytes =
            py::cast(Bytes{py::reinterpret_borrow<py::object>(owner), data, size});
        view = py::reinterpret_steal<py::object>(PyMemoryView_FromObject(bytes.ptr()));
        if (!view) throw py::error_already_set();
    }
    return view;
}

// The value that a type of `Self` holds, or null before __init__ has made it.
template <class Self>
Self* value_of(PyObject* object) {
    // The lookup is done once and kept, so the class must be bound before the first call. The
    // holder is read as a unique_ptr, which py::class_ uses unless told otherwise; a class bound
    // with another holder must not come here.
    static py::detail::type_info* const type = py::detail::get_type_info(typeid(Self));
    auto* instance = reinterpret_cast<py::detail::instance*>(object);
    const py::detail::value_and_holder v = instance->get_value_and_holder(type);
    return v.holder_constructed() ? v.template holder<std::unique_ptr<Self>>().get() : nullptr;
}

// A class whose values hold Python objects that may hold them again: its
// values take part in the garbage collection, which finds and breaks such
// cycles through `visit_all(value, visit)` and `clear(value)`.
template <class Self, auto visit_all, auto clear>
py::custom_type_setup gc_type_setup() {
    // pybind11 calls the setup while it builds the type, before the type is made ready, so the
    // flag and the slots are in place when the first object is made. The lambdas capture nothing,
    // since `visit_all` and `clear` are template arguments; that lets them become plain C function
    // pointers.
    return py::custom_type_setup([](PyHeapTypeObject* heap_type) {
        PyTypeObject* type = &heap_type->ht_type;
        type->tp_flags |= Py_TPFLAGS_HAVE_GC;
        type->tp_traverse = [](PyObject* object, visitproc visit, void* arg) {
            // An object of a heap type holds a reference to its type, so the type is visited as
            // well.
            Py_VISIT(Py_TYPE(object));
            // The collector may look at an object between __new__ and __init__; value_of gives
            // null then and nothing but the type is visited.
            if (Self* self = value_of<Self>(object)) {
                // Py_VISIT passes over a null pointer, so a view not yet made needs no test. It
                // returns from this function at once when `visit` asks to stop.
                for (PyObject* held : visit_all(*self)) Py_VISIT(held);
            }
            return 0;
        };
        // Dropping the references breaks the cycle; the objects are then freed by their reference
        // counts as usual.
        type->tp_clear = [](PyObject* object) {
            if (Self* self = value_of<Self>(object)) clear(*self);
            return 0;
        };
    });
}

// A fatal error of a loader, with the library's message.
PyObject* error_type = nullptr;

// Sets Python's error first, because error_already_set takes the pending error when it is made.
// error_type must have been set by the module's initialisation.
[[noreturn]] void raise_error(const std::string& message) {
    PyErr_SetString(error_type, message.c_str());
    throw py::error_already_set();
}

// An address given as a number or as a label's name: KeyError for a name
// that no load defined.
std::uint16_t address_of(const tabrun::Machine& m, const Where& where) {
    // A number is taken as it is; a name is looked up at the moment of the call, so a label of a
    // later load is not known yet.
    if (const auto* address = std::get_if<std::uint16_t>(&where.at)) return *address;
    const std::string& name = std::get<std::string>(where.at);
    const std::optional<std::uint16_t> value = m.label(name);
    if (!value) throw py::key_error("no label \"" + name + "\"");
    return *value;
}

using MaxSteps = std::optional<Count<"max_steps">>;

// Gathers what a run is given. None for max_steps leaves the default of RunLimits, and a
// breakpoint's unknown label raises KeyError here, before the machine has moved. The profile
// pointer leads into `p`, which must outlive the run.
tabrun::RunLimits limits_of(PyMachine& p, const MaxSteps& max_steps,
                            const std::vector<Where>& breakpoints = {},
                            const std::vector<tabrun::Watch>& watches = {}) {
    tabrun::RunLimits limits;
    if (max_steps) limits.max_steps = max_steps->value;
    for (const Where& where : breakpoints) limits.breakpoints.set(address_of(p.machine, where));
    limits.watches = watches;
    if (p.counts) limits.profile = &p.counts->at;
    return limits;
}

// The first address of a range of `length` bytes from `where`, in a space
// of `size` bytes: ValueError for a range that runs past its end.
std::uint16_t range_start(const tabrun::Machine& m, const Where& where, const Length& length,
                          std::uint32_t size) {
    const std::uint16_t start = address_of(m, where);
    // The start is tested first because size - start would wrap around below zero. In 256 bytes
    // from 0xF0, a length of 16 fits up to the last byte and a length of 17 is refused.
    if (start >= size || length.value > size - start) {
        throw py::value_error(std::to_string(length.value) + " bytes from " + tabrun::hex4(start) +
                              " run past " + tabrun::hex4(size - 1));
    }
    return start;
}

// A Python hook's answer: False stops the run, anything else (None too) lets
// it go on.
template <class Call>
bool call_hook(PyMachine& p, const Call& call) {
    // After one hook has raised, the hooks still due before the run stops are not called, so the
    // first exception is the one kept.
    if (p.hook_error) return false;
    try {
        const py::object result = call();
        // Compared by identity with False: a hook that returns 0 or an empty list lets the run go
        // on.
        return !result.is(py::bool_(false));
    } catch (py::error_already_set& e) {
        // The exception must not travel through the machine's run loop. It is kept, false asks the
        // run to stop, and run_alone or motion raises it once the run is over.
        p.hook_error = std::move(e);
        return false;
    }
}

// A run of the machine, one at a time: a run asked for while one is under
// way (from a hook, or from another thread while a hook lets go of the
// interpreter) raises RuntimeError at once. It never waits, so no thread
// can wait for a run that waits for the interpreter. Gives the Stop of
// `run`, or raises the exception that one of its hooks raised.
template <class Run>
tabrun::Stop run_alone(PyMachine& p, const Run& run) {
    const std::unique_lock<std::mutex> lock(p.running, std::try_to_lock);
    // Without the lock `run` is not called at all, so a refused run changes nothing in the
    // machine. The machine can also answer busy by itself, and both cases meet in the test below.
    const tabrun::Stop stop = lock.owns_lock() ? run() : tabrun::busy_stop();
    // Tested before hook_error: a run refused inside a hook must not take an exception that
    // belongs to the run around it. The RuntimeError raised here goes back into that hook, which
    // may catch it.
    if (stop.reason == tabrun::StopReason::busy) {
        PyErr_SetString(PyExc_RuntimeError, stop.message.c_str());
        throw py::error_already_set();
    }
    if (p.hook_error) {
        // Moved out and reset before the throw, so that the next run starts without an old
        // exception. The Stop of this run is given up in its favour.
        py::error_already_set error = std::move(*p.hook_error);
        p.hook_error.reset();
        throw error;
    }
    return stop;
}

// The lines of the program's sources: those of the .asm sources once tabasm's
// debug information came with a hex source, else those of the hex sources
// and of the programs assembled.
const tabrun::DebugInfo& sources_of(const PyMachine& p) {
    return p.debug_loaded ? p.debug : p.machine.source_lines();
}

// The counts go by address, and the lines are looked up at the moment of the call. Debug
// information loaded after a run therefore still names the lines of the instructions that ran
// before.
std::string coverage_of(PyMachine& p, const std::string& test_name) {
    if (!p.counts) throw py::value_error("a Machine made without coverage=True counts nothing");
    return tabrun::lcov_tracefile(sources_of(p), p.counts->at, test_name);
}

// The errors of an assembly, with the assembler's diagnostics as tabasm
// prints them.
PyObject* assembly_error_type = nullptr;

// Loads what the assembler made of `text`: raises AssemblyError with every
// diagnostic when it has errors, and gives its warnings to Python's
// warnings module.
void assemble_into(PyMachine& p, std::string_view text, tabrun::AssemblyOptions options) {
    // Included files are read through the machine's own file access, whatever `options` held
    // before.
    options.files = &p.machine.file_access();
    const tabrun::AssemblyResult result = tabrun::assemble(text, options);
    std::string diagnostics;
    for (const tabrun::Diagnostic& d : result.diagnostics) {
        diagnostics += tabrun::format_diagnostic(d);
    }
    // Nothing reaches the machine until both tests are passed: errors raise here, and a warning
    // filter that makes errors of warnings raises below, before the load.
    if (!result.ok()) {
        // The message as tabasm prints it, the records in `diagnostics`.
        const py::object error = py::handle(assembly_error_type)(diagnostics);
        // The exception object is made by hand because a plain message could not carry the list of
        // Diagnostic objects.
        error.attr("diagnostics") = py::cast(result.diagnostics);
        PyErr_SetObject(assembly_error_type, error.ptr());
        throw py::error_already_set();
    }
    // One Python warning carries the whole text of all diagnostics. PyErr_WarnEx gives a value
    // other than 0 when the user's filters turn the warning into an exception, which is then
    // already set.
    if (!diagnostics.empty() && PyErr_WarnEx(PyExc_UserWarning, diagnostics.c_str(), 1) != 0) {
        throw py::error_already_set();  // warnings made errors
    }
    p.machine.load_assembly(result);
    // Kept even while debug_loaded is false. If a debug information file comes later, sources_of
    // switches to `debug`, and the assembled program's lines are then there as well.
    tabrun::append_debug_info(p.debug, result.debug);
}

// Puts Python's arguments into the assembler's form. `name` is the text's name in messages;
// assemble_file passes the file's path for it.
tabrun::AssemblyOptions assembly_options(std::string name,
                                         const std::vector<std::string>& include_dirs,
                                         const std::map<std::string, std::int64_t>& defines) {
    tabrun::AssemblyOptions options;
    options.name = std::move(name);
    options.include_dirs = include_dirs;
    // A std::map gives the definitions in the order of their names, whatever order the Python dict
    // had.
    options.defines.assign(defines.begin(), defines.end());
    return options;
}

// Reads the debug information file `path` into the machine's: its source
// paths are taken from its folder.
void load_debug_file(PyMachine& p, const std::string& path) {
    std::string text;
    if (p.machine.file_access().read(path, std::size_t{64} << 20, true, text) !=
        tabrun::FileAccess::ReadStatus::done) {
        PyErr_SetString(PyExc_FileNotFoundError, ("cannot read '" + path + "'").c_str());
        throw py::error_already_set();
    }
    // The text is read in full before anything is added, so a malformed file leaves the machine's
    // debug information as it was. The error names the file and line, as in "prog.dbg:3: ...".
    const tabrun::DebugInfoRead read = tabrun::read_debug_info(text);
    if (!read) raise_error(path + ":" + std::to_string(read.error_line) + ": " + read.error);
    tabrun::append_debug_info(p.debug, read.info,
                              std::filesystem::path(path).parent_path().string());
    // Set last, after the lines are in: from here on coverage_of and source_line use `debug`.
    p.debug_loaded = true;
}

// A fatal error is tested first because it has a message of its own. A load that is neither fatal
// nor done means that the file could not be opened.
void check_load(const tabrun::LoadResult& result, const std::string& path) {
    if (result.fatal) raise_error(result.fatal->message);
    if (!result.loaded) {
        PyErr_SetString(PyExc_FileNotFoundError, ("'" + path + "' open error").c_str());
        throw py::error_already_set();
    }
}

// The register bytes and pairs of internal RAM, by their Python names.
struct RegisterName {
    // The attribute's name in Python, which messages show too. The accessors keep this pointer, so
    // it must point to a string literal or something else that lives as long.
    const char* name;
    std::uint8_t index;
    bool pair;
};
// Read twice: by is_register for the keywords of call(), and by the loop at the end of the
// module's initialisation, which makes one attribute of each entry. A pair has its low byte at
// `index` and its high byte at the next address.
constexpr RegisterName iram_registers[] = {
    {"i", tabrun::reg::I, false}, {"j", tabrun::reg::J, false},  {"a", tabrun::reg::A, false},
    {"b", tabrun::reg::B, false}, {"k", tabrun::reg::K, false},  {"l", tabrun::reg::L, false},
    {"m", tabrun::reg::M, false}, {"n", tabrun::reg::N, false},  {"x", tabrun::reg::X, true},
    {"y", tabrun::reg::Y, true},  {"ba", tabrun::reg::BA, true},
};

// The registers kept outside internal RAM. call() sets them as attributes by these names, so an
// entry here needs a property of the same name on Machine and a new property needs an entry here.
constexpr const char* state_registers[] = {"pc", "dp",         "p",     "q",
                                           "r",  "case_count", "carry", "zero"};

// The value `v` given to the register `name` of `bits` bits: TypeError for
// no int, ValueError "a takes 0 to 255" for one out of range.
template <class T>
T register_value(const char* name, py::handle v, int bits) {
    // The upper bound follows from the width: 8 bits give 255, 16 bits give 65535. The cast to T
    // loses nothing because the value was checked against that bound.
    return static_cast<T>(tabrun_python::integer_in(v, name, 0, (1LL << bits) - 1));
}

// A flag takes True or False (or 1 and 0, the ints that they are).
std::uint8_t flag_value(const char* name, py::handle v) {
    // Tested here so that the message speaks of a bool; integer_in would ask for an int. A value
    // of 2 gets past this test and raises ValueError with the range 0 to 1.
    if (!PyIndex_Check(v.ptr())) {
        throw py::type_error(std::string(name) + " takes a bool, not " +
                             tabrun_python::type_name(v));
    }
    return static_cast<std::uint8_t>(tabrun_python::integer_in(v, name, 0, 1));
}

// Keeps the keywords of call() to registers. Names such as memory or output are attributes of
// Machine too, but they are refused.
bool is_register(const std::string& name) {
    for (const RegisterName& r : iram_registers) {
        if (name == r.name) return true;
    }
    for (const char* r : state_registers) {
        if (name == r) return true;
    }
    return false;
}

// memory and iram: attributes of the type's own, read without pybind11's
// call of a function, so that m.memory[i] costs little more than a read
// through a view kept by the caller.
template <std::uint8_t* (*bytes)(PyMachine&), std::size_t size, py::object PyMachine::*view>
PyObject* get_view(PyObject* self, void*) {
    // Called by the interpreter directly, without pybind11's dispatch and its caster for
    // PyMachine, so the check for a machine without __init__ is made here again.
    PyMachine* p = value_of<PyMachine>(self);
    if (p == nullptr) {
        PyErr_SetString(PyExc_TypeError, "Machine.__init__() was not called");
        return nullptr;
    }
    // The first look makes the view; later ones come straight to the return below and cost one
    // reference count.
    if (!(p->*view)) {
        try {
            view_of(p->*view, self, bytes(*p), size);
        } catch (py::error_already_set& e) {
            // No C++ exception may leave a C callback. The error is handed back to Python, and the
            // null result tells the interpreter that one is set.
            e.restore();
            return nullptr;
        }
    }
    // The interpreter takes over the reference that a getter returns, so one is added for it and
    // the machine keeps its own.
    return (p->*view).inc_ref().ptr();
}
// The view made from this pointer is kept, so it counts on the block staying at the same address
// for the life of the machine.
std::uint8_t* memory_bytes(PyMachine& p) { return p.machine.state().memory.get(); }
std::uint8_t* iram_bytes(PyMachine& p) { return p.machine.state().iram; }

// The setter is null, so the attribute itself cannot be replaced, while the bytes behind the view
// can be written. The table must stay in static storage and must not be const: the descriptors
// made from it keep pointers to its entries.
PyGetSetDef view_getsets[] = {
    {"memory", get_view<memory_bytes, tabrun::memory_size, &PyMachine::memory_view>, nullptr,
     "The 64 KiB of external memory, a writable memoryview shared with the machine: the same "
     "view at each look.",
     nullptr},
    {"iram", get_view<iram_bytes, tabrun::iram_size, &PyMachine::iram_view>, nullptr,
     "The 256 bytes of internal RAM (registers, ports, stack), a writable memoryview: the same "
     "view at each look.",
     nullptr},
};

// What the machine's and its bytes' values hold, for the garbage collection.
std::array<PyObject*, 2> visit_machine(PyMachine& p) {
    // Borrowed pointers, null for a view that nobody has looked at. The view leads on to the
    // _Bytes object and back to the machine, which is how the collector sees the whole cycle.
    return {p.memory_view.ptr(), p.iram_view.ptr()};
}
void clear_machine(PyMachine& p) {
    // Leaves the machine in a valid state: an empty view is made again at the next look.
    p.memory_view = py::object();
    p.iram_view = py::object();
}
// The owner is the one Python object that a Bytes holds; `data` belongs to the machine and is no
// object of its own.
std::array<PyObject*, 1> visit_bytes(Bytes& b) { return {b.owner.ptr()}; }
void clear_bytes(Bytes& b) { b.owner = py::object(); }

// The message follows after a colon when there is one. With pc 0x2000 and 12 steps the text has
// "at 2000 after 12 instructions".
std::string stop_repr(const tabrun::Stop& s) {
    std::string text = std::string("<Stop ") + tabrun::stop_reason_name(s.reason) + " at " +
                       tabrun::hex4(s.pc) + " after " + std::to_string(s.steps) +
                       " instructions, status " + std::to_string(s.status);
    if (!s.message.empty()) text += ": " + s.message;
    return text + ">";
}

// --- the debugger ---------------------------------------------------------------------------

// tabrun::Debugger over a Machine of the module, which it keeps alive.
struct PyDebugger {
    // Both are looked at once, here. A debugger made before load_hex has brought debug information
    // is not given it afterwards, so the program should be loaded first.
    PyDebugger(PyMachine& m, std::uint64_t max_steps) : p(m), debugger(m.machine, max_steps) {
        if (p.debug_loaded) debugger.set_debug_info(p.debug, "");
        if (p.counts) debugger.set_profile(&p.counts->at);
    }
    // A plain reference: the keep_alive on the constructor's binding is what keeps the Python
    // Machine alive as long as the debugger.
    PyMachine& p;
    tabrun::Debugger debugger;
};

// A value of the core, or its error line raised as `type`.
template <class T>
T value_or_raise(tabrun::Result<T> result, PyObject* type) {
    // `type` lets the caller say what a failure means: tabrun.Error for a motion that cannot
    // start, ValueError for text that cannot be read. On success the value is moved out of the
    // result.
    if (!result) {
        PyErr_SetString(type, result.error.c_str());
        throw py::error_already_set();
    }
    return std::move(*result.value);
}

// A motion of the debugger, one at a time on its machine as the machine's own
// runs are: RuntimeError while the machine runs, tabrun.Error for a motion
// that cannot start (the program has ended, nothing is recorded), and the
// exception of a hook that raised one.
template <class Motion>
tabrun::StopEvent motion(PyDebugger& d, const Motion& run) {
    // The same lock as run_alone takes, so a motion asked for from a hook of a machine's run is
    // refused, and a run asked for from a hook of a motion likewise. The lock is held until the
    // event is handed back.
    const std::unique_lock<std::mutex> lock(d.p.running, std::try_to_lock);
    if (!lock.owns_lock()) {
        PyErr_SetString(PyExc_RuntimeError, tabrun::busy_stop().message.c_str());
        throw py::error_already_set();
    }
    tabrun::Result<tabrun::StopEvent> result = run();
    // Tested before the result: a handler that raised has also ended the motion, so the result
    // would merely tell of a stop, and the exception is the real reason for it.
    if (d.p.hook_error) {
        py::error_already_set error = std::move(*d.p.hook_error);
        d.p.hook_error.reset();
        throw error;
    }
    tabrun::StopEvent event = value_or_raise(std::move(result), error_type);
    // A refusal is the debugger's way of saying that the machine is busy. It becomes the same kind
    // of exception as a failed lock, so Python code meets one case.
    if (event.cause == tabrun::StopCause::refused) {
        PyErr_SetString(PyExc_RuntimeError, event.stop.message.c_str());
        throw py::error_already_set();
    }
    return event;
}

// An expression of the debugger's, or ValueError with why it is none.
std::shared_ptr<const tabrun::Expression> expression_of(const PyDebugger& d,
                                                        const std::optional<std::string>& text) {
    // No text gives a null pointer, which stands for no condition. The expression is shared and
    // constant, so the point and its copies can hold the same one.
    if (!text) return {};
    return std::make_shared<const tabrun::Expression>(
        value_or_raise(d.debugger.parse(*text), PyExc_ValueError));
}

// An address given as a number or as a symbol the debugger knows (a label of
// the loads or of the debug information, a local label "print.loop").
std::uint16_t debugger_address(const PyDebugger& d, const Where& where) {
    if (const auto* address = std::get_if<std::uint16_t>(&where.at)) return *address;
    const std::string& name = std::get<std::string>(where.at);
    const std::optional<tabrun::SymbolInfo> symbol = d.debugger.symbol(name);
    // A symbol's value can be wider than an address. One of 0x12345 is refused as if it were
    // unknown, where a bare cast would silently give 0x2345.
    if (!symbol || symbol->value < 0 || symbol->value > 0xFFFF) {
        throw py::key_error("no symbol \"" + name + "\"");
    }
    return static_cast<std::uint16_t>(symbol->value);
}

// A query of the debugger's recording, on its machine as a motion is: the
// rows, tabrun.Error when nothing is recorded, ValueError for a place, an
// expression or a location it cannot read.
template <class Row, class Ask>
std::vector<Row> query(PyDebugger& d, const Ask& ask) {
    // Tested before the lock, so a debugger without a recording gets this answer even while its
    // machine runs.
    if (!d.debugger.recording()) {
        PyErr_SetString(error_type, "the run is not recorded; start_recording() starts one");
        throw py::error_already_set();
    }
    const std::unique_lock<std::mutex> lock(d.p.running, std::try_to_lock);
    if (!lock.owns_lock()) {
        PyErr_SetString(PyExc_RuntimeError, tabrun::busy_stop().message.c_str());
        throw py::error_already_set();
    }
    // By now the recording is known to be there, so an error from `ask` is put down to its
    // arguments and raised as ValueError.
    return value_or_raise(ask(), PyExc_ValueError).rows;
}

// A place given as text ("$a", "buf@4", "iram 50") or as an address of memory.
std::string place_text(const std::variant<std::uint16_t, std::string>& place) {
    // The queries take a place as text, so a number goes over as its four hex digits: 0x2000
    // becomes "2000".
    if (const auto* address = std::get_if<std::uint16_t>(&place)) return tabrun::hex4(*address);
    return std::get<std::string>(place);
}

// Makes a Python bytes object with a copy of its own. Returned as it is, the vector would reach
// Python as a list of ints.
py::bytes bytes_of(const std::vector<std::uint8_t>& v) {
    return py::bytes(reinterpret_cast<const char*>(v.data()), v.size());
}

// Binds the Debugger and the types of its results. It runs after the module has bound Watch, Stop
// and Machine, which appear in the signatures here: pybind11 writes a type's Python name into
// help() only if the type is bound by then.
void bind_debugger(py::module_& module) {
    using tabrun::Motion;
    using tabrun::StopCause;
    // A value is converted by calling the Python class with its number, which raises ValueError
    // when no member has it. A new value of the library's enumeration therefore needs a member
    // here as well; the same holds for the other enumerations.
    tabrun_python::make_int_enum<tabrun::StopCause>(
        module, "StopCause",
        "Why a motion of the Debugger stopped: done (it did what it was asked), breakpoint, "
        "watch, reached (until's place), returned (finish: back in the caller), called_from "
        "(reverse_finish: at the call), started, limit (its instruction budget ran out), "
        "max_steps (the session's budget ran out), interrupted, history_start (backwards, the "
        "start of the recording), arrived (go_to, restart), ended (the program ended), other "
        "(a stop of the machine's own, named by stop.reason), silent, refused.",
        {{"done", StopCause::done},
         {"breakpoint", StopCause::breakpoint},
         {"watch", StopCause::watch},
         {"reached", StopCause::reached},
         {"returned", StopCause::returned},
         {"called_from", StopCause::called_from},
         {"started", StopCause::started},
         {"limit", StopCause::limit},
         {"max_steps", StopCause::max_steps},
         {"interrupted", StopCause::interrupted},
         {"history_start", StopCause::history_start},
         {"arrived", StopCause::arrived},
         {"ended", StopCause::ended},
         {"other", StopCause::other},
         {"silent", StopCause::silent},
         {"refused", StopCause::refused}});
    tabrun_python::make_int_enum<tabrun::Motion>(module, "Motion",
                                                 "What a motion of the Debugger was asked to do.",
                                                 {{"stepi", Motion::stepi},
                                                  {"nexti", Motion::nexti},
                                                  {"step", Motion::step},
                                                  {"next", Motion::next},
                                                  {"finish", Motion::finish},
                                                  {"until", Motion::until},
                                                  {"resume", Motion::resume},
                                                  {"run", Motion::run},
                                                  {"start", Motion::start},
                                                  {"reverse_stepi", Motion::reverse_stepi},
                                                  {"reverse_step", Motion::reverse_step},
                                                  {"reverse_next", Motion::reverse_next},
                                                  {"reverse_finish", Motion::reverse_finish},
                                                  {"reverse_continue", Motion::reverse_continue},
                                                  {"go_to", Motion::go_to},
                                                  {"restart", Motion::restart}});
    tabrun_python::make_int_enum<tabrun::PointKind>(module, "PointKind", "What a point is.",
                                                    {{"breakpoint", tabrun::PointKind::breakpoint},
                                                     {"dprintf", tabrun::PointKind::dprintf},
                                                     {"watch", tabrun::PointKind::watch}});
    tabrun_python::make_int_enum<tabrun::WatchAccess>(
        module, "WatchAccess", "How a watched range was met: read, written or changed.",
        {{"read", tabrun::WatchAccess::read},
         {"written", tabrun::WatchAccess::written},
         {"changed", tabrun::WatchAccess::changed}});

    // No constructor is bound, so Python gets points from the debugger and cannot make any. A
    // watch's range is shown as `watch`, though the field is called `range`.
    py::class_<tabrun::Point>(module, "Point", "A breakpoint, a dprintf or a watch.")
        .def_readonly("number", &tabrun::Point::number)
        .def_readonly("kind", &tabrun::Point::kind, "The PointKind.")
        .def_readonly("address", &tabrun::Point::address, "A breakpoint's or dprintf's address.")
        .def_readonly("watch", &tabrun::Point::range, "A watch's range (Watch).")
        .def_readonly("hits", &tabrun::Point::hits)
        .def_readonly("ignore", &tabrun::Point::ignore, "Hits still to pass over.")
        .def_readonly("enabled", &tabrun::Point::enabled)
        .def_readonly("temporary", &tabrun::Point::temporary, "Deleted at its first stop.")
        .def_property_readonly(
            "condition",
            [](const tabrun::Point& point) -> std::optional<std::string> {
                // The return type is written out because nullopt and the text have different
                // types; the optional turns the first into None.
                if (!point.condition) return std::nullopt;
                return point.condition->text();
            },
            "Its condition's text, or None.");

    py::class_<tabrun::WatchReport>(module, "WatchReport", "A watch that counts at a stop.")
        .def_readonly("number", &tabrun::WatchReport::number, "The watch's point number.")
        .def_readonly("kind", &tabrun::WatchReport::kind, "The WatchKind.")
        .def_readonly("iram", &tabrun::WatchReport::iram)
        .def_readonly("address", &tabrun::WatchReport::address, "The range's start.")
        .def_readonly("length", &tabrun::WatchReport::length)
        .def_readonly("access", &tabrun::WatchReport::access, "The WatchAccess.")
        .def_readonly("instruction", &tabrun::WatchReport::instruction,
                      "The address of the instruction that made the access.")
        .def_property_readonly(
            "old_bytes", [](const tabrun::WatchReport& w) { return bytes_of(w.old_bytes); },
            "The range before that instruction; for a read, the value read.")
        .def_property_readonly(
            "new_bytes", [](const tabrun::WatchReport& w) { return bytes_of(w.new_bytes); },
            "The range after it.");

    // What each motion returns. `stop` is the machine's own account of its last run, while `cause`
    // says why the debugger ended the motion, and the two can differ: `cause` may be `other` with
    // the detail in stop.reason.
    py::class_<tabrun::StopEvent>(module, "StopEvent", "One stop of a motion of the Debugger.")
        .def_readonly("cause", &tabrun::StopEvent::cause, "The StopCause.")
        .def_readonly("motion", &tabrun::StopEvent::motion, "The Motion asked for.")
        .def_readonly("stop", &tabrun::StopEvent::stop, "The machine's last Stop.")
        .def_readonly("points_hit", &tabrun::StopEvent::points_hit,
                      "The points that count here, as they were at the stop (list of Point).")
        .def_readonly("watch_hits", &tabrun::StopEvent::watch_hits,
                      "The watches that count here (list of WatchReport).")
        .def_readonly("pc", &tabrun::StopEvent::pc, "Where execution goes on.")
        .def_readonly("position", &tabrun::StopEvent::position,
                      "The session's instruction count there.")
        .def_readonly("count", &tabrun::StopEvent::count,
                      "For a limit the instructions allowed; for go_to and restart where it "
                      "went.")
        .def_readonly("ended", &tabrun::StopEvent::ended, "Whether the program has ended.")
        .def_readonly("status", &tabrun::StopEvent::status, "The program's exit status.")
        .def_readonly("message", &tabrun::StopEvent::message,
                      "A message of the program's end, or an empty string.")
        .def("__repr__", [](const tabrun::StopEvent& e) {
            // The cause is converted to its Python enumeration to get the member's name. A
            // breakpoint at 0x2000 after 12 instructions reads "<StopEvent breakpoint at 2000,
            // instruction 12>".
            return "<StopEvent " + py::cast(e.cause).attr("name").cast<std::string>() + " at " +
                   tabrun::hex4(e.pc) + ", instruction " + std::to_string(e.position) + ">";
        });

    py::class_<tabrun::Frame>(module, "Frame", "A frame of the call chain; #0 is pc.")
        .def_readonly("level", &tabrun::Frame::level)
        .def_readonly("pc", &tabrun::Frame::pc)
        .def_readonly("symbol", &tabrun::Frame::symbol, "\"name\", \"name+3\" or hex digits.")
        .def_readonly("file", &tabrun::Frame::file,
                      "The index of its source file (see Debugger.file_name), or None.")
        .def_readonly("line", &tabrun::Frame::line)
        .def_readonly("return_address", &tabrun::Frame::return_address,
                      "Where the frame above goes on, or None for the outermost.")
        .def_readonly("stack", &tabrun::Frame::stack,
                      "The stack pointer at which its return address lies.");

    // Named DebuggerLine in Python, although the library calls it SourceLine. `file` is the index
    // that Debugger.file_name takes.
    py::class_<tabrun::SourceLine>(module, "DebuggerLine", "A source line and its bytes.")
        .def_readonly("file", &tabrun::SourceLine::file)
        .def_readonly("file_name", &tabrun::SourceLine::file_name)
        .def_readonly("line", &tabrun::SourceLine::line)
        .def_readonly("address", &tabrun::SourceLine::address)
        .def_readonly("size", &tabrun::SourceLine::size);

    py::class_<tabrun::RecordingInfo>(module, "RecordingInfo", "The recording's figures.")
        .def_readonly("recording", &tabrun::RecordingInfo::recording)
        .def_readonly("first", &tabrun::RecordingInfo::first,
                      "The oldest instruction that can be reached.")
        .def_readonly("end", &tabrun::RecordingInfo::end, "Where live execution goes on.")
        .def_readonly("position", &tabrun::RecordingInfo::position, "Where the machine stands.")
        .def_readonly("in_past", &tabrun::RecordingInfo::in_past)
        .def_readonly("memory_used", &tabrun::RecordingInfo::memory_used)
        .def_readonly("memory_limit", &tabrun::RecordingInfo::memory_limit);

    py::class_<tabrun::CheckpointInfo>(module, "CheckpointInfo", "A checkpoint.")
        .def_readonly("number", &tabrun::CheckpointInfo::number)
        .def_readonly("position", &tabrun::CheckpointInfo::position)
        .def_readonly("pc", &tabrun::CheckpointInfo::pc);

    tabrun_python::make_int_enum<tabrun::CallEnd>(
        module, "CallEnd",
        "How a call ended: returned, left (its return address popped or overwritten), running "
        "(the recording ends inside it), ended (the program ended inside it).",
        {{"returned", tabrun::CallEnd::returned},
         {"left", tabrun::CallEnd::left},
         {"running", tabrun::CallEnd::running},
         {"ended", tabrun::CallEnd::ended}});
    tabrun_python::make_int_enum<tabrun::Source>(
        module, "Source",
        "Where a value came from: written (by an instruction), console (INA read it), service "
        "(a host service), loaded (a load, before the recording), initial (neither).",
        {{"written", tabrun::Source::written},
         {"console", tabrun::Source::console},
         {"service", tabrun::Source::service},
         {"loaded", tabrun::Source::loaded},
         {"initial", tabrun::Source::initial}});
    // Defining __eq__ without __hash__ makes pybind11 set __hash__ to None, so a Moment can be
    // compared but cannot be a dict key or a member of a set. Its step is what go_to takes.
    py::class_<tabrun::Moment>(
        module, "Moment",
        "An instruction of the recording: Debugger.go_to(step) goes there, pc at `pc`.")
        .def_readonly("step", &tabrun::Moment::step)
        .def_readonly("pc", &tabrun::Moment::pc)
        .def("__eq__", [](const tabrun::Moment& a, const tabrun::Moment& b) { return a == b; })
        .def("__repr__", [](const tabrun::Moment& m) {
            return "<Moment " + std::to_string(m.step) + " at " + tabrun::hex4(m.pc) + ">";
        });
    // The two pairs are put together from single bytes, the low one first: 0x34 in entry 4 and
    // 0x12 in entry 5 give an x of 0x1234. The bytes are widened to int before the shift, so the
    // high one is not lost.
    py::class_<tabrun::Registers>(module, "Registers", "The registers at one moment.")
        .def_property_readonly("a",
                               [](const tabrun::Registers& r) { return r.named[tabrun::reg::A]; })
        .def_property_readonly("b",
                               [](const tabrun::Registers& r) { return r.named[tabrun::reg::B]; })
        .def_property_readonly("i",
                               [](const tabrun::Registers& r) { return r.named[tabrun::reg::I]; })
        .def_property_readonly("j",
                               [](const tabrun::Registers& r) { return r.named[tabrun::reg::J]; })
        .def_property_readonly(
            "x", [](const tabrun::Registers& r) { return r.named[4] | r.named[5] << 8; })
        .def_property_readonly(
            "y", [](const tabrun::Registers& r) { return r.named[6] | r.named[7] << 8; })
        .def_property_readonly("k",
                               [](const tabrun::Registers& r) { return r.named[tabrun::reg::K]; })
        .def_property_readonly("l",
                               [](const tabrun::Registers& r) { return r.named[tabrun::reg::L]; })
        .def_property_readonly("m",
                               [](const tabrun::Registers& r) { return r.named[tabrun::reg::M]; })
        .def_property_readonly("n",
                               [](const tabrun::Registers& r) { return r.named[tabrun::reg::N]; })
        .def_readonly("p", &tabrun::Registers::p)
        .def_readonly("q", &tabrun::Registers::q)
        .def_readonly("r", &tabrun::Registers::r)
        .def_readonly("dp", &tabrun::Registers::dp)
        .def_readonly("pc", &tabrun::Registers::pc)
        .def_readonly("c", &tabrun::Registers::carry)
        .def_readonly("z", &tabrun::Registers::zero);
    // For a read both values are the value read, so `write` must be looked at before a difference
    // is taken for a change.
    py::class_<tabrun::Change>(module, "Change",
                               "A change of a place (or, asked for, an access to it).")
        .def_readonly("at", &tabrun::Change::at, "The instruction that made it (Moment).")
        .def_property_readonly(
            "iram", [](const tabrun::Change& c) { return c.space == tabrun::Space::iram; })
        .def_readonly("address", &tabrun::Change::address,
                      "The byte, or the first byte of a register pair; 0 for P Q R DP C Z.")
        .def_readonly("write", &tabrun::Change::write, "A write; else a read.")
        .def_readonly("old_value", &tabrun::Change::old_value, "Before it; a read's value.")
        .def_readonly("new_value", &tabrun::Change::new_value, "After it; a read's value.")
        .def("__repr__", [](const tabrun::Change& c) {
            return "<Change at " + std::to_string(c.at.step) + ": " + std::to_string(c.old_value) +
                   " -> " + std::to_string(c.new_value) + ">";
        });
    py::class_<tabrun::Sample>(module, "Sample", "An expression's value when pc reached a place.")
        .def_readonly("at", &tabrun::Sample::at,
                      "pc at the place, its instruction not run (Moment).")
        .def_property_readonly(
            "value",
            [](const tabrun::Sample& s) -> std::optional<std::int64_t> {
                // An error decides, not the value: a result of 0 is a proper value and must not
                // come out as None.
                if (!s.value.error.empty()) return std::nullopt;
                return s.value.value;
            },
            "The value, or None when it could not be evaluated (see error).")
        .def_property_readonly(
            "error", [](const tabrun::Sample& s) { return s.value.error; },
            "Why there is no value (a division by zero), or an empty string.");
    py::class_<tabrun::Call>(module, "Call", "A call of a routine.")
        .def_readonly("routine", &tabrun::Call::routine)
        .def_readonly("call", &tabrun::Call::call, "The CALL or CAL that made it (Moment).")
        .def_readonly("return_address", &tabrun::Call::return_address)
        .def_readonly("on_entry", &tabrun::Call::on_entry, "The Registers as the routine starts.")
        .def_readonly("end", &tabrun::Call::end, "How it ended (CallEnd).")
        .def_readonly("returned", &tabrun::Call::returned,
                      "The caller going on at the return address (Moment), or None.")
        .def_readonly("on_return", &tabrun::Call::on_return,
                      "The Registers there, when it returned.")
        .def_readonly("instructions", &tabrun::Call::instructions,
                      "The routine's instructions with its return.")
        .def_readonly("depth", &tabrun::Call::depth, "The calls of the query open around it.");
    // An Origin holds the origins of the bytes its instruction read, so the list forms a tree.
    // `repeated` marks a write already explained higher up, where code that walks the tree should
    // not look for the explanation again.
    py::class_<tabrun::Origin>(module, "Origin", "Where a value came from.")
        .def_property_readonly(
            "iram", [](const tabrun::Origin& o) { return o.space == tabrun::Space::iram; })
        .def_readonly("address", &tabrun::Origin::address, "The byte; 0 for P Q R DP C Z.")
        .def_readonly("value", &tabrun::Origin::value, "Its value at the moment asked about.")
        .def_readonly("source", &tabrun::Origin::source, "The Source.")
        .def_readonly("at", &tabrun::Origin::at, "The instruction that wrote it (Moment).")
        .def_readonly("reads", &tabrun::Origin::reads,
                      "Where the bytes that instruction read came from (list of Origin).")
        .def_readonly("repeated", &tabrun::Origin::repeated,
                      "The same write is explained higher in the tree.");
    py::class_<tabrun::OutputByte>(module, "OutputByte", "A byte the program printed.")
        .def_readonly("at", &tabrun::OutputByte::at, "The OUTA that printed it (Moment).")
        .def_readonly("index", &tabrun::OutputByte::index, "0 for the first byte.")
        .def_readonly("byte", &tabrun::OutputByte::byte);

    using MaybeCount = std::optional<Count<"max_steps">>;
    using N = Count<"n">;
    // Kept in a variable because the loops below add the motions of like shape from tables, before
    // the chain adds the rest.
    py::class_<PyDebugger> debugger(
        module, "Debugger",
        "The debugger over a Machine, the core that tabdbg's command line and DAP server use: "
        "breakpoints and watches, every motion forward and backward through the recording, "
        "frames, source lines and values. Each motion returns a StopEvent; one that cannot "
        "start raises tabrun.Error with the reason, and one asked for while the machine runs "
        "RuntimeError. Motions backward need start_recording() first.");
    // The motions by a count, and those without one, each one for one.
    using ByCount = tabrun::Result<tabrun::StopEvent> (tabrun::Debugger::*)(std::uint64_t);
    using Plain = tabrun::Result<tabrun::StopEvent> (tabrun::Debugger::*)();
    // A row of the table below: the method's name in Python, the member function behind it and its
    // help text.
    struct CountMotion {
        const char* name;
        ByCount call;
        const char* help;
    };
    struct PlainMotion {
        const char* name;
        Plain call;
        const char* help;
    };
    // A motion added here gets its argument, its default of 1, the lock and the handling of
    // exceptions without further code.
    for (const CountMotion& m : {
             CountMotion{"stepi", &tabrun::Debugger::stepi, "Runs n instructions."},
             CountMotion{"nexti", &tabrun::Debugger::nexti, "Runs n instructions, a call as one."},
             CountMotion{"step", &tabrun::Debugger::step, "Runs n source lines, into calls."},
             CountMotion{"next", &tabrun::Debugger::next, "Runs n source lines, over calls."},
             CountMotion{"reverse_stepi", &tabrun::Debugger::reverse_stepi,
                         "Goes back n instructions."},
             CountMotion{"reverse_nexti", &tabrun::Debugger::reverse_nexti,
                         "Goes back n instructions, a call as one."},
             CountMotion{"reverse_step", &tabrun::Debugger::reverse_step,
                         "Goes back n source lines, into calls."},
             CountMotion{"reverse_next", &tabrun::Debugger::reverse_next,
                         "Goes back n source lines, over calls."},
         }) {
        // `call` is captured by value because the bound function outlives the loop and its table.
        debugger.def(
            m.name,
            [call = m.call](PyDebugger& d, const N& n) {
                // The member function is called inside motion, so the lock is held before the
                // debugger moves.
                return motion(d, [&] { return (d.debugger.*call)(n.value); });
            },
            "n"_a = N{1}, m.help);
    }
    // The same for the motions that take no count; they end by a condition of their own, such as
    // the return of a routine.
    for (const PlainMotion& m : {
             PlainMotion{"finish", &tabrun::Debugger::finish,
                         "Runs until the routine that pc is in returns to its caller."},
             PlainMotion{"reverse_finish", &tabrun::Debugger::reverse_finish,
                         "Goes back to the call of the routine that pc is in."},
             PlainMotion{"reverse_continue", &tabrun::Debugger::reverse_continue,
                         "Goes back until a point counts or the recording starts."},
         }) {
        debugger.def(
            m.name,
            [call = m.call](PyDebugger& d) {
                return motion(d, [&] { return (d.debugger.*call)(); });
            },
            m.help);
    }
    debugger
        .def(py::init([](PyMachine& m, const MaybeCount& max_steps) {
                 // The budget covers the whole session and not a single motion; without one the
                 // debugger gets no_step_limit. The new object refers to the machine, and
                 // keep_alive<1, 2> makes Python hold the machine (argument 2) as long as the
                 // debugger (argument 1).
                 return new PyDebugger(m, max_steps ? max_steps->value : tabrun::no_step_limit);
             }),
             "machine"_a, "max_steps"_a = py::none(), py::keep_alive<1, 2>())
        .def(
            "until",
            [](PyDebugger& d, const Where& where) {
                // Resolved before motion is entered, so an unknown symbol raises KeyError and the
                // machine has not moved.
                const std::uint16_t address = debugger_address(d, where);
                return motion(d, [&] { return d.debugger.until(address); });
            },
            "where"_a, "Runs until pc reaches `where`, an address or a symbol.")
        .def(
            "resume",
            [](PyDebugger& d, const Count<"ignore">& ignore) {
                return motion(d, [&] { return d.debugger.resume(ignore.value); });
            },
            "ignore"_a = Count<"ignore">{0},
            "continue: runs until a point counts, the limit or the end; the point stopped at "
            "passes over its next `ignore` hits first.")
        .def(
            "go_to",
            [](PyDebugger& d, const Count<"n">& n) {
                return motion(d, [&] { return d.debugger.go_to(n.value); });
            },
            "n"_a, "Goes to instruction n of the recording.")
        .def(
            "set_events",
            [](PyDebugger& d, std::optional<Hook> dprintf, std::optional<Hook> warning) {
                // A handler that raises ends the motion, which raises it again.
                const auto call = [&d](const py::function& f, auto... args) {
                    // After one handler has raised, later reports of the same motion are dropped,
                    // as in call_hook.
                    if (d.p.hook_error) return;
                    try {
                        // The arguments are copies, so a handler may keep the point it is given
                        // after it has returned.
                        f(args...);
                    } catch (py::error_already_set& e) {
                        d.p.hook_error = std::move(e);
                        // These handlers have no answer that could stop the motion, so it is
                        // interrupted instead. motion then finds hook_error and raises it in place
                        // of the interrupted stop.
                        d.debugger.interrupt();
                    }
                };
                // Starts empty, so a handler left out of the call goes over as none. The functions
                // are held by value, which keeps the Python callables alive; `d` is held by
                // reference and contains the debugger that they are given to.
                tabrun::DebuggerEvents events;
                if (dprintf) {
                    events.dprintf = [call, f = dprintf->call](const tabrun::Point& point,
                                                               const std::string& text) {
                        call(f, point, text);
                    };
                }
                if (warning) {
                    events.warning = [call, f = warning->call](const std::string& text) {
                        call(f, text);
                    };
                }
                d.debugger.set_events(std::move(events));
            },
            "dprintf"_a = py::none(), "warning"_a = py::none(),
            "What the motions report as they run: dprintf(point, text) for each text a dprintf "
            "prints, warning(text) for a condition that cannot be evaluated. A handler that "
            "raises ends the motion, which raises the exception.")
        .def(
            "interrupt", [](PyDebugger& d) { d.debugger.interrupt(); },
            "Stops a running motion (from a hook or another thread) with "
            "StopCause.interrupted.")
        .def(
            "add_breakpoint",
            [](PyDebugger& d, const Where& where, bool temporary,
               const std::optional<std::string>& condition) {
                // The address and the condition are worked out before the call, so an unknown
                // symbol or a malformed condition leaves the points as they were.
                return value_or_raise(
                    d.debugger.add_breakpoint(debugger_address(d, where), temporary,
                                              expression_of(d, condition)),
                    PyExc_ValueError);
            },
            "where"_a, "temporary"_a = false, "condition"_a = py::none(),
            "A breakpoint at `where` (an address or a symbol), with a condition in the "
            "debugger's expressions (\"$a == 3\"); returns its number. ValueError when one is "
            "there already or the condition is malformed.")
        .def(
            "add_watch",
            [](PyDebugger& d, const tabrun::Watch& range,
               const std::optional<std::string>& condition) {
                return value_or_raise(
                    d.debugger.add_watch(range, std::nullopt, expression_of(d, condition)),
                    PyExc_ValueError);
            },
            "watch"_a, "condition"_a = py::none(),
            "A watch on a range (Watch); returns its number.")
        .def(
            "add_dprintf",
            [](PyDebugger& d, const Where& where, std::string format,
               const std::vector<std::string>& args) {
                std::vector<std::shared_ptr<const tabrun::Expression>> parsed;
                // All the expressions are parsed before the point is added: a malformed one raises
                // ValueError and no dprintf is left half made.
                for (const std::string& arg : args) parsed.push_back(expression_of(d, arg));
                return value_or_raise(d.debugger.add_dprintf(debugger_address(d, where),
                                                             std::move(format), std::move(parsed)),
                                      PyExc_ValueError);
            },
            "where"_a, "format"_a, "args"_a = std::vector<std::string>(),
            "A dprintf at `where`: printf's `format` with the values of the expressions `args`; "
            "returns its number.")
        .def(
            "breakpoint_warning",
            [](const PyDebugger& d, const Where& where) {
                return d.debugger.breakpoint_warning(debugger_address(d, where));
            },
            "where"_a,
            "The warning for a breakpoint at `where` (an operand byte, as the source lines show "
            "it), or an empty string.")
        .def(
            "delete_point",
            [](PyDebugger& d, int number) { return d.debugger.delete_point(number); }, "number"_a,
            "Deletes point `number`; False when there is none.")
        .def(
            "enable_point",
            [](PyDebugger& d, int number, bool enabled) {
                return d.debugger.enable_point(number, enabled);
            },
            "number"_a, "enabled"_a = true, "Enables or disables point `number`.")
        .def(
            "set_condition",
            [](PyDebugger& d, int number, const std::optional<std::string>& condition) {
                // None becomes a null expression, which removes the condition.
                return d.debugger.set_condition(number, expression_of(d, condition));
            },
            "number"_a, "condition"_a, "Sets or (with None) removes the condition of a point.")
        .def(
            "set_ignore",
            [](PyDebugger& d, int number, const Count<"count">& count) {
                return d.debugger.set_ignore(number, count.value);
            },
            "number"_a, "count"_a, "The point passes over its next `count` hits.")
        .def_property_readonly(
            "points", [](const PyDebugger& d) { return d.debugger.points(); },
            "Every point, in the order of their numbers (list of Point).")
        .def(
            "backtrace", [](const PyDebugger& d) { return d.debugger.backtrace(); },
            "The call chain, #0 first (list of Frame).")
        .def(
            "line_at",
            [](const PyDebugger& d, const Address<"address">& a) {
                return d.debugger.line_at(a.value);
            },
            "address"_a, "The innermost source line holding `address`, or None.")
        .def(
            "line_address",
            [](const PyDebugger& d, const std::string& file, std::uint32_t line) {
                return value_or_raise(d.debugger.line_address(file, line), PyExc_ValueError);
            },
            "file"_a, "line"_a,
            "The address of line `line` of `file`, or of the first line after it with code.")
        .def(
            "file_name",
            [](const PyDebugger& d, std::uint32_t file) { return d.debugger.file_name(file); },
            "file"_a, "The name of source file number `file`.")
        .def(
            "evaluate",
            [](const PyDebugger& d, const std::string& text) {
                return value_or_raise(d.debugger.evaluate(text), PyExc_ValueError);
            },
            "expression"_a,
            "The value of an expression of the debugger (\"$a + 1\", \"mem[$x]\", a symbol).")
        .def(
            "assign",
            [](PyDebugger& d, const std::string& place, const std::string& value) {
                return value_or_raise(d.debugger.assign(place, value), PyExc_ValueError);
            },
            "place"_a, "value"_a, "Stores the value of `value` where `place` names ($a, mem[e]).")
        .def(
            "state_changed", [](PyDebugger& d) { d.debugger.state_changed(); },
            "Says that the machine was changed from outside the motions (a register set): a "
            "recorded future is forgotten.")
        .def(
            "start_recording", [](PyDebugger& d) { d.debugger.start_recording(); },
            "Records what runs from here, so that motions can go back.")
        .def(
            "stop_recording", [](PyDebugger& d) { d.debugger.stop_recording(); },
            "Forgets the recording.")
        .def_property_readonly(
            "recording", [](const PyDebugger& d) { return d.debugger.recording(); },
            "Whether a recording is kept.")
        .def(
            "recording_info", [](const PyDebugger& d) { return d.debugger.recording_info(); },
            "The recording's figures (RecordingInfo).")
        .def(
            "checkpoint", [](PyDebugger& d) { return d.debugger.checkpoint(); },
            "Keeps the whole machine now; returns the checkpoint's number.")
        .def(
            "restart",
            [](PyDebugger& d, int number) {
                // Run as a motion because it moves the machine as go_to does: it needs the lock
                // and gives back a StopEvent.
                return motion(d, [&] { return d.debugger.restart(number); });
            },
            "number"_a, "Goes back to checkpoint `number`.")
        .def(
            "checkpoints", [](const PyDebugger& d) { return d.debugger.checkpoints(); },
            "The checkpoints (list of CheckpointInfo).")
        .def_property_readonly(
            "steps", [](const PyDebugger& d) { return d.debugger.steps(); },
            "The instructions executed, as far as the session stands.")
        .def_property_readonly(
            "ended", [](const PyDebugger& d) { return d.debugger.ended(); },
            "Whether the program has ended.")
        .def_property_readonly(
            "exit_status", [](const PyDebugger& d) { return d.debugger.exit_status(); },
            "The program's exit status once it has ended, else 0.")
        .def_property(
            "limit", [](const PyDebugger& d) { return d.debugger.limit(); },
            [](PyDebugger& d, const Count<"limit">& limit) { d.debugger.set_limit(limit.value); },
            "The instructions a motion that runs on may take; 0: no limit.");

    // --- the queries over the recording ---
    using Place = std::variant<std::uint16_t, std::string>;
    using MaybeLimit = std::optional<Count<"limit">>;
    // No limit becomes no_row_limit, while a limit of 0 goes over as 0, unlike Debugger.limit,
    // where 0 means none. The queries below capture this helper by value because they outlive this
    // function.
    const auto rows = [](const MaybeLimit& limit) {
        return limit ? static_cast<std::size_t>(limit->value) : tabrun::no_row_limit;
    };
    debugger
        .def(
            "history",
            [rows](PyDebugger& d, const Place& place, bool accesses, const MaybeLimit& limit) {
                // The place is turned into text inside the lambda, so it is worked on after query
                // has found a recording and taken the lock.
                return query<tabrun::Change>(d, [&] {
                    return tabrun::history(d.debugger, place_text(place),
                                           {.accesses = accesses, .limit = rows(limit)});
                });
            },
            "place"_a, "accesses"_a = false, "limit"_a = py::none(),
            "Every change of `place` over the whole recording (list of Change): a register or "
            "flag (\"$a\", \"$x\", \"$c\"), \"iram IDX\", or an address or label of memory, "
            "\"@N\" after it for N bytes; with `accesses`, every read and write of its bytes.")
        .def(
            "values",
            [rows](PyDebugger& d, const std::string& expression, const Where& at,
                   const MaybeLimit& limit) {
                // The query wants its location as text, so a number and a symbol both go over as
                // hex digits. An unknown symbol raises KeyError here, before query looks for a
                // recording.
                const std::string location = tabrun::hex4(debugger_address(d, at));
                return query<tabrun::Sample>(d, [&] {
                    return tabrun::values(d.debugger, expression, location, rows(limit));
                });
            },
            "expr"_a, "at"_a, "limit"_a = py::none(),
            "The value of `expr` each time pc reaches `at` (an address or a symbol) over "
            "the whole recording (list of Sample).")
        .def(
            "origin",
            [](PyDebugger& d, const Place& place, bool tree) {
                // Asks about the place as the machine stands now, so the answer changes after a
                // go_to or another motion.
                return query<tabrun::Origin>(d, [&] {
                    return tabrun::origin(d.debugger, place_text(place), {.tree = tree});
                });
            },
            "place"_a, "tree"_a = false,
            "Where the present value of each byte of `place` came from (list of Origin): the "
            "instruction that wrote it, and with `tree` where that instruction's reads came "
            "from, in turn.")
        .def(
            "calls",
            [rows](PyDebugger& d, const std::optional<Where>& routine, const MaybeLimit& limit) {
                // A routine is resolved here by the debugger's own symbols and goes over as hex
                // digits, so a number and a name reach the query in the same form.
                const std::string at =
                    routine ? tabrun::hex4(debugger_address(d, *routine)) : std::string();
                return query<tabrun::Call>(
                    d, [&] { return tabrun::calls(d.debugger, at, rows(limit)); });
            },
            "label"_a = py::none(), "limit"_a = py::none(),
            "Every call of the routine at `label` (an address or a symbol), or of every routine, "
            "over the "
            "whole recording (list of Call).")
        .def(
            "output",
            [rows](PyDebugger& d, const MaybeLimit& limit) {
                return query<tabrun::OutputByte>(
                    d, [&] { return tabrun::output(d.debugger, rows(limit)); });
            },
            "limit"_a = py::none(),
            "Each byte the program wrote to the console, with its instruction (list of "
            "OutputByte).");
}

}  // namespace

// The order matters: the exceptions come first, because the helpers raise them through pointers
// set here, then the enumerations, whose classes a default argument below needs, then the types,
// and last the attributes added to the finished Machine class.
PYBIND11_MODULE(_tabrun, module) {
    module.doc() =
        "The SC61860 emulator as a library: load a program into a Machine, run it, call its "
        "routines and look at its registers, memory and console output.";
    module.attr("__version__") = tabrun::version;

    // Static, so that the exception class lives on after this function: raise_error and the
    // motions use the bare pointer taken from it.
    static py::exception<std::runtime_error> error(module, "Error");
    error.doc() = "A fatal error of a load, with the message tabrun prints for it.";
    error_type = error.ptr();
    // Derived from Error, so Python code that catches tabrun.Error catches a failed assembly too.
    static py::exception<std::invalid_argument> assembly_error(module, "AssemblyError",
                                                               error.ptr());
    assembly_error.doc() =
        "The errors of an assembly: its message is every diagnostic, as tabasm prints them.";
    assembly_error_type = assembly_error.ptr();

    // `busy` is there so that the set matches the library's, though run_alone turns such a stop
    // into an exception and does not return it.
    tabrun_python::make_int_enum<tabrun::StopReason>(
        module, "StopReason",
        "Why a run stopped: power_off (OUTC with bit 0x08 of port C), undefined_opcode (one of "
        "the undefined opcodes), fatal_error (a fatal error of a load), step_limit (max_steps "
        "instructions ran), breakpoint (pc reached a breakpoint, whose instruction has not run), "
        "interrupted (the run was interrupted), watch (an instruction made an access that a "
        "watch asks for; it has run), output_lost (the output has gone for good), hook (a hook "
        "asked the run to stop), returned (the routine of Machine.call() returned), busy (the "
        "machine was running already; Python raises RuntimeError instead).",
        {{"power_off", tabrun::StopReason::power_off},
         {"undefined_opcode", tabrun::StopReason::undefined_opcode},
         {"fatal_error", tabrun::StopReason::fatal_error},
         {"step_limit", tabrun::StopReason::step_limit},
         {"breakpoint", tabrun::StopReason::breakpoint},
         {"interrupted", tabrun::StopReason::interrupted},
         {"watch", tabrun::StopReason::watch},
         {"output_lost", tabrun::StopReason::output_lost},
         {"hook", tabrun::StopReason::hook},
         {"returned", tabrun::StopReason::returned},
         {"busy", tabrun::StopReason::busy}});
    // Must come before the class Watch: its constructor has WatchKind.change as a default, and
    // pybind11 converts a default to a Python object when the constructor is defined.
    tabrun_python::make_int_enum<tabrun::WatchKind>(
        module, "WatchKind",
        "What trips a watch: change (a write that changes a byte), write (any write, the same "
        "value included), read (a read), access (a read or a write).",
        {{"change", tabrun::WatchKind::change},
         {"write", tabrun::WatchKind::write},
         {"read", tabrun::WatchKind::read},
         {"access", tabrun::WatchKind::access}});

    py::class_<tabrun::Watch>(
        module, "Watch",
        "A range that a run watches (Machine.run(watches=...)): the run stops after the "
        "instruction that makes an access of the watch's kind to a byte of it.")
        .def(py::init(
                 [](const Where& start, const Length& length, tabrun::WatchKind kind, bool iram) {
                     const std::uint32_t size = iram ? tabrun::iram_size : tabrun::memory_size;
                     // The argument type also accepts a label's name, but a Watch belongs to no
                     // machine and so has no labels to look the name up in; a string is refused.
                     const auto* address = std::get_if<std::uint16_t>(&start.at);
                     if (address == nullptr)
                         throw py::type_error("a watch's start is an address (int)");
                     // As in range_start, the start is tested before the subtraction. In internal
                     // RAM, 0xFF with a length of 1 is the last byte and passes; a length of 2
                     // raises ValueError.
                     if (*address >= size || length.value > size - *address) {
                         throw py::value_error("the watch runs past the end of " +
                                               std::string(iram ? "internal RAM" : "memory"));
                     }
                     return tabrun::Watch{iram, *address, static_cast<std::uint16_t>(length.value),
                                          kind};
                 }),
             "start"_a, "length"_a = Length{1}, "kind"_a = tabrun::WatchKind::change,
             "iram"_a = false)
        .def_readonly("start", &tabrun::Watch::start, "The first address.")
        .def_readonly("length", &tabrun::Watch::length, "The bytes watched.")
        .def_readonly("kind", &tabrun::Watch::kind, "The WatchKind.")
        .def_readonly("iram", &tabrun::Watch::iram, "Internal RAM instead of memory.")
        .def("__eq__", [](const tabrun::Watch& a, const tabrun::Watch& b) { return a == b; })
        .def("__repr__", [](const tabrun::Watch& w) {
            // Reads like the call that makes such a watch: "Watch(0x2000, 2, WatchKind.change)".
            // Internal RAM is named only when it is meant, as it is not the default.
            return "Watch(0x" + tabrun::hex4(w.start) + ", " + std::to_string(w.length) +
                   ", WatchKind." + py::cast(w.kind).attr("name").cast<std::string>() +
                   (w.iram ? ", iram=True" : "") + ")";
        });

    // `watch` is an index into the watches given to the run, so the caller should keep that list
    // to tell which one tripped.
    py::class_<tabrun::WatchHit>(module, "WatchHit",
                                 "An access that tripped a watch, made by Stop.access_pc.")
        .def_readonly("watch", &tabrun::WatchHit::watch, "The index of its watch in watches.")
        .def_readonly("iram", &tabrun::WatchHit::iram, "Internal RAM instead of memory.")
        .def_readonly("write", &tabrun::WatchHit::write, "A write; else a read.")
        .def_readonly("address", &tabrun::WatchHit::address, "The byte's address.")
        .def_readonly("value", &tabrun::WatchHit::value, "The value read or written.")
        .def_readonly("old_value", &tabrun::WatchHit::old_value,
                      "The value before a write; a read's is its value.");

    // No constructor is bound: a Stop comes from a run. A busy stop does not reach Python in this
    // way, since run_alone raises instead.
    py::class_<tabrun::Stop>(module, "Stop", "How a run ended.")
        .def_readonly("reason", &tabrun::Stop::reason, "The StopReason.")
        .def_readonly("status", &tabrun::Stop::status,
                      "The exit status tabrun would end with for this stop.")
        .def_readonly("pc", &tabrun::Stop::pc, "Where execution goes on.")
        .def_readonly("steps", &tabrun::Stop::steps, "The instructions the run executed.")
        .def_property_readonly(
            "message", [](const tabrun::Stop& s) { return s.message; },
            "The line tabrun prints for this stop, or an empty string.")
        .def_readonly("access_pc", &tabrun::Stop::access_pc,
                      "With StopReason.watch, the address of the instruction that made the "
                      "access.")
        .def_readonly("watch_hits", &tabrun::Stop::watch_hits,
                      "With StopReason.watch, every access of that instruction that tripped a "
                      "watch, in the order it made them (a list of WatchHit).")
        .def("ended", &tabrun::Stop::ended, "Whether the program itself has ended.")
        .def("__repr__", &stop_repr);

    py::class_<tabrun::Diagnostic>(
        module, "Diagnostic",
        "One diagnostic of an assembly, as tabasm prints it: str() gives its text, with the "
        "source line and a caret under the column, and its notes.")
        .def_readonly("file", &tabrun::Diagnostic::file, "The source, as it was named or included.")
        .def_readonly("line", &tabrun::Diagnostic::line,
                      "The line, from 1; 0 when it is about no line.")
        .def_readonly("column", &tabrun::Diagnostic::column, "The byte column, from 1.")
        .def_property_readonly(
            "severity",
            [](const tabrun::Diagnostic& d) {
                // Whatever is neither an error nor a warning counts as a note, so a function that
                // returns a string in each branch needs no case for other values.
                switch (d.severity) {
                    case tabrun::Severity::error:
                        return "error";
                    case tabrun::Severity::warning:
                        return "warning";
                    default:
                        return "note";
                }
            },
            "\"error\", \"warning\" or \"note\".")
        .def_readonly("message", &tabrun::Diagnostic::message, "What is wrong.")
        .def_readonly("source_line", &tabrun::Diagnostic::source_line,
                      "The text of the line that the column points into.")
        .def_readonly("notes", &tabrun::Diagnostic::notes,
                      "For a line that a macro, a .rept or an include produced, one note per "
                      "level, innermost first (a list of Diagnostic).")
        .def("__str__", &tabrun::format_diagnostic)
        .def("__repr__", [](const tabrun::Diagnostic& d) {
            return "<Diagnostic " + d.file + ":" + std::to_string(d.line) + ":" +
                   std::to_string(d.column) + ": " + d.message + ">";
        });

    // The exporter behind memory and iram. It must be bound before the first look at either,
    // because view_of converts a Bytes to a Python object. It joins the garbage collection because
    // its owner closes the cycle with the machine.
    py::class_<Bytes>(module, "_Bytes", py::buffer_protocol(),
                      gc_type_setup<Bytes, visit_bytes, clear_bytes>())
        .def_buffer([](Bytes& b) {
            // Describes the machine's own bytes, without a copy: one dimension of `size` items,
            // each one byte wide and one byte after the last. A buffer_info is writable unless
            // told otherwise, so writes through the view change the machine.
            return py::buffer_info(b.data, 1, py::format_descriptor<std::uint8_t>::format(), 1,
                                   {static_cast<py::ssize_t>(b.size)}, {1});
        });

    // Opaque to Python: it has no attributes and no constructor, and serves to be handed back to
    // restore().
    py::class_<tabrun::Snapshot>(
        module, "Snapshot",
        "The whole machine at one moment, as Machine.snapshot() takes it and restore() puts it "
        "back: registers, memory, internal RAM, the service channel and the labels.");

    // Kept in a variable because the views and the registers are added further down, when the
    // class exists.
    py::class_<PyMachine> machine(
        module, "Machine",
        "A zeroed SC61860 machine. Its console output is captured (see output) and its console "
        "input comes from the bytes given (see feed). With trace=N it keeps the trace lines of "
        "the last N instructions (see last_trace); with coverage=True it counts what runs "
        "(see coverage).",
        gc_type_setup<PyMachine, visit_machine, clear_machine>());
    machine
        .def(py::init([](const py::bytes& input, const Count<"trace">& trace, bool coverage) {
                 // The object is made on the heap and stays there, which its inner references
                 // need. The input is copied with its length, so zero bytes in it are kept.
                 return new PyMachine(std::string(input), trace.value, coverage);
             }),
             "input"_a = py::bytes(""), "trace"_a = Count<"trace">{0}, "coverage"_a = false)
        .def(
            "load_hex",
            [](PyMachine& p, const std::filesystem::path& file,
               std::optional<std::filesystem::path> debug_file) {
                const std::string path = file.string();
                std::optional<std::string> debug_info;
                if (debug_file) debug_info = debug_file->string();
                // Looks beside the source when no file was named: for build/prog.hex that is
                // build/prog.dbg. The error_code form of the test does not throw, so a file that
                // cannot be looked at counts as not there and the load goes on without it.
                if (!debug_info) {
                    std::filesystem::path beside = path;
                    beside.replace_extension(".dbg");
                    std::error_code error;
                    if (std::filesystem::is_regular_file(beside, error)) {
                        debug_info = beside.string();
                    }
                }
                // The program comes first: a hex source that fails raises here and its debug
                // information is not read.
                check_load(p.machine.load_hex_source(path, false), path);
                if (debug_info) load_debug_file(p, *debug_info);
            },
            "path"_a, "debug_info"_a = py::none(),
            "Loads a hex source file; its labels join `labels`. tabasm's debug information "
            "comes from `debug_info`, or else from PROG.dbg beside PROG.hex when there is one: "
            "coverage then gives the lines of the .asm sources. Raises FileNotFoundError when "
            "a file cannot be read and tabrun.Error for a fatal error of the load or a "
            "malformed debug information file.")
        .def(
            "assemble",
            [](PyMachine& p, const std::string& text, std::string name,
               const std::vector<std::string>& include_dirs,
               const std::map<std::string, std::int64_t>& defines) {
                // The options are built afresh for each call, so include folders and definitions
                // do not carry over to the next one.
                assemble_into(p, text, assembly_options(std::move(name), include_dirs, defines));
            },
            "text"_a, "name"_a = "<string>", "include_dirs"_a = std::vector<std::string>(),
            "defines"_a = std::map<std::string, std::int64_t>(),
            "Assembles `text` as tabasm does and loads the result: its bytes, its global labels "
            "(see labels), pc at its execution address, and its lines for coverage. `name` "
            "stands for the text in messages, and .include finds files beside it, then in "
            "`include_dirs`; `defines` maps names to the values they have before the first line, "
            "as "
            "tabasm -D sets them. Raises tabrun.AssemblyError, whose message is every "
            "diagnostic as tabasm prints it, when the text has errors (nothing is loaded "
            "then); warnings go to Python's warnings module.")
        .def(
            "assemble_file",
            [](PyMachine& p, const std::filesystem::path& file,
               const std::vector<std::string>& include_dirs,
               const std::map<std::string, std::int64_t>& defines) {
                const std::string path = file.string();
                std::string text;
                if (p.machine.file_access().read(path, std::size_t{16} << 20, true, text) !=
                    tabrun::FileAccess::ReadStatus::done) {
                    PyErr_SetString(PyExc_FileNotFoundError,
                                    ("cannot read '" + path + "'").c_str());
                    throw py::error_already_set();
                }
                // The path serves as the name, so messages show the file, and .include looks
                // beside it.
                assemble_into(p, text, assembly_options(path, include_dirs, defines));
            },
            "path"_a, "include_dirs"_a = std::vector<std::string>(),
            "defines"_a = std::map<std::string, std::int64_t>(),
            "Assembles the file at `path` and loads the result, as assemble() does with text; "
            "FileNotFoundError when it cannot be read.")
        .def(
            "load_core",
            [](PyMachine& p, const std::filesystem::path& path, const Address<"address">& address) {
                // The file's path is used for the load and again for the message when it cannot be
                // opened.
                check_load(p.machine.load_core_image(address.value, path.string(), false),
                           path.string());
            },
            "path"_a, "address"_a = Address<"address">{0x2000},
            "Loads a raw core image at `address`, cut at the end of memory.")
        .def(
            "run",
            [](PyMachine& p, const MaxSteps& max_steps, const std::vector<Where>& at,
               const std::vector<tabrun::Watch>& watches) {
                // Built before the lock is asked for, so an unknown label among the breakpoints
                // raises KeyError even while the machine runs. The limits live in this frame,
                // which outlasts the run.
                const tabrun::RunLimits limits = limits_of(p, max_steps, at, watches);
                return run_alone(p, [&] { return p.machine.run(limits); });
            },
            "max_steps"_a = py::none(), "breakpoints"_a = std::vector<Where>(),
            "watches"_a = std::vector<tabrun::Watch>(),
            "Runs from pc until the program ends, `max_steps` instructions have run, pc "
            "reaches one of the `breakpoints` (addresses or label names) or an instruction makes "
            "an access that one of the `watches` (Watch) asks for; returns the Stop. "
            "Raises RuntimeError while the machine is running already: from one of its hooks, or "
            "from another thread; so do step(), run_until() and call().")
        .def(
            "step",
            [](PyMachine& p) {
                // A step is a run with a limit of one instruction, so hooks and coverage work as
                // in run(), and the usual reason of its Stop is step_limit.
                return run_alone(p, [&] { return p.machine.run(limits_of(p, MaxSteps{{1}})); });
            },
            "Runs one instruction.")
        .def(
            "run_until",
            [](PyMachine& p, const Where& where, const MaxSteps& max_steps) {
                // Resolved once before the run: the address stays the target even if the program
                // loads something that defines the name anew.
                const std::uint16_t address = address_of(p.machine, where);
                return run_alone(
                    p, [&] { return p.machine.run_until(address, limits_of(p, max_steps)); });
            },
            "where"_a, "max_steps"_a = py::none(),
            "Runs until pc reaches `where`, an address or a label name (a breakpoint stop).")
        .def(
            "call",
            [](PyMachine& p, const Where& where, const MaxSteps& max_steps,
               const py::kwargs& registers) {
                // Gives the Python object that already stands for this machine and not a new one.
                // The registers are set as its attributes, so the checks of the properties below
                // apply to the keywords too.
                const py::object self = py::cast(p, py::return_value_policy::reference);
                // The registers are set inside, after the lock is taken, so a call that is refused
                // because the machine runs does not change the registers of that run.
                return run_alone(p, [&] {
                    for (const auto& [name, value] : registers) {
                        const std::string key = py::str(name);
                        // Each name is tested before its value is set; without this test a keyword
                        // could set an attribute of a Python subclass that is no register.
                        if (!is_register(key)) {
                            throw py::type_error("call() takes no register \"" + key + "\"");
                        }
                        self.attr(name) = value;
                    }
                    const std::uint16_t target = address_of(p.machine, where);
                    return p.machine.call(target, limits_of(p, max_steps));
                });
            },
            "where"_a, "max_steps"_a = py::none(),
            "Calls the routine at `where` (an address or a label name) as CALL would, after "
            "setting the registers given as keywords (a=42, x=0x2100, carry=True): pushes a "
            "return address no load stored and runs until the routine returns there. The Stop's "
            "reason is then StopReason.returned, its steps the routine's instructions, and pc is "
            "back where it was.")
        .def_property_readonly(
            "labels",
            [](const PyMachine& p) {
                // A new dict at each look: changing it does not change the machine's labels, and a
                // later load does not show in it.
                py::dict labels;
                for (const tabrun::SymbolEntry& e : p.machine.label_index().entries()) {
                    labels[py::str(e.name)] = e.value;
                }
                return labels;
            },
            "The labels of the hex sources loaded, name to value (a name's first definition).")
        .def(
            "symbol",
            [](const PyMachine& p, const Address<"address">& a) {
                return p.machine.symbol(a.value);
            },
            "address"_a, "An address as a symbol: \"name\", \"name+3\" or four hex digits.")
        .def(
            "source_line",
            [](const PyMachine& p, const Address<"address">& a)
                -> std::optional<std::pair<std::string, std::uint32_t>> {
                const tabrun::DebugInfo& info = sources_of(p);
                const std::vector<const tabrun::DebugLine*> lines = tabrun::lines_at(info, a.value);
                // The last of the lines found is the innermost, so that is the one looked at and
                // returned. Its file number is checked against the list of files before it is used
                // as an index.
                if (lines.empty() || lines.back()->file >= info.files.size()) return std::nullopt;
                return std::pair{info.files[lines.back()->file], lines.back()->line};
            },
            "address"_a,
            "The source line that produced the byte at `address`, as (file, line), the innermost "
            "macro body line for a macro's bytes; None when no source line did. The sources "
            "are those of coverage().")
        .def_property_readonly(
            "output",
            [](PyMachine& p) {
                // Flushed first, because bytes may still be held back in the machine's output and
                // would be absent from the string. The result is bytes because a program may print
                // values that are no valid text.
                p.machine.output().flush();
                return py::bytes(p.out);
            },
            "Everything the machine has printed: console bytes and messages.")
        .def(
            "clear_output",
            [](PyMachine& p) {
                // Flushed before the clearing; output held back until then would otherwise turn up
                // after it, as if printed later.
                p.machine.output().flush();
                p.out.clear();
            },
            "Forgets the output printed so far.")
        .def(
            "feed", [](PyMachine& p, const py::bytes& data) { p.input.feed(std::string(data)); },
            "data"_a, "Adds console input, read by INA after the input given before.")
        .def_property_readonly(
            "last_trace", [](PyMachine& p) { return p.trace.lines(); },
            "The trace lines of the latest instructions (Machine(trace=N) keeps N).")
        .def(
            "on_exec",
            [](PyMachine& p, const Where& where, const Hook& hook, const Length& length) {
                // The range is checked against external memory, where instructions lie, and raises
                // before a hook is added.
                const std::uint16_t start =
                    range_start(p.machine, where, length, tabrun::memory_size);
                // The lambda holds the Python callable by value, which keeps it alive while the
                // hook is in place. It refers to `p` without owning it, since the hooks are part
                // of the machine inside `p`.
                return p.machine.hooks().on_exec(start, length.value,
                                                 [&p, hook = hook.call](std::uint16_t pc) {
                                                     return call_hook(p, [&] { return hook(pc); });
                                                 });
            },
            "where"_a, "hook"_a, "length"_a = Length{1},
            "Calls hook(pc) before each instruction at `where` (an address or a label name) and "
            "the length-1 addresses after it. A hook that returns False stops the run before "
            "the instruction, with StopReason.hook; the next run goes on with it. Returns the "
            "hook's number, for remove_hook.")
        .def(
            "on_write",
            [](PyMachine& p, const Where& where, const Hook& hook, const Length& length,
               bool iram) {
                // `iram` chooses both the space and its size, and the two must agree: address
                // 0x2000 is fine in memory but lies past the end of internal RAM.
                const tabrun::Space space = iram ? tabrun::Space::iram : tabrun::Space::memory;
                const std::uint16_t start = range_start(
                    p.machine, where, length, iram ? tabrun::iram_size : tabrun::memory_size);
                return p.machine.hooks().on_write(
                    space, start, length.value,
                    [&p, hook = hook.call](const tabrun::MemoryWrite& w) {
                        // The callable is wrapped in call_hook, so False and an exception both end
                        // the run, and the exception comes out of run(), step(), run_until(),
                        // call() or the motion that was under way.
                        return call_hook(
                            p, [&] { return hook(w.pc, w.address, w.value, w.old_value); });
                    });
            },
            "where"_a, "hook"_a, "length"_a = Length{1}, "iram"_a = false,
            "Calls hook(pc, address, value, old_value) for each byte of the `length` bytes "
            "from `where` (external memory, or internal RAM with iram=True) that the "
            "instruction at pc writes, the same value included. A hook that returns False "
            "stops the run after the instruction, with StopReason.hook.")
        .def(
            "on_read",
            [](PyMachine& p, const Where& where, const Hook& hook, const Length& length,
               bool iram) {
                const tabrun::Space space = iram ? tabrun::Space::iram : tabrun::Space::memory;
                // Checked in the same way as for on_write, so a range is valid for both kinds of
                // hook or for neither.
                const std::uint16_t start = range_start(
                    p.machine, where, length, iram ? tabrun::iram_size : tabrun::memory_size);
                return p.machine.hooks().on_read(
                    space, start, length.value,
                    [&p, hook = hook.call](const tabrun::MemoryRead& r) {
                        // Gets no old value, unlike a write hook, because a read leaves the byte
                        // as it was.
                        return call_hook(p, [&] { return hook(r.pc, r.address, r.value); });
                    });
            },
            "where"_a, "hook"_a, "length"_a = Length{1}, "iram"_a = false,
            "Calls hook(pc, address, value) for each byte of the `length` bytes from `where` "
            "(external memory, or internal RAM with iram=True) that the instruction at pc reads "
            "as data (not its own opcode and operands), with the value it read. A hook that "
            "returns False stops the run after the instruction, with StopReason.hook.")
        .def(
            "on_port",
            [](PyMachine& p, const Hook& hook) {
                // Takes no range: the one hook sees the port instructions wherever they stand, and
                // the opcode it is given tells them apart.
                return p.machine.hooks().on_port(
                    [&p, hook = hook.call](const tabrun::PortAccess& a) {
                        return call_hook(p, [&] { return hook(a.pc, a.opcode, a.value); });
                    });
            },
            "hook"_a,
            "Calls hook(pc, opcode, value) at INA and INB with the byte read, at OUTA, OUTB "
            "and OUTC with the port byte sent. False stops the run after the instruction.")
        .def(
            "remove_hook", [](PyMachine& p, int id) { return p.machine.hooks().remove(id); },
            "id"_a, "Removes the hook numbered `id`; False when there is none.")
        .def("coverage", &coverage_of, "test_name"_a = "",
             "The lines and labels of the program's sources that ran since the machine was made, "
             "as an lcov tracefile (Machine(coverage=True) counts them): those of the .asm "
             "sources when tabasm's debug information was loaded with a hex source, else "
             "those of the hex sources and of the programs assembled.")
        .def(
            "write_coverage",
            [](PyMachine& p, const std::filesystem::path& file, const std::string& test_name) {
                const std::string path = file.string();
                // The text is made before the file is touched, so a machine without coverage
                // raises ValueError and an existing file at `path` stays as it was.
                const std::string text = coverage_of(p, test_name);
                if (p.machine.file_access().save(path, text) !=
                    tabrun::FileAccess::SaveStatus::saved) {
                    PyErr_SetString(PyExc_OSError, ("cannot write '" + path + "'").c_str());
                    throw py::error_already_set();
                }
            },
            "path"_a, "test_name"_a = "", "Writes coverage() to `path`, for lcov and genhtml.")
        .def(
            "snapshot", [](const PyMachine& p) { return p.machine.snapshot(); },
            "The whole machine now, for restore().")
        .def(
            "restore", [](PyMachine& p, const tabrun::Snapshot& s) { p.machine.restore(s); },
            "snapshot"_a, "Puts the machine back as the snapshot holds it.");

    // Comes after Machine, Watch and Stop are bound, because the signatures of the debugger's
    // methods name them.
    bind_debugger(module);

    // Taken by reference and not by copy, because the descriptor keeps the address of its table
    // entry for as long as the type exists.
    for (PyGetSetDef& getset : view_getsets) {
        auto* type = reinterpret_cast<PyTypeObject*>(machine.ptr());
        // Puts a bare descriptor on the type in place of a pybind11 property, so get_view is
        // called without the cost of a bound function. PyDescr_NewGetSet returns a new reference,
        // which reinterpret_steal takes over.
        machine.attr(getset.name) =
            py::reinterpret_steal<py::object>(PyDescr_NewGetSet(type, &getset));
    }

    // pc and the other registers of the processor, then those of internal RAM.
    // A value out of a register's range raises ValueError, one of no int
    // TypeError.
#define TABRUN_STATE_FIELD(field, help)                                                    \
    machine.def_property(                                                                  \
        #field, [](const PyMachine& p) { return p.machine.state().field; },                \
        [](PyMachine& p, py::handle v) {                                                   \
            using Field = decltype(tabrun::MachineState::field);                           \
            p.machine.state().field = register_value<Field>(#field, v, 8 * sizeof(Field)); \
        },                                                                                 \
        help)
    // The macro uses one word as the attribute's name, as the name in messages and as the field of
    // MachineState. The range follows from the field's type: one byte takes 0 to 255 and two bytes
    // 0 to 65535, so a field that grows wider needs no change here.
    TABRUN_STATE_FIELD(pc, "The program counter.");
    TABRUN_STATE_FIELD(dp, "The data pointer.");
    TABRUN_STATE_FIELD(p, "The internal RAM pointer P.");
    TABRUN_STATE_FIELD(q, "The internal RAM pointer Q.");
    TABRUN_STATE_FIELD(r, "The stack pointer R; the stack grows down in internal RAM.");
    TABRUN_STATE_FIELD(case_count, "The count of the next CASE.");
#undef TABRUN_STATE_FIELD
    // Not made by the macro: the field is a number but shows as True or False, and flag_value
    // stores 0 or 1 where the macro would accept the field's full range.
    machine.def_property(
        "carry", [](const PyMachine& p) { return p.machine.state().carry != 0; },
        [](PyMachine& p, py::handle v) { p.machine.state().carry = flag_value("carry", v); },
        "The carry flag C.");
    // Handled like carry. Both names also stand in state_registers, so call() accepts them as
    // keywords.
    machine.def_property(
        "zero", [](const PyMachine& p) { return p.machine.state().zero != 0; },
        [](PyMachine& p, py::handle v) { p.machine.state().zero = flag_value("zero", v); },
        "The zero flag Z.");
    for (const RegisterName& r : iram_registers) {
        // Copied out of the table entry, so that the accessors hold plain values.
        const std::uint8_t index = r.index;
        const char* name = r.name;
        // A temporary of this pass of the loop: pybind11 keeps a copy of its own of the text, so
        // the string may go when the pass ends.
        const std::string help = std::string("Register ") + r.name +
                                 (r.pair ? ", a 16-bit pair" : "") + " of internal RAM.";
        if (r.pair) {
            machine.def_property(
                r.name,
                [index](const PyMachine& p) { return tabrun::pair(p.machine.state(), index); },
                [index, name](PyMachine& p, py::handle value) {
                    // Checked in full before either byte is written, so a value out of range
                    // leaves the pair as it was. For 0x2100, the byte at `index` becomes 0x00 and
                    // the next one 0x21. The cast on index + 1 keeps the address within one byte.
                    const auto v = register_value<std::uint16_t>(name, value, 16);
                    p.machine.state().iram[index] = static_cast<std::uint8_t>(v);
                    p.machine.state().iram[static_cast<std::uint8_t>(index + 1)] =
                        static_cast<std::uint8_t>(v >> 8);
                },
                help.c_str());
        } else {
            machine.def_property(
                r.name, [index](const PyMachine& p) { return p.machine.state().iram[index]; },
                [index, name](PyMachine& p, py::handle value) {
                    // register_value raises before the assignment, so a refused value leaves the
                    // register unchanged. The byte written is the same one that iram shows at this
                    // index.
                    p.machine.state().iram[index] = register_value<std::uint8_t>(name, value, 8);
                },
                help.c_str());
        }
    }
}
