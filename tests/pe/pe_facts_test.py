#!/usr/bin/python3
# Plugin.dll's headers, exports, imports and version resource, read with an independent PE library
# (pefile). Run once for each architecture's DLL:
#   pe_facts_test.py x86|x64|arm64 PLUGIN_DLL TEST_KEY_DLL PORTABLE_RC4_DLL KEY_ID VERSION PREFIX
# VERSION is the build's project(VERSION), four numbers; PREFIX its PLUGIN_KEYSTREAM_PREFIX.
import os
import re
import shutil
import struct
import subprocess
import sys
import unittest

import pefile

from version_strings import version_strings  # beside this file

ARCH, PLUGIN_DLL, TEST_KEY_DLL, PORTABLE_RC4_DLL, KEY_ID, VERSION, PREFIX = sys.argv[1:8]
VERSION_NUMBERS = [int(number) for number in VERSION.split(".")]
WIN64 = ARCH != "x86"
MACHINE = {"x86": "IMAGE_FILE_MACHINE_I386", "x64": "IMAGE_FILE_MACHINE_AMD64", "arm64": "IMAGE_FILE_MACHINE_ARM64"}[ARCH]


def dll(path=None):
    return pefile.PE(path or PLUGIN_DLL)


def data_directory(pe, name):
    return pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY[name]]


def disassembly():
    """llvm-objdump's disassembly of the DLL's code, without the instruction bytes."""
    objdump = os.environ.get("PLUGIN_LLVM_OBJDUMP") or shutil.which("llvm-objdump")
    return subprocess.run([objdump, "-d", "--no-show-raw-insn", PLUGIN_DLL], capture_output=True, text=True,
                          check=True).stdout


def image_checksum(path):
    """The image checksum as the Windows loader checks it for drivers and signing tools check it for
    everything: the file summed in 16-bit words with end-around carry, the checksum field itself
    counted as zero, plus the file's length. Computed here from the bytes, not by the linker's code."""
    with open(path, "rb") as file:
        data = bytearray(file.read())
    length = len(data)
    pe_offset = struct.unpack_from("<I", data, 0x3C)[0]
    field = pe_offset + 4 + 20 + 64  # signature, file header, then 64 bytes into the optional header
    data[field:field + 4] = bytes(4)
    if len(data) % 2:
        data.append(0)
    total = 0
    for (word,) in struct.iter_unpack("<H", data):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return total + length


