#!/usr/bin/env python3
"""Checks the code signature of every arm64 slice of Mach-O programs, thin or universal:
    scripts/check-code-signature.py FILE...
macOS kills an arm64 program that is unsigned or whose pages do not match their hashes, and
nothing runs on a Mac here, so the signature is read the way the kernel reads it: the
CodeDirectory in the LC_CODE_SIGNATURE blob must cover every byte before the signature, and
every page's hash is computed again. Other slices are reported, not required to be signed.
Status 0 when every arm64 slice passes, 1 otherwise."""

import hashlib
import struct
import sys

CPU_NAMES = {0x01000007: "x86_64", 0x0100000C: "arm64"}
HASHES = {1: "sha1", 2: "sha256"}
FAT_MAGIC = 0xCAFEBABE
MH_MAGIC_64 = 0xFEEDFACF
LC_CODE_SIGNATURE = 0x1D
EMBEDDED_SIGNATURE = 0xFADE0CC0
CODE_DIRECTORY = 0xFADE0C02
FLAG_NAMES = {0x2: "ad-hoc", 0x20000: "linker-signed"}


def slices(data):
    """(architecture, bytes) of each program in the file. The fat header is big-endian."""
    if struct.unpack_from(">I", data)[0] == FAT_MAGIC:
        count = struct.unpack_from(">I", data, 4)[0]
        for index in range(count):
            cpu, _, offset, size, _ = struct.unpack_from(">IIIII", data, 8 + 20 * index)
            yield CPU_NAMES.get(cpu, hex(cpu)), data[offset:offset + size]
    else:
        yield CPU_NAMES.get(struct.unpack_from("<I", data, 4)[0], "?"), data


def signature_of(program):
    """The (offset, size) that LC_CODE_SIGNATURE gives, or None."""
    magic, _, _, _, commands = struct.unpack_from("<IIIII", program)
    if magic != MH_MAGIC_64:
        raise ValueError("not a 64-bit little-endian Mach-O program")
    offset = 32  # the 64-bit Mach header
    for _ in range(commands):
        command, size = struct.unpack_from("<II", program, offset)
        if command == LC_CODE_SIGNATURE:
            return struct.unpack_from("<II", program, offset + 8)
        offset += size
    return None


def check(arch, program):
    """A line describing the slice's signature, and whether it passes."""
    found = signature_of(program)
    if found is None:
        if arch == "arm64":
            return "no code signature", False
        return "unsigned (macOS requires a signature on arm64 only)", True
    data_offset, data_size = found
    blob = program[data_offset:data_offset + data_size]
    magic, _, count = struct.unpack_from(">III", blob)  # the signature's blobs are big-endian
    if magic != EMBEDDED_SIGNATURE:
        return f"signature blob has magic {magic:#x}", False
    for index in range(count):
        _, blob_offset = struct.unpack_from(">II", blob, 12 + 8 * index)
        if struct.unpack_from(">I", blob, blob_offset)[0] != CODE_DIRECTORY:
            continue
        directory = blob[blob_offset:]
        (_, _, version, flags, hash_offset, ident_offset, _, code_slots, code_limit, hash_size,
         hash_type, _, page_shift) = struct.unpack_from(">IIIIIIIIIBBBB", directory)
        if hash_type not in HASHES:
            return f"unknown hash type {hash_type}", False
        page = 1 << page_shift
        bad = 0
        for slot in range(code_slots):
            expected = directory[hash_offset + slot * hash_size:hash_offset + (slot + 1) * hash_size]
            content = program[slot * page:min((slot + 1) * page, code_limit)]
            bad += hashlib.new(HASHES[hash_type], content).digest()[:hash_size] != expected
        identifier = directory[ident_offset:directory.index(b"\0", ident_offset)].decode()
        kinds = ", ".join(name for bit, name in FLAG_NAMES.items() if flags & bit) or "signed"
        covers_all = code_limit == data_offset and code_slots == (code_limit + page - 1) // page
        line = (f"{kinds}, identifier {identifier}, CodeDirectory {version:#x}, "
                f"{code_slots} {HASHES[hash_type]} pages, {bad} not matching")
        if not covers_all:
            line += f"; covers {code_limit} of the {data_offset} bytes before the signature"
        return line, bad == 0 and covers_all
    return "signature without a CodeDirectory", False


def main(paths):
    passed = True
    for path in paths:
        with open(path, "rb") as file:
            data = file.read()
        for arch, program in slices(data):
            try:
                line, good = check(arch, program)
            except (ValueError, struct.error) as error:
                line, good = f"unreadable: {error}", False
            print(f"{path} ({arch}): {line}{'' if good else '  !! FAILS'}")
            passed &= good
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
