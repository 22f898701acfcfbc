// The app's life cycle from a watched window, and the https-only address opener.
#include <ui/app/applifecycle.h>

#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

TEST(AppLifecycleTest, HidingOrMinimisingTheWindowEntersTheBackgroundAndShowingReturns)
{
    auto& life = hfx::ui::AppLifecycle::shared();
    QWidget window;
    window.show();
    life.watchWindow(&window);
    QSignalSpy background(&life, &hfx::ui::AppLifecycle::didEnterBackground);
    QSignalSpy foreground(&life, &hfx::ui::AppLifecycle::willEnterForeground);
    QSignalSpy active(&life, &hfx::ui::AppLifecycle::didBecomeActive);

    window.hide();
    EXPECT_EQ(background.count(), 1);
    EXPECT_TRUE(life.isInBackground());
    window.hide(); // once only
    EXPECT_EQ(background.count(), 1);
    window.show();
    EXPECT_EQ(foreground.count(), 1);
    EXPECT_GE(active.count(), 1);
    EXPECT_FALSE(life.isInBackground());

    window.showMinimized();
    EXPECT_EQ(background.count(), 2);
    window.showNormal();
    EXPECT_EQ(foreground.count(), 2);
    life.watchWindow(nullptr);
}

TEST(UrlOpenerTest, OpensOnlyWellFormedHttpsAddresses)
{
    QList<QUrl> opened;
    hfx::ui::UrlOpener::setHandlerForTesting([&](const QUrl& u) { opened.append(u); });
    const std::vector<std::pair<QString, bool>> cases = {
        {"https://store.example/app?id=1", true},
        {"https://faq.example", true},
        {"http://store.example/app", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"https://", false},
        {"https://user:secret@store.example/", false},
        {"https://store example/", false},
        {"", false},
        {"store.example", false},
    };
    for (const auto& [address, opens] : cases) {
        SCOPED_TRACE(address.toStdString());
        opened.clear();
        EXPECT_EQ(hfx::ui::UrlOpener::open(address), opens);
        EXPECT_EQ(opened.size(), opens ? 1 : 0);
    }
    hfx::ui::UrlOpener::setHandlerForTesting({});
}

} // namespace
