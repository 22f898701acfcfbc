/*
 * Runs the drawer that shows the user's own avatar over the radar, a search field, the three lists
 * of lines and a settings panel. Both tables share one class and differ in the callback that
 * supplies their lists: the manager's for one, the search's for the other. setupAppear and
 * setupDisappear take turns, guarded by m_onceGuard: the first sets up observers and radar, the
 * second stops them and waits for the app to become active. Line notifications lead to reloads
 * queued on the main queue. The panel lies under the lists, which slide down to uncover it.
 */
#include <ui/management/managelines.h>

#include <ui/app/applifecycle.h>
#include <ui/management/managelinescell.h>
#include <ui/management/searchradar.h>
#include <ui/drawing/smallviews.h>
#include <ui/drawing/stylekit.h>
#include <ui/controls/texts.h>

#include <lines/core/hfxline.h>
#include <lines/manager/hfxlinemanager.h>
#include <lines/core/hfxlineme.h>
#include <lines/core/linenotificationconstants.h>
#include <network/hfxreva.h>
#include <network/hfxwifiobserver.h>
#include <platform/hfxpreferences.h>
#include <platform/mainqueue.h>
#include <platform/notificationnames.h>
#include <platform/timer.h>
#include <tracker/usertracker.h>

#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Borrowed, not owned: whoever sets it must keep it alive until it is set back to nullptr, since
// wifiObserver() hands it out by reference.
HFXWifiObserver* g_testObserver = nullptr;
// A static inside the function is built on first use, so a hook can be set before other globals
// are initialised. echoLineCreator and settingsScreenMaker below follow the same pattern.
std::function<bool()>& testUnsupported()
{
    static std::function<bool()> f;
    return f;
}

HFXWifiObserver& wifiObserver()
{
    return g_testObserver ? *g_testObserver : HFXWifiObserver::sharedObserver();
}

// The test hook answers first. Without a device id, or without the object looked up for it, the
// network counts as unsupported, and startRadar then greys the avatar instead of starting the
// radar.
bool networkUnsupported()
{
    if (testUnsupported())
        return testUnsupported()();
    const auto id = HFXLineMe::globalMe().deviceId();
    HFXReva* reva = id ? HFXReva::sharedRevaOnMainQueueWithMyId(*id) : nullptr;
    return !reva || reva->networkUnsupported();
}

std::function<void()>& echoLineCreator()
{
    static std::function<void()> create;
    return create;
}

std::function<QWidget*(QWidget*)>& settingsScreenMaker()
{
    static std::function<QWidget*(QWidget*)> make;
    return make;
}

constexpr int kHeaderHeight = 30;
constexpr int kRadarSide = 130;
constexpr int kOwnAvatarSide = 64;

// Indexed by section, then key and English text. The order must match the lists returned by the
// tables' callbacks and the branches of getLineForIndexPath, or rows would stand under the wrong
// header.
const char* const kSectionKeys[3][2] = {
    {"HFXChangeLineSectionHeaderRequestingLines", "Requesting Lines"},
    {"HFXChangeLineSectionHeaderCurrentLines", "Current Lines"},
    {"HFXChangeLineSectionHeaderAvailableLines", "Available Lines (Wifi)"},
};

// A null image when the user has no avatar; HFXAvatarView then paints its placeholder person, and
// grey makes no difference.
QImage ownAvatar(bool grey)
{
    const auto avatar = HFXLineMe::globalMe().avatar();
    if (!avatar)
        return {};
    return grey ? hfx::ui::imageInGrayscale(*avatar) : *avatar;
}

bool matches(const HFXLine& line, const QString& text)
{
    // Plain, case-insensitive substring: the typed text is never a pattern.
    return line.displayName().contains(text, Qt::CaseInsensitive) || line.roleName().contains(text, Qt::CaseInsensitive);
}
} // namespace

// --- table ---

HFXLinesTable::HFXLinesTable(HFXLineManager& manager, Lists lists, QWidget* parent)
    : QWidget(parent), m_manager(manager), m_lists(std::move(lists)), m_scroll(new QScrollArea(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scroll);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: white; }"));
    // The first fill takes the same path as later ones. The counter is reset afterwards, so
    // m_reloads leaves out the one made by the constructor.
    reloadData();
    m_reloads = 0;
}

