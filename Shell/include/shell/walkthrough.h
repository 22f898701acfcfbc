#pragma once
// The short manual: three pages in a pager with a page indicator and a skip button under them.
// jumpToPage before the screen loads opens it at page 2 or 3 with one page turn.
#include <shell/screen.h>

#include <QImage>
#include <QPixmap>
#include <QList>
#include <QPointer>

#include <functional>

class HFXShapedButton;
class QAbstractButton;
class QLabel;
class QPushButton;
class QSpacerItem;
class QTextEdit;
class QVariantAnimation;
class QVBoxLayout;

// A pager: one page at a time, page turns sliding over 0.3 s, dots for the pages.
class HFXPageViewController : public QWidget {
    Q_OBJECT
public:
    explicit HFXPageViewController(QWidget* parent = nullptr);

    void setPages(const QList<QWidget*>& pages);
    QList<QWidget*> pages() const { return m_pages; }
    int currentIndex() const { return m_current; }
    // Shows the page at index, sliding forward or backward when animated; completion afterwards.
    void setViewController(int index, bool forward, bool animated, std::function<void()> completion = nullptr);
    // A page turn by the user (swipe, arrow key, dot): answers whether there was a page to go to.
    bool userTurn(bool forward);
    // A turn by the user straight to the page at index (a click on its dot).
    bool userTurnTo(int index);
    // Where the page indicator draws the dot of the page at index.
    QPointF dotCentre(int index) const;
    bool isTurning() const { return m_turning; }
    // The page indicator's dot.
    int indicatorIndex() const { return m_current; }

signals:
    // After a user turn: the page left behind.
    void didFinishAnimating(QWidget* previousPage, bool completed);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QRect pageRect() const;
    QList<QWidget*> m_pages;
    int m_current = -1;
    bool m_turning = false;
    QPointF m_pressAt;
};

class HFXWalkthroughPage : public QWidget {
    Q_OBJECT
public:
    // number: 1 to 3.
    HFXWalkthroughPage(int number, QWidget* parent = nullptr);
    ~HFXWalkthroughPage() override;

    int number() const { return m_number; }
    QTextEdit* step1TextView() const { return m_text[0]; }
    QTextEdit* step2TextView() const { return m_text[1]; }
    QTextEdit* step3TextView() const { return m_text[2]; }
    // Top distances of the three boxes and (page 3) the three pictures, in points.
    int boxTop(int box) const;
    int picTop(int pic) const;
    // Page 2: the permanent-request example (blue, its check mark pulsing, as a real cell) and
    // its state indicator.
    QWidget* permanentRequestExample() const { return m_example; }
    QLabel* indicatorImage() const { return m_indicator; }
    QAbstractButton* exampleAccept() const;
    bool examplePulsing() const;
    QColor exampleColor() const;
    QImage indicatorShown() const { return m_indicatorImage; }
    void singleFingerTap();

    // The height the small-screen rule reads (the screen's height; tests set one).
    static int mainScreenHeight();
    static void setMainScreenHeightForTesting(int height);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setExampleColor(const QColor& color);
    int m_number;
    QTextEdit* m_text[3] = {};
    QSpacerItem* m_boxSpacer[3] = {};
    QSpacerItem* m_picSpacer[3] = {};
    QWidget* m_example = nullptr;
    QLabel* m_indicator = nullptr;
    QImage m_indicatorImage;
    HFXShapedButton* m_accept = nullptr;
};

class HFXWalkthroughContentViewController : public HFXScreen {
    Q_OBJECT
public:
    explicit HFXWalkthroughContentViewController(QWidget* parent = nullptr);
    ~HFXWalkthroughContentViewController() override;

    // Page numbers count from 1; 2 and 3 open that page, any other number the first.
    void jumpToPage(unsigned page);
    void viewDidLoad();
    void done();

    HFXPageViewController* pageViewController() const { return m_pager; }
    QList<HFXWalkthroughPage*> pages() const { return m_pages; }
    unsigned pageIndex() const { return m_pageIndex; }
    QPushButton* skip() const { return m_skip; }
    bool jumpToSpecificPageWanted() const { return m_jumpWanted; }

    // Page view controller data source.
    QWidget* viewControllerBefore(QWidget* page) const;
    QWidget* viewControllerAfter(QWidget* page) const;
    int presentationCount() const { return static_cast<int>(m_pages.size()); }
    unsigned presentationIndex() const { return m_pageIndex; }

signals:
    void dismissed();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void pageTurned(QWidget* previousPage);
    QRect pagerRect() const;
    // SKIP's distance from the bottom edge.
    static constexpr int kBottomMargin = 16;
    bool m_loaded = false;
    bool m_jumpWanted = false;
    unsigned m_pageIndexToJumpTo = 0;
    unsigned m_pageIndex = 0;
    HFXPageViewController* m_pager = nullptr;
    QList<HFXWalkthroughPage*> m_pages;
    QPushButton* m_skip;
    // While it fades out: the screen as it was.
    QPixmap m_fadePicture;
};
