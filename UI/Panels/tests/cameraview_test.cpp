// The camera view as CI and most desktops have it: no camera.
#include <ui/panels/cameraview.h>

#include <platform/clock.h>
#include <platform/mainqueue.h>

#include <QCoreApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <gtest/gtest.h>

namespace {

TEST(CameraView, StartAndStopBuildOneChainEachAndPutThePreviewOnTop)
{
    QWidget window;
    window.resize(300, 400);
    auto* view = new HFXCameraView(&window);
    view->setGeometry(20, 20, 200, 200);
    window.show();
    EXPECT_FALSE(view->isCapturing());
    view->stopCapture(); // idle: nothing to stop
    view->startCapture();
    // The second start finds the capture already running and builds nothing more, so the count
    // below stays at 1.
    view->startCapture();
    EXPECT_TRUE(view->isCapturing());
    EXPECT_EQ(view->chainsBuilt(), 1);
    ASSERT_NE(view->preview(), nullptr);
    EXPECT_TRUE(view->preview()->isVisible());
    EXPECT_EQ(view->preview()->geometry(), view->rect());
    view->stopCapture();
    view->stopCapture();
    EXPECT_FALSE(view->isCapturing());
    EXPECT_FALSE(view->preview()->isVisible());

    auto* photo = new QWidget(view); // the profile screen's photo view, added meanwhile
    photo->setGeometry(view->rect());
    photo->show();
    // In Qt a child added later lies above its older siblings, so the photo now covers the
    // preview. This start has to raise the preview again as well as build the second chain;
    // childAt returns the topmost child at the point and so shows which one won.
    view->startCapture();
    EXPECT_EQ(view->chainsBuilt(), 2);
    EXPECT_EQ(view->childAt(50, 50), view->preview());
}

TEST(CameraView, WithoutACameraThePreviewSaysSoAndAPhotoReportsFailureOnce)
{
    hfx::TestClock clock;
    QWidget window;
    window.resize(300, 400);
    auto* view = new HFXCameraView(&window);
    view->setGeometry(0, 0, 200, 200);
    window.show();
    view->startCapture();
    if (view->hasCamera())
        GTEST_SKIP() << "this machine has a camera";
    EXPECT_FALSE(HFXCameraView::noCameraText().isEmpty());
    // The preview shows the note: it is not just the plain dark background.
    const QImage shot = view->preview()->grab().toImage();
    bool light = false;
    for (int y = 0; y < shot.height() && !light; ++y)
        for (int x = 0; x < shot.width() && !light; ++x)
            light = qGray(shot.pixel(x, y)) > 150;
    EXPECT_TRUE(light);

    int calls = 0;
    std::optional<QString> error;
    bool gotPhoto = false;
    view->takePictureWithFlash(false, [&](std::optional<QImage> p, std::optional<QString> e) {
        ++calls;
        gotPhoto = p.has_value();
        error = e;
    });
    EXPECT_EQ(calls, 0); // answered on the main queue, not inside the call
    EXPECT_EQ(view->flashView(), nullptr);
    clock.advance(0.1);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(gotPhoto);
    ASSERT_TRUE(error.has_value());
    // Two more seconds give a late second answer the chance to arrive; the handler must still have
    // run just once.
    clock.advance(2.0);
    EXPECT_EQ(calls, 1);
}

TEST(CameraView, FlashFadesInAndOutOverTheWindowThenGoes)
{
    hfx::TestClock clock;
    QWidget window;
    window.resize(300, 400);
    auto* view = new HFXCameraView(&window);
    view->setGeometry(10, 30, 200, 200);
    window.show();
    int calls = 0;
    view->takePictureWithFlash(true, [&](std::optional<QImage>, std::optional<QString>) { ++calls; });
    QWidget* flash = view->flashView();
    ASSERT_NE(flash, nullptr);
    EXPECT_EQ(flash->parentWidget(), &window);
    // The flash is a child of the window, so its geometry is in window coordinates: the view's
    // corner (10, 30), not (0, 0).
    EXPECT_EQ(flash->geometry(), QRect(10, 30, 200, 200));
    // Reads through the raw flash pointer, so it may be called only while the flash still exists.
    auto opacity = [&] { return qobject_cast<QGraphicsOpacityEffect*>(flash->graphicsEffect())->opacity(); };
    EXPECT_DOUBLE_EQ(opacity(), 0.0);
    // The fade is sampled on the test clock: nearly opaque at 0.3 s, partly faded at 0.5 s, gone
    // by 1.0 s.
    clock.advance(0.3);
    EXPECT_GT(opacity(), 0.9);
    clock.advance(0.2);
    EXPECT_LT(opacity(), 0.9);
    EXPECT_GT(opacity(), 0.1);
    clock.advance(0.5);
    // No event loop runs in this test, so a deleteLater would stay pending; deferred deletes are
    // delivered by hand. From here on the flash pointer may dangle, so the check asks the view
    // instead.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(view->flashView(), nullptr);
    EXPECT_EQ(calls, 1);
}

TEST(CameraView, ThePhotoIsTheMirrorImageOfThePreview)
{
    QImage frame(4, 2, QImage::Format_RGB32);
    frame.fill(Qt::black);
    // One red pixel at the left edge makes the direction visible: in a frame 4 wide the preview
    // moves it from x = 0 to x = 3, while the photo keeps it at x = 0.
    frame.setPixel(0, 0, qRgb(255, 0, 0));
    const QImage preview = HFXCameraView::previewImage(frame);
    const QImage photo = HFXCameraView::photoImage(frame);
    EXPECT_EQ(preview.pixel(3, 0), qRgb(255, 0, 0));
    EXPECT_EQ(photo.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(photo, preview.mirrored(true, false));
}

} // namespace
