// Progress of a long run on standard error: bytes done, rate, and time left when the total is known.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

class Progress {
 public:
  // Shows nothing unless `enabled` (standard error is a terminal and --quiet was not given).
  Progress(bool enabled, std::optional<uint64_t> total);
  ~Progress();  // clears the line

  void Update(uint64_t done);

 private:
  using Clock = std::chrono::steady_clock;
  bool enabled_;
  bool shown_ = false;
  std::optional<uint64_t> total_;
  Clock::time_point start_;
  Clock::time_point nextShow_;
};
