// Renders the toolkit's icons at three sizes and two colours, and each control and panel in its
// states, to PNG files in the folder named on the command line. Runs offscreen.
#include <ui/panels/cameraview.h>
#include <ui/panels/infopanel.h>
#include <ui/modal/modal.h>
#include <ui/drawing/progressindicator.h>
#include <ui/drawing/smallviews.h>
#include <ui/drawing/stylekit.h>
#include <ui/controls/texts.h>
#include <ui/controls/volumeslider.h>
#include <ui/panels/whatsnew.h>
#include <ui/panels/whatsnewviewcontroller.h>

#include <platform/clock.h>

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QPushButton>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

QString g_out;
int g_written = 0;

void save(const QImage& image, const QString& name)
{
    const QString path = QDir(g_out).filePath(name + QStringLiteral(".png"));
    if (image.save(path))
        ++g_written;
    else
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
}

// grab() lays out and paints the widget with its children at its current size, so a widget that
// was never shown can be saved too.
void save(QWidget& widget, const QString& name)
{
    save(widget.grab().toImage(), name);
}

struct IconEntry {
    const char* name;
    std::function<QImage(qreal side, const QColor&)> image;
};

std::vector<IconEntry> iconEntries()
{
    // The third argument changes at a side of 24 and the fourth grows with the side: 20 passes 1.0
    // and about 0.39, 34 passes 1.5 and about 0.67, 64 passes 1.5 and about 1.25.
    auto ring = [](auto fn) {
        return [fn](qreal s, const QColor& c) { return fn(QRectF(0, 0, s, s), c, s <= 24 ? 1.0 : 1.5, s / 51.0, 2.0); };
    };
    auto outline = [](auto fn) { return [fn](qreal s, const QColor& c) { return fn(QRectF(0, 0, s, s), c, 2.0); }; };
    return {
        {"AddWithCircle", ring(&HFXStyleKit::imageOfAddWithCircle)},
        {"DeleteWithCircle", ring(&HFXStyleKit::imageOfDeleteWithCircle)},
        {"CheckmarkWithCircle", ring(&HFXStyleKit::imageOfCheckmarkWithCircle)},
        {"CrossWithCircle", ring(&HFXStyleKit::imageOfCrossWithCircle)},
        {"Add", ring(&HFXStyleKit::imageOfAdd)},
        {"Delete", ring(&HFXStyleKit::imageOfDelete)},
        {"Menu", outline(&HFXStyleKit::imageOfMenu)},
        {"Settings", outline(&HFXStyleKit::imageOfSettings)},
        {"Checkmark", outline(&HFXStyleKit::imageOfCheckmark)},
        {"Cross", outline(&HFXStyleKit::imageOfCross)},
    };
}

// Saves each icon once per size and colour and draws the same images into one sheet: ten entries
// in three sizes and two colours make 60 icon files, plus the sheet.
void renderIcons()
{
    const qreal sizes[] = {20, 34, 64};
    struct Colour {
        const char* name;
        QColor ink, background;
    };
    const Colour colours[] = {{"orange", QColor(243, 111, 0), QColor(255, 255, 255)}, {"white", Qt::white, QColor(56, 145, 180)}};
    const auto entries = iconEntries();
    // One sheet: a row per icon, columns of sizes per colour, on the colour's background.
    const int cell = 80, labelWidth = 170;
    // The 6 is three sizes times two colours and has to follow those arrays, or columns fall off
    // the right edge. Ten rows give 650 by 800 units, doubled to 1300 by 1600 pixels.
    QImage sheet(QSize(labelWidth + 6 * cell, int(entries.size()) * cell) * 2, QImage::Format_ARGB32_Premultiplied);
    // Set before the painter opens, so the drawing below counts in units of two pixels and the
    // cell sizes need no factor.
    sheet.setDevicePixelRatio(2);
    sheet.fill(Qt::white);
    QPainter p(&sheet);
    for (size_t row = 0; row < entries.size(); ++row) {
        p.setPen(Qt::black);
        p.drawText(QRect(8, int(row) * cell, labelWidth - 8, cell), Qt::AlignVCenter, QString::fromLatin1(entries[row].name));
        int col = 0;
        for (const Colour& colour : colours)
            for (qreal s : sizes) {
                // col runs on across both colours: the white icon of side 20 is column 3, so its
                // box starts at 170 + 3 * 80 = 410.
                const QRect box(labelWidth + col * cell, int(row) * cell, cell, cell);
                p.fillRect(box, colour.background);
                const QImage icon = entries[row].image(s, colour.ink);
                // The target rectangle fixes the drawn size at s units whatever pixel size the
                // icon has, and centres it: side 34 leaves 23 on each edge of the 80 cell.
                p.drawImage(QRectF(box.x() + (cell - s) / 2, box.y() + (cell - s) / 2, s, s), icon);
                save(icon, QStringLiteral("icon_%1_%2_%3").arg(QString::fromLatin1(entries[row].name)).arg(int(s)).arg(QString::fromLatin1(colour.name)));
                ++col;
            }
    }
    p.end();
    save(sheet, QStringLiteral("icons"));
}

