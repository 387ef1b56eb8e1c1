#pragma once
// The colour profile (ICC) a picture file names for its pixel values. The program keeps the
// values as they are and hands the profile on to the files it writes, so that a picture made
// for a wider gamut than sRGB (Display P3, Adobe RGB) keeps its colours in every viewer.

#include <QByteArray>
#include <QColorSpace>

namespace platform {

// The most bytes a profile read from a file may have; a longer one is dropped. Real RGB
// profiles take a few kilobytes, those with large tables a few hundred kilobytes.
inline constexpr qsizetype kMaxColorProfileBytes = 4 * 1024 * 1024;

// How a JPEG file marks the APP2 segments that carry the profile's parts; each part follows the
// mark, its number (from 1) and the count of parts.
inline constexpr unsigned char kJpegProfileMark[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};

// The profile as the program keeps it: the bytes of a complete ICC profile of RGB pixels (its
// header's length, signature, classes and tag table all within the bytes; anything after the
// length its header declares is cut off). Empty for a profile that is broken, cut short, longer
// than kMaxColorProfileBytes, of other pixels (grey, CMYK), or plain sRGB: such pictures are
// written with no profile, which viewers read as sRGB.
QByteArray usableColorProfile(const QByteArray &profile);

// The same for the colour space a Qt image reader gives a picture: empty for none, for sRGB
// and for sRGB's primaries with a plain 2.2 gamma (what most PNG files declare); otherwise the
// profile it came from, or one made from its primaries and curve.
QByteArray usableColorProfile(const QColorSpace &space);

}  // namespace platform
