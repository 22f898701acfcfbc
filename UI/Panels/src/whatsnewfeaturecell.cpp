/*
 * Draws one feature as a card with a title, a detail text and an optional icon, laid out as a list
 * row or a grid tile. Setters for content and style, as well as resizing, lead to reLayout(),
 * which places the labels by hand for the current style. Icons come by name from appImage() and
 * are tinted in the content colour. A click on the detail text opens the card's target through an
 * opener that all cells share.
 */
#include <ui/panels/whatsnewfeaturecell.h>
#include <ui/drawing/stylekit.h>

#include <QDesktopServices>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>

#include <algorithm>

namespace hfx::ui {

// Draws a named icon in white at the given size. An unknown name gives a null image, which a cell
// treats as having no icon.
QImage appImage(const QString& name, const QSize& size, qreal dpr)
{
    // Zero or less asks for the application's own pixel ratio, or 1 while there is no application
    // object.
    if (dpr <= 0)
        dpr = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    const QRectF frame(QPointF(0, 0), QSizeF(size));
    // The circled icons get a scale relative to 51 on the shorter side: a 102 x 51 size gives 1.
    const qreal scale = std::min(frame.width(), frame.height()) / 51.0;
    const QColor white(Qt::white);
    if (name == QLatin1String("AddWithCircle"))
        return HFXStyleKit::imageOfAddWithCircle(frame, white, 2, scale, dpr);
    if (name == QLatin1String("DeleteWithCircle"))
        return HFXStyleKit::imageOfDeleteWithCircle(frame, white, 2, scale, dpr);
    if (name == QLatin1String("CheckmarkWithCircle"))
        return HFXStyleKit::imageOfCheckmarkWithCircle(frame, white, 2, scale, dpr);
    if (name == QLatin1String("CrossWithCircle"))
        return HFXStyleKit::imageOfCrossWithCircle(frame, white, 2, scale, dpr);
    if (name == QLatin1String("Menu"))
        return HFXStyleKit::imageOfMenu(frame, white, dpr);
    if (name == QLatin1String("Settings"))
        return HFXStyleKit::imageOfSettings(frame, white, dpr);
    if (name == QLatin1String("Checkmark"))
        return HFXStyleKit::imageOfCheckmark(frame, white, dpr);
    if (name == QLatin1String("Cross"))
        return HFXStyleKit::imageOfCross(frame, white, dpr);
    return {};
}

} // namespace hfx::ui

namespace {

QImage tinted(const QImage& image, const QColor& color)
{
    // A painter cannot work on a null image, so it is passed back as it is.
    if (image.isNull())
        return image;
    QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&out);
    // SourceIn keeps the image's alpha and replaces its colour, so only the shape of the icon
    // matters.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // The painter works in logical units: an image 128 pixels wide at ratio 2 is filled as 64.
    p.fillRect(QRect(QPoint(0, 0), out.size() / out.devicePixelRatio()), color);
    return out;
}

// A static inside the function is created on first use and returned by reference, so
// setUrlOpener() replaces it for every cell at once.
std::function<void(const QUrl&)>& urlOpener()
{
    static std::function<void(const QUrl&)> opener = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    return opener;
}

} // namespace

HFXWhatsNewFeatureCollectionViewCell::HFXWhatsNewFeatureCollectionViewCell(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    m_textLabel = new QLabel(this);
    m_textLabel->setTextFormat(Qt::PlainText);
    QFont titleFont(QStringLiteral("Helvetica Neue"));
    titleFont.setPixelSize(20);
    m_textLabel->setFont(titleFont);
    m_detailTextLabel = new QLabel(this);
    m_detailTextLabel->setTextFormat(Qt::PlainText);
    m_detailTextLabel->setWordWrap(true);
    QFont detailFont(QStringLiteral("Helvetica Neue"));
    detailFont.setPixelSize(14);
    detailFont.setWeight(QFont::Light);
    m_detailTextLabel->setFont(detailFont);
    m_imageView = new QLabel(this);
    m_imageView->setAlignment(Qt::AlignCenter);
    // Hidden until showIcon() has an image to show.
    m_imageView->hide();
    setContentColor(Qt::white);
}

void HFXWhatsNewFeatureCollectionViewCell::setTitle(const QString& title)
{
    m_title = title;
    m_textLabel->setText(title);
    reLayout();
}

void HFXWhatsNewFeatureCollectionViewCell::setDetail(const QString& detail)
{
    m_detail = detail;
    m_detailTextLabel->setText(detail);
    reLayout();
}