// Rebuilds the rows instead of updating them: a fresh content widget gets a header, cells and a
// one-pixel footer per section and then replaces the old one. The cells are children of the
// content, so deleting the old widget destroys them too, and their destructor ends their
// observations.
void HFXLinesTable::reloadData()
{
    ++m_reloads;
    const int scrolled = m_scroll->verticalScrollBar()->value();
    m_shown = m_lists();
    // Guarantees three sections whatever the callback returns, so the loop below can index m_shown
    // unchecked; a missing list comes out empty.
    m_shown.resize(3);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("linesTableContent"));
    content->setStyleSheet(QStringLiteral("#linesTableContent { background: white; }"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (int section = 0; section < 3; ++section) {
        auto* header = new QLabel(HFXLineManagementViewController::sectionTitle(section), content);
        header->setObjectName(QStringLiteral("sectionHeader"));
        header->setTextFormat(Qt::PlainText);
        header->setAlignment(Qt::AlignCenter);
        header->setFixedHeight(kHeaderHeight);
        header->setStyleSheet(QStringLiteral("background: rgb(205,205,205); color: black; font-weight: bold; font-size: 12px;"));
        // Requests come and go: their header shows only over one.
        header->setVisible(section != 0 || !m_shown[0].isEmpty());
        column->addWidget(header);
        for (int row = 0; row < m_shown[section].size(); ++row) {
            const auto& line = m_shown[section][row];
            if (!line)
                continue; // a vanished row gets no cell (height 0)
            auto* cell = new HFXLineManagementViewCell(m_manager, content);
            cell->setObservableLine(line);
            cell->setSection(section);
            column->addWidget(cell);
        }
        auto* footer = new QWidget(content);
        footer->setFixedHeight(1);
        column->addWidget(footer);
    }
    // Takes up the spare height, so a short list stays at the top instead of spreading its rows.
    column->addStretch();
    // takeWidget hands the old content back to this method, whereas setWidget alone would delete
    // it on the spot. It is deleted last, when m_content and the scroll area already point to the
    // new one.
    QWidget* old = m_scroll->takeWidget();
    m_scroll->setWidget(content);
    m_content = content;
    // Puts the reader back where they were. The scroll bar clamps the value to its current range,
    // so an old offset cannot overshoot it.
    m_scroll->verticalScrollBar()->setValue(scrolled);
    delete old;
}

// The cells of the three sections in one run, top to bottom. A null line counts as a row but has
// no cell: with rows A, null, B numberOfRowsInSection returns 3 while two cells appear here, so an
// index into this list is not a row number.
QList<HFXLineManagementViewCell*> HFXLinesTable::cells() const
{
    return m_content ? m_content->findChildren<HFXLineManagementViewCell*>(Qt::FindDirectChildrenOnly) : QList<HFXLineManagementViewCell*>();
}

// A reload makes three headers, so an index here equals the section; the hidden header of an empty
// request list is included.
QList<QLabel*> HFXLinesTable::headers() const
{
    QList<QLabel*> out;
    if (m_content)
        for (QLabel* l : m_content->findChildren<QLabel*>(QStringLiteral("sectionHeader"), Qt::FindDirectChildrenOnly))
            out.append(l);
    return out;
}

int HFXLinesTable::numberOfRowsInSection(int section) const
{
    return section >= 0 && section < int(m_shown.size()) ? int(m_shown[section].size()) : 0;
}

// Answers from the lists as last drawn, not from the manager, so a row matches what is on screen
// even while a reload is queued. Null for a position outside the lists and for a vanished line.
std::shared_ptr<HFXLine> HFXLinesTable::lineAt(int section, int row) const
{
    if (section < 0 || section >= int(m_shown.size()) || row < 0 || row >= m_shown[section].size())
        return nullptr;
    return m_shown[section][row];
}

// --- drawer ---

void HFXLineManagementViewController::setWifiObserverForTesting(HFXWifiObserver* observer)
{
    g_testObserver = observer;
}

void HFXLineManagementViewController::setNetworkUnsupportedForTesting(std::function<bool()> unsupported)
{
    testUnsupported() = std::move(unsupported);
}

QString HFXLineManagementViewController::sectionTitle(int section)
{
    // An unknown section yields a null string instead of reading past kSectionKeys. Upper case is
    // applied after the lookup, so translated texts may be kept in normal case.
    if (section < 0 || section > 2)
        return QString();
    return hfx::ui::Texts::localized(QString::fromLatin1(kSectionKeys[section][0]), QString::fromLatin1(kSectionKeys[section][1])).toUpper();
}

HFXLineManagementViewController::HFXLineManagementViewController(HFXLineManager& manager, QWidget* parent)
    : QWidget(parent), m_lineManager(manager)
{
    setObjectName(QStringLiteral("lineManagement"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(34, 34, 34));
    setPalette(pal);

    m_radar = new SearchLinesContainer(QRect(0, 12, kRadarSide, kRadarSide), this);
    m_radar->setObjectName(QStringLiteral("radar"));
    m_avatar = new HFXAvatarView(this);
    m_avatar->setObjectName(QStringLiteral("imgAvatar"));
    m_displayName = new QLabel(this);
    m_displayName->setObjectName(QStringLiteral("lblDisplayName"));
    m_roleName = new QLabel(this);
    m_roleName->setObjectName(QStringLiteral("lblRoleName"));
    // Plain text, so that a name containing markup is shown as typed and not rendered.
    for (QLabel* l : {m_displayName, m_roleName}) {
        l->setTextFormat(Qt::PlainText);
        l->setAlignment(Qt::AlignCenter);
    }
    m_displayName->setStyleSheet(QStringLiteral("color: white; font-weight: bold; font-size: 16px;"));
    m_roleName->setStyleSheet(QStringLiteral("color: rgb(190,190,190); font-size: 12px;"));
    m_btnSettings = new HFXRotatableButton(this);
    m_btnSettings->setObjectName(QStringLiteral("btnSettings"));
    m_btnSettings->setIcon(QIcon(QPixmap::fromImage(HFXStyleKit::imageOfSettings(QRectF(0, 0, 26, 26), Qt::white))));
    m_btnSettings->setIconSize(QSize(26, 26));
    m_btnSettings->setCursor(Qt::PointingHandCursor);
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("searchBar"));
    m_search->setPlaceholderText(hfx::ui::Texts::localized(QStringLiteral("HFXSearchLinesPlaceholder"), QStringLiteral("Search")));
    m_cancel = new QToolButton(this);
    m_cancel->setObjectName(QStringLiteral("searchCancel"));
    m_cancel->setText(hfx::ui::Texts::localized(QStringLiteral("HFXSearchCancel"), QStringLiteral("Cancel")));
    m_cancel->setStyleSheet(QStringLiteral("QToolButton { color: white; font-size: 12px; border: none; background: transparent; }"));
    m_cancel->hide();

    // Siblings stack in order of creation. The panel is made before m_contacts, so the lists cover
    // it until showHideSettings slides them away.
    m_settings = new QWidget(this);
    m_settings->setObjectName(QStringLiteral("viewSettingsContainer"));
    m_settings->setAttribute(Qt::WA_StyledBackground);
    m_settings->setStyleSheet(QStringLiteral("#viewSettingsContainer { background: rgb(51,51,51); }"));
    auto* settingsLayout = new QVBoxLayout(m_settings);
    settingsLayout->setContentsMargins(0, 0, 0, 0);
    m_settingsScroll = new QScrollArea(m_settings);
    m_settingsScroll->setObjectName(QStringLiteral("settingsTableView"));
    m_settingsScroll->setFrameShape(QFrame::NoFrame);
    m_settingsScroll->setWidgetResizable(true);
    m_settingsScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    {
        QPalette dark = m_settingsScroll->viewport()->palette();
        dark.setColor(QPalette::Window, QColor(51, 51, 51));
        m_settingsScroll->viewport()->setPalette(dark);
        m_settingsScroll->viewport()->setAutoFillBackground(true);
    }
    settingsLayout->addWidget(m_settingsScroll);
    // The maker is read once, here, so it has to be registered before the drawer is built; without
    // one, or if it returns nullptr, the panel stays empty. The screen is made without a parent
    // because setWidget below takes ownership of it.
    if (settingsScreenMaker()) {
        m_settingsViewController = settingsScreenMaker()(nullptr);
        if (m_settingsViewController) {
            // Drawn over the panel's own background.
            m_settingsViewController->setAttribute(Qt::WA_TranslucentBackground, false);
            m_settingsViewController->setAttribute(Qt::WA_NoSystemBackground, false);
            QPalette dark = m_settingsViewController->palette();
            dark.setColor(QPalette::Window, QColor(51, 51, 51));
            m_settingsViewController->setPalette(dark);
            m_settingsViewController->setAutoFillBackground(true);
            m_settingsScroll->setWidget(m_settingsViewController);
        }
    }
    // Embedded: the panel does not scroll until it is opened.
    setSettingsScrollEnabled(false);
    m_contacts = new QWidget(this);
    m_contacts->setObjectName(QStringLiteral("viewContactsContainer"));
    auto* contactsLayout = new QVBoxLayout(m_contacts);
    contactsLayout->setContentsMargins(0, 0, 0, 0);
    // This callback asks the manager afresh on each reload. The one for m_results below hands out
    // the lists last stored by filterContentForSearchText, so those need a new filter run before a
    // reload can show current lines.
    m_table = new HFXLinesTable(m_lineManager, [this] {
        return std::vector<QList<std::shared_ptr<HFXLine>>>{m_lineManager.requestingLines(), m_lineManager.connectedLines(),
                                                           m_lineManager.availableLines()};
    }, m_contacts);
    m_table->setObjectName(QStringLiteral("tblLinesTable"));
    m_results = new HFXLinesTable(m_lineManager, [this] {
        return std::vector<QList<std::shared_ptr<HFXLine>>>{m_searchRequesting, m_searchConnected, m_searchAvailable};
    }, m_contacts);
    m_results->setObjectName(QStringLiteral("searchResultsTable"));
    m_results->hide();
    contactsLayout->addWidget(m_table);
    contactsLayout->addWidget(m_results);
    // Last, because setup lays out and connects the widgets made above.
    setup();
}


void HFXLineManagementViewController::setEchoLineCreator(std::function<void()> create)
{
    echoLineCreator() = std::move(create);
}

void HFXLineManagementViewController::setSettingsScreenMaker(std::function<QWidget*(QWidget*)> make)
{
    settingsScreenMaker() = std::move(make);
}

// The policy hides the bar and the enabled flag records the state: isSettingsScrollEnabled reads
// that flag back, so the two must change together.
void HFXLineManagementViewController::setSettingsScrollEnabled(bool enabled)
{
    m_settingsScroll->setVerticalScrollBarPolicy(enabled ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    m_settingsScroll->verticalScrollBar()->setEnabled(enabled);
}

bool HFXLineManagementViewController::isSettingsScrollEnabled() const
{
    return m_settingsScroll->verticalScrollBar()->isEnabled();
}

// Called by the timer started in setup. The creator is looked up at this moment, not when the
// drawer is built, so one registered before the timer fires is still used. The timer is let go
// afterwards, which leaves the destructor nothing to invalidate.
void HFXLineManagementViewController::addMissLine()
{
    if (echoLineCreator())
        echoLineCreator()();
    else
        m_lineManager.createEchoLine();
    if (m_addEchoLineTimer)
        m_addEchoLineTimer->invalidate();
    m_addEchoLineTimer.reset();
}

HFXLineManagementViewController::~HFXLineManagementViewController()
{
    if (m_addEchoLineTimer)
        m_addEchoLineTimer->invalidate();
    // Qt would drop these connections too, but not before the QObject destructor, when the members
    // of this class are already gone. Cutting them here keeps a lifecycle signal from reaching a
    // half-destroyed drawer.
    for (const auto& c : m_lifecycle)
        disconnect(c);
}

void HFXLineManagementViewController::setup()
{
    m_displayName->setText(HFXLineMe::globalMe().displayName());
    m_roleName->setText(HFXLineMe::globalMe().roleName());
    m_avatar->setImage(ownAvatar(false));
    connect(m_btnSettings, &QAbstractButton::clicked, this, &HFXLineManagementViewController::settingsPressed);
    m_search->setStyleSheet(QStringLiteral("QLineEdit { background: rgb(51,51,51); color: white; border: none; border-radius: 5px;"
                                           " padding: 4px 8px; font-size: 13px; }"));
    connect(m_search, &QLineEdit::textChanged, this, &HFXLineManagementViewController::searchTextChanged);
    connect(m_cancel, &QToolButton::clicked, this, [this] {
        // clear() reports a change only if there was text, and searchTextChanged keeps Cancel
        // visible while the field has the focus. The lines after it therefore set the final state
        // themselves.
        m_search->clear();
        m_search->clearFocus();
        m_table->show();
        m_results->hide();
        m_cancel->hide();
    });
    // Two passes: the first works out m_headerHeight, the second places panel and lists with it.
    // The search field starts at 12 + 130 + 52 = 194; its height of 28 and a gap of 8 bring the
    // header to 230. m_contactsTop gets the same value, and equal positions mean that the settings
    // are closed.
    layoutContainers();
    m_settingsViewYPos = m_headerHeight;
    m_contactsTop = m_settingsViewYPos;
    layoutContainers();
    // Nothing observed until the drawer appears, only the return from the background.
    setupDisappear();
    // An unset preference counts as off. The delayed call holds a QPointer, so it does nothing if
    // the drawer is destroyed first.
    if (HFXPreferences::sharedInstance().enableEchoLine().value_or(QString()) == QLatin1String("1")) {
        QPointer<HFXLineManagementViewController> self(this);
        m_addEchoLineTimer = hfx::Timer::schedule(0.1, false, [self] {
            if (self)
                self->addMissLine();
        });
    }
}

// Places everything by hand from the current size, with 268 or 600 standing in for a width or
// height of zero. At width 268 the radar starts at x 69 and the avatar at x 102, so both are
// centred on 134.
void HFXLineManagementViewController::layoutContainers()
{
    const int w = width() > 0 ? width() : 268;
    const int h = height() > 0 ? height() : 600;
    m_radar->move((w - kRadarSide) / 2, 12);
    m_avatar->setGeometry((w - kOwnAvatarSide) / 2, 12 + (kRadarSide - kOwnAvatarSide) / 2, kOwnAvatarSide, kOwnAvatarSide);
    m_avatar->raise();
    m_btnSettings->setGeometry(w - 44, 8, 36, 36);
    m_displayName->setGeometry(8, 12 + kRadarSide + 6, w - 16, 20);
    m_roleName->setGeometry(8, 12 + kRadarSide + 28, w - 16, 16);
    const int searchY = 12 + kRadarSide + 52;
    // Cancel takes 56 from the field: its own 52 and a gap of 4. At width 268 the field then spans
    // 8 to 204 and Cancel 208 to 260. Its visibility must be settled before this method is called.
    const int cancelWidth = m_cancel->isVisible() ? 56 : 0;
    m_search->setGeometry(8, searchY, w - 16 - cancelWidth, 28);
    m_cancel->setGeometry(w - 8 - 52, searchY, 52, 28);
    m_headerHeight = searchY + 28 + 8;
    if (m_settingsViewYPos == 0)
        m_settingsViewYPos = m_headerHeight;
    const int listHeight = h - m_settingsViewYPos;
    m_settings->setGeometry(0, m_settingsViewYPos, w, listHeight);
    // Asked before m_contactsTop is replaced, because the answer depends on that value. Open lists
    // go to the lower edge, for example 230 + 370 = 600 in a drawer 600 high, so a resize keeps
    // them out of view.
    const bool open = isSettingsScreenOpen();
    m_contactsTop = open ? m_settingsViewYPos + listHeight : m_settingsViewYPos;
    // While a slide is running, its animation sets this geometry; setting it here as well would
    // make the lists jump.
    if (!m_slide)
        m_contacts->setGeometry(0, m_contactsTop, w, listHeight);
}

void HFXLineManagementViewController::resizeEvent(QResizeEvent*)
{
    layoutContainers();
}

void HFXLineManagementViewController::viewWillAppear()
{
    setupAppear();
}

void HFXLineManagementViewController::viewDidAppear()
{
    UserTracker::sharedTracker().trackMainViewDuration();
}

void HFXLineManagementViewController::viewWillDisappear()
{
    m_search->clearFocus();
}

void HFXLineManagementViewController::viewDidDisappear()
{
    setupDisappear();
    UserTracker::sharedTracker().startTimerMainViewDuration();
}

void HFXLineManagementViewController::setupAppear()
{
    // viewWillAppear and the app becoming active both lead here. The guard lets the first through
    // and turns the second away, so nothing is reloaded or registered again until setupDisappear
    // has reset it.
    if (m_onceGuard)
        return;
    m_onceGuard = true;
    reloadEverything();
    m_observations.clear();
    // Trades the wait for the app to become active for a wait for it to enter the background,
    // registered below. setupDisappear makes the opposite trade.
    for (const auto& c : m_lifecycle)
        disconnect(c);
    m_lifecycle.clear();
    const LineManagerNotificationConstants managerNames;
    const LineNotificationConstants lineNames;
    QPointer<HFXLineManagementViewController> self(this);
    // The handlers passed in hold a bare this, so the wrapper checks its QPointer before calling
    // one. No sender is named, since the drawer follows lines in general; a cell passes its own
    // line's object instead.
    auto observe = [&](const QString& name, std::function<void(const hfx::Notification&)> handler) {
        m_observations.push_back(hfx::ObserverToken::observe(name, nullptr, [self, handler](const hfx::Notification& n) {
            if (self)
                handler(n);
        }));
    };
    observe(managerNames.HFXLineManagerDidCreateNewLine, [this](const hfx::Notification&) { reloadEverything(); });
    observe(lineNames.HFXLineDidChangeState, [this](const hfx::Notification& n) { conditionallyReloadEverything(n); });
    observe(managerNames.HFXLineManagerDidDeleteLine, [this](const hfx::Notification&) { reloadEverything(); });
    observe(hfx::notification::kWifiDisconnected, [this](const hfx::Notification&) { wifiLost(); });
    observe(hfx::notification::kWifiConnected, [this](const hfx::Notification&) { wifiReconnect(); });
    m_lifecycle.push_back(connect(&hfx::ui::AppLifecycle::shared(), &hfx::ui::AppLifecycle::didEnterBackground, this,
                                  &HFXLineManagementViewController::setupDisappear));
    // Not left to the Wi-Fi notifications: they report changes, and the connection may have been
    // there all along.
    startRadar();
}

void HFXLineManagementViewController::setupDisappear()
{
    // Without animation, as the drawer is going out of sight. Left open, the settings would make
    // the reload of the next setupAppear do nothing.
    if (isSettingsScreenOpen())
        showHideSettings(false);
    m_radar->stopAnimating();
    m_observations.clear();
    for (const auto& c : m_lifecycle)
        disconnect(c);
    m_lifecycle.clear();
    m_lifecycle.push_back(connect(&hfx::ui::AppLifecycle::shared(), &hfx::ui::AppLifecycle::didBecomeActive, this,
                                  &HFXLineManagementViewController::setupAppear));
    m_onceGuard = false;
}

// The checks sit inside the posted call, so they judge the drawer as it is when the reload runs,
// not when it was asked for. With the settings open nothing is rebuilt, as closing them reloads
// the table. Visible results are filtered anew first, because their lists are copies from the last
// search.
void HFXLineManagementViewController::reloadEverything()
{
    QPointer<HFXLineManagementViewController> self(this);
    hfx::MainQueue::post([self] {
        if (!self || self->isSettingsScreenOpen())
            return;
        self->m_table->reloadData();
        if (self->m_results->isVisible()) {
            self->filterContentForSearchText(self->m_search->text());
            self->m_results->reloadData();
        }
    });
}

// Rebuilds the tables for a change of category; other state changes are shown by the line's own
// cell, which observes them itself. A notification lacking either state is ignored.
void HFXLineManagementViewController::conditionallyReloadEverything(const hfx::Notification& n)
{
    const auto oldState = n.userInfo.value(QStringLiteral("old")).value<std::shared_ptr<HFXLineStateNew>>();
    const auto newState = n.userInfo.value(QStringLiteral("new")).value<std::shared_ptr<HFXLineStateNew>>();
    if (oldState && newState && oldState->hasChangedCategory(*newState))
        reloadEverything();
}

// Unlike HFXLinesTable::lineAt, this reads the normal table's lines straight from the manager.
// Until a queued reload has run, the same row may therefore give another line than the one drawn.
std::shared_ptr<HFXLine> HFXLineManagementViewController::getLineForIndexPath(int section, int row, bool searchTable) const
{
    if (section < 0 || section > 2 || row < 0)
        return nullptr;
    QList<std::shared_ptr<HFXLine>> list;
    if (searchTable)
        list = section == 0 ? m_searchRequesting : section == 1 ? m_searchConnected : m_searchAvailable;
    else
        list = section == 0 ? m_lineManager.requestingLines() : section == 1 ? m_lineManager.connectedLines() : m_lineManager.availableLines();
    return row < list.size() ? list[row] : nullptr;
}

// An empty text is contained in any string, so it keeps all lines; searchTextChanged then shows
// the full table instead. Null lines are dropped here, so no result row lacks a cell.
void HFXLineManagementViewController::filterContentForSearchText(const QString& text)
{
    auto filtered = [&text](const QList<std::shared_ptr<HFXLine>>& lines) {
        QList<std::shared_ptr<HFXLine>> out;
        for (const auto& l : lines)
            if (l && matches(*l, text))
                out.append(l);
        return out;
    };
    m_searchRequesting = filtered(m_lineManager.requestingLines());
    m_searchConnected = filtered(m_lineManager.connectedLines());
    m_searchAvailable = filtered(m_lineManager.availableLines());
}

void HFXLineManagementViewController::searchTextChanged(const QString& text)
{
    filterContentForSearchText(text);
    const bool searching = !text.isEmpty();
    m_table->setVisible(!searching);
    m_results->setVisible(searching);
    m_cancel->setVisible(searching || m_search->hasFocus());
    // The full table needs no reload when a search ends, because reloadEverything refreshes it
    // even while it is hidden.
    if (searching)
        m_results->reloadData();
    // After the visibility of Cancel has been set, since the width of the search field depends on
    // it.
    layoutContainers();
}

void HFXLineManagementViewController::settingsPressed()
{
    showHideSettings(true);
}

// Tells the intended position, not the one on screen: m_contactsTop is set as a slide starts, so
// the answer changes at once while the lists are still moving.
bool HFXLineManagementViewController::isSettingsScreenOpen() const
{
    return m_contactsTop > m_settingsViewYPos;
}

void HFXLineManagementViewController::showHideSettings(bool animated)
{
    // A half turn per toggle, lasting 0.5 s like the slide below, so both end together.
    hfx::ui::rotate(m_btnSettings, 180, animated, 0.5);
    int top;
    if (!isSettingsScreenOpen()) {
        // Down by their own height: from 230, lists 370 high end up with their top at 600, the
        // lower edge of a drawer 600 high.
        top = m_settingsViewYPos + m_contacts->height();
        setSettingsScrollEnabled(true);
    } else {
        m_contactsTop = m_settingsViewYPos; // open no longer: the reload below shows the list
        m_table->reloadData();
        setSettingsScrollEnabled(false);
        m_settingsScroll->verticalScrollBar()->setValue(0);
        top = m_settingsViewYPos;
    }
    setContactsTop(top);
    const QRect to(0, top, m_contacts->width(), m_contacts->height());
    // A press in mid-slide finds the earlier animation still running. It is deleted first, or two
    // would set the same geometry. The new one starts from where the lists are at that moment, so
    // they turn round without a jump.
    if (m_slide)
        delete m_slide.data();
    if (animated) {
        auto* anim = new QPropertyAnimation(m_contacts, "geometry", this);
        anim->setDuration(500);
        anim->setStartValue(m_contacts->geometry());
        anim->setEndValue(to);
        m_slide = anim;
        anim->start(QAbstractAnimation::DeleteWhenStopped);
    } else {
        m_contacts->setGeometry(to);
    }
}

void HFXLineManagementViewController::setContactsTop(int top)
{
    m_contactsTop = top;
}

void HFXLineManagementViewController::showOwnAvatar(bool grey)
{
    m_avatar->setImage(ownAvatar(grey));
}

void HFXLineManagementViewController::startRadar()
{
    // networkUnsupported comes last, so it is not asked while Wi-Fi is off or disconnected. If one
    // condition fails, the avatar turns grey and the radar is not started.
    if (wifiObserver().isWiFiEnabled() && wifiObserver().isWiFiConnected() && !networkUnsupported()) {
        showOwnAvatar(false);
        m_radar->startAnimating();
    } else {
        showOwnAvatar(true);
    }
}

// Acts on the notification alone, while wifiReconnect goes through startRadar and its checks: a
// connection to an unsupported network leaves the avatar grey.
void HFXLineManagementViewController::wifiLost()
{
    showOwnAvatar(true);
    m_radar->stopAnimating();
}

void HFXLineManagementViewController::wifiReconnect()
{
    startRadar();
}
