"""Cameras the do3think plug-in drives, as numpy arrays, with recovery built in.

The type stubs of the extension module do3think, as a stub-only package (PEP 561)."""

from types import TracebackType
from typing import Dict, Iterator, List, Optional, Tuple, Type, Union

import numpy
import numpy.typing

__version__: str

class Error(RuntimeError):
    """Base class of the module's errors."""

class LoadError(Error, ImportError):
    """The camera plug-in or the SDK (libdvp.so) cannot be loaded."""

class NoSuchCamera(Error, LookupError):
    """No camera has that name or index, or the name does not tell cameras apart."""

class SettingsError(Error, ValueError):
    """A settings file or a value with an unknown key, a wrong type or a value out of range."""

class OpenError(Error):
    """The camera was found but could not be opened."""

class CameraLost(Error):
    """The camera was lost and recovery has ended."""

class CameraClosed(Error):
    """The camera was closed."""

class Timeout(Error, TimeoutError):
    """No new image came in time."""

class WrongType(Error, TypeError):
    """An argument of a wrong type."""

class WrongValue(Error, ValueError):
    """An argument's value out of range."""

class WrongSettingType(SettingsError, WrongType):
    """A camera's value of a wrong type."""

class CameraRecord:
    """A camera discovery found."""
    @property
    def index(self) -> int: ...
    @property
    def name(self) -> str: ...
    @property
    def iid(self) -> str: ...

class Event:
    """A loss, a return or the end of a recovery."""
    @property
    def kind(self) -> str:
        """"lost", "back" or "gone" (recovery has ended)."""
    @property
    def camera(self) -> str: ...
    @property
    def attempts(self) -> int: ...
    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...

class Frames(Iterator[numpy.typing.NDArray[numpy.uint8]]):
    """The images Camera.frames() gives."""
    def __iter__(self) -> "Frames": ...
    def __next__(self) -> numpy.typing.NDArray[numpy.uint8]: ...

class Camera:
    """An open camera; open() makes one. Usable from any thread."""

    # The camera's parameters on the host's scales; reads give the value last set, or None.
    exposure: Optional[int]  # ms, 0 to 2147483
    gain: Optional[int]  # 0 to 64
    sharpness: Optional[int]  # 0 to 100
    contrast: Optional[int]  # 0 to 200
    gamma: Optional[int]  # 0 to 250
    wdr: Optional[bool]
    hmirror: Optional[bool]
    vmirror: Optional[bool]
    trigger: Optional[bool]

    def grab(self, timeout: Optional[float] = 5.0) -> numpy.typing.NDArray[numpy.uint8]:
        """An image newer than the last one: (h, w, 4) in B, G, R, 0 order, or (h, w) in monochrome."""
    def frames(
        self, *, seconds: Optional[float] = None, count: Optional[int] = None, timeout: Optional[float] = 5.0
    ) -> Frames:
        """Each new image until `seconds` have passed or `count` images came."""
    def close(self) -> None: ...
    def defaults(self) -> Dict[str, Union[int, float, bool, str]]: ...
    def events(self) -> List[Event]: ...
    @property
    def counts(self) -> Dict[str, int]:
        """published, delivered, missed, reconnections."""
    @property
    def closed(self) -> bool: ...
    @property
    def name(self) -> str: ...
    @property
    def color(self) -> bool: ...
    @property
    def shape(self) -> Tuple[int, ...]: ...
    def __enter__(self) -> "Camera": ...
    def __exit__(
        self,
        exc_type: Optional[Type[BaseException]],
        exc: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> None: ...

def open(
    name: Optional[str] = None,
    *,
    index: Optional[int] = None,
    color: bool = True,
    settings: Optional[str] = None,
    reconnect: bool = True,
    reconnect_timeout: float = 0.0,
    plugin: Optional[str] = None,
    simulator: bool = False,
    sdk: Optional[str] = None,
) -> Camera: ...

def cameras(
    *, plugin: Optional[str] = None, simulator: bool = False, sdk: Optional[str] = None
) -> List[CameraRecord]: ...
