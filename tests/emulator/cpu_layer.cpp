/*
 * Picks the layer whose kPeMachine matches the given PE machine type, trying each row of the
 * architecture table in turn, and throws otherwise.
 */
#include "cpu_layer.h"

#include <stdexcept>

#include "emulated_architectures.h"
#include "hex.h"

std::unique_ptr<CpuLayer> CpuLayerFor(uint16_t machine) {
#define PLUGIN_CPU_LAYER_FOR(name, Layer, dll, testKeyDll, faultyDll) \
  if (machine == Layer::kPeMachine) return std::make_unique<Layer>();
  PLUGIN_EMULATED_ARCHITECTURES(PLUGIN_CPU_LAYER_FOR)
#undef PLUGIN_CPU_LAYER_FOR
  throw std::runtime_error("no CPU layer for PE machine " + Hex(machine));
}
