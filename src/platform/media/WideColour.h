#pragma once

// Movies whose colours lie beyond BT.709: BT.2020 primaries and matrix, and the HLG and PQ
// transfers of high dynamic range. Their frames become the same BT.709 pictures as every other
// movie's, through the BT.2020 matrix and then one table per kind of source that converts the
// primaries in linear light and brings high dynamic range down to standard range.

#include <cstdint>
#include <vector>

struct AVFrame;

namespace platform::media {

enum class WideTransfer {
  Standard,  // a standard-range curve (BT.709, BT.2020 10/12-bit, unspecified): a 2.4 power
  Hlg,       // hybrid log-gamma (ARIB STD-B67)
  Pq,        // perceptual quantizer (SMPTE ST 2084)
};

// What a source's colours need on their way to a BT.709 picture.
struct WideColours {
  bool bt2020Primaries = false;
  WideTransfer transfer = WideTransfer::Standard;
  bool operator==(const WideColours &) const = default;
};

// Whether colours described by these libav codes (AVColorSpace, AVColorPrimaries,
// AVColorTransferCharacteristic) need that way: a BT.2020 matrix or primaries, or an HLG or PQ
// transfer. BT.709, BT.601 and undescribed sources do not.
bool isWideColour(int colorspace, int primaries, int transfer);
bool isWideColour(const AVFrame *frame);

// What the frame's colours need. Primaries left undescribed beside a BT.2020 matrix are taken as
// BT.2020, as such files are written.
WideColours wideColoursOf(const AVFrame *frame);

// Whether the frame's Y'CbCr is to be read with the BT.2020 matrix (BT.2020 constant-luminance
// frames are read with the non-constant matrix, a close approximation).
bool usesBt2020Matrix(const AVFrame *frame);

// The picture value (0 ... 1, the BT.709 signal that this program shows and writes as it is) of
// the source's non-linear R'G'B' (0 ... 1, full range, after the matrix), in exact arithmetic:
//  - the signal is decoded to light relative to reference white: a 2.4 power for standard range;
//    for HLG the inverse of its OETF and its reference OOTF for a 1000 cd/m2 display (system
//    gamma 1.2, on the luminance), over HLG's reference white of 203 cd/m2; for PQ its EOTF over
//    the same 203 cd/m2;
//  - BT.2020 primaries are converted to BT.709 ones, and the colours that fall outside are
//    clipped at zero;
//  - high dynamic range is rolled off: where the largest of the three exceeds 0.8 of reference
//    white, all three are scaled alike so that it follows a smooth shoulder that approaches
//    white without reaching it (hue and saturation kept, monotonic, no clipped highlights);
//    standard range is clipped at white;
//  - the light is encoded back with the inverse 2.4 power, so that a BT.709 colour carried in
//    BT.2020 shows as the same picture as a BT.709 movie of it.
void wideToPicture(WideColours colours, const double in[3], double out[3]);

// wideToPicture for one kind of source, made fast: the signal's decoding, the highlights'
// gain of HLG and the encoding of the result read from tables made once, the rest in float
// arithmetic per pixel. Within a code value of the exact arithmetic; greys stay grey.
class WideColourTable {
 public:
  // The tables for these colours, made once per kind and kept; safe from any thread.
  static const WideColourTable &forColours(WideColours colours);

  // width pixels of 16-bit blue, green, red and alpha (the alpha is ignored) to opaque
  // Format_RGB32 pixels.
  void mapRow(const std::uint16_t *bgra64, int width, std::uint32_t *out) const;

  // Steps of HLG's gain, read by the square root of the luminance.
  static constexpr int kRootSteps = 4096;
  // The encoding's table is read by the bits of the light as a float, from 2^-24 (whose code
  // is 0) to 1 in steps of kCodeShift bits.
  static constexpr std::uint32_t kSmallestLightBits = (127u - 24) << 23;
  static constexpr int kCodeShift = 13;
  static constexpr int kCodeSteps = int(((127u << 23) - kSmallestLightBits) >> kCodeShift);

  struct Tables;

 private:
  explicit WideColourTable(WideColours colours);
  WideColours colours_;
  std::vector<float> toLight_;         // each 16-bit signal level's light (scene light for HLG)
  std::vector<float> hlgGain_;         // HLG's display gain, by the square root of scene luminance
  std::vector<std::uint32_t> toCode_;  // the picture code, by the bits of the light
  float matrix_[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  float luminance_[3] = {};
};

}  // namespace platform::media
