#include "platform/image/ColorProfile.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace platform {

namespace {

std::uint32_t bigEndian32(const QByteArray &bytes, qsizetype at) {
  const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData()) + at;
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

bool signatureIs(const QByteArray &bytes, qsizetype at, const char (&signature)[5]) {
  return std::memcmp(bytes.constData() + at, signature, 4) == 0;
}

// Whether the colour space is sRGB, or so close to it that viewers show the pixels alike.
bool plainSrgb(const QColorSpace &space) {
  if (!space.isValid() || space.primaries() != QColorSpace::Primaries::SRgb) return false;
  if (space.transferFunction() == QColorSpace::TransferFunction::SRgb) return true;
  return space.transferFunction() == QColorSpace::TransferFunction::Gamma && std::abs(space.gamma() - 2.2f) < 0.05f;
}

}  // namespace

QByteArray usableColorProfile(const QByteArray &profile) {
  // The header is 128 bytes, then the number of tags and 12 bytes for each.
  constexpr qsizetype kHeader = 128;
  if (profile.size() < kHeader + 4 || profile.size() > kMaxColorProfileBytes) return {};
  const qsizetype declared = qsizetype(bigEndian32(profile, 0));
  if (declared < kHeader + 4 || declared > profile.size()) return {};
  const QByteArray own = declared == profile.size() ? profile : profile.left(declared);
  if (!signatureIs(own, 36, "acsp") || !signatureIs(own, 16, "RGB ")) return {};
  if (!signatureIs(own, 20, "XYZ ") && !signatureIs(own, 20, "Lab ")) return {};
  // Input, display, output and colour space profiles describe pixels; links and the like do not.
  if (!signatureIs(own, 12, "scnr") && !signatureIs(own, 12, "mntr") && !signatureIs(own, 12, "prtr") &&
      !signatureIs(own, 12, "spac"))
    return {};
  const std::uint32_t tags = bigEndian32(own, kHeader);
  if (tags == 0 || tags > std::uint32_t((declared - kHeader - 4) / 12)) return {};
  for (std::uint32_t i = 0; i < tags; ++i) {
    const qsizetype entry = kHeader + 4 + qsizetype(i) * 12;
    const std::uint64_t offset = bigEndian32(own, entry + 4);
    const std::uint64_t size = bigEndian32(own, entry + 8);
    if (offset < std::uint64_t(kHeader) || offset + size > std::uint64_t(declared)) return {};
  }
  if (plainSrgb(QColorSpace::fromIccProfile(own))) return {};
  return own;
}

QByteArray usableColorProfile(const QColorSpace &space) {
  if (plainSrgb(space)) return {};
  // A colour space read from a profile gives back its bytes, also when Qt could not use it.
  return usableColorProfile(space.iccProfile());
}

}  // namespace platform
