// The floor the client's idle memory is measured against: a bare Qt Widgets
// program with one 393x752 window and one label in the pixel font, nothing
// else. Like the client's local-run build it prints "first-frame" once the
// window has painted, so the start-up benchmark starts both the same way.
#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

namespace {

class FirstFrame : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !_reported) {
            _reported = true;
            QMetaObject::invokeMethod(
                this, [] { std::fputs("first-frame\n", stdout), std::fflush(stdout); }, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool _reported = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int id = QFontDatabase::addApplicationFont(QStringLiteral(TOVRA_PIXEL_FONT_FILE));
    if (id < 0) {
        std::fputs("startup_floor: cannot load the pixel font\n", stderr);
        return 1;
    }
    QWidget window;
    window.resize(393, 752);
    window.setWindowTitle(QStringLiteral("Tovra VPN"));
    auto* column = new QVBoxLayout(&window);
    auto* label = new QLabel(QStringLiteral("Tovra VPN"));
    QFont font(QFontDatabase::applicationFontFamilies(id).value(0));
    font.setPixelSize(20);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    column->addWidget(label);
    window.installEventFilter(new FirstFrame(&window));
    window.show();
    return app.exec();
}