class PeFacts(unittest.TestCase):
    def test_is_a_relocatable_nx_compatible_dll_of_its_architecture(self):
        pe = dll()
        header, optional = pe.FILE_HEADER, pe.OPTIONAL_HEADER
        self.assertEqual(header.Machine, pefile.MACHINE_TYPE[MACHINE])
        if WIN64:
            self.assertEqual(optional.Magic, pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS)
            self.assertTrue(optional.IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA)
            # x64 and ARM64 Windows unwind through every frame by these tables; a function without
            # one breaks exception dispatch and stack walks through it. An ARM64 entry is 8 bytes
            # (start, packed or .xdata unwind data), an x64 one 12 (start, end, unwind data).
            unwind = data_directory(pe, "IMAGE_DIRECTORY_ENTRY_EXCEPTION")
            self.assertNotEqual(unwind.VirtualAddress, 0)
            self.assertGreaterEqual(unwind.Size, 12, "at least one RUNTIME_FUNCTION entry")
            self.assertTrue(hasattr(pe, "DIRECTORY_ENTRY_EXPORT"))
            pass_rva = pe.DIRECTORY_ENTRY_EXPORT.symbols[0].address
            entries = pe.get_data(unwind.VirtualAddress, unwind.Size)
            if ARCH == "arm64":
                starts = [struct.unpack_from("<I", entries, k)[0] for k in range(0, len(entries) - 7, 8)]
                self.assertIn(pass_rva, starts, "Pass has its unwind entry")
            else:
                ranges = [struct.unpack_from("<II", entries, k) for k in range(0, len(entries) - 11, 12)]
                self.assertTrue(any(begin <= pass_rva < end for begin, end in ranges), "Pass has its unwind entry")
        else:
            self.assertEqual(optional.Magic, pefile.OPTIONAL_HEADER_MAGIC_PE)
        self.assertTrue(header.IMAGE_FILE_DLL)
        self.assertTrue(getattr(pe, "DIRECTORY_ENTRY_BASERELOC", []), "base relocations")
        self.assertTrue(optional.IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE)
        self.assertTrue(optional.IMAGE_DLLCHARACTERISTICS_NX_COMPAT)
        self.assertEqual(header.TimeDateStamp, 0, "a link timestamp breaks reproducible builds")

    # What hardening checkers look for. The 32-bit DLL installs no exception handlers, so NO_SEH is
    # true and stands in for a SafeSEH table; DllCharacteristics is then GUARD_CF | DYNAMIC_BASE |
    # NX_COMPAT | NO_SEH. x64 and ARM64 have no such table (handlers are found through the unwind
    # data) and add HIGH_ENTROPY_VA: GUARD_CF | HIGH_ENTROPY_VA | DYNAMIC_BASE | NX_COMPAT.
    def test_is_hardened(self):
        pe = dll()
        self.assertEqual(pe.OPTIONAL_HEADER.DllCharacteristics, 0x4160 if WIN64 else 0x4540)
        for section in pe.sections:
            self.assertFalse(section.IMAGE_SCN_MEM_WRITE and section.IMAGE_SCN_MEM_EXECUTE,
                             f"{section.Name.decode().rstrip(chr(0))} is both writable and executable")
        self.assertFalse(hasattr(pe, "DIRECTORY_ENTRY_TLS"), "TLS callbacks would run code before the entry point")
        self.assertEqual(data_directory(pe, "IMAGE_DIRECTORY_ENTRY_TLS").VirtualAddress, 0)
        # From the linker (lld 16 and later) or from the build's pe_checksum (before): on every
        # architecture and with either.
        self.assertNotEqual(pe.OPTIONAL_HEADER.CheckSum, 0)
        self.assertEqual(pe.OPTIONAL_HEADER.CheckSum, image_checksum(PLUGIN_DLL))

    # The test builds carry the real DLL's file name but must never pass for it.
    def test_test_builds_say_they_are_test_builds(self):
        real = version_strings(PLUGIN_DLL)
        self.assertEqual(real.get("FileDescription"), "RC4 pass-through plug-in")
        self.assertEqual(real.get("InternalName"), "Plugin")
        for path in (TEST_KEY_DLL, PORTABLE_RC4_DLL):
            test = version_strings(path)
            self.assertTrue(test.get("FileDescription", "").startswith("TEST BUILD, NOT FOR RELEASE"), path)
            self.assertNotEqual(test.get("InternalName"), real["InternalName"], path)

    def test_exports_only_pass_at_ordinal_one_under_the_module_name(self):
        pe = dll()
        self.assertTrue(hasattr(pe, "DIRECTORY_ENTRY_EXPORT"))
        exports = pe.DIRECTORY_ENTRY_EXPORT
        self.assertEqual(exports.name, b"Plugin.dll")
        self.assertEqual([(entry.name, entry.ordinal) for entry in exports.symbols], [(b"Pass", 1)])

    # USER32 is loaded only on the fatal path, so that processes which may not use the window
    # manager can load the DLL.
    def test_imports_only_from_kernel32(self):
        pe = dll()
        self.assertEqual([entry.dll for entry in pe.DIRECTORY_ENTRY_IMPORT], [b"KERNEL32.dll"])
        self.assertEqual(sorted(imported.name for imported in pe.DIRECTORY_ENTRY_IMPORT[0].imports),
                         [b"ExitProcess", b"GetProcAddress", b"GetProcessHeap", b"HeapAlloc", b"HeapFree",
                          b"LoadLibraryExW"])
        self.assertFalse(hasattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT"))

    def test_carries_the_build_version(self):
        pe = dll()
        self.assertTrue(hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"))
        self.assertEqual(len(getattr(pe, "VS_FIXEDFILEINFO", [])), 1)
        fixed = pe.VS_FIXEDFILEINFO[0]
        major, minor, patch, tweak = VERSION_NUMBERS
        numbers = (major << 16 | minor, patch << 16 | tweak)
        self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), numbers)
        self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), numbers)

        string_infos = [info for info in pe.FileInfo[0] if info.Key == b"StringFileInfo"]
        self.assertEqual(len(string_infos), 1)
        self.assertEqual(len(string_infos[0].StringTable), 1)
        strings = version_strings(PLUGIN_DLL)
        self.assertEqual(strings.get("FileVersion"), VERSION)
        self.assertEqual(strings.get("ProductVersion"), VERSION)
        self.assertEqual(strings.get("OriginalFilename"), "Plugin.dll")
        self.assertTrue(strings.get("FileDescription"))
        self.assertTrue(strings.get("ProductName"))
        self.assertEqual(strings.get("KeyId"), KEY_ID, "the DLL and plugin-pass must name the same key")

    # A few KiB beside the keystream made at build time, as README.md says: no C runtime or static
    # library came in with the link.
    def test_is_a_few_kib_and_its_keystream(self):
        self.assertLess(os.path.getsize(PLUGIN_DLL), 16 * 1024 + int(PREFIX))

    # The 32-bit DLL needs SSE2 and nothing newer, as the host guide says (every x64 processor has
    # SSE2 too): no instruction of SSE3, SSSE3, SSE4, AVX or the later integer extensions, which a
    # processor Windows runs on may lack. Read from llvm-objdump's disassembly of the whole DLL.
    NEWER_THAN_SSE2 = re.compile(
        r"(v[a-z]|addsub|hadd|hsub|lddqu|movddup|movshdup|movsldup|fisttp|monitor|mwait|pshufb|palignr|pabs|phadd"
        r"|phsub|pmaddubs|pmulhrs|psign|pblend|blendv?p|ptest|pextr[bdq]|pinsr[bdq]|extractps|insertps|round[ps]"
        r"|dpp|mpsadbw|phminpos|pmovzx|pmovsx|packusdw|pcmpeqq|pcmpgtq|pmin(sb|uw|ud|sd)|pmax(sb|uw|ud|sd)|pmuldq"
        r"|pmulld|pcmp[ei]str|crc32|popcnt|lzcnt|tzcnt|andn|bextr|blsi|blsmsk|blsr|bzhi|pdep|pext|sarx|shlx|shrx"
        r"|rorx|movbe|aes|pclmul|sha1|sha256)")

    def test_needs_nothing_newer_than_sse2(self):
        if ARCH == "arm64":
            self.skipTest("no SSE on ARM64")
        listing = disassembly()
        mnemonics = set(re.findall(r"^\s*[0-9a-f]+:\s+([a-z][a-z0-9]*)", listing, re.MULTILINE))
        self.assertTrue(mnemonics, "llvm-objdump disassembled nothing")
        self.assertEqual(sorted(m for m in mnemonics if self.NEWER_THAN_SSE2.match(m)), [])

    # Windows finds the strings (Properties > Details, VerQueryValue) through the language and code
    # page that \VarFileInfo\Translation names, never by the string table's name alone: the two must
    # agree, or every string, KeyId too, is lost to it. (The Wine host reads them that way.)
    def test_translation_names_the_string_table(self):
        pe = dll()
        infos = {info.Key: info for info in pe.FileInfo[0]}
        self.assertIn(b"VarFileInfo", infos)
        translations = [var.entry.get(b"Translation", "") for var in infos[b"VarFileInfo"].Var]
        self.assertEqual(len(translations), 1, translations)
        language, code_page = (int(number, 16) for number in translations[0].split())
        tables = [table.LangID.decode().lower() for table in infos[b"StringFileInfo"].StringTable]
        self.assertEqual(tables, [f"{language:04x}{code_page:04x}"])
        self.assertEqual(code_page, 1200, "the strings are UTF-16, as the resource compiler writes them")


