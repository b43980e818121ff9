#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QLineEdit;

namespace tovra {

class PixelSunkenBox;

// The search box: a white sunken box 50 px high with a pixel magnifier, a
// placeholder, a one-line entry of at most 64 characters and, with
// `showClear`, a pixel cross that empties it. Every edit by the user is
// reported through onChanged at once; text set by the caller is not.
class PixelSearchField : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 50;
    static constexpr int kMaxLength = 64;

    PixelSearchField(const QString& hint, std::function<void(const QString&)> onChanged, bool showClear = true,
                     QWidget* parent = nullptr);

    // The caller's hold on the text: setting it updates placeholder and cross
    // but does not call onChanged.
    QString text() const;
    void setText(const QString& text);
    QLineEdit* entry() const { return _entry; }

    bool placeholderShown() const;
    bool crossShown() const;
    // Geometry, in this widget's coordinates.
    QRect entryRect() const;
    QRect crossArea() const;
    QRectF magnifierRect() const;
    QRectF crossRect() const;
    // The hint's size as fitted.
    qreal hintSize() const;

    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Body;
    friend class Body;
    void clear();

    QString _hint;
    std::function<void(const QString&)> _onChanged;
    bool _showClear;
    Body* _body;
    PixelSunkenBox* _box;
    QLineEdit* _entry;
};

}  // namespace tovra
