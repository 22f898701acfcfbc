#include <ui/panels/whatsnew.h>
#include <ui/drawing/stylekit.h>
#include <ui/controls/texts.h>

#include <platform/userdefaults.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace hfx::ui {

namespace {

// Feature lists are the app's own resource; a few bounds keep a damaged one harmless.
constexpr int kMaxVersions = 200;
constexpr int kMaxFeaturesPerVersion = 100;

QList<QVariantMap> featuresOf(const QJsonValue& value)
{
    QList<QVariantMap> out;
    for (const QJsonValue& f : value.toArray()) {
        if (!f.isObject())
            continue;
        QVariantMap feature;
        const QJsonObject o = f.toObject();
        for (const char* key : {"title", "detail", "icon", "target"})
            if (o.value(QLatin1String(key)).isString())
                feature.insert(QLatin1String(key), o.value(QLatin1String(key)).toString());
        out.push_back(feature);
        if (out.size() >= kMaxFeaturesPerVersion)
            break;
    }
    return out;
}

// Leading digits of each dot-separated part, as NSNumericSearch reads them.
QList<qint64> versionParts(const QString& v)
{
    QList<qint64> parts;
    for (const QString& part : v.split(QLatin1Char('.'))) {
        qint64 n = 0;
        int digits = 0;
        for (QChar c : part) {
            if (!c.isDigit() || digits >= 15)
                break;
            n = n * 10 + c.digitValue();
            ++digits;
        }
        parts.push_back(n);
    }
    while (!parts.isEmpty() && parts.last() == 0)
        parts.removeLast();
    return parts;
}

} // namespace

QString WhatsNew::lastVersionKey()
{
    return QStringLiteral("HFXWhatsNewLastVersion");
}