# IMAGE_LOAD_CONFIG_DIRECTORY32 and 64 as the Windows SDK lays them out: field -> (offset, size).
LOAD_CONFIG_FIELDS = {
    False: {"Size": (0, 4), "DependentLoadFlags": (54, 2), "SecurityCookie": (60, 4), "SEHandlerTable": (64, 4),
            "GuardCFCheckFunctionPointer": (72, 4), "GuardCFDispatchFunctionPointer": (76, 4),
            "GuardCFFunctionTable": (80, 4), "GuardCFFunctionCount": (84, 4), "GuardFlags": (88, 4)},
    True: {"Size": (0, 4), "DependentLoadFlags": (78, 2), "SecurityCookie": (88, 8), "SEHandlerTable": (96, 8),
           "GuardCFCheckFunctionPointer": (112, 8), "GuardCFDispatchFunctionPointer": (120, 8),
           "GuardCFFunctionTable": (128, 8), "GuardCFFunctionCount": (136, 8), "GuardFlags": (144, 4)},
}[WIN64]
IMAGE_GUARD_CF_INSTRUMENTED = 0x100
IMAGE_GUARD_CF_FUNCTION_TABLE_PRESENT = 0x400
IMAGE_DLLCHARACTERISTICS_GUARD_CF = 0x4000
IMAGE_DEBUG_TYPE_CODEVIEW = 2
IMAGE_DEBUG_TYPE_EX_DLLCHARACTERISTICS = 20
IMAGE_DLLCHARACTERISTICS_EX_CET_COMPAT = 0x1
LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x800
UNSEEDED_COOKIE = 0x00002B992DDFA232 if WIN64 else 0xBB40E64E  # the value the loader replaces


