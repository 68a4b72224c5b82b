#!/usr/bin/env python3
"""Checks a built kelmo.dll as a host would find it.

  check_dll.py exports OBJDUMP DLL   the export table: exactly the 21 names, undecorated, the
                                     aliases at their routines' addresses; a 32-bit DLL that
                                     imports only system DLLs and pomrix.dll, the process heap
                                     from KERNEL32 and UTGetGlobalOption from pomrix.dll
  check_dll.py version DLL VERSION   the version resource, read from the DLL's resources

Prints what is wrong and exits 1 on any fault.
"""

import datetime
import os
import re
import struct
import subprocess
import sys

ROUTINES = [
    "VwGetRtns", "VwStreamOpen", "VwStreamSection", "VwStreamRead", "VwStreamClose",
    "VwGetInfo", "VwGetData", "VwSetData", "VwLocalUp", "VwLocalDown", "VwAllocProc",
    "VwFreeProc", "VwSetUser", "VwSetSoRtn", "VwDoSpecial", "SODummy",
]
ALIASES = {
    "VwStreamReadRecord": "SODummy",
    "VwGetSectionData": "SODummy",
    "VwSetSectionData": "SODummy",
    "VwStreamSeek": "VwDoSpecial",
    "VwStreamTell": "VwDoSpecial",
}
# What kelmo.dll may import: Windows itself, the C runtime that ships with it, the host's library.
ALLOWED_IMPORTS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll", "ntdll.dll",
                   "pomrix.dll"}
# The platform the filter stands on: the process heap, and the host's option call.
REQUIRED_IMPORTS = {
    "kernel32.dll": {"GetProcessHeap", "HeapAlloc", "HeapFree"},
    "pomrix.dll": {"UTGetGlobalOption"},
}


def read_exports(objdump, dll):
    """The export names and their addresses, and the imported DLLs, from objdump -p."""
    text = subprocess.run([objdump, "-p", dll], check=True, capture_output=True,
                          text=True).stdout
    if "(PE32)" not in text or "(PE32+)" in text:
        raise SystemExit(f"{dll}: not a 32-bit PE image")
    rvas = re.findall(r"^\s*\[\s*(\d+)\] \+base\[\s*\d+\] ([0-9a-f]+) Export RVA", text, re.M)
    names_block = text.split("[Ordinal/Name Pointer] Table", 1)
    if len(names_block) < 2:
        return {}, text
    names = {}
    for line in names_block[1].splitlines()[1:]:
        found = re.match(r"^\s*\[\s*(\d+)\] (\S+)\s*$", line)
        if not found:
            break
        names[found.group(2)] = int(found.group(1))
    address = {int(i): int(rva, 16) for i, rva in rvas}
    # objdump numbers the name table by the ordinal's index into the address table.
    return {name: address.get(index) for name, index in names.items()}, text


def check_exports(objdump, dll):
    faults = []
    exports, text = read_exports(objdump, dll)
    expected = set(ROUTINES) | set(ALIASES)
    for name in sorted(expected - exports.keys()):
        faults.append(f"missing export {name}")
    for name in sorted(exports.keys() - expected):
        faults.append(f"unexpected export {name}")
    for name in exports:
        if not re.fullmatch(r"[A-Za-z][A-Za-z0-9]*", name):
            faults.append(f"decorated export {name}")
    for alias, routine in ALIASES.items():
        if alias in exports and routine in exports and exports[alias] != exports[routine]:
            faults.append(f"{alias} at {exports[alias]:#x}, not at {routine} ({exports[routine]:#x})")
    addresses = {exports[name] for name in ROUTINES if name in exports}
    if len(addresses) != len([name for name in ROUTINES if name in exports]):
        faults.append("two routines share an address")
    imports = read_imports(text)
    for imported in imports:
        if imported not in ALLOWED_IMPORTS:
            faults.append(f"imports {imported}")
    for library, names in REQUIRED_IMPORTS.items():
        for name in names:
            if name not in imports.get(library, set()):
                faults.append(f"does not import {name} from {library}")
    return faults


def read_imports(text):
    """The imported names by DLL (lower case), from objdump -p."""
    imports = {}
    block = text.split("The Import Tables", 1)
    if len(block) < 2:
        return imports
    current = None
    for line in block[1].split("The Export Tables", 1)[0].splitlines():
        named = re.match(r"^\s*DLL Name: (\S+)", line)
        if named:
            current = imports.setdefault(named.group(1).lower(), set())
            continue
        entry = re.match(r"^\s+[0-9a-f]+\s+\d+\s+(\S+)\s*$", line)
        if entry and current is not None:
            current.add(entry.group(1))
    return imports


