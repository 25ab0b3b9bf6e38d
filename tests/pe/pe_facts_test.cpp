// Plugin.dll's headers, exports, imports and version resource, read with an independent PE library.
// Built twice: for the 32-bit DLL, and with PLUGIN_WIN64 for the 64-bit one.
#include <gtest/gtest.h>

#include <LIEF/PE.hpp>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace LIEF::PE;

std::unique_ptr<Binary> Dll() { return Parser::parse(PLUGIN_DLL); }

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

std::map<std::string, std::string> VersionStrings(const Binary& dll) {
  std::map<std::string, std::string> strings;
  const ResourceVersion version = dll.resources_manager().version();
  for (const auto& table : version.string_file_info().langcode_items())
    for (const auto& [key, value] : table.items()) strings[Narrow(key)] = Narrow(value);
  return strings;
}

// The image checksum as the Windows loader checks it for drivers and signing tools check it for
// everything: the file summed in 16-bit words with end-around carry, the checksum field itself
// counted as zero, plus the file's length. Computed here from the bytes, not by the linker's code.
uint32_t ImageChecksum(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const uint32_t peOffset = bytes[0x3c] | bytes[0x3d] << 8 | bytes[0x3e] << 16 | uint32_t(bytes[0x3f]) << 24;
  const size_t field = peOffset + 4 + 20 + 64;  // signature, file header, then 64 bytes into the optional header
  for (size_t k = field; k < field + 4; ++k) bytes[k] = 0;
  if (bytes.size() % 2) bytes.push_back(0);
  uint32_t sum = 0;
  for (size_t k = 0; k < bytes.size(); k += 2) {
    sum += bytes[k] | bytes[k + 1] << 8;
    sum = (sum & 0xffff) + (sum >> 16);
  }
  return sum + static_cast<uint32_t>(std::ifstream(path, std::ios::binary | std::ios::ate).tellg());
}

TEST(PeFacts, IsARelocatableNxCompatibleDllOfItsWidth) {
  auto dll = Dll();
#if defined(PLUGIN_WIN64)
  EXPECT_EQ(dll->header().machine(), MACHINE_TYPES::IMAGE_FILE_MACHINE_AMD64);
  EXPECT_EQ(dll->optional_header().magic(), PE_TYPE::PE32_PLUS);
  EXPECT_TRUE(dll->optional_header().has(DLL_CHARACTERISTICS::IMAGE_DLL_CHARACTERISTICS_HIGH_ENTROPY_VA));
  // x64 Windows unwinds through every frame by these tables; a function without one breaks
  // exception dispatch and stack walks through it.
  const DataDirectory& unwind = dll->data_directory(DATA_DIRECTORY::EXCEPTION_TABLE);
  EXPECT_NE(unwind.RVA(), 0u);
  EXPECT_GE(unwind.size(), 12u) << "at least one RUNTIME_FUNCTION entry";
  ASSERT_TRUE(dll->has_exports());
  const uint32_t passRva = (*dll->get_export().entries().begin()).address();
  bool passUnwinds = false;
  const std::vector<uint8_t> entries = dll->get_content_from_virtual_address(unwind.RVA(), unwind.size());
  for (size_t k = 0; k + 12 <= entries.size(); k += 12) {
    uint32_t begin = 0, end = 0;
    std::memcpy(&begin, &entries[k], 4);
    std::memcpy(&end, &entries[k + 4], 4);
    passUnwinds = passUnwinds || (begin <= passRva && passRva < end);
  }
  EXPECT_TRUE(passUnwinds) << "Pass has its unwind entry";
#else
  EXPECT_EQ(dll->header().machine(), MACHINE_TYPES::IMAGE_FILE_MACHINE_I386);
  EXPECT_EQ(dll->optional_header().magic(), PE_TYPE::PE32);
#endif
  EXPECT_TRUE(dll->header().has_characteristic(HEADER_CHARACTERISTICS::IMAGE_FILE_DLL));
  EXPECT_TRUE(dll->has_relocations());
  EXPECT_TRUE(dll->optional_header().has(DLL_CHARACTERISTICS::IMAGE_DLL_CHARACTERISTICS_DYNAMIC_BASE));
  EXPECT_TRUE(dll->optional_header().has(DLL_CHARACTERISTICS::IMAGE_DLL_CHARACTERISTICS_NX_COMPAT));
  EXPECT_EQ(dll->header().time_date_stamp(), 0u) << "a link timestamp breaks reproducible builds";
}

