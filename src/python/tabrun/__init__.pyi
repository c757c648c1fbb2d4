# The types of the package tabrun, for editors and type checkers: the
# compiled module's classes as the package re-exports them.
import enum
import os
from typing import Callable, Iterable, Mapping, Sequence

__version__: str

class Error(RuntimeError): ...

class AssemblyError(Error, ValueError):
    diagnostics: list[Diagnostic]

class StopReason(enum.IntEnum):
    power_off = 0
    undefined_opcode = 1
    fatal_error = 2
    step_limit = 3
    breakpoint = 4
    interrupted = 5
    watch = 6
    output_lost = 7
    hook = 8
    returned = 9
    busy = 10

class WatchKind(enum.IntEnum):
    change = 0
    write = 1
    read = 2
    access = 3

class Watch:
    def __init__(
        self, start: int, length: int = 1, kind: WatchKind = WatchKind.change, iram: bool = False
    ) -> None: ...
    @property
    def start(self) -> int: ...
    @property
    def length(self) -> int: ...
    @property
    def kind(self) -> WatchKind: ...
    @property
    def iram(self) -> bool: ...

class WatchHit:
    @property
    def watch(self) -> int: ...
    @property
    def iram(self) -> bool: ...
    @property
    def write(self) -> bool: ...
    @property
    def address(self) -> int: ...
    @property
    def value(self) -> int: ...
    @property
    def old_value(self) -> int: ...

class Stop:
    @property
    def reason(self) -> StopReason: ...
    @property
    def status(self) -> int: ...
    @property
    def pc(self) -> int: ...
    @property
    def steps(self) -> int: ...
    @property
    def message(self) -> str: ...
    @property
    def access_pc(self) -> int: ...
    @property
    def watch_hits(self) -> list[WatchHit]: ...
    def ended(self) -> bool: ...

class Diagnostic:
    @property
    def file(self) -> str: ...
    @property
    def line(self) -> int: ...
    @property
    def column(self) -> int: ...
    @property
    def severity(self) -> str: ...
    @property
    def message(self) -> str: ...
    @property
    def source_line(self) -> str: ...
    @property
    def notes(self) -> list[Diagnostic]: ...

class Snapshot: ...

_Where = int | str
_Path = str | os.PathLike[str]

class Machine:
    def __init__(self, input: bytes = b"", trace: int = 0, coverage: bool = False) -> None: ...
    def load_hex(self, path: _Path, debug_info: _Path | None = None) -> None: ...
    def assemble(
        self,
        text: str,
        name: str = "<string>",
        include_dirs: Sequence[str] = (),
        defines: Mapping[str, int] = {},
    ) -> None: ...
    def assemble_file(
        self, path: _Path, include_dirs: Sequence[str] = (), defines: Mapping[str, int] = {}
    ) -> None: ...
    def load_core(self, path: _Path, address: int = 0x2000) -> None: ...
    def run(
        self,
        max_steps: int | None = None,
        breakpoints: Sequence[_Where] = (),
        watches: Sequence[Watch] = (),
    ) -> Stop: ...
    def step(self) -> Stop: ...
    def run_until(self, where: _Where, max_steps: int | None = None) -> Stop: ...
    def call(self, where: _Where, max_steps: int | None = None, **registers: int | bool) -> Stop: ...
    @property
    def memory(self) -> memoryview: ...
    @property
    def iram(self) -> memoryview: ...
    @property
    def labels(self) -> dict[str, int]: ...
    def symbol(self, address: int) -> str: ...
    def source_line(self, address: int) -> tuple[str, int] | None: ...
    @property
    def output(self) -> bytes: ...
    def clear_output(self) -> None: ...
    def feed(self, data: bytes) -> None: ...
    @property
    def last_trace(self) -> list[str]: ...
    def on_exec(
        self, where: _Where, hook: Callable[[int], object], length: int = 1
    ) -> int: ...
    def on_write(
        self,
        where: _Where,
        hook: Callable[[int, int, int, int], object],
        length: int = 1,
        iram: bool = False,
    ) -> int: ...
    def on_read(
        self,
        where: _Where,
        hook: Callable[[int, int, int], object],
        length: int = 1,
        iram: bool = False,
    ) -> int: ...
    def on_port(self, hook: Callable[[int, int, int], object]) -> int: ...
    def remove_hook(self, id: int) -> bool: ...
    def coverage(self, test_name: str = "") -> str: ...
    def write_coverage(self, path: _Path, test_name: str = "") -> None: ...
    def snapshot(self) -> Snapshot: ...
    def restore(self, snapshot: Snapshot) -> None: ...
    pc: int
    dp: int
    p: int
    q: int
    r: int
    case_count: int
    carry: bool
    zero: bool
    i: int
    j: int
    a: int
    b: int
    k: int
    l: int
    m: int
    n: int
    x: int
    y: int
    ba: int

__all__ = [
    "AssemblyError",
    "Diagnostic",
    "Error",
    "Machine",
    "Snapshot",
    "Stop",
    "StopReason",
    "Watch",
    "WatchHit",
    "WatchKind",
    "__version__",
]
