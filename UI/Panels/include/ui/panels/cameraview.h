#pragma once
// The live front-camera area of the profile set-up: the picture mirrored like a mirror, filling the
// view; still photos as others see the user, optionally with a white screen flash. Without a camera
// (or without Qt Multimedia) the preview says so and a photo request reports failure.
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class HFXCameraView : public QWidget {
    Q_OBJECT
public:
    // Called once per request, on the main thread: the photo, or no photo and an error text.
    using PhotoHandler = std::function<void(std::optional<QImage> photo, std::optional<QString> error)>;

    explicit HFXCameraView(QWidget* parent = nullptr);
    ~HFXCameraView() override;

    bool isCapturing() const { return m_isCapturing; }
    // The running (or last) chain found a camera.
    bool hasCamera() const;
    // Chains built so far (every start that was not already running builds a fresh one).
    int chainsBuilt() const { return m_chainsBuilt; }

    void startCapture();
    void stopCapture();
    void flash();
    void takePictureWithFlash(bool withFlash, PhotoHandler handler);

    QWidget* preview() const { return m_preview; }
    QWidget* flashView() const { return m_flashView; }

    // What the preview shows of a camera frame (mirrored), and the photo made from it (not mirrored).
    static QImage previewImage(const QImage& cameraFrame);
    static QImage photoImage(const QImage& cameraFrame);
    // The no-camera text of the preview.
    static QString noCameraText();

private:
    struct CPrivate;
    std::unique_ptr<CPrivate> d;
    bool m_isCapturing = false;
    int m_chainsBuilt = 0;
    QPointer<QWidget> m_preview;
    QPointer<QWidget> m_flashView;
};
