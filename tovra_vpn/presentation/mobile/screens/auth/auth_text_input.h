#pragma once

#include <QString>
#include <QWidget>

class QLineEdit;

namespace tovra {

class CircularProgress;

// The sunken 60 px field of the sign-in forms: one borderless left-to-right
// line of tovra 18 (field) with its hint, and a spinner (spinner) at the
// end while busy (the field stays editable). A click anywhere on the box
// focuses the field.
class AuthTextInput : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 60;

    explicit AuthTextInput(const QString& hint, int maxLength = 0, QWidget* parent = nullptr);

    QLineEdit* field() const { return _field; }
    QString text() const;
    void setBusy(bool busy);
    // Focuses the field once the events queued now have run: after the
    // navigator has focused the page that holds it.
    void focusSoon();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QLineEdit* _field;
    CircularProgress* _spinner;
};

}  // namespace tovra
