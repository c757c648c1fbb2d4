// Conversions between Python's values and the library's, for the module
// tabrun._tabrun. An argument that takes an address, a count, a length or a
// hook converts itself, and raises Python's own errors for what it cannot
// take: TypeError for a value of the wrong type, ValueError for one out of
// range, each naming what takes it and the range. Each shows in help() as the
// Python type it takes. The library's enumerations are enum.IntEnum classes
// of the package, made once when the module is imported.
#pragma once

#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>
#include <variant>

#include "tabrun/assembler.hpp"
#include "tabrun/debugger.hpp"
#include "tabrun/queries.hpp"
#include "tabrun/run.hpp"

namespace tabrun_python {

namespace py = pybind11;

// The Python name of the type of `value`, for messages: "str", "range".
inline std::string type_name(py::handle value) { return Py_TYPE(value.ptr())->tp_name; }

// `value` as an integer from `low` to `high`. Raises TypeError "<what>
// takes an int, not <type>" for a value that is no integer (a bool is one),
// and ValueError "<what> takes <low> to <high>" for one out of range (or
// "<low> or more" for one below `low` when `high` is the largest).
inline long long integer_in(py::handle value, const std::string& what, long long low,
                            long long high, bool hex = false) {
    bool too_small = false;
    const auto range = [&] {
        if (too_small && high == std::numeric_limits<long long>::max()) {
            return std::to_string(low) + " or more";
        }
        if (!hex) return std::to_string(low) + " to " + std::to_string(high);
        char text[32];
        std::snprintf(text, sizeof text, "%llx to 0x%llx", low, high);
        return std::string(text);
    };
    if (!PyIndex_Check(value.ptr())) {
        throw py::type_error(what + " takes an int, not " + type_name(value));
    }
    const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!index) throw py::error_already_set();
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (number == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow != 0 || number < low || number > high) {
        too_small = overflow < 0 || (overflow == 0 && number < low);
        throw py::value_error(what + " takes " + range() + ", not " +
                              py::str(index).cast<std::string>());
    }
    return number;
}

// A name given as a template argument: Count<"max_steps">.
template <std::size_t N>
struct Name {
    constexpr Name(const char (&text)[N]) { std::copy_n(text, N, value); }
    char value[N];
};

// An address given as a number or as the name of a label.
struct Where {
    std::variant<std::uint16_t, std::string> at;
};

// A count of instructions or lines, 0 or more.
template <Name what>
struct Count {
    std::uint64_t value = 0;
};

// An address of memory, as a number.
template <Name what>
struct Address {
    std::uint16_t value = 0;
};

// The bytes of a range, 1 to 65,536; where it starts tells its end.
struct Length {
    std::uint32_t value = 1;
};

// A Python callable that the machine calls.
struct Hook {
    py::function call;
};

// The enum.IntEnum class of the package that stands for the library's
// enumeration E; made by make_int_enum.
template <class E>
inline py::handle int_enum_type;

// Makes the enum.IntEnum class `name` of the package tabrun, with the
// members given, and puts it in `module`.
template <class E>
void make_int_enum(py::module_& module, const char* name, const char* doc,
                   std::initializer_list<std::pair<const char*, E>> members) {
    py::list items;
    for (const auto& [member, value] : members) {
        items.append(py::make_tuple(member, static_cast<int>(value)));
    }
    py::object type = py::module_::import("enum").attr("IntEnum")(
        name, items, py::arg("module") = "tabrun", py::arg("qualname") = name);
    type.attr("__doc__") = doc;
    module.attr(name) = type;
    int_enum_type<E> = type.release();  // lives as long as the interpreter
}

}  // namespace tabrun_python

