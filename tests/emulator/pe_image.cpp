/*
 * Parses a PE32 or PE32+ file and throws runtime_error when anything is out of range or
 * unsupported. The headers and each section are copied into a zeroed buffer of SizeOfImage bytes,
 * and relocations, imports and exports are then read from that buffer by RVA. RebasedTo applies
 * the relocations to a copy for a chosen base. The lookups turn an export name or ordinal into an
 * RVA, or 0.
 */
#include "pe_image.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

constexpr uint16_t kPe32Magic = 0x10b;
constexpr uint16_t kPe32PlusMagic = 0x20b;
constexpr int kRelocationHighLow = 3;
constexpr int kRelocationDir64 = 10;
constexpr int kExportDirectory = 0;
constexpr int kImportDirectory = 1;
constexpr int kRelocationDirectory = 5;

[[noreturn]] void Malformed(const std::string& what) { throw std::runtime_error("malformed PE: " + what); }

template <typename T>
T Read(const std::vector<uint8_t>& bytes, uint64_t offset) {
  // Every field read passes this check, so an offset past the buffer throws instead of reading
  // beyond it. memcpy reads fields at any alignment.
  if (offset + sizeof(T) > bytes.size()) Malformed("read past the end at " + std::to_string(offset));
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

std::string ReadString(const std::vector<uint8_t>& bytes, uint32_t offset) {
  std::string text;
  // A string with no zero byte before the buffer ends throws from Read.
  for (;; ++offset) {
    const char c = static_cast<char>(Read<uint8_t>(bytes, offset));
    if (c == 0) return text;
    text += c;
  }
}

}  // namespace

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

PeImage PeImage::Parse(const std::vector<uint8_t>& file) {
  PeImage image;
  if (Read<uint16_t>(file, 0) != 0x5a4d) Malformed("no MZ header");
  const uint32_t pe = Read<uint32_t>(file, 0x3c);
  if (Read<uint32_t>(file, pe) != 0x00004550) Malformed("no PE signature");
  const uint32_t coff = pe + 4;
  image.machine = Read<uint16_t>(file, coff);
  const uint16_t sectionCount = Read<uint16_t>(file, coff + 2);
  const uint16_t optionalSize = Read<uint16_t>(file, coff + 16);
  image.characteristics = Read<uint16_t>(file, coff + 18);

  const uint32_t optional = coff + 20;
  const uint16_t magic = Read<uint16_t>(file, optional);
  if (magic != kPe32Magic && magic != kPe32PlusMagic) Malformed("neither PE32 nor PE32+");
  image.pointerSize = magic == kPe32PlusMagic ? 8 : 4;
  // PE32+ widens the image base and the four stack and heap sizes, moving the directories by 16.
  const uint32_t widening = image.pointerSize == 8 ? 16 : 0;
  image.entryRva = Read<uint32_t>(file, optional + 16);
  // PE32 stores a 4-byte base at +28, after BaseOfData. PE32+ has no BaseOfData and stores an
  // 8-byte base at +24.
  image.preferredBase = image.pointerSize == 8 ? Read<uint64_t>(file, optional + 24) : Read<uint32_t>(file, optional + 28);
  image.sizeOfImage = Read<uint32_t>(file, optional + 56);
  const uint32_t headersSize = Read<uint32_t>(file, optional + 60);
  image.dllCharacteristics = Read<uint16_t>(file, optional + 70);
  const uint32_t directoryCount = Read<uint32_t>(file, optional + 92 + widening);
  auto directory = [&](int index) -> std::pair<uint32_t, uint32_t> {
    // A directory beyond the count reads as (0, 0), which each walk below treats as absent.
    if (static_cast<uint32_t>(index) >= directoryCount) return {0, 0};
    const uint32_t entry = optional + 96 + widening + 8 * index;
    return {Read<uint32_t>(file, entry), Read<uint32_t>(file, entry + 4)};
  };

  // Bytes not covered by the headers or by raw section data stay zero.
  image.mapped.assign(image.sizeOfImage, 0);
  if (headersSize > file.size() || headersSize > image.sizeOfImage) Malformed("headers too large");
  std::memcpy(image.mapped.data(), file.data(), headersSize);
  const uint32_t sections = optional + optionalSize;
  for (uint16_t k = 0; k < sectionCount; ++k) {
    const uint32_t header = sections + 40 * k;
    const uint32_t virtualSize = Read<uint32_t>(file, header + 8);
    const uint32_t rva = Read<uint32_t>(file, header + 12);
    const uint32_t rawSize = Read<uint32_t>(file, header + 16);
    const uint32_t rawOffset = Read<uint32_t>(file, header + 20);
    // Raw padding beyond virtualSize is not copied, and a virtual tail beyond the raw data stays
    // zero. For example, raw 0x200 with virtual 0x150 copies 0x150 bytes.
    const uint32_t copied = std::min(rawSize, virtualSize);
    // The sums are widened to 64 bits so that a large offset plus a size cannot wrap past the
    // check.
    if (uint64_t{rawOffset} + copied > file.size() || uint64_t{rva} + virtualSize > image.sizeOfImage)
      Malformed("section " + std::to_string(k) + " out of bounds");
    std::memcpy(image.mapped.data() + rva, file.data() + rawOffset, copied);
  }
  const std::vector<uint8_t>& m = image.mapped;

  const auto [relocRva, relocSize] = directory(kRelocationDirectory);
  // Each block holds a page RVA and its total size including the 8-byte header, followed by 2-byte
  // entries. An entry's top 4 bits are its type and its low 12 bits are the offset in the page.
  for (uint32_t block = relocRva; block < relocRva + relocSize;) {
    const uint32_t pageRva = Read<uint32_t>(m, block);
    const uint32_t blockSize = Read<uint32_t>(m, block + 4);
    // A size below 8 would never move past the header, so the walk could not advance.
    if (blockSize < 8) Malformed("relocation block too small");
    for (uint32_t entry = block + 8; entry < block + blockSize; entry += 2) {
      const uint16_t value = Read<uint16_t>(m, entry);
      const int type = value >> 12;
      if (type == kRelocationHighLow || type == kRelocationDir64) {
        // For example, entry 0xA123 in the block for page 0x3000 is a DIR64 fixup of 8 bytes at
        // RVA 0x3123.
        image.relocations.push_back({pageRva + (value & 0xfffu), static_cast<uint8_t>(type == kRelocationDir64 ? 8 : 4)});
      } else if (type != 0) {
        Malformed("relocation type " + std::to_string(type));
      }
    }
    block += blockSize;
  }

  const auto [importRva, importSize] = directory(kImportDirectory);
  // Descriptors are 20 bytes long and the list ends at one whose name RVA is zero. A nonzero size
  // only starts the walk; it does not limit it.
  for (uint32_t descriptor = importRva; importSize != 0; descriptor += 20) {
    const uint32_t lookupRva = Read<uint32_t>(m, descriptor);
    const uint32_t nameRva = Read<uint32_t>(m, descriptor + 12);
    const uint32_t slotsRva = Read<uint32_t>(m, descriptor + 16);
    if (nameRva == 0) break;
    const std::string dll = ReadString(m, nameRva);
    // Without a lookup table, the names are read from the slot table, which holds the same entries
    // before binding.
    const uint32_t names = lookupRva != 0 ? lookupRva : slotsRva;
    const uint32_t slotSize = image.pointerSize;
    for (uint32_t k = 0;; ++k) {
      const uint64_t hintName = slotSize == 8 ? Read<uint64_t>(m, names + slotSize * k) : Read<uint32_t>(m, names + slotSize * k);
      if (hintName == 0) break;
      // The slot's top bit marks an import by ordinal, which is rejected. Otherwise the value is
      // the RVA of a 2-byte hint followed by the name, hence the + 2.
      if (hintName >> (8 * slotSize - 1)) Malformed(dll + " imported by ordinal");
      // Each import keeps the RVA of its own slot, where the function's address belongs.
      image.imports.push_back({dll, ReadString(m, static_cast<uint32_t>(hintName) + 2), slotsRva + slotSize * k});
    }
  }

  const auto [exportRva, exportSize] = directory(kExportDirectory);
  if (exportSize != 0) {
    image.exportModuleName = ReadString(m, Read<uint32_t>(m, exportRva + 12));
    image.ordinalBase = Read<uint32_t>(m, exportRva + 16);
    const uint32_t functionCount = Read<uint32_t>(m, exportRva + 20);
    const uint32_t nameCount = Read<uint32_t>(m, exportRva + 24);
    const uint32_t functions = Read<uint32_t>(m, exportRva + 28);
    const uint32_t namePointers = Read<uint32_t>(m, exportRva + 32);
    const uint32_t nameOrdinals = Read<uint32_t>(m, exportRva + 36);
    // exportRvas is indexed by ordinal minus ordinalBase, and each name maps to such an index
    // through the parallel ordinal table.
    for (uint32_t k = 0; k < functionCount; ++k) image.exportRvas.push_back(Read<uint32_t>(m, functions + 4 * k));
    for (uint32_t k = 0; k < nameCount; ++k) {
      const uint16_t index = Read<uint16_t>(m, nameOrdinals + 2 * k);
      if (index >= functionCount) Malformed("export name points past the function table");
      image.exportNames[ReadString(m, Read<uint32_t>(m, namePointers + 4 * k))] = index;
    }
  }
  return image;
}

