/*
 * Shows alert dialogs one at a time and builds the widgets they consist of. An added alert goes
 * into a queue and is taken out when display is allowed and no other alert is up. The manager then
 * installs a dismiss callback and calls the alert's own showAlert, which ends in show(), where the
 * overlay, labels, rows and buttons are made. A button, a tap outside or the loss of the window
 * leads to dismissed(), whose callback returns to the manager and brings up the next alert.
 * Closing hides the overlay; the alert's destructor deletes it.
 */
#include <ui/alerts/alertmanager.h>

#include <platform/hfxsystemlog.h>
#include <platform/mainqueue.h>

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using hfx::ui::AlertStyle;
using hfx::ui::AlertView;

namespace {
QPointer<QWidget>& mainWindowRef()
{
    // A guarded, non-owning pointer: it turns null when the window is destroyed, so a later alert
    // finds no window instead of a dangling one.
    static QPointer<QWidget> w;
    return w;
}

struct VolumeControl {
    std::function<float()> get;
    std::function<void(float)> set;
};
VolumeControl& volumeControl()
{
    static VolumeControl c;
    return c;
}

QString buttonStyle(const QColor& color)
{
    // darker(120) divides the brightness by 1.2 for the pressed look. Colours enter the sheet as
    // hex names, so QColor(193, 39, 45) becomes "#c1272d".
    return QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 4px;"
                          " font-weight: bold; font-size: 14px; padding: 8px; }"
                          "QPushButton:pressed { background: %2; }")
        .arg(color.name(), color.darker(120).name());
}
} // namespace

AlertBase::AlertBase(QWidget* viewController) : m_viewController(viewController) {}

AlertBase::AlertBase() = default;

AlertBase::~AlertBase()
{
    // The overlay goes first and takes its panel and the rows placed in it along, which clears
    // their guarded pointers. The loop below then finds just the rows that were not placed in a
    // panel.
    delete m_viewGuard.data();
    for (const auto& row : m_rows)
        if (row && !row->parent())
            delete row.data(); // a row never shown has no parent
}

void AlertBase::showAlert()
{
    qFatal("showAlert() has to be overwritten");
}

QWidget* AlertBase::contentView() const
{
    return m_panel;
}

// Call this before show(), which places the rows. Until then the alert owns the row; afterwards
// the panel does.
void AlertBase::addInputRow(QWidget* row)
{
    m_rows.append(row);
}

QList<QWidget*> AlertBase::inputRows() const
{
    QList<QWidget*> rows;
    for (const auto& r : m_rows)
        if (r)
            rows.append(r);
    return rows;
}

void AlertBase::addButton(const QString& title, std::function<void()> action)
{
    // The colour is fixed here, so a button format must be set before the button is added. Without
    // one the colour stays invalid, and show() falls back to the style's colour.
    const QColor color = m_buttonFormat ? m_buttonFormat() : QColor();
    m_buttons.append({title, color, std::move(action)});
}

void AlertBase::show(AlertStyle style, QWidget* viewController, const QString& title, const QString& message,
                     const QString& closeButtonTitle, double)
{
    m_style = style;
    m_title = title;
    m_message = message;
    QWidget* host = viewController ? viewController->window() : nullptr;
    if (!host)
        host = AlertManager::mainWindow();
    if (!host) {
        // Nowhere to show it: it counts as shown and closed, so the queue goes on.
        HFXLog::warning(HFXLog::ui(), QStringLiteral("An alert has no window to show over"));
        // dismissed() returns at once for an alert that is not on screen, so the flag has to be
        // set for the callback to run.
        m_onScreen = true;
        dismissed();
        return;
    }

    auto* view = new AlertView(host);
    m_view = view;
    m_viewGuard = view;
    auto* panel = view->panel();
    panel->setStyle(style);
    m_panel = panel;
    auto* layout = new QVBoxLayout(panel);
    // The top margin leaves room for the 56 px circle that the panel paints, plus an 8 px gap.
    layout->setContentsMargins(16, 56 + 8, 16, 16);
    layout->setSpacing(10);
    auto* titleLabel = new QLabel(panel);
    titleLabel->setObjectName(QStringLiteral("alertTitle"));
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setText(title);
    titleLabel->setAlignment(Qt::AlignCenter);
    titleLabel->setWordWrap(true);
    titleLabel->setStyleSheet(QStringLiteral("color: #222; font-weight: bold; font-size: 17px;"));
    layout->addWidget(titleLabel);
    auto* messageLabel = new QLabel(panel);
    messageLabel->setObjectName(QStringLiteral("alertMessage"));
    messageLabel->setTextFormat(Qt::PlainText);
    messageLabel->setText(message);
    messageLabel->setAlignment(Qt::AlignCenter);
    messageLabel->setWordWrap(true);
    messageLabel->setStyleSheet(QStringLiteral("color: #444; font-size: 13px;"));
    layout->addWidget(messageLabel);
    for (const auto& row : m_rows) {
        if (!row)
            continue;
        row->setParent(panel);
        row->setFixedHeight(30);
        auto* rowBox = new QHBoxLayout;
        rowBox->setContentsMargins(12 - 16, 5, 12 - 16, 5); // 12 px in from the panel, 40 px apart
        rowBox->addWidget(row);
        layout->addLayout(rowBox);
    }
    // Appended last, so the close button sits below the action buttons. Its invalid colour selects
    // the style's colour, and its empty action means that a click just closes.
    m_buttons.append({closeButtonTitle, QColor(), {}});
    for (const auto& b : m_buttons) {
        auto* button = new QPushButton(b.title, panel);
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(buttonStyle(b.color.isValid() ? b.color : hfx::ui::alertStyleColor(style)));
        auto action = b.action;
        // The action runs before the alert closes, because closing may already show the next
        // alert.
        QObject::connect(button, &QPushButton::clicked, this, [this, action] {
            if (action)
                action();
            hideView();
        });
        layout->addWidget(button);
        m_buttonWidgets.append(button);
    }
    QObject::connect(view, &AlertView::tappedOutside, this, [this] {
        if (m_dismissOnTapOutside)
            hideView();
    });
    // The window going away takes the overlay with it: that closes the alert too, once the window
    // is gone (the next alert must not be put over a window that is being destroyed).
    QObject::connect(view, &QObject::destroyed, this, [this] {
        m_view = nullptr;
        m_viewGuard = nullptr; // the overlay is being destroyed already
        // An alert closed earlier has only a hidden overlay left, and its callback has already
        // run.
        if (!m_onScreen)
            return;
        // The posted call must not keep the alert alive. If the alert is freed before the call
        // runs, lock() gives null and nothing happens.
        std::weak_ptr<AlertBase> self = weak_from_this();
        hfx::MainQueue::post([self] {
            if (auto alert = self.lock())
                alert->dismissed();
        });
    });
    // The panel's height comes from its content, so this has to follow the adding of all labels,
    // rows and buttons.
    view->layoutPanel(m_extraHeight);
    m_onScreen = true;
    view->show();
    view->raise();
}

