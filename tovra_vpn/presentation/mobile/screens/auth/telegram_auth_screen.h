#pragma once

#include "tovra_vpn/domain/entities/apply_tv_token_result.h"
#include "tovra_vpn/presentation/common/frame/screen_context.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <optional>
#include <string>

namespace tovra {

class PixelActionButton;

// "/auth/telegram": opens a one-time link of the bot, then asks the backend
// at intervals whether the user confirmed it there; the token it hands out
// is applied and the sign-in result shown.
class TelegramAuthScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kFirstPoll{2};
    static constexpr std::chrono::seconds kPendingPoll{2};
    static constexpr std::chrono::seconds kErrorPoll{3};

    explicit TelegramAuthScreen(const ScreenContext& context, QWidget* parent = nullptr);
    ~TelegramAuthScreen() override;

    PixelActionButton* openButton() const { return _openButton; }

private:
    QCoro::Task<void> _openTelegram();
    void _startPolling();
    void _scheduleNextPoll(std::chrono::milliseconds delay);
    QCoro::Task<void> _pollOnce();
    QCoro::Task<void> _fetchAndAddKeys(std::string token);
    QCoro::Task<ApplyTvTokenResult> _applyToken(std::string token);
    void _close();
    void _stopPolling();
    void _refreshButton();

    ScreenContext _context;
    PixelActionButton* _openButton;
    bool _opening = false;
    std::optional<std::string> _startParam;
    bool _polling = false;
    // The one pending poll; deleting it cancels the poll.
    QPointer<QObject> _pollTimer;
};

}  // namespace tovra
