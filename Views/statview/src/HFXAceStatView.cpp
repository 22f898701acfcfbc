/*
 * Turns statistics notifications into plain text. The single observer made in the constructor sees
 * every notification, picks the wanted ones by name and formats them where they are delivered;
 * only the finished text goes to the main queue, where the widget is touched. Each match replaces
 * the whole text. The two formatting functions depend on nothing but their map, so an empty map
 * still gives the full layout with placeholders.
 */
#include <voice/statview/HFXAceStatView.h>

#include <QPointer>

#include <platform/mainqueue.h>
#include <platform/notificationnames.h>

namespace {

// An entry as text; an absent one as "(null)".
QString text(const QVariantMap& info, const char* key)
{
    // Looking the key up separates an absent entry from an empty one: a value that has no text
    // form gives an empty string, not "(null)".
    const auto it = info.constFind(QLatin1String(key));
    return it == info.constEnd() ? QStringLiteral("(null)") : it->toString();
}

// Whole division drops the remainder, so 64500 gives 64 and anything below 1000 gives 0. A missing
// bitrate gives 0 as well, not the placeholder.
QString kbps(const QVariantMap& info)
{
    return QString::number(info.value(QStringLiteral("bitrate")).toULongLong() / 1000u);
}

} // namespace

HFXAceStatView::HFXAceStatView(QWidget* parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Becomes null when the widget is destroyed, so text still in the queue at that point is
    // dropped.
    QPointer<HFXAceStatView> self(this);
    m_observer = hfx::ObserverToken(hfx::NotificationCenter::defaultCenter().addObserver(
        QString(), nullptr, [self](const hfx::Notification& n) {
            if (!n.name.contains(hfx::notification::kPrefix))
                return;
            // Only the last piece counts: a name ending in ".stats" passes, while one with "stats"
            // in the middle does not.
            if (n.name.split(QLatin1Char('.')).last() != QStringLiteral("stats"))
                return;
            // A notification with only one of the two maps is shown all the same; the other half
            // is formatted from an empty map.
            const QString receiver = prettyReceiverInfo(n.userInfo.value(QStringLiteral("receiver")).toMap());
            const QString sender = prettySenderInfo(n.userInfo.value(QStringLiteral("sender")).toMap());
            const QString all = QStringLiteral("Receiver: ") + receiver + QStringLiteral("\n\nSender: ") + sender;
            hfx::MainQueue::post([self, all] {
                if (self)
                    self->setPlainText(all);
            });
        }));
}

HFXAceStatView::~HFXAceStatView() = default;

// With codec "opus" and a bitrate of 32000 the first line reads "opus @ 32kbps".
QString HFXAceStatView::prettySenderInfo(const QVariantMap& info)
{
    QStringList lines;
    lines << text(info, "codec") + QStringLiteral(" @ ") + kbps(info) + QStringLiteral("kbps");
    lines << QStringLiteral("Sent Packets: ") + text(info, "rtpSent");
    lines << QStringLiteral("SSRC: ") + text(info, "streamSSRC");
    return lines.join(QLatin1Char('\n'));
}

QString HFXAceStatView::prettyReceiverInfo(const QVariantMap& info)
{
    QStringList lines;
    // The units are fixed text added to the values as they come, so a missing jitter shows as
    // "(null)ms".
    lines << text(info, "codec") + QStringLiteral(" @ ") + kbps(info) + QStringLiteral("kbps @ Framesize: ") +
                 text(info, "framesize");
    lines << QStringLiteral("Network/Audio Jitter: ") + text(info, "networkJitter") + QStringLiteral("ms/") +
                 text(info, "audioJitter") + QStringLiteral("ms");
    lines << QStringLiteral("Buffered Time: ") + text(info, "bufferedTime") + QStringLiteral("ms (max: ") +
                 text(info, "allowedBufferedTime") + QStringLiteral("ms)");
    lines << QStringLiteral("Received Packets: ") + text(info, "rtpReceived");
    lines << QStringLiteral("Frames: Decoded(") + text(info, "decodedFrames") + QStringLiteral(") Concealed(") +
                 text(info, "concealedFrames") + QStringLiteral(") Lost(") + text(info, "lostFrames") +
                 QStringLiteral(")");
    lines << QStringLiteral("SSRC: ") + text(info, "streamSSRC");
    return lines.join(QLatin1Char('\n'));
}
