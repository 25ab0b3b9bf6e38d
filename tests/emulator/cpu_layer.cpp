#include "cpu_layer.h"

#include <stdexcept>

#include "cpu_arm64.h"
#include "cpu_i386.h"
#include "cpu_x86_64.h"
#include "hex.h"
#include "pe_image.h"

std::unique_ptr<CpuLayer> CpuLayerFor(uint16_t machine) {
  switch (machine) {
    case PeImage::kMachineI386: return std::make_unique<CpuI386>();
    case PeImage::kMachineAmd64: return std::make_unique<CpuX86_64>();
    case PeImage::kMachineArm64: return std::make_unique<CpuArm64>();
    default: throw std::runtime_error("no CPU layer for PE machine " + Hex(machine));
  }
}