class Pe:
    """Just enough of a PE image to reach its resources."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        if self.data[:2] != b"MZ":
            raise SystemExit(f"{path}: not a PE image")
        pe = struct.unpack_from("<I", self.data, 0x3C)[0]
        if self.data[pe:pe + 4] != b"PE\0\0":
            raise SystemExit(f"{path}: not a PE image")
        machine, sections, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", self.data,
                                                                          pe + 4)
        self.machine = machine
        optional = pe + 24
        magic = struct.unpack_from("<H", self.data, optional)[0]
        directories = optional + (96 if magic == 0x10B else 112)
        self.resource_rva, self.resource_size = struct.unpack_from("<II", self.data,
                                                                   directories + 2 * 8)
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            entry = table + 40 * i
            virtual_size, virtual_address, raw_size, raw_pointer = struct.unpack_from(
                "<IIII", self.data, entry + 8)
            self.sections.append((virtual_address, max(virtual_size, raw_size), raw_pointer))

    def offset(self, rva):
        for address, size, raw in self.sections:
            if address <= rva < address + size:
                return raw + (rva - address)
        raise ValueError(f"address {rva:#x} is in no section")

    def directory(self, rva):
        """The entries of a resource directory: (id or name, is a directory, rva of target)."""
        at = self.offset(rva)
        named, numbered = struct.unpack_from("<HH", self.data, at + 12)
        entries = []
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", self.data, at + 16 + 8 * i)
            key = name if not name & 0x80000000 else ("named", name & 0x7FFFFFFF)
            entries.append((key, bool(target & 0x80000000), target & 0x7FFFFFFF))
        return entries

    def resources(self, kind):
        """Every (name, language, bytes) of a resource type."""
        found = []
        if self.resource_rva == 0:
            return found
        for key, is_dir, target in self.directory(self.resource_rva):
            if key != kind or not is_dir:
                continue
            for name, name_dir, languages in self.directory(self.resource_rva + target):
                if not name_dir:
                    continue
                for language, leaf_dir, leaf in self.directory(self.resource_rva + languages):
                    if leaf_dir:
                        continue
                    data_rva, size = struct.unpack_from("<II", self.data,
                                                        self.offset(self.resource_rva + leaf))
                    start = self.offset(data_rva)
                    found.append((name, language, self.data[start:start + size]))
        return found


def parse_block(data, at):
    """One block of a version resource: (key, value, children, end)."""
    length, value_length, kind = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_start = at + 6
    key_end = key_start
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[key_start:key_end].decode("utf-16-le")
    value_at = (key_end + 2 + 3) & ~3
    if kind == 1:  # text: the length counts UTF-16 units, with the terminating zero
        raw = data[value_at:value_at + 2 * value_length]
        value = raw.decode("utf-16-le").split("\0", 1)[0]
        value_end = value_at + 2 * value_length
    else:
        value = data[value_at:value_at + value_length]
        value_end = value_at + value_length
    children = []
    child = (value_end + 3) & ~3
    while child < end:
        block = parse_block(data, child)
        children.append(block)
        child = (block[3] + 3) & ~3
    return key, value, children, end


def check_version(dll, version):
    faults = []
    pe = Pe(dll)
    if pe.machine != 0x14C:
        faults.append(f"machine {pe.machine:#x}, not i386")
    found = pe.resources(16)  # RT_VERSION
    if len(found) != 1:
        return faults + [f"{len(found)} version resources, not 1"]
    name, language, data = found[0]
    if name != 1:
        faults.append(f"version resource named {name}, not 1")
    if language != 0x409:
        faults.append(f"version resource in language {language:#x}, not US English 0x409")
    key, fixed, children, _ = parse_block(data, 0)
    if key != "VS_VERSION_INFO":
        return faults + [f"root block {key!r}"]
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIIIII", fixed)
    if signature != 0xFEEF04BD:
        return faults + ["no fixed file information"]
    parts = [int(p) for p in version.split(".")]
    wanted = ((parts[0] << 16) | parts[1], (parts[2] << 16) | parts[3])
    if (file_ms, file_ls) != wanted:
        faults.append(f"file version {file_ms >> 16}.{file_ms & 0xFFFF}.{file_ls >> 16}."
                      f"{file_ls & 0xFFFF}, not {version}")
    if (product_ms, product_ls) != wanted:
        faults.append(f"product version {product_ms >> 16}.{product_ms & 0xFFFF}."
                      f"{product_ls >> 16}.{product_ls & 0xFFFF}, not {version}")

    blocks = {child[0]: child for child in children}
    tables = blocks.get("StringFileInfo", (None, None, [], None))[2]
    if [table[0] for table in tables] != ["040904E4"]:
        faults.append(f"string tables {[table[0] for table in tables]}, not ['040904E4']")
    strings = {entry[0]: entry[1] for table in tables for entry in table[2]}
    translations = blocks.get("VarFileInfo", (None, None, [], None))[2]
    pairs = [struct.unpack("<HH", entry[1]) for entry in translations
             if entry[0] == "Translation" and len(entry[1]) == 4]
    if pairs != [(0x409, 1252)]:
        faults.append(f"translation {pairs}, not [(0x409, 1252)]")

    for field, expected in (("OriginalFilename", "kelmo.dll"), ("Comments", "X86 Release")):
        if strings.get(field) != expected:
            faults.append(f"{field} {strings.get(field)!r}, not {expected!r}")
    stamps = set()
    for field in ("FileVersion", "ProductVersion"):
        value = strings.get(field, "")
        match = re.fullmatch(re.escape(version) + r"\.(\d{10})", value)
        if not match:
            faults.append(f"{field} {value!r}, not {version} and a ten-digit stamp")
            continue
        stamps.add(match.group(1))
    if len(stamps) > 1:
        faults.append(f"the version strings carry different stamps {sorted(stamps)}")
    for stamp in stamps:
        try:
            when = datetime.datetime.strptime(stamp, "%y%m%d%H%M")
        except ValueError:
            faults.append(f"stamp {stamp} is no date and time YYMMDDhhmm")
            continue
        built = datetime.datetime.fromtimestamp(os.path.getmtime(dll))
        if "SOURCE_DATE_EPOCH" not in os.environ and when > built + datetime.timedelta(minutes=1):
            faults.append(f"stamp {stamp} lies after the DLL was written ({built:%y%m%d%H%M})")
    return faults


def main(argv):
    if len(argv) == 4 and argv[1] == "exports":
        faults = check_exports(argv[2], argv[3])
        subject = argv[3]
    elif len(argv) == 4 and argv[1] == "version":
        faults = check_version(argv[2], argv[3])
        subject = argv[2]
    else:
        sys.stderr.write(__doc__)
        return 2
    for fault in faults:
        print(f"{subject}: {fault}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
