#!/usr/bin/env python3
"""Packs a folder into a zip whose bytes depend only on the names and contents of its files:
entries in sorted order, every one with the same time and fixed permissions, no extra fields
(owner, access times) from the machine that packed it.

Usage: pack_zip.py ZIP PARENT FOLDER EPOCH
  packs PARENT/FOLDER as FOLDER/... into ZIP, every entry dated EPOCH (seconds, UTC)
"""

import os
import sys
import time
import zipfile
from pathlib import Path

# Zip times cannot go back past 1980.
ZIP_EPOCH = 315532800
DIRECTORY_MODE = 0o40755
FILE_MODE = 0o100644
MSDOS_DIRECTORY = 0x10
UNIX = 3


def entries(parent, folder):
    """Every folder and file under parent/folder, as zip names in sorted order."""
    names = []
    for root, dirs, files in os.walk(parent / folder):
        relative = Path(root).relative_to(parent).as_posix()
        names.append(relative + "/")
        names.extend(f"{relative}/{name}" for name in files)
    return sorted(names)


def zip_info(name, date_time):
    info = zipfile.ZipInfo(name, date_time)
    info.create_system = UNIX
    if name.endswith("/"):
        info.external_attr = (DIRECTORY_MODE << 16) | MSDOS_DIRECTORY
        info.compress_type = zipfile.ZIP_STORED
    else:
        info.external_attr = FILE_MODE << 16
        info.compress_type = zipfile.ZIP_DEFLATED
    return info


def pack(zip_path, parent, folder, epoch):
    date_time = time.gmtime(max(epoch, ZIP_EPOCH))[:6]
    with zipfile.ZipFile(zip_path, "w") as archive:
        for name in entries(parent, folder):
            info = zip_info(name, date_time)
            data = b"" if name.endswith("/") else (parent / name).read_bytes()
            archive.writestr(info, data, compresslevel=9)


def main(argv):
    if len(argv) != 5:
        sys.exit(__doc__)
    zip_path, parent, folder, epoch = Path(argv[1]), Path(argv[2]), argv[3], int(argv[4])
    zip_path.unlink(missing_ok=True)
    pack(zip_path, parent, folder, epoch)


if __name__ == "__main__":
    main(sys.argv)
