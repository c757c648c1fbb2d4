"""The SC61860 emulator tabrun as a Python module.

    import tabrun

    m = tabrun.Machine()
    m.load_hex("examples/decimal.hex")
    m.r = 0x5B                          # a stack for the routine
    stop = m.call("putdec", a=42)       # CALL putdec with A = 42
    assert stop.reason == tabrun.StopReason.returned
    assert m.output == b"42"

help(tabrun.Machine) lists everything a machine offers; tabrun.testing is
the pytest plugin.
"""

from tabrun._tabrun import (
    AssemblyError,
    Call,
    CallEnd,
    Change,
    CheckpointInfo,
    Debugger,
    DebuggerLine,
    Diagnostic,
    Error,
    Frame,
    Machine,
    Moment,
    Motion,
    Origin,
    OutputByte,
    Point,
    PointKind,
    RecordingInfo,
    Registers,
    Sample,
    Snapshot,
    Source,
    Stop,
    StopCause,
    StopEvent,
    StopReason,
    Watch,
    WatchAccess,
    WatchHit,
    WatchKind,
    WatchReport,
    __version__,
)

__all__ = [
    "AssemblyError",
    "Call",
    "CallEnd",
    "Change",
    "CheckpointInfo",
    "Debugger",
    "DebuggerLine",
    "Diagnostic",
    "Error",
    "Frame",
    "Machine",
    "Moment",
    "Motion",
    "Origin",
    "OutputByte",
    "Point",
    "PointKind",
    "RecordingInfo",
    "Registers",
    "Sample",
    "Snapshot",
    "Source",
    "Stop",
    "StopCause",
    "StopEvent",
    "StopReason",
    "Watch",
    "WatchAccess",
    "WatchHit",
    "WatchKind",
    "WatchReport",
    "__version__",
]
