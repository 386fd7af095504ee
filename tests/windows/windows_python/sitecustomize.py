"""Work-arounds for running the Windows CPython of the tests under Wine 8.

This file is copied into that Python's site-packages by tests/windows/windows_python.py and is
imported by every start of it (pip, mpremote.exe, the program's helper interpreter). It belongs
to the test machine only: nothing of it ships, and on real Windows none of it is needed.

1. platform asks WMI through the _wmi module, and Wine 8 aborts the whole process on the
   unimplemented propsys.VariantToString. pip hits this, and so does mpremote, which calls
   platform.system() at import. Without _wmi, platform would run `cmd /c ver` in a new process
   at every start instead (0.1-0.2 s each). So a stand-in _wmi answers platform's queries from
   the registry and the environment, where Windows keeps the same facts.
2. pyserial's port lister needs cfgmgr32's CM_MapCrToWin32Err, which Wine 8 lacks: pyserial
   fails at import. A stand-in with the code table of later Wine versions is put in its place,
   only when the export is missing. (Returning the default argument instead would make
   comports() raise for every USB device, whose parent lookup fails under Wine.)
"""

import os
import sys


# -- 1. _wmi ---------------------------------------------------------------------------------

def _registry_value(root_name, path, name):
    import winreg

    with winreg.OpenKeyEx(getattr(winreg, root_name), path) as key:
        return winreg.QueryValueEx(key, name)[0]


def _operating_system(key):
    current = r"SOFTWARE\Microsoft\Windows NT\CurrentVersion"
    if key == "Version":
        major = _registry_value("HKEY_LOCAL_MACHINE", current, "CurrentMajorVersionNumber")
        minor = _registry_value("HKEY_LOCAL_MACHINE", current, "CurrentMinorVersionNumber")
        build = _registry_value("HKEY_LOCAL_MACHINE", current, "CurrentBuildNumber")
        return f"{major}.{minor}.{build}"
    if key == "ProductType":
        product = _registry_value("HKEY_LOCAL_MACHINE", r"SYSTEM\CurrentControlSet\Control\ProductOptions",
                                  "ProductType")
        # WMI's numbers: 1 workstation, 2 domain controller, 3 server.
        return {"WinNT": "1", "LanmanNT": "2", "ServerNT": "3"}.get(product, "1")
    if key == "BuildType":
        return _registry_value("HKEY_LOCAL_MACHINE", current, "CurrentType")
    if key in ("ServicePackMajorVersion", "ServicePackMinorVersion"):
        return "0"
    raise OSError(f"no {key} here")


def _processor(key):
    if key == "Architecture":
        # WMI's numbers, as platform reads them.
        return {"x86": "0", "ARM": "5", "AMD64": "9", "ARM64": "12"}[os.environ["PROCESSOR_ARCHITECTURE"]]
    raise OSError(f"no {key} here")


class _StandInWmi:
    """The one function of _wmi that platform calls: exec_query("SELECT a,b FROM table"),
    answered as "a=...\\0b=..."; OSError for anything else, which platform takes as "no WMI"."""

    TABLES = {"Win32_OperatingSystem": _operating_system, "Win32_Processor": _processor}

    @classmethod
    def exec_query(cls, query):
        words = query.split()
        if len(words) != 4 or words[0] != "SELECT" or words[2] != "FROM" or words[3] not in cls.TABLES:
            raise OSError(f"not answered here: {query}")
        answer = cls.TABLES[words[3]]
        try:
            return "\0".join(f"{key}={answer(key)}" for key in words[1].split(","))
        except (KeyError, ValueError) as error:
            raise OSError(str(error)) from None


sys.modules["_wmi"] = _StandInWmi


# -- 2. CM_MapCrToWin32Err ---------------------------------------------------------------------

