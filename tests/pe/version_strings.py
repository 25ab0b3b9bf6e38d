#!/usr/bin/python3
"""Checks strings of a DLL's version resource, as Properties > Details on Windows shows them.

    version_strings.py DLL NAME=VALUE...

Fails unless the one string table holds every NAME with exactly VALUE (UTF-8 on the command line,
UTF-16 in the resource). Run by Debian's python3, where python3-pefile installs pefile.
"""
import sys

try:
    import pefile
except ImportError:
    print("SKIPPED: pefile is missing (apt-get install python3-pefile)")
    sys.exit(77)


def version_strings(path):
    dll = pefile.PE(path, fast_load=True)
    dll.parse_data_directories([pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    tables = [table for info in getattr(dll, "FileInfo", [[]])[0] if info.Key == b"StringFileInfo"
              for table in info.StringTable]
    if len(tables) != 1:
        sys.exit(f"FAILED: {path} has {len(tables)} version string tables, not 1")
    return {key.decode("utf-8"): value.decode("utf-8") for key, value in tables[0].entries.items()}


def main(path, *expected):
    strings = version_strings(path)
    failed = 0
    for pair in expected:
        name, _, value = pair.partition("=")
        if strings.get(name) != value:
            print(f"FAILED: {path}: {name} is {strings.get(name)!r}, not {value!r}")
            failed += 1
        else:
            print(f"{name}: {value}")
    return 1 if failed else 0


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
