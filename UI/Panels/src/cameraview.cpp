/*
 * Shows a live camera picture and takes single photos, handing the result to a handler.
 * startCapture() replaces the preview widget and builds the capture chain anew; frames then travel
 * from the video sink, mirrored, to the preview. takePictureWithFlash() files its handler under
 * the id of the request, where the captured or error signal later finds it. Without a camera or
 * multimedia support the preview shows a note, and picture requests fail with the same text.
 * Requests succeed only between startCapture() and stopCapture().
 */
#include <ui/panels/cameraview.h>
#include <ui/controls/texts.h>

#include <platform/mainqueue.h>

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPropertyAnimation>

#include <map>

#ifdef HFX_HAVE_MULTIMEDIA
#include <QCamera>
#include <QCameraDevice>
#include <QImageCapture>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QVideoFrame>
#include <QVideoSink>
#endif

namespace {

// The live picture, aspect-filled; a clear note while there is no camera.
class CameraPreview : public QWidget {
public:
    // The attribute tells Qt not to clear the background first, so paintEvent() has to cover the
    // full rectangle, which its dark fill does.
    explicit CameraPreview(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }
    void setFrame(const QImage& frame)
    {
        m_frame = frame;
        update();
    }
    void setHasCamera(bool has)
    {
        m_hasCamera = has;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor(40, 40, 40));
        if (!m_frame.isNull()) {
            // Expanding covers the widget and lets the longer side run over: a 640 x 480 frame in
            // a 300 x 300 widget becomes 400 x 300 and, once centred, loses 50 at the left and 50
            // at the right.
            const QSizeF filled = QSizeF(m_frame.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
            QRectF target(QPointF(0, 0), filled);
            target.moveCenter(QRectF(rect()).center());
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.drawImage(target, m_frame);
            return;
        }
        // Reached only without a frame. With a camera whose first frame is still to come, the
        // plain dark fill stays and no note flashes up.
        if (!m_hasCamera) {
            p.setPen(QColor(230, 230, 230));
            QFont f = font();
            f.setPixelSize(14);
            p.setFont(f);
            p.drawText(rect().adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap, HFXCameraView::noCameraText());
        }
    }

private:
    QImage m_frame;
    bool m_hasCamera = false;
};

} // namespace

struct HFXCameraView::CPrivate {
#ifdef HFX_HAVE_MULTIMEDIA
    // Members are destroyed in reverse order, so the session, which is handed raw pointers to the
    // other three, goes last.
    std::unique_ptr<QMediaCaptureSession> session;
    std::unique_ptr<QCamera> camera;
    std::unique_ptr<QImageCapture> capture;
    std::unique_ptr<QVideoSink> sink;
    // Handlers of pictures under way, keyed by the id that capture() returned.
    std::map<int, PhotoHandler> pending;
#endif
    bool hasCamera = false;
};

HFXCameraView::HFXCameraView(QWidget* parent) : QWidget(parent), d(std::make_unique<CPrivate>()) {}

HFXCameraView::~HFXCameraView()
{
#ifdef HFX_HAVE_MULTIMEDIA
    if (d->camera)
        d->camera->stop();
#endif
}

bool HFXCameraView::hasCamera() const
{
    return d->hasCamera;
}

QString HFXCameraView::noCameraText()
{
    return hfx::ui::Texts::localized(QStringLiteral("HFXCameraUnavailable"));
}

// Flips left and right only, so that users see themselves as in a mirror.
QImage HFXCameraView::previewImage(const QImage& cameraFrame)
{
    return cameraFrame.mirrored(true, false);
}

QImage HFXCameraView::photoImage(const QImage& cameraFrame)
{
    // The camera's mirroring and the flip filter cancel out: the photo is the frame as taken.
    return previewImage(cameraFrame).mirrored(true, false);
}

void HFXCameraView::startCapture()
{
    // A repeated call while capturing keeps the running chain and preview.
    if (m_isCapturing)
        return;
    m_isCapturing = true;
    ++m_chainsBuilt;

    delete m_preview;
    auto* preview = new CameraPreview(this);
    preview->setGeometry(rect());
    m_preview = preview;

#ifdef HFX_HAVE_MULTIMEDIA
    // A fresh chain every time: camera, still capture and the live picture's sink.
    d->pending.clear();
    // Capture, camera and sink go before the session they are attached to.
    d->capture.reset();
    d->camera.reset();
    d->sink.reset();
    d->session.reset();
    // The first front-facing camera wins, otherwise the system's default input. The device stays
    // null when there is neither, and then no chain is built.
    QCameraDevice device;
    for (const QCameraDevice& input : QMediaDevices::videoInputs())
        if (input.position() == QCameraDevice::FrontFace) {
            device = input;
            break;
        }
    if (device.isNull())
        device = QMediaDevices::defaultVideoInput();
    d->hasCamera = !device.isNull();
    if (d->hasCamera) {
        d->session = std::make_unique<QMediaCaptureSession>();
        d->camera = std::make_unique<QCamera>(device);
        // The 640 x 480 format where the camera offers one.
        for (const QCameraFormat& format : device.videoFormats())
            if (format.resolution() == QSize(640, 480)) {
                // The first match is enough. Without a match the camera keeps the format it chose
                // itself.
                d->camera->setCameraFormat(format);
                break;
            }
        d->capture = std::make_unique<QImageCapture>();
        d->sink = std::make_unique<QVideoSink>();
        d->session->setCamera(d->camera.get());
        d->session->setImageCapture(d->capture.get());
        d->session->setVideoSink(d->sink.get());
        // The preview is both the context of the connection and a guarded pointer, so a preview
        // that startCapture() has replaced receives no more frames.
        QPointer<CameraPreview> target(preview);
        connect(d->sink.get(), &QVideoSink::videoFrameChanged, preview, [target](const QVideoFrame& frame) {
            if (target)
                target->setFrame(previewImage(frame.toImage()));
        });
        connect(d->capture.get(), &QImageCapture::imageCaptured, this, [this](int id, const QImage& image) {
            auto it = d->pending.find(id);
            if (it == d->pending.end())
                return;
            // The entry leaves the map before the handler runs, so a handler that requests another
            // picture can change the map freely, and no id is answered twice.
            PhotoHandler handler = std::move(it->second);
            d->pending.erase(it);
            if (handler)
                handler(photoImage(previewImage(image)), std::nullopt);
        });
        connect(d->capture.get(), &QImageCapture::errorOccurred, this,
                [this](int id, QImageCapture::Error, const QString& text) {
                    auto it = d->pending.find(id);
                    if (it == d->pending.end())
                        return;
                    PhotoHandler handler = std::move(it->second);
                    d->pending.erase(it);
                    if (handler)
                        handler(std::nullopt, text.isEmpty() ? QStringLiteral("The photo could not be taken.") : text);
                });
        d->camera->start();
    }
#else
    d->hasCamera = false;
#endif
    preview->setHasCamera(d->hasCamera);
    // A child widget created after its parent became visible stays hidden until it is shown
    // explicitly.
    preview->show();
    preview->raise();
}

