#include <ui/controls/volumeslider.h>

#include <QTest>
#include <gtest/gtest.h>

namespace {

TEST(VolumeSlider, ThumbFollowsTheLoudnessOfTheValue)
{
    HFXVolumeSlider slider;
    EXPECT_FLOAT_EQ(slider.volume(), 0.5f);
    EXPECT_EQ(slider.thumbImageName(), "VolSlideThumbMedium");

    // Values in order, with the thumb each leaves; 0.4 and 0.8 keep the previous thumb.
    struct Step {
        float value;
        const char* thumb;
    };
    const Step steps[] = {
        {0.0f, "VolSlideThumbSilent"}, {0.001f, "VolSlideThumbLow"},  {0.399f, "VolSlideThumbLow"},
        {0.4f, "VolSlideThumbLow"},    {0.401f, "VolSlideThumbMedium"}, {0.799f, "VolSlideThumbMedium"},
        {0.8f, "VolSlideThumbMedium"}, {0.801f, "VolSlideThumbLoud"}, {1.0f, "VolSlideThumbLoud"},
        {0.4f, "VolSlideThumbLoud"},   {0.0f, "VolSlideThumbSilent"}, {0.8f, "VolSlideThumbSilent"},
    };
    for (const Step& s : steps) {
        slider.updateThumbImageForValue(s.value);
        EXPECT_EQ(slider.thumbImageName(QIcon::Normal), s.thumb) << s.value;
        EXPECT_EQ(slider.thumbImageName(QIcon::Active), s.thumb) << s.value;
    }
    slider.updateThumbImageForValue(-0.2f);
    EXPECT_EQ(slider.thumbImageName(), "VolSlideThumbSilent");
}

TEST(VolumeSlider, ThumbIsRelativeToTheMaximum)
{
    HFXVolumeSlider slider;
    slider.setMaximumValue(2.0f);
    slider.updateThumbImageForValue(0.7f); // 0.35 of the maximum
    EXPECT_EQ(slider.thumbImageName(), "VolSlideThumbLow");
    slider.updateThumbImageForValue(1.7f);
    EXPECT_EQ(slider.thumbImageName(), "VolSlideThumbLoud");
}

TEST(VolumeSlider, DraggingChangesValueAndThumbOnTheWay)
{
    HFXVolumeSlider slider;
    slider.resize(230, 34);
    slider.show();
    std::vector<float> reported;
    QObject::connect(&slider, &HFXVolumeSlider::volumeChanged, [&](float v) { reported.push_back(v); });
    const int y = slider.height() / 2;
    const int left = 15, right = slider.width() - 15; // the track between the thumb's half widths
    QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(left, y));
    EXPECT_FLOAT_EQ(slider.volume(), 0.0f);
    EXPECT_EQ(slider.thumbImageName(), "VolSlideThumbSilent");
    QStringList thumbs{slider.thumbImageName()};
    for (int x = left; x <= right; x += 10) {
        QMouseEvent move(QEvent::MouseMove, QPointF(x, y), slider.mapToGlobal(QPointF(x, y)), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(&slider, &move);
        if (thumbs.last() != slider.thumbImageName())
            thumbs << slider.thumbImageName();
    }
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(right, y));
    EXPECT_FLOAT_EQ(slider.volume(), 1.0f);
    EXPECT_EQ(thumbs, QStringList({"VolSlideThumbSilent", "VolSlideThumbLow", "VolSlideThumbMedium", "VolSlideThumbLoud"}));
    ASSERT_FALSE(reported.empty());
    EXPECT_FLOAT_EQ(reported.back(), 1.0f);
    for (const char* name : {"VolSlideThumbSilent", "VolSlideThumbLow", "VolSlideThumbMedium", "VolSlideThumbLoud"})
        EXPECT_FALSE(HFXVolumeSlider::thumbImage(name, 2.0).isNull()) << name;
    // Dragged back to where the thumb meets the track's left end: silence, not a low volume.
    for (const int x : {left + 3, left + 1, left - 8}) {
        QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(right, y));
        QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(x, y));
        EXPECT_FLOAT_EQ(slider.volume(), 0.0f) << x;
        EXPECT_EQ(slider.thumbImageName(), "VolSlideThumbSilent") << x;
    }
    QTest::mouseClick(&slider, Qt::LeftButton, {}, QPoint(left + 10, y));
    EXPECT_GT(slider.volume(), 0.0f) << "a little further is quiet, not silent";
}

} // namespace
