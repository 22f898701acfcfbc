#include <lines/core/hfximages.h>

#include <platform/heaptrim.h>

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QThreadPool>

namespace hfx::images {

namespace {
// Qt turns a large image of few colours into full colour on its shared thread pool before it
// scales it (one thread a core); the pool's threads would stay 30 s after that.
constexpr int kPoolThreadExpiryMs = 1000;

void letPoolThreadsGoSoon()
{
    static const bool set = [] {
        QThreadPool::globalInstance()->setExpiryTimeout(kPoolThreadExpiryMs);
        return true;
    }();
    (void)set;
}
} // namespace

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
    letPoolThreadsGoSoon();
    QImage image;
    const bool read = reader.read(&image);
    // The decode's own buffers (up to the allocation limit) are not kept once it is done.
    hfx::trimHeapSoon();
    if (!read || image.isNull())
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