void HFXCameraView::stopCapture()
{
    if (!m_isCapturing)
        return;
    // The chain objects stay in place until the next start; this flag is what turns picture
    // requests away in the meantime.
    m_isCapturing = false;
#ifdef HFX_HAVE_MULTIMEDIA
    if (d->camera)
        d->camera->stop();
#endif
    if (m_preview)
        m_preview->hide();
}

// Lays a white sheet over the view that fades in over 300 ms and out over 400 ms. The sheet
// belongs to the top-level window, so it also covers widgets stacked above this view, and mouse
// events pass through it.
void HFXCameraView::flash()
{
    QWidget* window = this->window();
    auto* view = new QWidget(window);
    view->setAttribute(Qt::WA_TransparentForMouseEvents);
    view->setStyleSheet(QStringLiteral("background: white;"));
    view->setAutoFillBackground(true);
    QPalette pal = view->palette();
    pal.setColor(QPalette::Window, Qt::white);
    view->setPalette(pal);
    // The geometry is in the window's coordinates because the window is the sheet's parent;
    // mapping is needless when this view is itself the window.
    view->setGeometry(window == this ? rect() : QRect(mapTo(window, QPoint(0, 0)), size()));
    auto* effect = new QGraphicsOpacityEffect(view);
    // Fully transparent until the queued animation starts, so the sheet does not show at full
    // white first.
    effect->setOpacity(0);
    view->setGraphicsEffect(effect);
    view->show();
    view->raise();
    // Deleting an earlier sheet also deletes its animations, which are its children, and the
    // guarded pointers held by their callbacks become null.
    delete m_flashView;
    m_flashView = view;

    QPointer<HFXCameraView> self(this);
    QPointer<QWidget> flashView(view);
    // The view or the sheet may be gone by the time the queue gets here, hence the guards at each
    // stage.
    hfx::MainQueue::post([self, flashView] {
        if (!self || !flashView)
            return;
        auto* in = new QPropertyAnimation(flashView->graphicsEffect(), "opacity", flashView);
        in->setStartValue(0.0);
        in->setEndValue(1.0);
        in->setDuration(300);
        QObject::connect(in, &QAbstractAnimation::finished, flashView, [self, flashView] {
            if (!self || !flashView)
                return;
            auto* out = new QPropertyAnimation(flashView->graphicsEffect(), "opacity", flashView);
            out->setStartValue(1.0);
            out->setEndValue(0.0);
            out->setDuration(400);
            QObject::connect(out, &QAbstractAnimation::finished, flashView, [self, flashView] {
                if (flashView) {
                    flashView->hide();
                    flashView->deleteLater();
                }
            });
            out->start(QAbstractAnimation::DeleteWhenStopped);
        });
        in->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

// The handler receives either an image and no error text, or no image and an error text. The flash
// is only an effect and runs even if the request then fails.
void HFXCameraView::takePictureWithFlash(bool withFlash, PhotoHandler handler)
{
    if (withFlash)
        flash();
    // Holds its own copy of the handler, which leaves the original free to be moved into the
    // pending map. Failures found in this method go through the main queue instead of calling the
    // handler from here.
    auto fail = [handler](const QString& text) {
        hfx::MainQueue::post([handler, text] {
            if (handler)
                handler(std::nullopt, text);
        });
    };
#ifdef HFX_HAVE_MULTIMEDIA
    if (!m_isCapturing || !d->capture || !d->hasCamera) {
        fail(noCameraText());
        return;
    }
    if (!d->capture->isReadyForCapture()) {
        fail(QStringLiteral("The camera is busy."));
        return;
    }
    // The picture itself arrives later by signal; the id links it to its handler. A negative id
    // means that the request was not accepted, so nothing is filed.
    const int id = d->capture->capture();
    if (id < 0) {
        fail(d->capture->errorString().isEmpty() ? QStringLiteral("The photo could not be taken.") : d->capture->errorString());
        return;
    }
    d->pending[id] = std::move(handler);
#else
    fail(noCameraText());
#endif
}
