#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

namespace tovra {

struct DialogOutcome;

// The value a dialog was closed with; none after a tap outside or when the
// dialog went away with its window.
using DialogValue = std::optional<QVariant>;

// A dialog page over the whole window of its caller: it owns the barrier and
// the dialog's content, and completes its awaiters once when it closes. The
// caller is resumed from the event loop, never from inside close() or the
// destructor, so it may check its own guarded pointers before going on.
class DialogRoute : public QWidget {
    Q_OBJECT
public:
    enum class Barrier {
        // Black at 55 % from 81 px below the top; the top strip stays bright.
        belowHeader,
        // Black at 55 % over the whole window.
        full,
    };
    static constexpr int kHeaderHeight = 81;

    // Opens over the top-level window of `context`. `content` becomes this
    // route's child and is centred in it.
    DialogRoute(QWidget* context, QWidget* content, Barrier barrier, bool barrierDismissible);
    ~DialogRoute() override;

    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<DialogOutcome> outcome) : _outcome(std::move(outcome)) {}
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> waiter) noexcept;
        DialogValue await_resume() const;

    private:
        std::shared_ptr<DialogOutcome> _outcome;
    };
    // Completes with the value the route was closed with.
    Awaiter result() const { return Awaiter(_outcome); }

    void close(DialogValue value = std::nullopt);
    bool isClosing() const { return _closing; }
    QWidget* content() const { return _content; }
    bool barrierDismissible() const { return _dismissible; }

    // The open route nearest the top of the window of `context`.
    static DialogRoute* topmost(const QWidget* context);
    // Closes that route (the caller's navigator pops its top page).
    static void closeTop(const QWidget* context, DialogValue value = std::nullopt);
    // A button action that does so later; it holds the caller's window, which
    // may outlive the caller, and does nothing once the window is gone.
    static std::function<void()> closer(const QWidget* context, DialogValue value = std::nullopt);

    // Where the centred content may go; margins are kept from each side.
    void setContentMargins(QMargins margins, int maxWidth);
    // A barrier of another colour than the dialogs' own.
    void setBarrierColor(QRgb color);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void placeContent();
    void finish(DialogValue value);

    QPointer<QWidget> _window;
    QWidget* _content;
    Barrier _barrier;
    bool _dismissible;
    bool _closing = false;
    QMargins _margins{15, 60, 15, 60};
    int _maxWidth = 540;
    std::optional<QRgb> _barrierColor;
    std::shared_ptr<DialogOutcome> _outcome;
};

// Awaits a dialog's value and discards or converts it. The dialog functions
// build their arguments in plain functions and hand the waiting to these:
// temporaries inside a co_await expression are not safe with g++ 12.
QCoro::Task<DialogValue> awaitDialog(DialogRoute::Awaiter awaiter);
QCoro::Task<void> discardValue(QCoro::Task<DialogValue> dialog);
template <typename T>
QCoro::Task<T> mapValue(QCoro::Task<DialogValue> dialog, T (*map)(const DialogValue&)) {
    const DialogValue value = co_await dialog;
    co_return map(value);
}

struct DialogOutcome {
    bool done = false;
    bool resumed = false;
    DialogValue value;
    std::coroutine_handle<> waiter;
};

}  // namespace tovra
