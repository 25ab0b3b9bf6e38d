// A fixture for tests that use the portable heap: whatever a test makes fail is reset afterwards,
// and the test must leave exactly as many blocks live as it found.
#pragma once

#include <gtest/gtest.h>

#include "buffer/platform_portable.h"

class HeapCheckedTest : public ::testing::Test {
 protected:
  void TearDown() override {
    PortableHeapFailAllocation(-1);
    EXPECT_EQ(PortableHeapLiveBlocks(), liveAtStart_) << "a heap block was leaked";
  }
  int64_t liveAtStart_ = PortableHeapLiveBlocks();
};
