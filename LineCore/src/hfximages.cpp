#include <lines/core/hfximages.h>

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>

namespace hfx::images {

std::optional<QImage> decodeLimited(const QByteArray& bytes, int maxSide, int allocationLimitMB, QSize fitWithin)
{
    if (bytes.isEmpty())
        return std::nullopt;
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    QImageReader reader(&buffer);
    reader.setAllocationLimit(allocationLimitMB);
    const QSize size = reader.size();
    // A format that cannot tell its size before decoding is not taken.
    if (!size.isValid() || size.width() > maxSide || size.height() > maxSide)
        return std::nullopt;
    if (fitWithin.isValid() && (size.width() > fitWithin.width() || size.height() > fitWithin.height())) {
        const QSize scaled = size.scaled(fitWithin, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
        reader.setScaledSize(scaled);
    }
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return std::nullopt;
    return image;
}

QByteArray encodeJpeg(const QImage& image, int quality)
{
    if (image.isNull())
        return {};
    QByteArray out;
    QBuffer buffer(&out);
    if (!buffer.open(QIODevice::WriteOnly))
        return {};
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    if (!writer.write(image))
        return {};
    return out;
}

} // namespace hfx::images
