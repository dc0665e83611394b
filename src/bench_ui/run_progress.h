// How far a run has come, read from the status texts it shows: each step
// opens with its title, and the file steps add a dot for every block of
// 512 bytes (the compare steps show their dots alone, after the title).
// The ten steps share the whole equally; a file step's share fills with
// its blocks, counted from the sizes of the files the run will move.
// Messages that are no step's title or progress (a prompt, an error, the
// abort) leave the progress where it was.
#pragma once

#include <cstdint>
#include <string>

namespace zel::bench_ui {

class RunProgress {
 public:
  // The sizes of TEST.TXT and TEST.BIN in the run's directory.
  RunProgress(uint64_t textBytes, uint64_t binaryBytes) : textBytes_(textBytes), binaryBytes_(binaryBytes) {}

  // Each status text the run shows, in order.
  void Show(const std::string& status);

  // 0 before the first step, 1 once the run has passed.
  double Fraction() const;
  // The step that runs (0..9), or -1 before the first.
  int Step() const { return step_; }

 private:
  // The dots a file step shows for a file of `bytes`: one before each
  // block, and one before the read that finds the end.
  static uint64_t DotsFor(uint64_t bytes);
  uint64_t ExpectedDots(int step) const;

  uint64_t textBytes_;
  uint64_t binaryBytes_;
  int step_ = -1;
  uint64_t dots_ = 0;
  bool completed_ = false;
};

}  // namespace zel::bench_ui
