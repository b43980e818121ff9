#pragma once

#include "tovra_vpn/presentation/common/frame/screen_context.h"
#include "tovra_vpn/presentation/common/styles/pixel_frame.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QMargins>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QScrollArea;
class QVBoxLayout;

namespace tovra {

class PixelActionButton;

// A text painted in one style: one line cut with an ellipsis, or wrapped
// (up to `maxLines`, 0 for any) with lines `lineHeight` times the size apart.
class PaintedText : public QWidget {
    Q_OBJECT
public:
    struct Style {
        QFont font;
        QColor color = Qt::white;
        Qt::Alignment alignment = Qt::AlignLeading | Qt::AlignVCenter;
        bool wrap = false;
        int maxLines = 0;
        qreal lineHeight = 0;  // 0: the font's own
        // Each line read in its own direction (by its first strong letter),
        // still standing at the widget's side: a name, not a sentence of the
        // interface.
        bool ownDirection = false;
    };

    PaintedText(QString text, Style style, QWidget* parent = nullptr);

    const QString& text() const { return _text; }
    void setText(const QString& text);
    // The lines as painted at the current width.
    QStringList shownLines() const;

    bool hasHeightForWidth() const override { return _style.wrap; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList linesFor(qreal width) const;
    // The distance between lines when `lines` are shown.
    qreal lineStep(qsizetype lines = 1) const;

    QString _text;
    Style _style;
};

// A picture of the look at a fixed size, scaled to fit without smoothing.
class PixelPicture : public QWidget {
    Q_OBJECT
public:
    PixelPicture(const QString& assetPath, QSize size, QWidget* parent = nullptr);
    const QString& assetPath() const { return _assetPath; }
    QSize sizeHint() const override { return _size; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _assetPath;
    QSize _size;
    QImage _image;
};

// A bevelled box around a layout of children; the face may carry the tiled
// "assets/forbuttons.png" under the frame's face colour.
class FramedBox : public QWidget {
    Q_OBJECT
public:
    FramedBox(PixelFrame frame, bool tiled, QMargins padding, QWidget* parent = nullptr);
    QVBoxLayout* column() const { return _column; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PixelFrame _frame;
    bool _tiled;
    QVBoxLayout* _column;
};

// The raised card of the information pages: inner bevel sunkenLight and
// bevelShadow, outer bevelLight and bevelDark, on faceGrey.
PixelFrame raisedCardFrame();
// A strip sunken by 2 px: bevelDark top and left, bevelLight bottom and right.
PixelFrame sunkenStripFrame();

// A vertical scroll area without frame or background whose content is at
// least as high as the visible area.
QScrollArea* verticalScroll(QWidget* content);

// The direction `text` reads in by its first strong letter (left to right
// when it has none): a Latin name keeps "++" at its end in any layout.
Qt::LayoutDirection ownDirection(const QString& text);

// A column layout on `owner` with the given margins and spacing.
QVBoxLayout* columnOn(QWidget* owner, QMargins margins = {}, int spacing = 0);

// A page whose background is `colour` wherever its children leave it showing.
QWidget* filledPage(QRgb colour);

// The pages' wide push button: 50 px high, label size 18.
PixelActionButton* wideButton(const QString& label, std::function<void()> onTap = {}, int sidePadding = 8);

// `child` centred horizontally and at most `maxWidth` wide.
QWidget* centredColumn(QWidget* child, int maxWidth);

// A page that builds its content from scratch, at first and whenever the
// interface language or a watched state changes. Subclasses call rebuild()
// at the end of their constructor.
class ScreenPage : public QWidget {
    Q_OBJECT
public:
    explicit ScreenPage(const ScreenContext& context, QWidget* parent = nullptr);

    const ScreenContext& context() const { return _context; }
    QWidget* content() const { return _content; }
    // Builds the page again now.
    void rebuild();

protected:
    // The new content (a PageFrame for pushed screens).
    virtual QWidget* build() = 0;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    ScreenContext _context;
    QPointer<QWidget> _content;
};

}  // namespace tovra
