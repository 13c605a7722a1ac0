#!/usr/bin/env python3
"""Points a PE32+ image's load configuration directory at its `_load_config_used` record.

GNU ld of binutils 2.40 (Debian 12's mingw-w64) links the record (src/app/windows/
load_config.cpp) but leaves the directory empty; newer linkers fill it themselves. The
record's address comes from the image's symbol table (nm), its size from its own first
field; the image's checksum is computed again. Running it twice changes nothing more.

    windows_load_config.py --nm NM IMAGE
"""
import argparse
import os
import struct
import subprocess
import sys

SYMBOL = "_load_config_used"
LOAD_CONFIG_DIRECTORY = 10


def fail(text):
    sys.exit(f"windows_load_config: {text}")


def checksum(image, checksum_at):
    """The PE checksum: 16-bit words summed with their carries, the field itself as zero,
    plus the file's length."""
    data = image[:checksum_at] + b"\0\0\0\0" + image[checksum_at + 4:]
    if len(data) % 2:
        data += b"\0"
    total = 0
    for (word,) in struct.iter_unpack("<H", data):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return ((total & 0xFFFF) + (total >> 16)) + len(image)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nm", required=True)
    parser.add_argument("image")
    args = parser.parse_args()

    image = bytearray(open(args.image, "rb").read())
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        fail(f"{args.image} is not a PE image")
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    if struct.unpack_from("<H", image, optional)[0] != 0x20B:
        fail(f"{args.image} is not a 64-bit image")
    image_base = struct.unpack_from("<Q", image, optional + 24)[0]
    directories = struct.unpack_from("<I", image, optional + 108)[0]
    if directories <= LOAD_CONFIG_DIRECTORY:
        fail(f"{args.image} has {directories} data directories")

    symbols = subprocess.run([args.nm, "-P", args.image], capture_output=True, text=True, check=True).stdout
    addresses = [int(line.split()[2], 16) for line in symbols.splitlines() if line.split()[:1] == [SYMBOL]]
    if len(addresses) != 1:
        fail(f"{args.image} names {SYMBOL} {len(addresses)} times in its symbol table (stripped?)")
    rva = addresses[0] - image_base
    if rva % 8:
        fail(f"{SYMBOL} lies at {rva:#x}, not on 8 bytes")

    table = optional + optional_size
    for i in range(sections):
        virtual_size, virtual_address, raw_size, raw_at = struct.unpack_from("<IIII", image, table + 40 * i + 8)
        if virtual_address <= rva and rva + 4 <= virtual_address + min(virtual_size, raw_size):
            size = struct.unpack_from("<I", image, raw_at + rva - virtual_address)[0]
            break
    else:
        fail(f"{SYMBOL} at {rva:#x} lies in no section with contents")
    if size < 0x50:
        fail(f"{SYMBOL} holds a size of {size} bytes, too small for DependentLoadFlags")

    struct.pack_into("<II", image, optional + 112 + 8 * LOAD_CONFIG_DIRECTORY, rva, size)
    checksum_at = optional + 64
    struct.pack_into("<I", image, checksum_at, checksum(image, checksum_at))
    partial = args.image + ".load-config"
    with open(partial, "wb") as out:
        out.write(image)
    os.chmod(partial, os.stat(args.image).st_mode)
    os.replace(partial, args.image)


if __name__ == "__main__":
    main()
