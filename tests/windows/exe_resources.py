"""Reading a Windows program's resources back: wrestool (Debian's icoutils) takes them out of the
.exe, and the small parsers here read the icon files and the version information."""

import shutil
import struct
import subprocess
from pathlib import Path

import pytest

RT_GROUP_ICON = 14
RT_VERSION = 16
RT_MANIFEST = 24


def require_wrestool():
    if not shutil.which("wrestool"):
        pytest.skip("reading the exe's resources needs wrestool: apt-get install icoutils")


def resource_list(exe):
    """wrestool's listing: one line per resource, e.g. '--type=14 --name=1 --language=1033 [...]'."""
    return subprocess.run(["wrestool", "-l", str(exe)], capture_output=True, text=True, check=True).stdout


def extract(exe, resource_type, raw=True):
    """The bytes of every resource of one type, concatenated (one resource in our uses). Without
    raw, an icon group comes out as a whole .ico file, its images included."""
    argv = ["wrestool", "-x", f"--type={resource_type}", str(exe)]
    if raw:
        argv.insert(2, "--raw")
    return subprocess.run(argv, capture_output=True, check=True).stdout


def ico_images(data):
    """[(width, height, bit count, image bytes)] of an .ico file, in directory order; a 0 in the
    directory means 256 px."""
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    assert (reserved, kind) == (0, 1), "not an icon file"
    images = []
    for index in range(count):
        width, height, _, _, _, bit_count, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * index)
        images.append((width or 256, height or 256, bit_count, data[offset:offset + size]))
    return images


def _utf16_key(data, offset):
    end = offset
    while data[end:end + 2] != b"\0\0":
        end += 2
    return data[offset:end].decode("utf-16-le"), end + 2


def _align4(offset):
    return (offset + 3) & ~3


def _version_blocks(data, offset, end):
    """(key, value bytes, is text, children) of each VS_VERSIONINFO-style block in data[offset:end]."""
    while offset < end:
        length, value_length, value_type = struct.unpack_from("<HHH", data, offset)
        if length == 0:
            return
        key, value_start = _utf16_key(data, offset + 6)
        value_start = _align4(value_start)
        value_size = value_length * 2 if value_type == 1 else value_length
        value = data[value_start:value_start + value_size]
        children_start = _align4(value_start + value_size)
        yield key, value, value_type == 1, list(_version_blocks(data, children_start, offset + length))
        offset = _align4(offset + length)


def version_info(data):
    """(file version, product version, {string name: text}) from an RT_VERSION resource."""
    (key, fixed, _, children), = _version_blocks(data, 0, len(data))
    assert key == "VS_VERSION_INFO"
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIIIII", fixed)
    assert signature == 0xFEEF04BD, "no VS_FIXEDFILEINFO"

    def four(ms, ls):
        return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    strings = {}
    for key, _, _, tables in children:
        if key == "StringFileInfo":
            for _, _, _, entries in tables:
                for name, value, _, _ in entries:
                    strings[name] = value.decode("utf-16-le").rstrip("\0")
    return four(file_ms, file_ls), four(product_ms, product_ls), strings


def project_version(repo):
    """The one version of the project, as CMakeLists.txt declares it."""
    for line in (Path(repo) / "CMakeLists.txt").read_text().splitlines():
        if line.startswith("project(zelbrim VERSION "):
            return line.split()[2]
    raise AssertionError("no project(zelbrim VERSION ...) in CMakeLists.txt")
