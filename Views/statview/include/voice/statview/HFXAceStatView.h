#pragma once
// HFXAceStatView: a read-only text view for diagnostics. It shows the receiver and sender
// statistics carried by any "hfxnet." notification whose last dot-separated piece is "stats".
// Not run by the app: no screen shows it.
#include <QPlainTextEdit>
#include <QVariantMap>

#include <platform/notificationcenter.h>

class HFXAceStatView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit HFXAceStatView(QWidget* parent = nullptr);
    ~HFXAceStatView() override;

    static QString prettySenderInfo(const QVariantMap& info);
    static QString prettyReceiverInfo(const QVariantMap& info);

private:
    hfx::ObserverToken m_observer;
};