void HFXWhatsNewFeatureCollectionViewCell::showIcon()
{
    if (m_icon.isNull()) {
        m_imageView->clear();
        m_imageView->hide();
        return;
    }
    // m_icon stays untinted, so a later change of colour starts from the original image again.
    QImage image = tinted(m_icon, m_contentColor);
    const qreal dpr = image.devicePixelRatio();
    // The limit of 64 is in logical units. An image of 300 x 150 pixels at ratio 2 measures 150 x
    // 75, so it is fitted into 128 x 128 pixels, becomes 128 x 64 and shows as 64 x 32.
    if (image.width() / dpr > 64 || image.height() / dpr > 64)
        image = image.scaled(QSize(64, 64) * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    image.setDevicePixelRatio(dpr);
    m_imageView->setPixmap(QPixmap::fromImage(image));
    m_imageView->show();
}

void HFXWhatsNewFeatureCollectionViewCell::setIcon(const QImage& icon)
{
    m_icon = icon;
    showIcon();
    reLayout();
}

void HFXWhatsNewFeatureCollectionViewCell::setTarget(const QString& target)
{
    if (target == m_target)
        return;
    m_target = target;
    // The filter and the hand cursor are set up once, with the first target; later calls only
    // change the text that detailTapped() reads.
    if (!m_tapWatched) {
        m_detailTextLabel->installEventFilter(this);
        m_detailTextLabel->setCursor(Qt::PointingHandCursor);
        m_tapWatched = true;
    }
}

void HFXWhatsNewFeatureCollectionViewCell::setContentColor(const QColor& color)
{
    m_contentColor = color;
    const QString css = QStringLiteral("color: %1; background: transparent;").arg(color.name(QColor::HexArgb));
    m_textLabel->setStyleSheet(css);
    m_detailTextLabel->setStyleSheet(css);
    // The icon carries the colour in its pixels, so it has to be tinted anew; a style sheet
    // reaches only the labels.
    showIcon();
}

void HFXWhatsNewFeatureCollectionViewCell::setLayoutStyle(unsigned style)
{
    if (style == m_layoutStyle)
        return;
    m_layoutStyle = style;
    reLayout();
}

void HFXWhatsNewFeatureCollectionViewCell::reLayout()
{
    // Style 1 is the grid and 0 the list; another value leaves the geometry as it is.
    if (m_layoutStyle == 1)
        layoutForGrid();
    else if (m_layoutStyle == 0)
        layoutForList();
}

void HFXWhatsNewFeatureCollectionViewCell::prepareForReuse()
{
    setTitle({});
    setDetail({});
    setIcon({});
}

void HFXWhatsNewFeatureCollectionViewCell::setUrlOpener(std::function<void(const QUrl&)> opener)
{
    // An empty function brings back the default, which opens the address with the desktop's
    // handler.
    urlOpener() = opener ? std::move(opener) : [](const QUrl& url) { QDesktopServices::openUrl(url); };
}

void HFXWhatsNewFeatureCollectionViewCell::detailTapped()
{
    const QUrl url(m_target, QUrl::StrictMode);
    // Only a strictly valid https address with a host is opened; an http or mailto target does
    // nothing.
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return;
    urlOpener()(url);
}

bool HFXWhatsNewFeatureCollectionViewCell::eventFilter(QObject* watched, QEvent* event)
{
    // Acts on the release of the left button and consumes the event. With an empty target the
    // event takes its normal course.
    if (watched == m_detailTextLabel && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && !m_target.isEmpty()) {
        detailTapped();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void HFXWhatsNewFeatureCollectionViewCell::resizeEvent(QResizeEvent*)
{
    reLayout();
}

void HFXWhatsNewFeatureCollectionViewCell::layoutForList()
{
    m_textLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_detailTextLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    const bool withIcon = !m_icon.isNull();
    const int W = width(), H = height();
    // With an icon the text starts at 100, after a margin of 26, the icon's 64 and a gap of 10.
    const int left = withIcon ? 26 + 64 + 10 : 26;
    const int textWidth = std::max(0, W - left - 26);
    const int detailHeight = m_detail.isEmpty() ? 0
        : m_detailTextLabel->fontMetrics().boundingRect(QRect(0, 0, textWidth, 10000), Qt::TextWordWrap, m_detail).height();
    // Title and text as one block, centred in the room above the bottom margin of 29.
    const int room = std::max(0, H - 29);
    // In a 320 x 108 row, room is 79. A detail height of 34 gives a block of 54 starting at 12,
    // with the detail at 32. A detail height of 90 is cut: the block stops at 79, which leaves 59
    // for the detail.
    const int block = std::min(room, 20 + detailHeight);
    const int top = std::max(0, (room - block) / 2);
    m_textLabel->setGeometry(left, top, textWidth, 20);
    m_detailTextLabel->setGeometry(left, top + 20, textWidth, std::max(0, block - 20));
    // The icon is centred in the full height, not in the room above the margin: at a height of 108
    // its top is 22.
    if (withIcon)
        m_imageView->setGeometry(26, (H - 64) / 2, 64, 64);
}

void HFXWhatsNewFeatureCollectionViewCell::layoutForGrid()
{
    m_textLabel->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    m_detailTextLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    const bool withIcon = !m_icon.isNull();
    const int W = width(), H = height();
    const int textWidth = std::max(0, W - 64);
    const int room = std::max(0, H - 28);
    const int detailHeight = m_detail.isEmpty() ? 0
        : m_detailTextLabel->fontMetrics().boundingRect(QRect(0, 0, textWidth, 10000), Qt::TextWordWrap, m_detail).height();
    if (withIcon) {
        // Two lines of text at least; a longer text takes the room left in the card.
        const int detail = std::clamp(detailHeight, 34, std::max(34, room - (64 + 10 + 20 + 4)));
        // Icon 64, gap 10, title 20, gap 4, then the detail. In a 270 x 187 card, room is 159, so
        // the detail may grow from 34 to 61. At 34 the block is 132 and starts at 13, with the
        // title at 87 and the detail at 111. The inner max keeps the clamp's upper bound from
        // falling below 34 in a low card.
        const int block = 64 + 10 + 20 + 4 + detail;
        const int top = std::max(0, (room - block) / 2);
        m_imageView->setGeometry((W - 64) / 2, top, 64, 64);
        m_textLabel->setGeometry(32, top + 74, textWidth, 20);
        m_detailTextLabel->setGeometry(32, top + 98, textWidth, detail);
    } else {
        // Without an icon the block is the title, a gap of 4 and the detail, cut to the room: in
        // the same card a detail of 34 gives 58, starting at 50.
        const int block = std::min(room, 24 + detailHeight);
        const int top = std::max(0, (room - block) / 2);
        m_textLabel->setGeometry(32, top, textWidth, 20);
        m_detailTextLabel->setGeometry(32, top + 24, textWidth, std::max(0, block - 24));
    }
}
