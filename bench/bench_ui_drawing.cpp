// Cost of drawing the icons and making their images (nothing is cached: cells draw them anew).
#include <ui/drawing/stylekit.h>

#include <QGuiApplication>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

void BM_DrawRingIcon(benchmark::State& state)
{
    const qreal side = qreal(state.range(0));
    // Two device pixels per logical unit: side 34 gives a 68 x 68 image, still drawn in 34 x 34
    // coordinates. The ratio is set before the painter opens on the image.
    QImage target(QSize(int(side) * 2, int(side) * 2), QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(2);
    QPainter p(&target);
    for (auto _ : state) {
        HFXStyleKit::drawCheckmarkWithCircle(p, QRectF(0, 0, side, side), Qt::white, 1.5, side / 51.0);
        // Makes the compiler treat the pixels as read, so the drawing cannot be dropped. Image and
        // painter are reused, so their setup is not timed.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DrawRingIcon)->Arg(34)->Arg(100);

void BM_DrawGear(benchmark::State& state)
{
    const qreal side = qreal(state.range(0));
    QImage target(QSize(int(side) * 2, int(side) * 2), QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(2);
    QPainter p(&target);
    for (auto _ : state) {
        HFXStyleKit::drawSettings(p, QRectF(0, 0, side, side), Qt::white);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DrawGear)->Arg(34)->Arg(100);

// Unlike the drawing benchmarks above, each iteration makes a new image, so its creation is timed
// too.
void BM_ImageOfCross(benchmark::State& state)
{
    for (auto _ : state) {
        QImage image = HFXStyleKit::imageOfCrossWithCircle(QRectF(0, 0, 34, 34), Qt::white, 1.5, 34 / 51.0, 2.0);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_ImageOfCross);

} // namespace

int main(int argc, char** argv)
{
    // The final 0 keeps a platform already set in the environment. This must come before
    // QGuiApplication, which picks its platform plugin when constructed.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
