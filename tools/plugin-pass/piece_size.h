// How much plugin-pass reads, enciphers and writes at a time (PLUGIN_PASS_PIECE_SIZE, set in this
// folder's CMakeLists.txt, where the tests read it too). Results never depend on it.
#pragma once

#include <cstddef>

constexpr size_t kPieceSize = PLUGIN_PASS_PIECE_SIZE;
