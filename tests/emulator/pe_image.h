// A PE32 or PE32+ DLL read from its bytes: what a loader needs to map it, rebase it, bind its imports
// and find its exports. Only what the emulator uses is read; anything malformed throws.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

struct PeImport {
  std::string dll;       // as named in the import directory, e.g. "KERNEL32.dll"
  std::string function;  // imports by name only; an import by ordinal throws
  uint32_t slotRva;      // the import address table entry the loader fills
};

// An absolute address inside the image that the loader moves when it rebases it.
struct PeRelocation {
  uint32_t rva;
  uint8_t size;  // 4 (IMAGE_REL_BASED_HIGHLOW) or 8 (IMAGE_REL_BASED_DIR64)
};

struct PeImage {
  uint16_t machine = 0;  // IMAGE_FILE_MACHINE_*
  uint32_t pointerSize = 4;  // 4 for PE32, 8 for PE32+
  uint64_t preferredBase = 0;
  uint32_t sizeOfImage = 0;
  uint32_t entryRva = 0;
  uint16_t characteristics = 0;
  uint16_t dllCharacteristics = 0;
  std::vector<uint8_t> mapped;  // the image as laid out in memory at preferredBase
  std::vector<PeRelocation> relocations;
  std::vector<PeImport> imports;
  std::string exportModuleName;
  uint32_t ordinalBase = 0;
  std::vector<uint32_t> exportRvas;            // by ordinal - ordinalBase
  std::map<std::string, uint16_t> exportNames;  // name -> index into exportRvas

  // Parses a DLL file's bytes.
  static PeImage Parse(const std::vector<uint8_t>& file);

  // The image rebased to `base`: every recorded absolute address moved by base - preferredBase.
  std::vector<uint8_t> RebasedTo(uint64_t base) const;

  // The RVA of an export, found by name or by ordinal through the export table; 0 if none.
  uint32_t ExportRvaByName(const std::string& name) const;
  uint32_t ExportRvaByOrdinal(uint32_t ordinal) const;
};

std::vector<uint8_t> ReadFileBytes(const std::string& path);
