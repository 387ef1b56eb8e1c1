#pragma once

namespace platform {

// The widest vectors the image and frame kernels use, in bits: 512, 256 or 128, as far as the
// processor has them. Kernels that have loops of several widths, all giving the same bytes,
// pick theirs from it.
int vectorBits();

// Keeps the kernels to vectors of at most this many bits (0: as wide as the processor allows).
// For tests, which check that every width gives the same bytes.
void limitVectorBits(int bits);

}  // namespace platform