namespace pybind11::detail {

template <>
struct type_caster<tabrun_python::Where> {
    PYBIND11_TYPE_CASTER(tabrun_python::Where, const_name("int | str"));
    bool load(handle src, bool) {
        if (PyUnicode_Check(src.ptr())) {
            value.at = src.cast<std::string>();
        } else if (PyIndex_Check(src.ptr())) {
            value.at = static_cast<std::uint16_t>(
                tabrun_python::integer_in(src, "an address", 0, 0xFFFF, true));
        } else {
            throw type_error("an address is an int or a label's name (str), not " +
                             tabrun_python::type_name(src));
        }
        return true;
    }
    static handle cast(const tabrun_python::Where& where, return_value_policy, handle) {
        if (const auto* address = std::get_if<std::uint16_t>(&where.at)) {
            return PyLong_FromLong(*address);
        }
        return pybind11::str(std::get<std::string>(where.at)).release();
    }
};

template <tabrun_python::Name what>
struct type_caster<tabrun_python::Count<what>> {
    PYBIND11_TYPE_CASTER(tabrun_python::Count<what>, const_name("int"));
    bool load(handle src, bool) {
        value.value = static_cast<std::uint64_t>(
            tabrun_python::integer_in(src, what.value, 0, std::numeric_limits<long long>::max()));
        return true;
    }
    static handle cast(const tabrun_python::Count<what>& count, return_value_policy, handle) {
        return PyLong_FromUnsignedLongLong(count.value);
    }
};

template <tabrun_python::Name what>
struct type_caster<tabrun_python::Address<what>> {
    PYBIND11_TYPE_CASTER(tabrun_python::Address<what>, const_name("int"));
    bool load(handle src, bool) {
        value.value =
            static_cast<std::uint16_t>(tabrun_python::integer_in(src, what.value, 0, 0xFFFF, true));
        return true;
    }
    static handle cast(const tabrun_python::Address<what>& address, return_value_policy, handle) {
        return PyLong_FromLong(address.value);
    }
};

template <>
struct type_caster<tabrun_python::Length> {
    PYBIND11_TYPE_CASTER(tabrun_python::Length, const_name("int"));
    bool load(handle src, bool) {
        value.value =
            static_cast<std::uint32_t>(tabrun_python::integer_in(src, "length", 1, 0x10000));
        return true;
    }
    static handle cast(const tabrun_python::Length& length, return_value_policy, handle) {
        return PyLong_FromUnsignedLong(length.value);
    }
};

template <>
struct type_caster<tabrun_python::Hook> {
    PYBIND11_TYPE_CASTER(tabrun_python::Hook, const_name("Callable[..., object]"));
    bool load(handle src, bool) {
        if (!PyCallable_Check(src.ptr())) {
            throw type_error("a hook is a callable, not " + tabrun_python::type_name(src));
        }
        value.call = reinterpret_borrow<function>(src);
        return true;
    }
    static handle cast(const tabrun_python::Hook& hook, return_value_policy, handle) {
        return hook.call.inc_ref();
    }
};

// An enumeration of the library as its enum.IntEnum: a member of it, or an
// int that is the value of one, converts to the library's value.
template <class E, class Name>
struct int_enum_caster {
    PYBIND11_TYPE_CASTER(E, Name::name);
    bool load(handle src, bool) {
        const handle type = tabrun_python::int_enum_type<E>;
        if (!PyLong_Check(src.ptr())) {
            throw type_error(std::string(Name::name.text) + " takes a member of " +
                             Name::name.text + ", not " + tabrun_python::type_name(src));
        }
        value = static_cast<E>(type(src).template cast<int>());  // ValueError for no member
        return true;
    }
    static handle cast(E e, return_value_policy, handle) {
        return tabrun_python::int_enum_type<E>(static_cast<int>(e)).release();
    }
};

struct stop_reason_name {
    static constexpr auto name = const_name("StopReason");
};
struct watch_kind_name {
    static constexpr auto name = const_name("WatchKind");
};
struct stop_cause_name {
    static constexpr auto name = const_name("StopCause");
};
struct motion_name {
    static constexpr auto name = const_name("Motion");
};
struct point_kind_name {
    static constexpr auto name = const_name("PointKind");
};
struct watch_access_name {
    static constexpr auto name = const_name("WatchAccess");
};
template <>
struct type_caster<tabrun::StopReason> : int_enum_caster<tabrun::StopReason, stop_reason_name> {};
template <>
struct type_caster<tabrun::StopCause> : int_enum_caster<tabrun::StopCause, stop_cause_name> {};
template <>
struct type_caster<tabrun::Motion> : int_enum_caster<tabrun::Motion, motion_name> {};
template <>
struct type_caster<tabrun::PointKind> : int_enum_caster<tabrun::PointKind, point_kind_name> {};
template <>
struct type_caster<tabrun::WatchAccess> : int_enum_caster<tabrun::WatchAccess, watch_access_name> {
};
template <>
struct type_caster<tabrun::WatchKind> : int_enum_caster<tabrun::WatchKind, watch_kind_name> {};
struct call_end_name {
    static constexpr auto name = const_name("CallEnd");
};
struct source_name {
    static constexpr auto name = const_name("Source");
};
template <>
struct type_caster<tabrun::CallEnd> : int_enum_caster<tabrun::CallEnd, call_end_name> {};
template <>
struct type_caster<tabrun::Source> : int_enum_caster<tabrun::Source, source_name> {};

}  // namespace pybind11::detail