// DrawChildren without DrawWindowBackground keeps the widget from painting its own window
// background, so the given colour shows wherever the widget draws nothing.
QImage onBackground(QWidget& w, const QColor& background)
{
    QImage image(w.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(background);
    QPainter p(&image);
    w.render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// The pictures are taken at fixed points of the test clock: 0.1, 0.7 and 1.9 after the start.
void renderProgressIndicator(hfx::TestClock& clock)
{
    HFXProgessIndicator indicator(QRect(0, 0, 60, 60), Qt::white);
    save(onBackground(indicator, QColor(56, 145, 180)), QStringLiteral("progress_0_rest"));
    indicator.startAnimating();
    clock.advance(0.1);
    save(onBackground(indicator, QColor(56, 145, 180)), QStringLiteral("progress_1_moving"));
    clock.advance(0.6);
    save(onBackground(indicator, QColor(56, 145, 180)), QStringLiteral("progress_2_after_first_step"));
    clock.advance(1.2);
    save(onBackground(indicator, QColor(56, 145, 180)), QStringLiteral("progress_3_later"));
    indicator.stopAnimating();
    HFXProgessIndicator wide(QRect(0, 0, 100, 40), QColor(243, 111, 0));
    save(onBackground(wide, Qt::white), QStringLiteral("progress_4_wide_orange"));
}

void renderSlider()
{
    for (float v : {0.0f, 0.2f, 0.6f, 1.0f}) {
        QWidget cell;
        cell.resize(260, 50);
        cell.setStyleSheet(QStringLiteral("background: rgb(56,145,180);"));
        auto* slider = new HFXVolumeSlider(&cell);
        slider->setGeometry(15, 8, 230, 34);
        slider->setVolume(v);
        // Three digits with leading zeros keep the files in order of volume: 0.2 becomes
        // slider_020 and 1.0 becomes slider_100.
        save(cell, QStringLiteral("slider_%1").arg(int(v * 100), 3, 10, QLatin1Char('0')));
    }
}

void renderModal(hfx::TestClock& clock, bool tablet)
{
    // The device kind is shared by the whole program, so it is set before the window and panel are
    // built and put back to tablet at the end.
    hfx::ui::Device::setTablet(tablet);
    QWidget window;
    window.resize(tablet ? QSize(768, 1024) : QSize(320, 568));
    window.setStyleSheet(QStringLiteral("background: rgb(230,230,230);"));
    auto* screen = new QLabel(QStringLiteral("The main screen"), &window);
    screen->setAlignment(Qt::AlignCenter);
    screen->setGeometry(window.rect());
    window.show();
    auto* panel = new ModalViewController(QStringLiteral("Title (never shown)"),
                                          QStringLiteral("The line to Anna is open. Tap OK to go on."), QStringLiteral("OK"));
    panel->presentOver(screen);
    clock.advance(0.12);
    save(window, QStringLiteral("modal_%1_0_dropping").arg(tablet ? "tablet" : "phone"));
    clock.advance(3.0);
    save(window, QStringLiteral("modal_%1_1_shown").arg(tablet ? "tablet" : "phone"));
    panel->dismiss();
    clock.advance(0.1);
    save(window, QStringLiteral("modal_%1_2_leaving").arg(tablet ? "tablet" : "phone"));
    clock.advance(2.0);
    // No event loop runs here, so deletions queued with deleteLater would stay pending; they are
    // carried out now, before the last picture.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    save(window, QStringLiteral("modal_%1_3_gone").arg(tablet ? "tablet" : "phone"));
    hfx::ui::Device::setTablet(true);
}

void renderWhatsNew()
{
    // Copies the JSON object into a map from key to a list of feature maps. A value that is not an
    // array adds nothing, because toArray() is then empty.
    auto features = [] {
        hfx::ui::WhatsNew::Features f;
        const QJsonObject list = hfx::ui::WhatsNew::appFeatureList();
        for (auto it = list.begin(); it != list.end(); ++it)
            for (const QJsonValue& v : it.value().toArray())
                f[it.key()].push_back(v.toObject().toVariantMap());
        return f;
    }();
    for (QSize size : {QSize(375, 667), QSize(1024, 768)}) {
        HFXWhatsNewViewController screen(features);
        screen.resize(size);
        screen.show();
        // The 540 here only picks the file name: 375 wide is saved as whatsnew_list, 1024 wide as
        // whatsnew_grid.
        save(screen, QStringLiteral("whatsnew_%1").arg(size.width() >= 540 ? "grid" : "list"));
    }
    HFXWhatsNewViewController few({{"1.2", {{{"title", "Spoken feedback"}, {"detail", "Hear who talks."}, {"icon", "Settings"}}}}});
    few.resize(1024, 768);
    few.show();
    save(few, QStringLiteral("whatsnew_grid_one_version"));
}

void renderInfoPanel()
{
    HFXInfoViewController panel;
    panel.setTitle(QStringLiteral("Listen-only requests"));
    panel.setText(QStringLiteral("A listen-only line lets the other side hear you while you do not hear them."));
    panel.setButtonText(QStringLiteral("OK"));
    panel.resize(320, 240);
    panel.show();
    save(onBackground(panel, QColor(200, 200, 200)), QStringLiteral("info_panel"));
    panel.setButtonHidden(true);
    save(onBackground(panel, QColor(200, 200, 200)), QStringLiteral("info_panel_no_button"));
}

void renderCamera()
{
    QWidget window;
    window.resize(240, 240);
    auto* camera = new HFXCameraView(&window);
    camera->setGeometry(20, 20, 200, 200);
    window.show();
    // Capture starts after the window is shown and stops before the camera goes away with its
    // parent window at the end of the function.
    camera->startCapture();
    save(window, QStringLiteral("camera_capturing"));
    camera->stopCapture();
}

void renderSmallViews(hfx::TestClock& clock)
{
    HFXBrandGradientView gradient;
    gradient.resize(320, 200);
    save(gradient, QStringLiteral("brand_gradient"));

    QWidget bar;
    bar.resize(60, 40);
    bar.setStyleSheet(QStringLiteral("background: rgb(243,111,0);"));
    auto* menu = new HFXMenuButton(&bar);
    menu->setFlat(true);
    menu->setStyleSheet(QStringLiteral("border: none;"));
    menu->setGeometry(10, 4, 40, 32);
    menu->awakeFromNib();
    save(bar, QStringLiteral("menu_button"));

    QWidget row;
    row.resize(200, 50);
    row.setStyleSheet(QStringLiteral("background: rgb(56,145,180);"));
    int x = 5;
    for (float turn : {0.0f, 45.0f, 90.0f, 180.0f}) {
        auto* b = new HFXRotatableButton(&row);
        b->setIcon(QIcon(QPixmap::fromImage(HFXStyleKit::imageOfAddWithCircle(QRectF(0, 0, 34, 34), Qt::white, 1.5, 34 / 51.0, 2))));
        b->setIconSize(QSize(34, 34));
        b->setGeometry(x, 5, 40, 40);
        hfx::ui::rotate(b, turn, false, 0);
        x += 48;
    }
    // The clock moves a little so that anything the turns left scheduled on it can run before the
    // picture.
    clock.advance(0.01);
    save(row, QStringLiteral("rotated_buttons"));

    const QImage photo = HFXStyleKit::imageOfSettings(QRectF(0, 0, 64, 64), QColor(243, 111, 0), 2);
    QImage colourful(photo.size(), QImage::Format_ARGB32_Premultiplied);
    colourful.setDevicePixelRatio(2);
    colourful.fill(QColor(40, 160, 90));
    {
        // The inner block ends the painter before the image is saved and turned grey.
        QPainter p(&colourful);
        p.drawImage(QPointF(0, 0), photo);
    }
    save(colourful, QStringLiteral("grey_before"));
    save(hfx::ui::imageInGrayscale(colourful), QStringLiteral("grey_after"));
}

} // namespace

int main(int argc, char** argv)
{
    // The platform plugin is chosen inside the QApplication constructor, so the default must be in
    // place before it. A value set by the caller wins.
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    // QApplication has already taken the options it knows out of argc and argv, so what is left at
    // index 1 is the folder.
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    g_out = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(g_out)) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    // One clock serves all the animated renderers, so its time runs on from one to the next; they
    // rely on steps, not on absolute time.
    hfx::TestClock clock;
    renderIcons();
    renderProgressIndicator(clock);
    renderSlider();
    renderModal(clock, false);
    renderModal(clock, true);
    renderWhatsNew();
    renderInfoPanel();
    renderCamera();
    renderSmallViews(clock);
    std::printf("%d images written to %s\n", g_written, argv[1]);
    return 0;
}
