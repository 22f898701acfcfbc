/*
 * Asks a store lookup service for the published version and tells the user when it is newer than
 * the running one. The display method starts the check, which fetches a size-limited and
 * time-limited JSON answer, has evaluate() judge it and reports through one completion callback.
 * That callback then chooses between the new-version alert, the offline reminder and nothing.
 * Reachable and newer are separate results: an answer that is unusable still counts as a reachable
 * store.
 */
#include <shell/updatemanager.h>

#include <shell/shellservices.h>
#include <shell/urlopener.h>

#include <platform/clock.h>
#include <platform/hfxpreferences.h>
#include <platform/hfxsystemlog.h>
#include <platform/json.h>
#include <platform/timer.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QUrlQuery>
#include <QWidget>

#include <memory>

namespace {

// Empty means Qt's own TLS settings apply; a value is put on requests started after it was set.
std::optional<QSslConfiguration>& sslOverride()
{
    static std::optional<QSslConfiguration> config;
    return config;
}

QNetworkAccessManager& network()
{
    // Created on first use and never deleted, so no static destructor touches it after the
    // application object is gone.
    static QNetworkAccessManager* manager = new QNetworkAccessManager();
    return *manager;
}

bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// Digit runs as numbers of any length: leading zeros dropped, then longer is larger.
int compareNumbers(QStringView a, QStringView b)
{
    // Stops at one character, so "000" becomes "0" and not an empty run.
    while (a.size() > 1 && a.front() == QLatin1Char('0'))
        a = a.mid(1);
    while (b.size() > 1 && b.front() == QLatin1Char('0'))
        b = b.mid(1);
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    // Runs of equal length sort as text in the same order as by value.
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Compares one dot-separated part by cutting both sides into runs of digits and non-digits and
// comparing them pairwise. "10b2" against "10b11" finds 10 = 10 and b = b, then 2 < 11, so the
// result is -1.
int compareComponent(QStringView a, QStringView b)
{
    // A missing or empty part counts as 0, which makes "1.2" equal to "1.2.0".
    if (a.isEmpty())
        a = u"0";
    if (b.isEmpty())
        b = u"0";
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = isDigit(a[i]), db = isDigit(b[j]);
        qsizetype ei = i, ej = j;
        while (ei < a.size() && isDigit(a[ei]) == da)
            ++ei;
        while (ej < b.size() && isDigit(b[ej]) == db)
            ++ej;
        int c;
        if (da && db)
            c = compareNumbers(a.mid(i, ei - i), b.mid(j, ej - j));
        else if (da != db)
            c = da ? -1 : 1; // a number sorts before text
        else {
            const int t = a.mid(i, ei - i).compare(b.mid(j, ej - j));
            c = t < 0 ? -1 : (t > 0 ? 1 : 0);
        }
        if (c != 0)
            return c;
        i = ei;
        j = ej;
    }
    // All shared runs were equal, so the side with something left is larger: "0b" sorts after "0".
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

} // namespace

// Returns -1, 0 or 1 from the first part that differs. "1.10" is above "1.9" because the parts
// compare as numbers, not as text.
int HFXUpdateManager::compareVersions(const QString& a, const QString& b)
{
    const QList<QStringView> pa = QStringView(a).split(QLatin1Char('.'));
    const QList<QStringView> pb = QStringView(b).split(QLatin1Char('.'));
    for (qsizetype k = 0; k < std::max(pa.size(), pb.size()); ++k) {
        const int c = compareComponent(k < pa.size() ? pa[k] : QStringView(), k < pb.size() ? pb[k] : QStringView());
        if (c != 0)
            return c;
    }
    return 0;
}

QUrl HFXUpdateManager::lookupUrl(const QString& host, const QString& bundleIdentifier)
{
    QUrl url = hfx::shell::pageOnHost(host, QStringLiteral("/lookup"));
    if (url.isEmpty())
        return {};
    QUrlQuery query;
    // Encoded before it goes into the query, so a character such as & in the identifier cannot
    // start another query item.
    query.addQueryItem(QStringLiteral("bundleId"), QString::fromLatin1(QUrl::toPercentEncoding(bundleIdentifier)));
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return url;
}

// Starts from "nothing newer, current version" and returns that at each check the body fails, so
// malformed, empty or oversized answers need no error path of their own. Only the first result is
// looked at.
HFXUpdateManager::Answer HFXUpdateManager::evaluate(const QByteArray& body, const QString& currentVersion)
{
    Answer answer;
    answer.version = currentVersion;
    if (body.size() > kMaxAnswerBytes)
        return answer;
    const std::optional<QJsonValue> parsed = hfx::Json::parse(body);
    if (!parsed || !parsed->isObject())
        return answer;
    const QJsonObject root = parsed->toObject();
    const QJsonValue count = root.value(QStringLiteral("resultCount"));
    if (!count.isDouble() || static_cast<qint64>(count.toDouble()) == 0)
        return answer;
    const QJsonValue results = root.value(QStringLiteral("results"));
    if (!results.isArray() || results.toArray().isEmpty() || !results.toArray().first().isObject())
        return answer;
    const QJsonObject first = results.toArray().first().toObject();
    const QJsonValue version = first.value(QStringLiteral("version"));
    const QJsonValue page = first.value(QStringLiteral("trackViewUrl"));
    if (!version.isString() || version.toString().isEmpty())
        return answer;
    if (compareVersions(version.toString(), currentVersion) <= 0)
        return answer;
    answer.newer = true;
    answer.version = version.toString();
    // The page address is optional: without a string here the answer is still newer, just without
    // storeUrl.
    if (page.isString())
        answer.storeUrl = QString(page.toString()).remove(QStringLiteral("&uo=4"));
    return answer;
}

// Calls completion with reachable, newer, page address and version; it must be callable. Without a
// usable lookup address it runs before this method returns, otherwise when the reply finishes.
void HFXUpdateManager::checkForNewVersionWithBlock(Completion completion)
{
    const QString current = hfx::shell::AppSettings::currentVersion();
    const QUrl url = lookupUrl(hfx::shell::AppSettings::storeLookupHost(), hfx::shell::AppSettings::bundleIdentifier());
    if (url.isEmpty()) {
        completion(false, false, std::nullopt, current);
        return;
    }
    QNetworkRequest request(url);
    // Redirects are not followed; the redirect answer itself is what gets evaluated.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (sslOverride())
        request.setSslConfiguration(*sslOverride());
    QNetworkReply* reply = network().get(request);
    struct Pending {
        Completion completion;
        QByteArray body;
        bool tooLarge = false;
        bool timedOut = false;
        std::shared_ptr<hfx::Timer> timer;
    };
    auto pending = std::make_shared<Pending>();
    pending->completion = std::move(completion);
    QPointer<QNetworkReply> guard(reply);
    pending->timer = hfx::Timer::schedule(kTimeout, false, [guard, pending] {
        if (guard) {
            // Set before abort(), because aborting makes the reply emit finished and that handler
            // reads the flag.
            pending->timedOut = true;
            guard->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, pending] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // Gives up early when the announced length is over the limit; the header may be absent, so
        // the bytes are counted as well.
        if (length.isValid() && length.toLongLong() > kMaxAnswerBytes) {
            pending->tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, pending] {
        if (pending->tooLarge)
            return;
        // Reads at most one byte past the limit: enough to see that the body is too large without
        // buffering the rest.
        pending->body += reply->read(kMaxAnswerBytes + 1 - pending->body.size());
        if (pending->body.size() > kMaxAnswerBytes) {
            pending->tooLarge = true;
            pending->body.clear();
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, pending, current] {
        reply->deleteLater();
        pending->timer->invalidate();
        // Picks up bytes that no readyRead delivered; an aborted reply may already be closed and
        // is then not read.
        if (!pending->tooLarge && reply->isOpen())
            pending->body += reply->read(kMaxAnswerBytes + 1 - pending->body.size());
        // Having an HTTP status means the store replied, even with an error such as 404. An answer
        // cut off for its size counts as reachable too.
        const bool answered = pending->tooLarge
                              || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
        if (!answered || pending->timedOut) {
            HFXLog::system(HFXLog::update(), "store not reachable: " + HFXLog::quoted(reply->errorString()));
            pending->completion(false, false, std::nullopt, current);
            return;
        }
        if (pending->tooLarge || reply->error() != QNetworkReply::NoError) {
            pending->completion(true, false, std::nullopt, current);
            return;
        }
        const Answer answer = evaluate(pending->body, current);
        if (answer.newer)
            pending->completion(true, true, answer.storeUrl, answer.version);
        else
            pending->completion(true, false, std::nullopt, current);
    });
}

void HFXUpdateManager::checkForNewVersionAndDisplayAlertOn(QWidget* viewController, bool withOfflineReminder,
                                                          std::function<void()> decided)
{
    if (hfx::shell::AppSettings::storeLookupHost().isEmpty())
        return; // no store set: no check at all
    // The widget may be destroyed while the request runs; the alert callbacks then get a null
    // pointer.
    QPointer<QWidget> target(viewController);
    checkForNewVersionWithBlock([target, withOfflineReminder, decided](bool reachable, bool newer, std::optional<QString> url,
                                                              QString version) {
        auto& prefs = HFXPreferences::sharedInstance();
        if (!reachable && withOfflineReminder) {
            const double now = hfx::Clock::wallNow().toMSecsSinceEpoch() / 1000.0;
            const double last = prefs.lastUpdateCheck();
            // The first failed check only stores the time. A later failure more than
            // kReminderInterval after it shows the reminder and restarts the interval. Both times
            // are in seconds, so the constant must be as well.
            if (last != 0 && now - last > kReminderInterval) {
                hfx::shell::services().showAlertUpdateReminder(target.data());
                prefs.setLastUpdateCheck(now);
            } else if (last == 0) {
                prefs.setLastUpdateCheck(now);
            }
        } else if (newer) {
            hfx::shell::services().showAlertNewVersionAvailable(target.data(), url.value_or(QString()), version);
        }
        if (decided)
            decided();
    });
}

void HFXUpdateManager::setSslConfigurationForTesting(std::optional<QSslConfiguration> config)
{
    sslOverride() = std::move(config);
}
