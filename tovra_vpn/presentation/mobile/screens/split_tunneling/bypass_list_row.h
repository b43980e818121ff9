#pragma once

#include <QString>
#include <QWidget>

#include <functional>

namespace tovra {

class W95Toggle;

// A row of the application and site lists: an optional leading picture, the
// entry's text (tapping it selects or unselects the row), the remove button
// on the selected row only, and the bypass switch. The selected row is light
// yellow between two grey lines. The text is named RowText, the remove
// button RemoveButton.
class BypassListRow : public QWidget {
    Q_OBJECT
public:
    struct Spec {
        QString text;
        bool bypassed = false;
        bool selected = false;
        QString removeLabel;
        std::function<void()> onSelect;
        std::function<void()> onRemove;
        std::function<void(bool)> onBypassChanged;
    };
    static constexpr QRgb kSelectedFace = 0xFFFFFFC0;
    static constexpr QRgb kSelectedLine = 0xFF9B9B9B;

    // `leading`: the avatar, or none; `height` 0 leaves the height to the content.
    BypassListRow(Spec spec, QWidget* leading, int height, QMargins padding, QWidget* parent = nullptr);

    const QString& text() const { return _spec.text; }
    bool isSelected() const { return _spec.selected; }
    W95Toggle* toggle() const { return _toggle; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Spec _spec;
    W95Toggle* _toggle;
};

}  // namespace tovra
