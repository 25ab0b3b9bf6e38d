/*
 * Redraws one line of standard error after the first half second, then at most every 250 ms. It
 * shows MiB done and the average rate since the start, plus the percentage and time left when the
 * total is known and nonzero. The destructor erases the line only if it was ever drawn.
 */
#include "progress.h"

#include <cstdio>

namespace {

// Runs shorter than this finish before progress would be of use.
constexpr auto kFirstShow = std::chrono::milliseconds(500);
constexpr auto kInterval = std::chrono::milliseconds(250);

double MiB(uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

}  // namespace

Progress::Progress(bool enabled, std::optional<uint64_t> total)
    : enabled_(enabled), total_(total), start_(Clock::now()), nextShow_(start_ + kFirstShow) {}

Progress::~Progress() {
  if (shown_) std::fputs("\r\033[K", stderr);
}

void Progress::Update(uint64_t done) {
  if (!enabled_) return;
  const auto now = Clock::now();
  if (now < nextShow_) return;
  nextShow_ = now + kInterval;
  shown_ = true;

  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double rate = seconds > 0 ? MiB(done) / seconds : 0;
  if (total_ && *total_ > 0) {
    // done is clamped to the total, so input that outgrew it cannot underflow the subtraction. For
    // example, 40 MiB left at 8 MiB/s gives 5 seconds, shown as 0:05.
    const double left = rate > 0 ? MiB(*total_ - (done < *total_ ? done : *total_)) / rate : 0;
    const int secondsLeft = static_cast<int>(left + 0.5);
    std::fprintf(stderr, "\r\033[K%.1f / %.1f MiB (%d%%)  %.0f MiB/s  %d:%02d left", MiB(done), MiB(*total_),
                 static_cast<int>(100.0 * static_cast<double>(done) / static_cast<double>(*total_)), rate,
                 secondsLeft / 60, secondsLeft % 60);
  } else {
    std::fprintf(stderr, "\r\033[K%.1f MiB  %.0f MiB/s", MiB(done), rate);
  }
  std::fflush(stderr);
}
