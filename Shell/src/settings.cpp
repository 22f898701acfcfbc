/*
 * Builds the settings panel and ties its switches, slider and page buttons to the stored
 * preferences and the shell services. The constructor only makes and lays out the widgets; the
 * first show connects them and queues the loading of several stored values, while every show
 * refreshes the tutorial line, pro controls, network row and page buttons. A user's click runs a
 * handler that writes the preference and, for some settings, calls a service, posts a notification
 * or updates the tracker profile. The network row is also redrawn on network notifications and
 * when the app becomes active.
 */
#include <shell/settings.h>

#include <shell/shellservices.h>
#include <shell/urlopener.h>

#include <platform/hfxpreferences.h>
#include <platform/mainqueue.h>
#include <platform/notificationnames.h>
#include <tracker/usertracker.h>
#include <ui/app/applifecycle.h>
#include <ui/drawing/stylekit.h>
#include <ui/controls/texts.h>

#include <QCheckBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>

using hfx::ui::Texts;
namespace sh = hfx::shell;

namespace {

QImage wifiImage(bool ok)
{
    QImage img(48, 48, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Three arcs of radius 12, 24 and 36 share the centre (24, 40). Qt counts angles in sixteenths
    // of a degree, so each starts at 50 degrees and sweeps 80, ending at 130, which is symmetric
    // about the vertical.
    for (int r = 12; r <= 36; r += 12)
        p.drawArc(QRectF(24 - r, 40 - r, 2 * r, 2 * r), 50 * 16, 80 * 16);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(24, 38), 2.5, 2.5);
    if (!ok) {
        p.setPen(QPen(QColor(243, 111, 0), 5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(8, 8), QPointF(40, 40));
    }
    return img;
}

// An on/off switch: a track with a white knob, at the right and green when on, at the left and
// grey when off, so the two differ by more than colour.
class SwitchBox : public QCheckBox {
public:
    using QCheckBox::QCheckBox;
    QSize sizeHint() const override { return QSize(48, 28); }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // The stock check box takes clicks only where its style places the indicator and label. This
    // one paints its own track, so the whole rectangle has to react.
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF track = QRectF(rect()).adjusted(2, 2, -2, -2);
        const qreal radius = track.height() / 2;
        // Disabling halves the track's alpha: 255 becomes 127 when on, 90 becomes 45 when off.
        QColor fill = isChecked() ? QColor(60, 175, 135) : QColor(255, 255, 255, 90);
        if (!isEnabled())
            fill.setAlpha(fill.alpha() / 2);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(track, radius, radius);
        const qreal knob = track.height() - 4;
        // At the fixed 48 by 28 size the track spans x 2 to 46 and the knob is 20 wide, so it
        // starts at x = 24 when on and x = 4 when off, two pixels inside the track's end either
        // way.
        const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
        p.setBrush(isEnabled() ? QColor(Qt::white) : QColor(255, 255, 255, 140));
        p.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    }
};

QCheckBox* makeSwitch(QWidget* parent)
{
    auto* s = new SwitchBox(parent);
    s->setFixedSize(s->sizeHint());
    return s;
}

bool proControls()
{
    // Pro is the default: an unset preference or any other text counts as pro, and only the exact
    // newbie string turns it off.
    return HFXPreferences::sharedInstance().inputType().value_or(QString()) != QLatin1String("controlAsNewbie");
}

QLabel* caption(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    // The same label type shows the network name, which may hold characters that look like markup;
    // plain text shows them as they are.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("color: white; font-size: 15px;"));
    return l;
}

QPushButton* linkButton(const QString& text, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setStyleSheet(QStringLiteral("QPushButton { color: white; background: rgba(255,255,255,40); border-radius: 6px;"
                                    " padding: 10px; font-size: 15px; text-align: left; }"
                                    "QPushButton:disabled { color: rgba(255,255,255,140); background: rgba(255,255,255,15); }"));
    // As wide as the panel, whatever its text.
    b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    return b;
}

void track(std::shared_ptr<const UserTrackerEvent> event)
{
    UserTracker::sharedTracker().track(std::move(event), false);
}

} // namespace