void AlertBase::hideView()
{
    if (!m_onScreen)
        return;
    if (m_viewGuard)
        m_viewGuard->hide();
    dismissed();
}

void AlertBase::dismissed()
{
    if (!m_onScreen)
        return;
    // Cleared before the callback, so a nested or repeated call returns above and one showing
    // reports its dismissal once.
    m_onScreen = false;
    std::shared_ptr<AlertBase> keep;
    try {
        keep = shared_from_this(); // the callback may release the manager's hold on this alert
    } catch (const std::bad_weak_ptr&) {
    }
    if (m_dismissCallback) {
        auto callback = m_dismissCallback; // the callback may release this alert's last owner
        callback();
    }
}

bool AlertBase::isOnScreen() const
{
    return m_onScreen;
}

// The titles stand in panel order with the close button last. The list is empty before show(),
// which creates the buttons.
QStringList AlertBase::buttonTitles() const
{
    QStringList titles;
    for (const auto& b : m_buttonWidgets)
        if (b)
            titles.append(b->text());
    return titles;
}

QPushButton* AlertBase::button(const QString& title) const
{
    for (const auto& b : m_buttonWidgets)
        if (b && b->text() == title)
            return b;
    return nullptr;
}

AlertManager& AlertManager::globalManager()
{
    // Allocated and not deleted, so no alert widgets are torn down during static destruction,
    // after the application object is gone.
    static AlertManager* manager = new AlertManager;
    return *manager;
}

AlertManager::AlertManager() : alertQueue(std::make_unique<Queue<std::shared_ptr<AlertBase>>>()) {}

void AlertManager::addAlert(std::shared_ptr<AlertBase> alert)
{
    // A null entry must not reach the queue, since showNextAlert() dereferences what it takes out.
    if (!alert)
        return;
    alertQueue->enqueue(std::move(alert));
    showNextAlert();
}

// Closing the gate leaves a shown alert up and holds back the ones after it; opening it tries the
// next one at once.
void AlertManager::setAllowDisplayAlert(bool allow)
{
    _allowDisplayAlert = allow;
    if (allow)
        showNextAlert();
}

void AlertManager::showNextAlert()
{
    if (!_allowDisplayAlert || _alertDisplayed)
        return;
    auto next = alertQueue->dequeue();
    if (!next)
        return;
    m_lastTaken = *next;
    m_lastTaken->setDismissCallback([this] { alertDismissedHandler(); });
    // Set before showAlert(), which may close the alert within the call. Setting it afterwards
    // would overwrite the handler's false and block the queue.
    _alertDisplayed = true;
    auto alert = m_lastTaken; // alive through showAlert, even when it closes at once
    alert->showAlert();
}

void AlertManager::alertDismissedHandler()
{
    // Has to be cleared first, or showNextAlert() would return without taking the next alert.
    _alertDisplayed = false;
    showNextAlert();
}

void AlertManager::setMainWindow(QWidget* window)
{
    mainWindowRef() = window;
}

QWidget* AlertManager::mainWindow()
{
    return mainWindowRef();
}

void AlertManager::setOutputVolumeControl(std::function<float()> get, std::function<void(float)> set)
{
    volumeControl() = {std::move(get), std::move(set)};
}

float AlertManager::outputVolume()
{
    // Without a getter the volume reads as full, 1.0.
    return volumeControl().get ? volumeControl().get() : 1.0f;
}

void AlertManager::setOutputVolume(float volume)
{
    if (volumeControl().set)
        volumeControl().set(volume);
}

void AlertManager::resetForTesting()
{
    // Cuts the link to the manager, so an alert that someone still holds cannot start the next one
    // when it closes later.
    if (_alertDisplayed && m_lastTaken)
        m_lastTaken->setDismissCallback({});
    alertQueue = std::make_unique<Queue<std::shared_ptr<AlertBase>>>();
    m_lastTaken.reset();
    _alertDisplayed = false;
    _allowDisplayAlert = true;
}