// What hardening checkers look for. The 32-bit DLL installs no exception handlers, so NO_SEH is
// true and stands in for a SafeSEH table; DllCharacteristics is then DYNAMIC_BASE | NX_COMPAT |
// NO_SEH. x64 has no such table (handlers are found through the unwind data) and adds
// HIGH_ENTROPY_VA: HIGH_ENTROPY_VA | DYNAMIC_BASE | NX_COMPAT.
TEST(PeFacts, IsHardened) {
  auto dll = Dll();
#if defined(PLUGIN_WIN64)
  EXPECT_EQ(dll->optional_header().dll_characteristics(), 0x0160u);
#else
  EXPECT_EQ(dll->optional_header().dll_characteristics(), 0x0540u);
#endif
  for (const Section& section : dll->sections()) {
    EXPECT_FALSE(section.has_characteristic(SECTION_CHARACTERISTICS::IMAGE_SCN_MEM_WRITE) &&
                 section.has_characteristic(SECTION_CHARACTERISTICS::IMAGE_SCN_MEM_EXECUTE))
        << section.name() << " is both writable and executable";
  }
  EXPECT_FALSE(dll->has_tls()) << "TLS callbacks would run code before the entry point";
  EXPECT_EQ(dll->data_directory(DATA_DIRECTORY::TLS_TABLE).RVA(), 0u);
  EXPECT_EQ(dll->optional_header().checksum(), ImageChecksum(PLUGIN_DLL));
  EXPECT_NE(dll->optional_header().checksum(), 0u);
}

// The test builds carry the real DLL's file name but must never pass for it.
TEST(PeFacts, TestBuildsSayTheyAreTestBuilds) {
  auto real = VersionStrings(*Dll());
  EXPECT_EQ(real["FileDescription"], "RC4 pass-through plug-in");
  EXPECT_EQ(real["InternalName"], "Plugin");
  for (const char* path : {PLUGIN_TEST_KEY_DLL, PLUGIN_PORTABLE_RC4_DLL}) {
    auto test = VersionStrings(*Parser::parse(path));
    EXPECT_EQ(test["FileDescription"].rfind("TEST BUILD, NOT FOR RELEASE", 0), 0u) << path;
    EXPECT_NE(test["InternalName"], real["InternalName"]) << path;
  }
}

TEST(PeFacts, ExportsOnlyPassAtOrdinalOneUnderTheModuleName) {
  auto dll = Dll();
  ASSERT_TRUE(dll->has_exports());
  const Export& exports = dll->get_export();
  EXPECT_EQ(exports.name(), "Plugin.dll");
  std::vector<std::pair<std::string, uint16_t>> entries;
  for (const ExportEntry& entry : exports.entries()) entries.emplace_back(entry.name(), entry.ordinal());
  EXPECT_EQ(entries, (std::vector<std::pair<std::string, uint16_t>>{{"Pass", 1}}));
}

TEST(PeFacts, ImportsOnlyFromKernel32AndUser32) {
  auto dll = Dll();
  std::set<std::string> libraries;
  for (const Import& import : dll->imports()) libraries.insert(import.name());
  EXPECT_EQ(libraries, (std::set<std::string>{"KERNEL32.dll", "USER32.dll"}));
}

TEST(PeFacts, CarriesVersionOneZeroZeroZero) {
  auto dll = Dll();
  ASSERT_TRUE(dll->has_resources());
  ASSERT_TRUE(dll->resources_manager().has_version());
  const ResourceVersion version = dll->resources_manager().version();
  ASSERT_TRUE(version.has_fixed_file_info());
  const ResourceFixedFileInfo& fixed = version.fixed_file_info();
  EXPECT_EQ(fixed.file_version_MS(), 0x00010000u);
  EXPECT_EQ(fixed.file_version_LS(), 0u);
  EXPECT_EQ(fixed.product_version_MS(), 0x00010000u);
  EXPECT_EQ(fixed.product_version_LS(), 0u);

  ASSERT_TRUE(version.has_string_file_info());
  ASSERT_EQ(version.string_file_info().langcode_items().size(), 1u);
  auto strings = VersionStrings(*dll);
  EXPECT_EQ(strings["FileVersion"], "1.0.0.0");
  EXPECT_EQ(strings["ProductVersion"], "1.0.0.0");
  EXPECT_EQ(strings["OriginalFilename"], "Plugin.dll");
  EXPECT_FALSE(strings["FileDescription"].empty());
  EXPECT_FALSE(strings["ProductName"].empty());
  EXPECT_EQ(strings["KeyId"], PLUGIN_KEY_ID) << "the DLL and plugin-pass must name the same key";
}

}  // namespace