QJsonObject WhatsNew::appFeatureList()
{
    QFile file(QStringLiteral(":/whatsnew/WhatsNew.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.read(1 << 20)).object();
}

int WhatsNew::compareVersions(const QString& a, const QString& b)
{
    const QList<qint64> pa = versionParts(a), pb = versionParts(b);
    for (qsizetype i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        const qint64 x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

void WhatsNew::check(const Handler& handler)
{
    check(appFeatureList(), QCoreApplication::applicationVersion(), handler);
}

void WhatsNew::check(const QJsonObject& featureList, const QString& runningVersion, const Handler& handler)
{
    if (runningVersion.isEmpty())
        return;
    auto& defaults = hfx::UserDefaults::standard();
    const std::optional<QString> last = defaults.stringValue(lastVersionKey());
    Features features;
    if (last) {
        int versions = 0;
        for (auto it = featureList.begin(); it != featureList.end() && versions < kMaxVersions; ++it, ++versions) {
            if (compareVersions(it.key(), *last) <= 0 || compareVersions(it.key(), runningVersion) > 0)
                continue;
            QList<QVariantMap> list = featuresOf(it.value());
            if (!list.isEmpty())
                features.insert(it.key(), list);
        }
    }
    if (!last || *last != runningVersion)
        defaults.setObject(lastVersionKey(), runningVersion);
    if (!features.isEmpty() && handler)
        handler(features);
}

QImage appImage(const QString& name, const QSize& size, qreal dpr)
{
    if (dpr <= 0)
        dpr = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    const QRectF frame(QPointF(0, 0), QSizeF(size));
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

using hfx::ui::WhatsNew;

namespace {

// The close control: a white ring with a cross.
class CloseButton : public QAbstractButton {
public:
    explicit CloseButton(QWidget* parent) : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(QStringLiteral("Close"));
    }
    QSize sizeHint() const override { return QSize(34, 34); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        HFXStyleKit::drawCrossWithCircle(p, QRectF(rect()), isDown() ? QColor(255, 255, 255, 160) : QColor(Qt::white), 1.5,
                                         width() / 51.0);
    }
};

QImage tinted(const QImage& image, const QColor& color)
{
    if (image.isNull())
        return image;
    QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&out);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(QRect(QPoint(0, 0), out.size() / out.devicePixelRatio()), color);
    return out;
}

std::function<void(const QUrl&)>& urlOpener()
{
    static std::function<void(const QUrl&)> opener = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    return opener;
}

} // namespace

WhatsNewScreen::WhatsNewScreen(const WhatsNew::Features& features, QWidget* parent) : QWidget(parent), m_features(features)
{
    m_content = new QWidget(this);
    m_close = new CloseButton(this);
    connect(m_close, &QAbstractButton::clicked, this, [this] {
        hide();
        emit closed();
        if (testAttribute(Qt::WA_DeleteOnClose))
            deleteLater();
    });
    m_inset = QMargins(0, 60, 0, 20);
}

void WhatsNewScreen::setFeatures(const WhatsNew::Features& features)
{
    m_features = features;
}

void WhatsNewScreen::setBackgroundGradientTopColor(const QColor& c)
{
    m_top = c;
    update();
}

void WhatsNewScreen::setBackgroundGradientBottomColor(const QColor& c)
{
    m_bottom = c;
    update();
}

void WhatsNewScreen::setContentInset(const QMargins& inset)
{
    m_inset = inset;
    contentInsetDidChange();
}

void WhatsNewScreen::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QLinearGradient g(QPointF(0, 0), QPointF(0, height()));
    g.setColorAt(0, m_top);
    g.setColorAt(1, m_bottom);
    p.fillRect(rect(), g);
}

void WhatsNewScreen::resizeEvent(QResizeEvent*)
{
    m_content->setGeometry(rect());
    const QSize s = m_close->sizeHint();
    m_close->setGeometry(width() - s.width() - 16, 16, s.width(), s.height());
    m_close->raise();
}

// ---- Cell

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
    QImage image = tinted(m_icon, m_contentColor);
    const qreal dpr = image.devicePixelRatio();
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
    urlOpener() = opener ? std::move(opener) : [](const QUrl& url) { QDesktopServices::openUrl(url); };
}

void HFXWhatsNewFeatureCollectionViewCell::detailTapped()
{
    const QUrl url(m_target, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return;
    urlOpener()(url);
}

bool HFXWhatsNewFeatureCollectionViewCell::eventFilter(QObject* watched, QEvent* event)
{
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
    const int left = withIcon ? 26 + 64 + 10 : 26;
    const int textWidth = std::max(0, W - left - 26);
    const int detailHeight = m_detail.isEmpty() ? 0
        : m_detailTextLabel->fontMetrics().boundingRect(QRect(0, 0, textWidth, 10000), Qt::TextWordWrap, m_detail).height();
    // Title and text as one block, centred in the room above the bottom margin of 29.
    const int room = std::max(0, H - 29);
    const int block = std::min(room, 20 + detailHeight);
    const int top = std::max(0, (room - block) / 2);
    m_textLabel->setGeometry(left, top, textWidth, 20);
    m_detailTextLabel->setGeometry(left, top + 20, textWidth, std::max(0, block - 20));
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
        const int block = 64 + 10 + 20 + 4 + detail;
        const int top = std::max(0, (room - block) / 2);
        m_imageView->setGeometry((W - 64) / 2, top, 64, 64);
        m_textLabel->setGeometry(32, top + 74, textWidth, 20);
        m_detailTextLabel->setGeometry(32, top + 98, textWidth, detail);
    } else {
        const int block = std::min(room, 24 + detailHeight);
        const int top = std::max(0, (room - block) / 2);
        m_textLabel->setGeometry(32, top, textWidth, 20);
        m_detailTextLabel->setGeometry(32, top + 24, textWidth, std::max(0, block - 24));
    }
}

// ---- Screen

HFXWhatsNewViewController::HFXWhatsNewViewController(const WhatsNew::Features& features, QWidget* parent)
    : WhatsNewScreen({}, parent)
{
    m_collection = new QScrollArea(contentView());
    m_collection->setFrameShape(QFrame::NoFrame);
    m_collection->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_collection->setWidgetResizable(false);
    m_collection->setStyleSheet(QStringLiteral(
        "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"
        "QScrollBar:vertical { background: transparent; width: 6px; }"
        "QScrollBar::handle:vertical { background: rgba(255,255,255,180); border-radius: 3px; min-height: 20px; }"
        "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"));
    m_collection->viewport()->setAutoFillBackground(false);
    m_collection->viewport()->installEventFilter(this);
    m_canvas = new QWidget;
    m_canvas->setAttribute(Qt::WA_TranslucentBackground);
    m_collection->setWidget(m_canvas);
    setFeatures(features);
}

void HFXWhatsNewViewController::setFeatures(const WhatsNew::Features& features)
{
    WhatsNewScreen::setFeatures(features);
    m_orderedKeys = features.keys();
    std::sort(m_orderedKeys.begin(), m_orderedKeys.end(),
              [](const QString& a, const QString& b) { return WhatsNew::compareVersions(a, b) > 0; });
    reloadData();
}

bool HFXWhatsNewViewController::shouldUseGridLayout() const
{
    return m_collection->width() >= 540;
}

QSize HFXWhatsNewViewController::itemSize() const
{
    return shouldUseGridLayout() ? QSize(270, 187) : QSize(320, 108);
}

QSize HFXWhatsNewViewController::headerSize(int section) const
{
    if (section != 0)
        return {0, 0};
    return QSize(m_collection->width(), shouldUseGridLayout() ? 115 : 70);
}

QMargins HFXWhatsNewViewController::sectionInset(int section) const
{
    if (section == 0 && shouldUseGridLayout() && m_orderedKeys.size() <= 1 &&
        (m_orderedKeys.isEmpty() || features().value(m_orderedKeys.first()).size() <= 4))
        return QMargins(0, 16, 0, 0);
    return {};
}

void HFXWhatsNewViewController::reloadData()
{
    qDeleteAll(m_cells);
    m_cells.clear();
    m_cellSection.clear();
    delete m_header;

    if (!m_orderedKeys.isEmpty()) {
        m_header = new QWidget(m_canvas);
        auto* label = new QLabel(m_header);
        label->setTextFormat(Qt::PlainText);
        label->setText(hfx::ui::Texts::localized(QStringLiteral("What\u2019s New")));
        label->setAlignment(Qt::AlignCenter);
        label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
        m_headerLabel = label;
        auto* divider = new QWidget(m_header);
        divider->setStyleSheet(QStringLiteral("background: rgba(255,255,255,191);"));
        m_divider = divider;
        m_header->show();
    }
    for (int section = 0; section < m_orderedKeys.size(); ++section) {
        for (const QVariantMap& feature : features().value(m_orderedKeys[section])) {
            auto* cell = new HFXWhatsNewFeatureCollectionViewCell(m_canvas);
            cell->setTitle(feature.value(QStringLiteral("title")).toString());
            cell->setDetail(feature.value(QStringLiteral("detail")).toString());
            const QString icon = feature.value(QStringLiteral("icon")).toString();
            if (!icon.isEmpty())
                cell->setIcon(hfx::ui::appImage(icon));
            if (feature.contains(QStringLiteral("target")))
                cell->setTarget(feature.value(QStringLiteral("target")).toString());
            cell->setContentColor(Qt::white);
            cell->show();
            m_cells.push_back(cell);
            m_cellSection.push_back(section);
        }
    }
    layoutCollection();
}

void HFXWhatsNewViewController::layoutCollection()
{
    if (!m_collection)
        return;
    const bool grid = shouldUseGridLayout();
    for (auto* cell : m_cells)
        cell->setLayoutStyle(grid ? 1 : 0);
    const QMargins inset = contentInset();
    const int W = m_collection->viewport()->width();
    const QSize item = itemSize();
    int y = inset.top();
    if (m_header) {
        const QSize hs(W, headerSize(0).height());
        m_header->setGeometry(0, y, hs.width(), hs.height());
        QFont font(QStringLiteral("Helvetica Neue"));
        if (grid) {
            font.setPixelSize(62);
            font.setWeight(QFont::ExtraLight);
            m_headerLabel->setGeometry(0, 0, hs.width(), 103);
            m_divider->setGeometry((hs.width() - 296) / 2, 103, 296, 1);
            m_divider->show();
        } else {
            font.setPixelSize(30);
            font.setWeight(QFont::Thin);
            m_headerLabel->setGeometry(0, 0, hs.width(), hs.height());
            m_divider->hide();
        }
        m_headerLabel->setFont(font);
        y += hs.height();
    }
    // Flow: rows of as many items as fit, spread over the width; 2 between rows.
    int i = 0;
    for (int section = 0; section < m_orderedKeys.size(); ++section) {
        const QMargins sinset = sectionInset(section);
        y += sinset.top();
        QList<HFXWhatsNewFeatureCollectionViewCell*> items;
        for (; i < m_cells.size() && m_cellSection[i] == section; ++i)
            items.push_back(m_cells[i]);
        const int perRow = std::max(1, W / std::max(1, item.width()));
        for (int first = 0; first < items.size(); first += perRow) {
            const int n = std::min<int>(perRow, items.size() - first);
            const int spare = std::max(0, W - n * item.width());
            const int gap = n > 1 ? spare / (n + 1) : spare / 2;
            int x = gap;
            for (int k = 0; k < n; ++k) {
                items[first + k]->setGeometry(x, y, item.width(), item.height());
                x += item.width() + (n > 1 ? gap : 0);
            }
            y += item.height() + 2;
        }
        y += sinset.bottom();
    }
    y += inset.bottom();
    m_canvas->resize(W, y);
}

void HFXWhatsNewViewController::contentInsetDidChange()
{
    layoutCollection();
}

void HFXWhatsNewViewController::resizeEvent(QResizeEvent* event)
{
    WhatsNewScreen::resizeEvent(event);
    m_collection->setGeometry(contentView()->rect());
    layoutCollection();
}

bool HFXWhatsNewViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (m_collection && watched == m_collection->viewport() && event->type() == QEvent::Resize)
        layoutCollection();
    return WhatsNewScreen::eventFilter(watched, event);
}