# CONFIGRET -> Win32 error, as later Wine versions map them; anything else gives the default.
_CR_TO_WIN32 = {
    0x00: 0,     # CR_SUCCESS -> ERROR_SUCCESS
    0x02: 8,     # CR_OUT_OF_MEMORY -> ERROR_NOT_ENOUGH_MEMORY
    0x03: 1784,  # CR_INVALID_POINTER -> ERROR_INVALID_USER_BUFFER
    0x04: 1004,  # CR_INVALID_FLAG -> ERROR_INVALID_FLAGS
    0x05: 13,    # CR_INVALID_DEVNODE -> ERROR_INVALID_DATA
    0x0D: 1168,  # CR_NO_SUCH_DEVNODE -> ERROR_NOT_FOUND
    0x10: 183,   # CR_ALREADY_SUCH_DEVNODE -> ERROR_ALREADY_EXISTS
    0x14: 1168,  # CR_NO_SUCH_LOGICAL_DEV -> ERROR_NOT_FOUND
    0x1A: 122,   # CR_BUFFER_SMALL -> ERROR_INSUFFICIENT_BUFFER
    0x1C: 6,     # CR_NO_REGISTRY_HANDLE -> ERROR_INVALID_HANDLE
    0x1D: 1009,  # CR_REGISTRY_ERROR -> ERROR_REGISTRY_CORRUPT
    0x1E: 13,    # CR_INVALID_DEVICE_ID -> ERROR_INVALID_DATA
    0x1F: 13,    # CR_INVALID_DATA -> ERROR_INVALID_DATA
    0x25: 1168,  # CR_NO_SUCH_VALUE -> ERROR_NOT_FOUND
    0x2E: 1168,  # CR_NO_SUCH_REGISTRY_KEY -> ERROR_NOT_FOUND
    0x2F: 13,    # CR_INVALID_MACHINENAME -> ERROR_INVALID_DATA
    0x33: 5,     # CR_ACCESS_DENIED -> ERROR_ACCESS_DENIED
    0x34: 120,   # CR_CALL_NOT_IMPLEMENTED -> ERROR_CALL_NOT_IMPLEMENTED
    0x35: 13,    # CR_INVALID_PROPERTY -> ERROR_INVALID_DATA
    0x37: 1168,  # CR_NO_SUCH_DEVICE_INTERFACE -> ERROR_NOT_FOUND
    0x38: 13,    # CR_INVALID_REFERENCE_STRING -> ERROR_INVALID_DATA
}


def _map_cr_to_win32_err(code, default):
    return _CR_TO_WIN32.get(code, default)


def _supply_cm_map_cr_to_win32_err():
    import ctypes
    from ctypes import wintypes

    kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
    kernel32.GetProcAddress.argtypes = [wintypes.HMODULE, ctypes.c_char_p]
    kernel32.GetProcAddress.restype = ctypes.c_void_p
    kernel32.LoadLibraryW.argtypes = [wintypes.LPCWSTR]
    kernel32.LoadLibraryW.restype = wintypes.HMODULE
    cfgmgr32 = kernel32.LoadLibraryW("cfgmgr32")
    if not cfgmgr32 or kernel32.GetProcAddress(cfgmgr32, b"CM_MapCrToWin32Err"):
        return  # the real one is there
    # pyserial looks it up as an attribute of the loaded library and sets its argtypes/restype:
    # a ctypes function pointer to a Python function takes both.
    stand_in = ctypes.WINFUNCTYPE(wintypes.DWORD, wintypes.DWORD, wintypes.DWORD)(_map_cr_to_win32_err)
    plain_getattr = ctypes.CDLL.__getattr__

    def getattr_with_stand_in(library, name):
        try:
            return plain_getattr(library, name)
        except AttributeError:
            if name != "CM_MapCrToWin32Err" or "cfgmgr32" not in str(library._name).lower():
                raise
            return stand_in

    ctypes.CDLL.__getattr__ = getattr_with_stand_in


if sys.platform == "win32":
    _supply_cm_map_cr_to_win32_err()


# -- 3. For the tests: every start of this Python on record -----------------------------------

# With ZELBRIM_TEST_PYTHON_STARTS naming a file, each start adds its command line to it, one
# repr() per line, so a test can tell one helper interpreter from one process per copy.
if os.environ.get("ZELBRIM_TEST_PYTHON_STARTS"):
    with open(os.environ["ZELBRIM_TEST_PYTHON_STARTS"], "a", encoding="utf-8") as _starts:
        _starts.write(repr(sys.orig_argv) + "\n")
