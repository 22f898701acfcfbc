/*
 * Keeps a table from identifier to factory and makes screens from it on request. A caller gets a
 * widget in every case: if there is no usable factory, or it returns null, a placeholder is built
 * instead.
 */
#include <ui/main/storyboard.h>

#include <ui/management/managelinescell.h>
#include <ui/drawing/smallviews.h>

#include <QHBoxLayout>
#include <QHash>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
QHash<QString, HFXStoryboard::Factory>& factories()
{
    // Created on first use, so screens can register during static initialisation in whatever order
    // their files run.
    static QHash<QString, HFXStoryboard::Factory> f;
    return f;
}

// Stands for a screen that no folder has registered yet: an empty dark panel. The centre's
// placeholder carries the two buttons the shell wires to the drawers.
QWidget* placeholder(const QString& identifier, QWidget* parent)
{
    auto* w = new QWidget(parent);
    w->setObjectName(identifier);
    w->setAutoFillBackground(true);
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, QColor(34, 34, 34));
    w->setPalette(pal);
    if (identifier == QLatin1String("mainViewController")) {
        auto* column = new QVBoxLayout(w);
        column->setContentsMargins(10, 10, 10, 10);
        auto* bar = new QHBoxLayout;
        auto* groups = new QPushButton(w);
        // The shell finds the buttons by these exact names; under another name a button would stay
        // unconnected.
        groups->setObjectName(QStringLiteral("btnManageGroups"));
        groups->setFixedSize(44, 44);
        groups->setIcon(QIcon(QPixmap::fromImage(HFXMenuButton::menuIcon())));
        groups->setFlat(true);
        auto* lines = new HFXManageLinesButton(w);
        lines->setObjectName(QStringLiteral("btnManageLines"));
        lines->setFixedSize(44, 44);
        bar->addWidget(groups);
        // Pushes the buttons to opposite ends, each on the side of its drawer.
        bar->addStretch();
        bar->addWidget(lines);
        column->addLayout(bar);
        column->addStretch();
    }
    return w;
}
} // namespace

void HFXStoryboard::registerScreen(const QString& identifier, Factory factory)
{
    // A later registration replaces an earlier one, and a null factory brings the placeholder
    // back.
    factories().insert(identifier, std::move(factory));
}

QWidget* HFXStoryboard::instantiateViewControllerWithIdentifier(const QString& identifier, QWidget* parent)
{
    auto it = factories().constFind(identifier);
    QWidget* w = it != factories().constEnd() && *it ? (*it)(parent) : nullptr;
    return w ? w : placeholder(identifier, parent);
}
