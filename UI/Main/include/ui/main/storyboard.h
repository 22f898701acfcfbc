#pragma once
// The app's screens by identifier ("mainViewController", "lineManagement", "groupManagement"):
// each screen's folder registers how to make it; a screen not (yet) registered comes as an empty
// placeholder panel, so the shell always has its three parts.
#include <QString>
#include <QWidget>
#include <functional>

class HFXStoryboard {
public:
    using Factory = std::function<QWidget*(QWidget* parent)>;
    static void registerScreen(const QString& identifier, Factory factory);
    static QWidget* instantiateViewControllerWithIdentifier(const QString& identifier, QWidget* parent = nullptr);
};
