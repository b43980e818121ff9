#pragma once

#include <QCoro/QCoroTask>
#include <QScrollArea>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>


namespace tovra {

class UiClock;
class UrlLauncher;

// "rate.exe": one to five stars; a high rating is sent at once and thanked
// with the store link, a low one asks what went wrong and is sent with that.
// One window sends at most one rating. The low view's text field is named
// ProblemField.
class RateDialog : public QWidget {
    Q_OBJECT
public:
    using OnRated = std::function<void(int rating)>;
    using OnSubmit = std::function<void(const QString& message, int rating)>;

    enum class View { stars, problem, thanks, done };

    static constexpr int kStarSize = 46;
    static constexpr int kStarGap = 6;
    static constexpr int kAdvanceDelayMs = 450;

    RateDialog(OnRated onRated, OnSubmit onSubmit, UiClock& clock, UrlLauncher& launcher, QWidget* parent = nullptr);
    ~RateDialog() override;

    int rating() const { return _rating; }
    bool committed() const { return _committed; }
    bool advanced() const { return _advanced; }
    bool done() const { return _done; }
    bool sent() const { return _sent; }
    const QStringList& chosenProblems() const { return _chosenProblems; }
    View view() const;
    QWidget* body() const { return _body; }
    // The star row of the stars view (none in the other views).
    QWidget* starRow() const { return _starRow; }

    // 1..5 from a distance in pixels along the row from its reading start.
    static int ratingFromDx(qreal dx);
    // The chosen problems joined by ", ", a line break, then the trimmed text.
    QString composeProblemMessage() const;

    // What the row and the buttons call.
    void updateRating(int rating);
    void commitRating();
    void toggleProblem(const QString& label);
    void submitProblem();
    void backToStars();
    void openStore();
    void finish();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void sendCsat(const QString& message);
    void rebuild();
    void closeWindow();

    OnRated _onRated;
    OnSubmit _onSubmit;
    UiClock& _clock;
    UrlLauncher& _launcher;
    int _rating = 0;
    bool _committed = false;
    bool _advanced = false;
    bool _done = false;
    bool _sent = false;
    QString _problemText;
    QStringList _chosenProblems;
    QWidget* _header = nullptr;
    QScrollArea* _scroll = nullptr;
    QPointer<QWidget> _body;
    QPointer<QWidget> _starRow;
    View _shownView = View::stars;
};

// The store listing the thanks view opens: the product page of the build's
// store product id.
QString storeProductLink();

// Shows "rate.exe" over the window of `context` (a full black barrier at
// 55 % that closes it when tapped); `onShown` runs first. The thanks view's
// store link goes to `launcher`. Completes when the window closes.
QCoro::Task<void> showRateDialog(QWidget* context, UrlLauncher& launcher, RateDialog::OnRated onRated,
                                 std::function<void()> onShown, RateDialog::OnSubmit onSubmit);

}  // namespace tovra
