#pragma once
// Bounded image decoding and JPEG encoding for photos that arrive from peers or files.
#include <QByteArray>
#include <QImage>

#include <optional>

namespace hfx::images {

// Largest width or height accepted from a peer or a file.
inline constexpr int kMaxImageSide = 2048;
// Allocation limit for one decode, in megabytes.
inline constexpr int kDecodeAllocationLimitMB = 32;

// The image in the bytes, or none: not an image, or larger than kMaxImageSide on either side.
std::optional<QImage> decodeLimited(const QByteArray& bytes);
// JPEG at quality 0 to 100; empty when the image cannot be encoded.
QByteArray encodeJpeg(const QImage& image, int quality);

} // namespace hfx::images
