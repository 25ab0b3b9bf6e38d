#include <gtest/gtest.h>

#include <algorithm>

#include "emulated_dll.h"

namespace {

constexpr uint32_t kProcessAttach = 1;
constexpr uint32_t kProcessDetach = 0;

TEST(DllLoading, LoadsAwayFromItsPreferredBaseAndAttaches) {
  EmulatedDll dll(PLUGIN_DLL);
  EXPECT_NE(dll.Image().preferredBase, dll.Base()) << "the test must exercise relocation";
  EXPECT_FALSE(dll.Image().highLowRelocations.empty());

  const CallOutcome attach = dll.CallEntry(kProcessAttach);
  EXPECT_TRUE(attach.returned);
  EXPECT_TRUE(attach.problems.empty()) << attach.problems.front();
  EXPECT_EQ(attach.eax, 1u) << "loading must report success";
  EXPECT_EQ(dll.StandInCalls(), std::vector<std::string>{"KERNEL32.dll!GetProcessHeap"});

  const CallOutcome detach = dll.CallEntry(kProcessDetach);
  EXPECT_TRUE(detach.returned);
  EXPECT_TRUE(detach.problems.empty());
  EXPECT_EQ(detach.eax, 1u);
  EXPECT_TRUE(dll.Heap().Requests().empty()) << "loading and unloading allocate nothing";
}

TEST(DllLoading, EntryPointCopesWithAnyFourByteAlignedStack) {
  for (uint32_t offset : {0u, 4u, 8u, 12u}) {
    EmulatedDll dll(PLUGIN_DLL);
    const CallOutcome attach = dll.Call(dll.Base() + dll.Image().entryRva, {dll.Base(), kProcessAttach, 0}, offset);
    EXPECT_TRUE(attach.returned) << "offset " << offset;
    EXPECT_TRUE(attach.problems.empty()) << "offset " << offset;
    EXPECT_TRUE(dll.MisalignedSseAccesses().empty()) << dll.MisalignedSseAccesses().front();
  }
}

TEST(DllLoading, PassIsTheOnlyExportByNameAndAtOrdinalOne) {
  EmulatedDll dll(PLUGIN_DLL);
  EXPECT_EQ(dll.Image().exportModuleName, "Plugin.dll");
  ASSERT_EQ(dll.Image().exportNames.size(), 1u);
  EXPECT_EQ(dll.Image().exportRvas.size(), 1u);
  const uint32_t byName = dll.ExportByName("Pass");
  EXPECT_NE(byName, 0u);
  EXPECT_EQ(dll.ExportByOrdinal(1), byName);
  EXPECT_EQ(dll.ExportByName("_Pass@16"), 0u);
}

TEST(DllLoading, ImportsOnlyWhatTheStandInWindowsProvides) {
  EmulatedDll dll(PLUGIN_DLL);
  std::vector<std::string> imports;
  for (const PeImport& import : dll.Image().imports) imports.push_back(import.dll + "!" + import.function);
  std::sort(imports.begin(), imports.end());
  EXPECT_EQ(imports, (std::vector<std::string>{"KERNEL32.dll!ExitProcess", "KERNEL32.dll!GetProcessHeap",
                                               "KERNEL32.dll!HeapAlloc", "KERNEL32.dll!HeapFree",
                                               "USER32.dll!MessageBoxW"}));
}

}  // namespace
