// How much plugin-pass reads, enciphers and writes at a time. Results never depend on it; tests use
// it to run across piece boundaries, and the Wine test reads it from here.
#pragma once

#include <cstddef>

constexpr size_t kPieceSize = 1 << 20;