def load_config(pe):
    """The load configuration's fields, read from the bytes by the SDK's offsets."""
    directory = data_directory(pe, "IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG")
    raw = pe.get_data(directory.VirtualAddress, directory.Size) if directory.VirtualAddress else b""
    fields = {"DirectorySize": directory.Size}
    for name, (offset, size) in LOAD_CONFIG_FIELDS.items():
        if offset + size <= len(raw):
            fields[name] = int.from_bytes(raw[offset:offset + size], "little")
    return fields


def section_of(pe, rva):
    return next((section for section in pe.sections if section.contains_rva(rva)), None)


def read_pointer(pe, va):
    rva = va - pe.OPTIONAL_HEADER.ImageBase
    return pe.get_qword_at_rva(rva) if WIN64 else pe.get_dword_at_rva(rva)


def pdb_guid_and_age(path):
    """GUID and age from a PDB's info stream (stream 1 of the MSF container), read from the file."""
    with open(path, "rb") as file:
        data = file.read()
    if not data.startswith(b"Microsoft C/C++ MSF 7.00\r\n\x1aDS\0\0\0"):
        raise ValueError(f"{path} is not an MSF 7.00 file")
    block_size, _, _, directory_bytes, _, block_map = struct.unpack_from("<6I", data, 32)
    directory_blocks = (directory_bytes + block_size - 1) // block_size
    block_indices = struct.unpack_from(f"<{directory_blocks}I", data, block_map * block_size)
    directory = b"".join(data[k * block_size:(k + 1) * block_size] for k in block_indices)[:directory_bytes]
    streams = struct.unpack_from("<I", directory)[0]
    sizes = struct.unpack_from(f"<{streams}I", directory, 4)
    blocks_before = sum((size + block_size - 1) // block_size for size in sizes[:1] if size != 0xFFFFFFFF)
    first_block = struct.unpack_from("<I", directory, 4 + 4 * streams + 4 * blocks_before)[0]
    _, _, age, guid = struct.unpack_from("<III16s", data, first_block * block_size)
    return guid, age


class Hardening(unittest.TestCase):
    """The marks hardened hosts and binary analysers read: the load configuration with Control Flow
    Guard and the stack cookie, the CET mark, DependentLoadFlags, and the PDB the DLL names."""

    def test_has_a_load_configuration_the_loader_reads_whole(self):
        fields = load_config(dll())
        self.assertNotEqual(fields["DirectorySize"], 0, "no load configuration")
        self.assertEqual(fields.get("Size"), fields["DirectorySize"])
        guard_flags_end = LOAD_CONFIG_FIELDS["GuardFlags"][0] + 4
        self.assertGreaterEqual(fields["Size"], guard_flags_end, "too short to hold the CFG fields")
        self.assertEqual(fields["SEHandlerTable"], 0)

    def test_control_flow_guard_covers_every_address_a_host_may_call(self):
        pe = dll()
        fields = load_config(pe)
        self.assertTrue(pe.OPTIONAL_HEADER.DllCharacteristics & IMAGE_DLLCHARACTERISTICS_GUARD_CF)
        flags = fields.get("GuardFlags", 0)
        self.assertTrue(flags & IMAGE_GUARD_CF_INSTRUMENTED)
        self.assertTrue(flags & IMAGE_GUARD_CF_FUNCTION_TABLE_PRESENT)
        base = pe.OPTIONAL_HEADER.ImageBase
        stride = 4 + (flags >> 28)  # each entry an RVA and, per the flags, that many bytes of metadata
        table = pe.get_data(fields["GuardCFFunctionTable"] - base, stride * fields["GuardCFFunctionCount"])
        targets = {struct.unpack_from("<I", table, k)[0] for k in range(0, len(table), stride)}
        pass_rva = pe.DIRECTORY_ENTRY_EXPORT.symbols[0].address
        self.assertIn(pass_rva, targets, "Pass")
        self.assertIn(pe.OPTIONAL_HEADER.AddressOfEntryPoint, targets, "the entry point")
        # The loader puts its check where the check pointer is; only it may write there, so the
        # pointer lives in read-only data, and until then points at code of the DLL's own.
        pointers = ["GuardCFCheckFunctionPointer"] + (["GuardCFDispatchFunctionPointer"] if ARCH == "x64" else [])
        for name in pointers:
            slot = section_of(pe, fields[name] - base)
            self.assertIsNotNone(slot, name)
            self.assertFalse(slot.IMAGE_SCN_MEM_WRITE, f"{name} is in a writable section")
            routine = section_of(pe, read_pointer(pe, fields[name]) - base)
            self.assertTrue(routine is not None and routine.IMAGE_SCN_MEM_EXECUTE, name)
        if ARCH != "x64":
            self.assertEqual(fields["GuardCFDispatchFunctionPointer"], 0)

    def test_stack_cookie_is_where_the_loader_seeds_it(self):
        pe = dll()
        cookie = load_config(pe)["SecurityCookie"]
        section = section_of(pe, cookie - pe.OPTIONAL_HEADER.ImageBase)
        self.assertTrue(section is not None and section.IMAGE_SCN_MEM_WRITE and not section.IMAGE_SCN_MEM_EXECUTE)
        self.assertEqual(read_pointer(pe, cookie), UNSEEDED_COOKIE, "the loader seeds only the default value")

    def test_loads_its_own_imports_from_the_system_folder_only(self):
        self.assertEqual(load_config(dll())["DependentLoadFlags"], LOAD_LIBRARY_SEARCH_SYSTEM32)

    def test_x86_and_x64_are_cet_shadow_stack_compatible(self):
        if ARCH == "arm64":
            self.skipTest("CET is an x86 mark")
        pe = dll()
        marks = [entry for entry in pe.DIRECTORY_ENTRY_DEBUG
                 if entry.struct.Type == IMAGE_DEBUG_TYPE_EX_DLLCHARACTERISTICS]
        self.assertEqual(len(marks), 1)
        flags = pe.get_dword_at_rva(marks[0].struct.AddressOfRawData)
        self.assertTrue(flags & IMAGE_DLLCHARACTERISTICS_EX_CET_COMPAT)

    def test_names_the_pdb_beside_it_by_file_name_alone(self):
        pe = dll()
        views = [entry.entry for entry in pe.DIRECTORY_ENTRY_DEBUG if entry.struct.Type == IMAGE_DEBUG_TYPE_CODEVIEW]
        self.assertEqual(len(views), 1)
        view = views[0]
        self.assertEqual(view.PdbFileName.rstrip(b"\0"), b"Plugin.pdb", "a build path in the DLL")
        guid = struct.pack("<IHH", view.Signature_Data1, view.Signature_Data2, view.Signature_Data3) + \
            bytes([view.Signature_Data4, view.Signature_Data5]) + view.Signature_Data6
        self.assertEqual(pdb_guid_and_age(os.path.join(os.path.dirname(PLUGIN_DLL), "Plugin.pdb")),
                         (guid, view.Age), "the PDB beside the DLL is the one it names")

    def test_every_call_through_a_pointer_is_checked_by_control_flow_guard(self):
        unchecked = unguarded_indirect_calls(dll())
        self.assertEqual(unchecked, [], "indirect calls that neither go through the import table nor "
                         "follow a call of the CFG check")


def unguarded_indirect_calls(pe):
    """Every indirect call or jump in the code, from llvm-objdump's disassembly, that is not one of:
    a call or jump through an import address table slot, a call of the CFG check (or, on x64, the
    dispatch routine itself), or a call through a register that a call of the check precedes."""
    listing = disassembly()
    lines = [match.groups() for match in
             re.finditer(r"^\s*([0-9a-f]+):\s+(\S+)\s*([^\n]*)$", listing, re.MULTILINE)]
    code = [(int(address, 16), mnemonic, operands.strip()) for address, mnemonic, operands in lines]
    base = pe.OPTIONAL_HEADER.ImageBase
    fields = load_config(pe)
    iat = data_directory(pe, "IMAGE_DIRECTORY_ENTRY_IAT")
    check_slot = fields.get("GuardCFCheckFunctionPointer")
    dispatch_routine = read_pointer(pe, fields["GuardCFDispatchFunctionPointer"]) if fields.get(
        "GuardCFDispatchFunctionPointer") else None

    def in_iat(va):
        return va is not None and base + iat.VirtualAddress <= va < base + iat.VirtualAddress + iat.Size

    def value_of(register, index, depth=0):
        """What `register` holds before instruction `index`, where the few instructions before it
        show it: an address formed by adrp/add, or a word loaded from one. None when unknown."""
        for k in range(index - 1, max(index - 12, -1), -1):
            _, mnemonic, operands = code[k]
            comment = re.search(r"# 0x([0-9a-f]+)", operands)
            parts = [part.strip() for part in re.split(r",\s*(?![^\[]*\])", re.sub(r"\s+(# |// |<).*", "", operands))]
            if ARCH == "arm64":
                if not parts or parts[0] != register:
                    continue
                if mnemonic == "adrp":
                    return int(parts[1].split()[0], 16)
                if mnemonic in ("add", "ldr") and depth < 4:
                    inner = re.match(r"\[?(x\d+)(?:, #(-?(?:0x[0-9a-f]+|\d+)))?\]?$", ", ".join(parts[1:]))
                    if inner is None:
                        return None
                    address = value_of(inner.group(1), k, depth + 1)
                    if isinstance(address, tuple):  # a pointer loaded from a slot
                        address = read_pointer(pe, address[1])
                    if address is None:
                        return None
                    address += int(inner.group(2) or "0", 0)
                    return address if mnemonic == "add" else ("slot", address)
                return None
            if parts and parts[-1] == register:
                absolute = re.match(r"(0x[0-9a-f]+|\d+),", operands)
                if mnemonic.startswith("mov") and comment:
                    return ("slot", int(comment.group(1), 16))
                if mnemonic.startswith("mov") and absolute:
                    return ("slot", int(absolute.group(1), 0))
                return None
        return None

    def slot_of(index):
        """The memory slot the indirect branch at `index` takes its target from, or None."""
        _, mnemonic, operands = code[index]
        if ARCH == "arm64":
            held = value_of(operands, index)
            return held[1] if isinstance(held, tuple) else None
        comment = re.search(r"# 0x([0-9a-f]+)", operands)
        if comment:
            return int(comment.group(1), 16)
        if re.fullmatch(r"\*(0x[0-9a-f]+|\d+)", operands):  # an absolute address, as LLVM 14 or 19 writes it
            return int(operands[1:], 0)
        through = re.fullmatch(r"\*\((%\w+)\)", operands)
        if through:
            held = value_of(through.group(1), index)
            return read_pointer(pe, held[1]) if isinstance(held, tuple) else None
        return None

    branches = ("blr", "br") if ARCH == "arm64" else ("calll", "callq", "jmpl", "jmpq")
    indirect = [k for k, (_, mnemonic, operands) in enumerate(code)
                if mnemonic in branches and (ARCH == "arm64" or operands.startswith("*"))]
    checks = [k for k in indirect if check_slot is not None and slot_of(k) == check_slot]
    unguarded = []
    for k in indirect:
        address, mnemonic, operands = code[k]
        if in_iat(slot_of(k)) or k in checks or address == dispatch_routine:
            continue
        if mnemonic in ("blr", "calll", "callq") and any(0 < k - check <= 12 for check in checks):
            continue
        unguarded.append(f"{address:#x}: {mnemonic} {operands}")
    return unguarded


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[8:], verbosity=2)