std::vector<uint8_t> PeImage::RebasedTo(uint64_t base) const {
  std::vector<uint8_t> image = mapped;
  // Unsigned wrap-around also serves a base below the preferred one. For example, a 4-byte field
  // holding 0x10001234 with preferred base 0x10000000 and base 0x400000 keeps the low four bytes
  // of the sum, 0x00401234.
  const uint64_t delta = base - preferredBase;
  for (const PeRelocation& relocation : relocations) {
    uint64_t value = 0;  // little-endian: a 4-byte address is the low half
    std::memcpy(&value, image.data() + relocation.rva, relocation.size);
    value += delta;
    std::memcpy(image.data() + relocation.rva, &value, relocation.size);
  }
  // The loader also records where the image now lives, in the field's own width.
  const uint32_t pe = Read<uint32_t>(image, 0x3c);
  // The optional header starts at pe + 24. Its base field sits 24 bytes in for PE32+ and 28 for
  // PE32, and the base's low pointerSize bytes go there.
  std::memcpy(image.data() + pe + 24 + (pointerSize == 8 ? 24 : 28), &base, pointerSize);
  return image;
}

uint32_t PeImage::ExportRvaByName(const std::string& name) const {
  const auto found = exportNames.find(name);
  return found == exportNames.end() ? 0 : exportRvas[found->second];
}

uint32_t PeImage::ExportRvaByOrdinal(uint32_t ordinal) const {
  // Ordinals start at ordinalBase. One below it or past the last function gives 0, just as an
  // unknown name does.
  if (ordinal < ordinalBase || ordinal - ordinalBase >= exportRvas.size()) return 0;
  return exportRvas[ordinal - ordinalBase];
}
