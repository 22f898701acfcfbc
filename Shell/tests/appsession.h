#pragma once
// What the whole-app tests share: a fresh home without a desktop bus, the app ended as the user
// quits it, and the new user's way through onboarding to the main screen.
#include <shell/appdelegate.h>
#include <shell/emailsetup.h>
#include <shell/profilesetup.h>

#include <ui/management/managelines.h>
#include <ui/management/managelinescell.h>
#include <ui/main/onlineviewcontroller.h>

#include <hfxtest/peerprocess.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace appsession {

using hfx::test::spinEvents;

constexpr int kWait = 60000; // generous: loaded machine, sanitizer builds
inline const QString kEmail = QStringLiteral("anna.berg@example.com");
inline const QString kName = QStringLiteral("Anna Berg");

// First launch: nothing stored in home. No desktop bus: notices, media keys and the screensaver
// are the logged no-ops.
inline void useFreshHome(const QString& home)
{
    qputenv("HARPFOX_HOME", home.toUtf8());
    qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + home + "/no-session-bus").toUtf8());
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + home + "/no-system-bus").toUtf8());
}

// The app ends as it does when the user quits (also after a failed assertion): the event loop
// runs and ends, termination stops the audio, so no device thread outlives the test.
struct QuitOnExit {
    ~QuitOnExit()
    {
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        QCoreApplication::exec();
    }
};

template <typename T> T* visibleChild(QWidget* root)
{
    for (T* child : root->findChildren<T*>())
        if (child->isVisible())
            return child;
    return nullptr;
}

// The drawer's cell showing the named line (cells are rebuilt on each reload: find it anew).
inline HFXLineManagementViewCell* managementCell(HFXLineManagementViewController* drawer, const QString& name)
{
    for (HFXLineManagementViewCell* cell : drawer->tblLinesTable()->cells())
        if (cell->lblName()->text() == name && cell->isVisible())
            return cell;
    return nullptr;
}

// The e-mail screen, then the profile screen with the name and a photo from a file through the
// crop; *shell is the main screen once it shows.
inline void onboard(HFXAppWindow* window, const QString& photoDir, HFXOnLineViewController** shell)
{
    auto* email = qobject_cast<EmailViewController*>(window->rootViewController());
    ASSERT_NE(email, nullptr) << "first screen: " << window->rootViewController()->objectName().toStdString();
    email->txtEmail()->setFocus();
    QTest::keyClicks(email->txtEmail(), kEmail);
    QTest::keyClick(email->txtEmail(), Qt::Key_Return);
    QTest::mouseClick(email->btnOk(), Qt::LeftButton);

    HFXSetupViewController* profile = nullptr;
    ASSERT_TRUE(spinEvents([&] {
        profile = qobject_cast<HFXSetupViewController*>(window->rootViewController());
        return profile && profile->isVisible();
    }, kWait));
    profile->nameInput()->setFocus();
    profile->nameInput()->selectAll();
    QTest::keyClicks(profile->nameInput(), kName);
    QTest::keyClick(profile->nameInput(), Qt::Key_Return);
    EXPECT_EQ(profile->nameInput()->text(), kName);

    const QString photoPath = photoDir + "/anna.png";
    QImage photo(320, 240, QImage::Format_RGB32);
    photo.fill(QColor(40, 120, 200));
    ASSERT_TRUE(photo.save(photoPath));
    QTest::mouseClick(profile->libraryButton(), Qt::LeftButton);
    QFileDialog* chooser = nullptr;
    ASSERT_TRUE(spinEvents([&] { return (chooser = visibleChild<QFileDialog>(profile)) != nullptr; }, kWait));
    chooser->selectFile(photoPath);
    auto* buttons = chooser->findChild<QDialogButtonBox*>();
    ASSERT_TRUE(buttons && buttons->button(QDialogButtonBox::Open));
    QTest::mouseClick(buttons->button(QDialogButtonBox::Open), Qt::LeftButton);
    ASSERT_TRUE(spinEvents([&] { return profile->cropEditor() && profile->cropEditor()->isVisible(); }, kWait));
    QTest::mouseClick(profile->cropEditor()->doneButton(), Qt::LeftButton);
    ASSERT_TRUE(spinEvents([&] { return profile->tookPhoto() && profile->okButtonShown(); }, kWait));
    // The button springs in from below; pressed once it is on the screen.
    ASSERT_TRUE(spinEvents([&] { return profile->okButton()->geometry().bottom() < profile->height(); }, kWait));
    QTest::mouseClick(profile->okButton(), Qt::LeftButton);

    ASSERT_TRUE(spinEvents([&] {
        *shell = qobject_cast<HFXOnLineViewController*>(window->rootViewController());
        return *shell && (*shell)->isVisible();
    }, kWait));
}

} // namespace appsession
