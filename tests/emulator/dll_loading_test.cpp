#include <gtest/gtest.h>

#include <algorithm>

#include "emulated_builds.h"
#include "emulated_dll.h"

namespace {

// These are DllMain's reason codes, DLL_PROCESS_ATTACH and DLL_PROCESS_DETACH.
constexpr uint32_t kProcessAttach = 1;
constexpr uint32_t kProcessDetach = 0;

class DllLoading : public ::testing::TestWithParam<EmulatedBuild> {};

TEST_P(DllLoading, LoadsAwayFromItsPreferredBaseAndAttaches) {
  EmulatedDll dll(GetParam().dll);
  EXPECT_NE(dll.Image().preferredBase, dll.Base()) << "the test must exercise relocation";
  EXPECT_FALSE(dll.Image().relocations.empty());

  const CallOutcome attach = dll.CallEntry(kProcessAttach);
  EXPECT_TRUE(attach.returned);
  // The message calls front() only when the expectation fails, which is exactly when the list
  // holds an entry.
  EXPECT_TRUE(attach.problems.empty()) << attach.problems.front();
  EXPECT_EQ(static_cast<uint32_t>(attach.result), 1u) << "loading must report success";
  EXPECT_EQ(dll.StandInCalls(), std::vector<std::string>{"KERNEL32.dll!GetProcessHeap"});

  const CallOutcome detach = dll.CallEntry(kProcessDetach);
  EXPECT_TRUE(detach.returned);
  EXPECT_TRUE(detach.problems.empty());
  EXPECT_EQ(static_cast<uint32_t>(detach.result), 1u);
  EXPECT_TRUE(dll.Heap().Requests().empty()) << "loading and unloading allocate nothing";
}

TEST_P(DllLoading, EntryPointCopesWithEveryStackOffsetItsConventionAllows) {
  // A throwaway instance supplies the offsets; each offset then gets a fresh DLL, so no state from
  // one run carries into the next.
  for (uint32_t offset : EmulatedDll(GetParam().dll).Cpu().StackOffsets()) {
    EmulatedDll dll(GetParam().dll);
    const CallOutcome attach = dll.CallEntry(kProcessAttach, offset);
    EXPECT_TRUE(attach.returned) << "offset " << offset;
    EXPECT_TRUE(attach.problems.empty()) << "offset " << offset;
    EXPECT_TRUE(dll.MisalignedAccesses().empty()) << dll.MisalignedAccesses().front();
  }
}

TEST_P(DllLoading, PassIsTheOnlyExportByNameAndAtOrdinalOne) {
  EmulatedDll dll(GetParam().dll);
  EXPECT_EQ(dll.Image().exportModuleName, "Plugin.dll");
  ASSERT_EQ(dll.Image().exportNames.size(), 1u);
  // lld leaves an empty slot at ordinal 0 where GNU ld starts the table at ordinal 1: count the
  // slots that hold an address.
  const auto& rvas = dll.Image().exportRvas;
  // With rvas of {0, x}, the size 2 minus the one zero slot leaves 1.
  EXPECT_EQ(rvas.size() - std::count(rvas.begin(), rvas.end(), 0u), 1u);
  const uint64_t byName = dll.ExportByName("Pass");
  EXPECT_NE(byName, 0u);
  EXPECT_EQ(dll.ExportByOrdinal(1), byName);
  // The stdcall-decorated name must not be exported.
  EXPECT_EQ(dll.ExportByName("_Pass@16"), 0u);
}

TEST_P(DllLoading, ImportsOnlyWhatTheStandInWindowsProvides) {
  EmulatedDll dll(GetParam().dll);
  std::vector<std::string> imports;
  for (const PeImport& import : dll.Image().imports) imports.push_back(import.dll + "!" + import.function);
  std::sort(imports.begin(), imports.end());
  // USER32 is not among them: the fatal path loads it (pass_emulated_test.cpp).
  EXPECT_EQ(imports, (std::vector<std::string>{"KERNEL32.dll!ExitProcess", "KERNEL32.dll!GetProcAddress",
                                               "KERNEL32.dll!GetProcessHeap", "KERNEL32.dll!HeapAlloc",
                                               "KERNEL32.dll!HeapFree", "KERNEL32.dll!LoadLibraryExW"}));
}

// Names each instance after its architecture rather than its index.
INSTANTIATE_TEST_SUITE_P(Architectures, DllLoading, ::testing::ValuesIn(kEmulatedBuilds),
                         [](const auto& info) { return std::string(info.param.architecture); });

}  // namespace
