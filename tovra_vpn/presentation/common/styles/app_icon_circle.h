#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QWidget>

namespace tovra {

// A 50 by 50 circular application icon: the decoded image (cover fit,
// enlarged 1.12 times about its centre, over a white disc), or the first
// letter of `name` on a bevelShadow disc ("?" for an empty name).
class AppIconCircle : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSize = 50;

    explicit AppIconCircle(QString name = {}, QByteArray iconBytes = {}, QWidget* parent = nullptr);

    // Bytes that do not decode show the letter instead.
    void setIconBytes(const QByteArray& bytes);
    // The letter shown without an image.
    QString letter() const;
    bool hasImage() const { return !_image.isNull(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _name;
    QImage _image;
};

}  // namespace tovra
