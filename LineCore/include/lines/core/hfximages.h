#pragma once
// Bounded image decoding and JPEG encoding for photos that arrive from peers or files.
#include <QByteArray>
#include <QImage>

#include <optional>

namespace hfx::images {

// Largest width or height accepted from a peer, and the allocation limit of one such decode.
inline constexpr int kMaxImageSide = 2048;
inline constexpr int kDecodeAllocationLimitMB = 32;
// The same for the own photo files (a camera picture at full size).
inline constexpr int kMaxOwnImageSide = 8192;
inline constexpr int kOwnDecodeAllocationLimitMB = 256;

// The image in the bytes, or none: not an image, or larger than maxSide on either side. With a
// valid `fitWithin`, a larger image is decoded straight to the largest size in its proportions
// that fits in it (never enlarged), so that no full-size copy is kept. The memory the decode took
// is given back to the system soon after (trimHeapSoon), and the threads Qt's shared pool starts
// for a large image end a second after their work.
std::optional<QImage> decodeLimited(const QByteArray& bytes, int maxSide = kMaxImageSide,
                                    int allocationLimitMB = kDecodeAllocationLimitMB, QSize fitWithin = QSize());
// JPEG at quality 0 to 100; empty when the image cannot be encoded.
QByteArray encodeJpeg(const QImage& image, int quality);

} // namespace hfx::images
