#pragma once
// The second onboarding screen: display name (1 to 30 characters after trimming), role, and a
// photo from the camera or from a file cut to a square. OK appears once name and photo are there.
#include <shell/screen.h>
#include <shell/squarecropeditor.h>

#include <QImage>
#include <QPointer>

class HFXCameraView;
class HFXBrandGradientView;
class QLabel;
class QLineEdit;
class QPushButton;
namespace hfx::ui { class SpringAnimation; }

class HFXSetupViewController : public HFXScreen {
    Q_OBJECT
public:
    static constexpr int kMaxNameLength = 30;
    // Image files larger than this (decoded, in MiB) are refused.
    static constexpr int kImageAllocationLimitMiB = 128;

    explicit HFXSetupViewController(QWidget* parent = nullptr);
    ~HFXSetupViewController() override;

    bool forceEnableNameField() const { return m_forceEnableNameField; }
    void setForceEnableNameField(bool force) { m_forceEnableNameField = force; }
    bool tookPhoto() const { return m_tookPhoto; }

    void viewDidLoad();
    void setupAppear();
    void setupDisappear();
    void loadAvatar();
    bool tryToLoadExistingAvatar();
    void takePicture();
    void takePictureAuthorized();
    void choosePhoto();
    // Capture has started and found no camera.
    bool cameraMissing() const;
    // Reads an image file (with the allocation limit) and opens the crop editor on it; false when
    // the file cannot be read as an image.
    bool choosePhotoFromFile(const QString& path);
    void openPhotoEditorWithImage(const QImage& image);
    void postprocessImage(const QImage& image);
    void toggleActionButtonsAnimated(bool animated);
    void changeLabelsAccordingToValidationStateOfTextField();
    bool textFieldContainsValidName() const;
    void disableTextField(QLineEdit* field);
    void enableTextField(QLineEdit* field);
    void changeUserPressed();
    void moveToNextPhase();
    void prepareForSegue(const QString& identifier, QWidget* destination) override;

    // Text-field delegate.
    bool textFieldShouldBeginEditing(QLineEdit* field);
    bool textFieldShouldEndEditing(QLineEdit* field);
    bool textFieldShouldReturn();

    // The OK button is shown (its target position is inside the screen).
    bool okButtonShown() const { return m_okShown; }

    QLabel* bigTitleLabel() const { return m_bigTitleLabel; }
    HFXCameraView* cameraPreview() const { return m_cameraPreview; }
    QPushButton* snapButton() const { return m_snapButton; }
    QPushButton* libraryButton() const { return m_libraryButton; }
    QLabel* avatarPreview() const { return m_avatarPreview; }
    QLabel* nameInputLabel() const { return m_nameInputLabel; }
    QLineEdit* nameInput() const { return m_nameInput; }
    QLabel* lblRole() const { return m_lblRole; }
    QLineEdit* txtRole() const { return m_txtRole; }
    QPushButton* okButton() const { return m_okButton; }
    QLabel* imgSwitchuser() const { return m_imgSwitchuser; }
    HFXSquareCropEditor* cropEditor() const { return m_cropEditor; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeOkButton(double bottomDistance);
    double okBottomDistance() const { return m_okBottom; }

    bool m_forceEnableNameField = false;
    bool m_tookPhoto = false;
    bool m_loaded = false;
    bool m_okShown = false;
    double m_originalButtonDistance = 28;
    double m_okBottom = 28;
    QLabel* m_bigTitleLabel;
    HFXCameraView* m_cameraPreview;
    QPushButton* m_snapButton;
    QPushButton* m_libraryButton;
    QLabel* m_avatarPreview = nullptr;
    QLabel* m_nameInputLabel;
    QLineEdit* m_nameInput;
    QLabel* m_lblRole;
    QLineEdit* m_txtRole;
    QPushButton* m_okButton;
    QLabel* m_imgSwitchuser;
    HFXBrandGradientView* m_focusView = nullptr;
    QPointer<HFXSquareCropEditor> m_cropEditor;
    QPointer<hfx::ui::SpringAnimation> m_okSpring;
    QList<QMetaObject::Connection> m_appConnections;
};
