#!/usr/bin/python3
# Plugin.dll's headers, exports, imports and version resource, read with an independent PE library
# (pefile). Run once for each architecture's DLL:
#   pe_facts_test.py x86|x64|arm64 PLUGIN_DLL TEST_KEY_DLL PORTABLE_RC4_DLL KEY_ID VERSION
# VERSION is the build's project(VERSION), four numbers.
import os
import re
import struct
import subprocess
import sys
import unittest

import pefile

from version_strings import version_strings  # beside this file

ARCH, PLUGIN_DLL, TEST_KEY_DLL, PORTABLE_RC4_DLL, KEY_ID, VERSION = sys.argv[1:7]
VERSION_NUMBERS = [int(number) for number in VERSION.split(".")]
WIN64 = ARCH != "x86"
MACHINE = {"x86": "IMAGE_FILE_MACHINE_I386", "x64": "IMAGE_FILE_MACHINE_AMD64", "arm64": "IMAGE_FILE_MACHINE_ARM64"}[ARCH]


def dll(path=None):
    return pefile.PE(path or PLUGIN_DLL)


def data_directory(pe, name):
    return pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY[name]]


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
    # true and stands in for a SafeSEH table; DllCharacteristics is then DYNAMIC_BASE | NX_COMPAT |
    # NO_SEH. x64 and ARM64 have no such table (handlers are found through the unwind data) and add
    # HIGH_ENTROPY_VA: HIGH_ENTROPY_VA | DYNAMIC_BASE | NX_COMPAT.
    def test_is_hardened(self):
        pe = dll()
        self.assertEqual(pe.OPTIONAL_HEADER.DllCharacteristics, 0x0160 if WIN64 else 0x0540)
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

    def test_imports_only_from_kernel32_and_user32(self):
        pe = dll()
        self.assertEqual({entry.dll for entry in pe.DIRECTORY_ENTRY_IMPORT}, {b"KERNEL32.dll", b"USER32.dll"})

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

    # A few KiB, as README.md says: no C runtime or static library came in with the link.
    def test_is_a_few_kib(self):
        self.assertLess(os.path.getsize(PLUGIN_DLL), 16 * 1024)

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
        listing = subprocess.run(["llvm-objdump", "-d", "--no-show-raw-insn", PLUGIN_DLL], check=True,
                                 capture_output=True, text=True).stdout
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


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[7:], verbosity=2)
