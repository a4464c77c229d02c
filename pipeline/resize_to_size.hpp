// A bicubic resize of an image to any size, up or down, in single
// precision: the rule of a bicubic image resize with antialiasing.
//
// Along an axis of length L resized to L' (scale s = L' / L), output pixel
// x (1-based) samples the input at u = x / s + 0.5 (1 - 1 / s), so that the
// centres of the output pixels spread evenly over the input. Its taps are
// the input pixels floor(u - w / 2) + p for p = 0 .. ceil(w) + 1, where w is
// the kernel's width: 4 when enlarging, 4 / s when shrinking. The kernel
// is the cubic convolution kernel (a = -0.5), h(d), or, when shrinking,
// s h(s d): widened by 1 / s, so that a shrink averages over the input
// pixels it covers (antialiasing). The weights of an output are divided by
// their sum, so that they sum to 1, and taps whose weight is zero for every
// output of the axis are left out. Taps outside the input are mirrored
// about its edges (pixel 0 is pixel 1, pixel L + 1 is pixel L, and so on,
// for any length). The weights are worked out in double and rounded to
// single; every output sums its terms in ascending tap order from +0, in
// single precision. The rows are resized first (down each column), then
// the columns; an axis whose length stays is copied. A value of an integer
// class is rounded half away from zero and saturated to the class at the
// end. The threads only share out the outputs, so the result is the same
// on any number of them; the outputs go in blocks of a bounded amount of
// work, between which the host is asked whether to stop.
#pragma once

#include <cstdint>

#include "memory/buffer.hpp"
#include "parallel/interrupt.hpp"
#include "pipeline/image_upscaler.hpp"

namespace velkor::pipeline {

// The taps of the output pixels of one axis resized from `length` to
// `outLength` pixels: taps() of them each, input indices from 0. Which
// taps weigh in somewhere along the axis is worked out once; the indices
// and weights themselves are made for a block of outputs at a time, so
// that their memory stays bounded whatever the axis's length.
class ResizeTaps {
 public:
  // Throws Interrupted when `interrupt` asks to stop (the host is asked
  // between blocks of outputs).
  ResizeTaps(std::int64_t length, std::int64_t outLength, const Interrupt& interrupt = {});

  std::int64_t length() const noexcept { return length_; }
  std::int64_t outLength() const noexcept { return outLength_; }
  std::int64_t taps() const noexcept { return taps_; }

  // The taps of outputs begin .. end - 1: taps() indices and weights each,
  // output after output, into `index` and `weight`; `scratch` holds
  // span() values.
  void fill(std::int64_t begin, std::int64_t end, std::int64_t* index, float* weight, double* scratch) const;
  // The taps an output spans before those that weigh nowhere are left out.
  std::int64_t span() const noexcept { return span_; }

  // The outputs of a block: as many as keep its taps within a bounded
  // memory, at least one.
  std::int64_t blockOutputs() const noexcept;

  // The bytes the taps of one block and the work of making them take, for
  // an axis from `length` to `outLength` pixels (at most: before the
  // taps that weigh nowhere are known).
  static std::uint64_t blockBytes(std::int64_t length, std::int64_t outLength) noexcept;

  // The taps an output spans along such an axis, before those that weigh
  // nowhere are left out; 0 when the length stays.
  static std::int64_t spanOf(std::int64_t length, std::int64_t outLength) noexcept;
  // The outputs of a block when each spans `span` taps.
  static std::int64_t blockOutputs(std::int64_t span) noexcept;

 private:
  // The weights of output o over its whole span of taps, normalised, into
  // `row`; returns the 1-based position of its first tap.
  std::int64_t spanWeights(std::int64_t o, double* row) const noexcept;

  std::int64_t length_, outLength_, taps_ = 0, span_ = 0;
  double scale_ = 1.0, width_ = 4.0;
  bool shrink_ = false;
  Buffer<char> used_;
};

// Resizes column-major m x n images to rows x cols.
class SizeResizer {
 public:
  // Throws Interrupted when `interrupt` asks to stop while the taps are
  // worked out.
  // Takes the storage of its blocks of taps first, then holds
  // `alsoNeeded` bytes (the caller's output) and its working memory
  // against what the machine can give (std::bad_alloc), and only then
  // works out the taps, so that a size beyond memory is refused before
  // any work along it.
  SizeResizer(std::int64_t m, std::int64_t n, std::int64_t rows, std::int64_t cols, const Interrupt& interrupt = {},
              std::uint64_t alsoNeeded = 0);

  std::int64_t outRows() const noexcept { return rowTaps_.outLength(); }
  std::int64_t outCols() const noexcept { return colTaps_.outLength(); }

  // The memory a call of resizeImage of m x n to rows x cols takes beside
  // its input and output, known before any resizer is made.
  static std::uint64_t workingBytes(std::int64_t m, std::int64_t n, std::int64_t rows, std::int64_t cols) noexcept;
  std::uint64_t workingBytes() const noexcept { return workingBytes(m_, n_, outRows(), outCols()); }

  // One single plane, m x n to rows x cols. Throws std::bad_alloc when the
  // intermediate plane cannot be had, Interrupted when `interrupt` asks
  // to stop (the host is asked between blocks of outputs; which outputs
  // a block holds changes no value). The taps of a block are made in
  // storage the resizer holds: one call at a time.
  void resize(float* out, const float* in, const Interrupt& interrupt = {}) const;

  // `channels` planes of class `cls` into as many planes of that class.
  // Throws std::bad_alloc when the working planes cannot be had,
  // Interrupted as resize does.
  void resizeImage(void* out, const void* in, PixelClass cls, std::int64_t channels,
                   const Interrupt& interrupt = {}) const;

 private:
  void resizeRows(float* out, const float* in, const Interrupt& interrupt) const;
  void resizeColumns(float* out, const float* in, const Interrupt& interrupt) const;

  // The taps of one block of an axis's outputs, and one output's span of
  // weights while they are made: taken with the resizer, before any
  // output, so that their size (which follows the output's along an axis
  // that changes) is known to fit first.
  struct Block {
    // For `outputs` outputs of at most `span` taps each.
    Block(std::int64_t outputs, std::int64_t span);
    std::int64_t outputs;
    Buffer<std::int64_t> index;
    Buffer<float> weight;
    Buffer<double> scratch;
  };

  std::int64_t m_, n_;
  mutable Block rowBlock_, colBlock_;
  bool fits_;  // the memory check, between the blocks and the taps
  ResizeTaps rowTaps_, colTaps_;
};

}  // namespace velkor::pipeline