HFXSettingsViewController::HFXSettingsViewController(QWidget* parent)
    : HFXScreen(parent)
{
    setObjectName(QStringLiteral("Settings"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto* grid = new QGridLayout;
    grid->setColumnStretch(0, 1); // the captions take the room the controls leave
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(14);
    int row = 0;
    // Captures row by reference, so the network row and the page buttons further down carry on
    // from the count it leaves.
    auto addRow = [&](const QString& text, QWidget* control) {
        grid->addWidget(caption(text, this), row, 0);
        grid->addWidget(control, row, 1, Qt::AlignRight);
        ++row;
    };
    m_switchOnOffline = makeSwitch(this);
    m_switchOnOffline->setChecked(true);
    addRow(Texts::localized(QStringLiteral("HFXSettingsOnline"), QStringLiteral("Online")), m_switchOnOffline);
    m_switchAudioFeedback = makeSwitch(this);
    addRow(Texts::localized(QStringLiteral("HFXSettingsAudioFeedback"), QStringLiteral("Spoken feedback")), m_switchAudioFeedback);
    m_sliderVolume = new QSlider(Qt::Horizontal, this);
    m_sliderVolume->setRange(0, 100);
    m_sliderVolume->setMinimumWidth(110);
    m_sliderVolume->setStyleSheet(QStringLiteral(
        "QSlider::groove:horizontal { height: 4px; background: rgba(255,255,255,90); border-radius: 2px; }"
        "QSlider::sub-page:horizontal { background: white; border-radius: 2px; }"
        "QSlider::handle:horizontal { background: white; width: 20px; margin: -8px 0; border-radius: 10px; }"
        "QSlider::handle:horizontal:disabled { background: rgba(255,255,255,90); }"));
    addRow(Texts::localized(QStringLiteral("HFXSettingsAudioFeedbackVolume"), QStringLiteral("Feedback volume")), m_sliderVolume);
    m_switchUsedBy = makeSwitch(this);
    addRow(Texts::localized(QStringLiteral("HFXSettingsUsedBy"), QStringLiteral("\"Used by\" notice")), m_switchUsedBy);
    m_switchInputTypPro = makeSwitch(this);
    m_switchInputTypPro->setChecked(proControls());
    m_switchInputTypPro->setToolTip(Texts::localized(QStringLiteral("HFXSettingsInputProHint"),
                                                     QStringLiteral("Off: the lines show no volume sliders")));
    addRow(Texts::localized(QStringLiteral("HFXSettingsInputPro"), QStringLiteral("Pro controls (volume per line)")),
           m_switchInputTypPro);
    m_switchListenOnly = makeSwitch(this);
    addRow(Texts::localized(QStringLiteral("HFXSettingsListenOnly"), QStringLiteral("Offer listen-only requests")), m_switchListenOnly);
    m_switchEchoLine = makeSwitch(this);
    addRow(Texts::localized(QStringLiteral("HFXSettingsEchoLine"), QStringLiteral("Tutorial line")), m_switchEchoLine);

    m_imgWifi = new QLabel(this);
    m_imgWifi->setFixedSize(28, 28);
    m_imgWifi->setScaledContents(true);
    m_lblWifi = caption(QString(), this);
    auto* wifiRow = new QHBoxLayout;
    wifiRow->setSpacing(10);
    wifiRow->addWidget(m_imgWifi);
    wifiRow->addWidget(m_lblWifi, 1);
    grid->addLayout(wifiRow, row++, 0, 1, 2);

    m_btnHelp = linkButton(Texts::localized(QStringLiteral("HFXSettingsManual"), QStringLiteral("HARPFOX manual")), this);
    m_btnFaq = linkButton(Texts::localized(QStringLiteral("HFXSettingsFaq"), QStringLiteral("Questions and answers")), this);
    m_btnShop = linkButton(Texts::localized(QStringLiteral("HFXSettingsShop"), QStringLiteral("Accessories")), this);
    for (QPushButton* b : {m_btnHelp, m_btnFaq, m_btnShop})
        grid->addWidget(b, row++, 0, 1, 2);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    outer->addLayout(grid);
    outer->addStretch(1);
}

HFXSettingsViewController::~HFXSettingsViewController()
{
    // Cuts the activation signal while the members still exist; QObject would drop the connection
    // only later, in its own destructor.
    disconnect(m_appState);
}

void HFXSettingsViewController::showEvent(QShowEvent* event)
{
    // Setup has to come first, since it runs once and the refresh after it repeats. A show event
    // can arrive many times, so viewWillAppear() must stay harmless when repeated.
    viewDidLoad();
    viewWillAppear();
    HFXScreen::showEvent(event);
}

void HFXSettingsViewController::viewDidLoad()
{
    if (m_loaded)
        return;
    m_loaded = true;
    setup();
}

void HFXSettingsViewController::viewWillAppear()
{
    // Only the text "1" means on; an unset preference reads as off. setChecked() does not emit
    // clicked, so this refresh neither creates nor deletes the tutorial line.
    m_switchEchoLine->setChecked(HFXPreferences::sharedInstance().enableEchoLine().value_or(QString()) == QLatin1String("1"));
    m_switchInputTypPro->setChecked(proControls());
    updateWifiUI();
    updatePageButtons();
}

void HFXSettingsViewController::updatePageButtons()
{
    // A page whose address is not set cannot open: its button says so and takes no clicks.
    const bool faq = !sh::pageOnHost(sh::AppSettings::productSiteHost(), QStringLiteral("/faq")).isEmpty();
    const bool shop = !sh::AppSettings::accessoryShopUrl().isEmpty();
    const QString faqText = Texts::localized(QStringLiteral("HFXSettingsFaq"), QStringLiteral("Questions and answers"));
    const QString shopText = Texts::localized(QStringLiteral("HFXSettingsShop"), QStringLiteral("Accessories"));
    const QString notSet = Texts::localized(QStringLiteral("HFXSettingsPageNotSet"), QStringLiteral(" (not set up)"));
    m_btnFaq->setEnabled(faq);
    // The label is rebuilt from the base text each time, so the suffix does not pile up over
    // repeated shows and goes away once an address is set.
    m_btnFaq->setText(faq ? faqText : faqText + notSet);
    m_btnShop->setEnabled(shop);
    m_btnShop->setText(shop ? shopText : shopText + notSet);
}

void HFXSettingsViewController::setup()
{
    // The switches use clicked rather than toggled because clicked comes from the user and not
    // from setChecked(). With toggled, loading the stored values would run the handlers and write
    // them back.
    connect(m_switchOnOffline, &QCheckBox::clicked, this, [this] { onOfflineSwitchChanged(); });
    connect(m_switchAudioFeedback, &QCheckBox::clicked, this, [this] { audioFeedbackSwitchChanged(); });
    // Only when the user lets go, not while dragging.
    connect(m_sliderVolume, &QSlider::sliderReleased, this, [this] { audioFeedbackVolumeSliderChanged(); });
    connect(m_btnHelp, &QPushButton::clicked, this, [this] { showWalkthrough(); });
    connect(m_btnFaq, &QPushButton::clicked, this, [this] { visitHarpfoxFaq(); });
    connect(m_btnShop, &QPushButton::clicked, this, [this] { visitHarpfoxShop(); });
    connect(m_switchUsedBy, &QCheckBox::clicked, this, [this] { onUsedBySwitchChanged(); });
    connect(m_switchInputTypPro, &QCheckBox::clicked, this, [this] { onInputTypProChanged(); });
    connect(m_switchListenOnly, &QCheckBox::clicked, this, [this] { onListenOnlyChanged(); });
    connect(m_switchEchoLine, &QCheckBox::clicked, this, [this] { onEchoLineSwitchChanged(); });
    // A QLabel has no clicked signal, so eventFilter() picks the tap out of its mouse events.
    m_lblWifi->installEventFilter(this);
    setWifiImage(sh::services().networkUnsupported() ? QStringLiteral("NoWifi") : QStringLiteral("Wifi"));
    for (const QString& name : {hfx::notification::kWifiDisconnected, hfx::notification::kWifiConnected, hfx::notification::kRevaFail}) {
        // The callback holds a guarded pointer, so a notification that arrives after the panel is
        // gone does nothing.
        QPointer<HFXSettingsViewController> self(this);
        m_observers.push_back(hfx::ObserverToken::observe(name, nullptr, [self](const hfx::Notification&) {
            if (self)
                self->updateWifiUI();
        }));
    }
    m_appState = connect(&hfx::ui::AppLifecycle::shared(), &hfx::ui::AppLifecycle::didBecomeActive, this,
                         [this] { updateWifiUI(); });
    QPointer<HFXSettingsViewController> self(this);
    // The stored values are loaded when the main queue runs this, so until then these controls
    // show their construction defaults. The panel may be destroyed in between, hence the check on
    // self.
    hfx::MainQueue::post([self] {
        if (!self)
            return;
        const auto& prefs = HFXPreferences::sharedInstance();
        self->m_switchAudioFeedback->setChecked(prefs.audioFeedbackOn());
        // Rounds rather than truncates: a product of 28.9999 gives 29, where a bare cast would
        // give 28 and the slider would drift down from the position that was saved.
        self->m_sliderVolume->setValue(static_cast<int>(std::lround(prefs.audioFeedbackVolume() * 100)));
        // Reads the switch set two lines above, so it must stay after it. The volume can be moved
        // only while spoken feedback is on.
        self->m_sliderVolume->setEnabled(self->m_switchAudioFeedback->isChecked());
        self->m_switchUsedBy->setChecked(prefs.enableUsedByNotification());
        self->m_switchListenOnly->setChecked(prefs.enbaleListenOnlyRequests());
    });
}

float HFXSettingsViewController::sliderVolume() const
{
    // The slider runs from 0 to 100 and the preference from 0 to 1, so position 35 is stored as
    // 0.35. setup() does the reverse.
    return static_cast<float>(m_sliderVolume->value()) / 100.0f;
}

void HFXSettingsViewController::onOfflineSwitchChanged()
{
    auto& prefs = HFXPreferences::sharedInstance();
    // The box has already flipped when clicked is emitted, so isChecked() is the new state. The
    // two branches mirror each other: going online sets the flag before asking for audio, going
    // offline cleans up the audio controller before clearing the flag. Each move to online also
    // adds one to the launch count.
    if (m_switchOnOffline->isChecked()) {
        prefs.setLaunches(prefs.launches() + 1);
        prefs.setIsOnline(true);
        // A line that went on talking or listening while offline needs the controller now.
        sh::services().audioForTalkingLines();
    } else {
        sh::services().cleanupAudioController();
        prefs.setIsOnline(false);
    }
}

void HFXSettingsViewController::audioFeedbackSwitchChanged()
{
    HFXPreferences::sharedInstance().setAudioFeedbackOn(m_switchAudioFeedback->isChecked());
    // Only locks or unlocks the slider; the stored volume stays as it is and applies again when
    // feedback is turned back on.
    m_sliderVolume->setEnabled(m_switchAudioFeedback->isChecked());
    UserTracker::sharedTracker().updateProfile();
}

void HFXSettingsViewController::audioFeedbackVolumeSliderChanged()
{
    // Stored before the post, so an observer of the feedback test that reads the preference finds
    // the new volume.
    HFXPreferences::sharedInstance().setAudioFeedbackVolume(sliderVolume());
    hfx::NotificationCenter::defaultCenter().post(hfx::notification::kFeedbackTest);
}

void HFXSettingsViewController::onUsedBySwitchChanged()
{
    // Desktop notices need no registration.
    HFXPreferences::sharedInstance().setEnableUsedByNotification(m_switchUsedBy->isChecked());
    UserTracker::sharedTracker().updateProfile();
}

void HFXSettingsViewController::onEchoLineSwitchChanged()
{
    const bool on = m_switchEchoLine->isChecked();
    if (on)
        sh::services().createEchoLine();
    else
        sh::services().deleteEchoLine();
    // Written after the line itself is created or deleted, as the "1" or "0" text that
    // viewWillAppear() compares with.
    HFXPreferences::sharedInstance().setEnableEchoLine(on ? QStringLiteral("1") : QStringLiteral("0"));
}

void HFXSettingsViewController::onInputTypProChanged()
{
    // The newbie string must match the one proControls() tests, or the switch would jump back to
    // on at the next show. Storing before posting lets observers read the new type.
    HFXPreferences::sharedInstance().setInputType(m_switchInputTypPro->isChecked() ? QStringLiteral("controlAsPro")
                                                                                  : QStringLiteral("controlAsNewbie"));
    hfx::NotificationCenter::defaultCenter().post(hfx::notification::kInputTypeChanged);
}

void HFXSettingsViewController::onListenOnlyChanged()
{
    HFXPreferences::sharedInstance().setEnbaleListenOnlyRequests(m_switchListenOnly->isChecked());
    UserTracker::sharedTracker().updateProfile();
}

void HFXSettingsViewController::showWalkthrough()
{
    track(std::make_shared<SettingsHARPFOXManualPressed>());
    // This only emits segueRequested with the identifier; whoever is connected to that signal does
    // the navigation.
    performSegue(QStringLiteral("showWalkthrough"));
}

void HFXSettingsViewController::visitHarpfoxFaq()
{
    // The buttons are enabled or disabled only when the panel is shown, so the address is looked
    // up and checked again at the click.
    const QUrl page = sh::pageOnHost(sh::AppSettings::productSiteHost(), QStringLiteral("/faq"));
    if (page.isEmpty())
        return; // no site set: nothing opens, and the background notices stay as they are
    HFXPreferences::sharedInstance().setFireBackgroundNotifications(false);
    sh::openPage(page);
}

void HFXSettingsViewController::visitHarpfoxShop()
{
    // The press is reported before the address check, so it counts even if no page opens.
    track(std::make_shared<SettingsHARPFOXAccessoriesPressed>());
    const QUrl page = sh::AppSettings::accessoryShopUrl();
    if (page.isEmpty())
        return;
    // Turned off only once a page is known to exist, and before the call that opens it.
    HFXPreferences::sharedInstance().setFireBackgroundNotifications(false);
    sh::openPage(page);
}

void HFXSettingsViewController::lblWifiTapped()
{
    // With a supported network or none flagged, a tap does nothing; the alert appears only for an
    // unsupported one, with this panel's parent passed along.
    if (sh::services().networkUnsupported())
        sh::services().showAlertRevaFail(parentWidget());
}

void HFXSettingsViewController::setWifiImage(const QString& name)
{
    m_wifiImageName = name;
    // Only the exact name "Wifi" draws the plain symbol; any other name gives the struck-through
    // one. The label scales the 48-pixel image down to its 28-pixel box.
    m_imgWifi->setPixmap(QPixmap::fromImage(wifiImage(name == QLatin1String("Wifi"))));
}

void HFXSettingsViewController::updateWifiUI()
{
    // There are three outcomes: no name gives the no-network text and the struck symbol, a name on
    // a supported network is shown as it is, and a name on an unsupported network is replaced by
    // the warning. The unsupported test therefore has to come after the name is set.
    const std::optional<QString> ssid = sh::services().currentSsid();
    if (ssid) {
        m_lblWifi->setText(*ssid);
        setWifiImage(QStringLiteral("Wifi"));
        if (sh::services().networkUnsupported()) {
            m_lblWifi->setText(Texts::localized(QStringLiteral("HFXManageWifiTextRevaUnsupported"), QStringLiteral("Unsupported WiFi!")));
            setWifiImage(QStringLiteral("NoWifi"));
        }
    } else {
        m_lblWifi->setText(Texts::localized(QStringLiteral("HFXManageNoWifiText"), QStringLiteral("No WiFi conected!")));
        setWifiImage(QStringLiteral("NoWifi"));
    }
}

bool HFXSettingsViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_lblWifi && event->type() == QEvent::MouseButtonRelease) {
        lblWifiTapped();
        // Returning true consumes the release, so the label does not see it. Everything else goes
        // on to the base class.
        return true;
    }
    return HFXScreen::eventFilter(watched, event);
}

HFXSettingsButton::HFXSettingsButton(QWidget* parent)
    : QAbstractButton(parent)
{
}

void HFXSettingsButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    // Leaves 10 pixels above and below a square icon centred in the button: at 100 by 60 the side
    // is 40 and the square starts at (30, 10). At a height of 20 or less no room is left, and only
    // the one-pixel line on the left edge is drawn.
    const qreal side = r.height() - 20;
    if (side > 0)
        HFXStyleKit::drawSettings(p, QRectF((r.width() - side) / 2, (r.height() - side) / 2, side, side), Qt::white);
    p.fillRect(QRectF(0, 0, 1, height()), Qt::white);
}
