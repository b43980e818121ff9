#define ZX_USE_UTF8 1
#include "keys_ui_fixture.h"

#include "tovra_vpn/data/datasources/remote/api_client.h"
#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/frame/header_icon_button.h"
#include "tovra_vpn/presentation/mobile/screens/keys/key_add_qr_screen.h"
#include "tovra_vpn/presentation/providers/api_client_provider.h"
#include "tovra_vpn/presentation/providers/keys/vpn_keys_provider.h"
#include "support/run_task.h"

#include <ZXing/ReadBarcode.h>

#include <QRegularExpression>

#include <set>

namespace tovra::test {
namespace {

using namespace std::chrono_literals;

const std::string kOpen = "/api//new_qr_connect/";
const std::string kPoll = "/api//get_qr_connect/";

class KeyAddQrTest : public KeysUiTest {
protected:
    KeyAddQrScreen* screen() const { return top<KeyAddQrScreen>(); }
    // Returns once the screen has a code, which can be before the opening request reaches the
    // server, so tests wait for that request separately.
    void openScreen() {
        open("/keys/qr-add");
        ASSERT_TRUE(runLoopUntil([this] { return screen() && !screen()->qrSec().isEmpty(); }));
    }
    std::size_t requestsFor(const std::string& path, const QString& code) {
        std::size_t n = 0;
        for (const auto& request : server->requestsTo(path)) {
            // With exceptions switched off, a body that is not JSON parses to a discarded value,
            // which fails is_object() and adds nothing to the count.
            const Json body = Json::parse(request.value("body", ""), nullptr, false);
            n += body.is_object() && body.value("qr_sec", "") == code.toStdString();
        }
        return n;
    }
    bool waitForRequests(const std::string& path, const QString& code, std::size_t count) {
        return runLoopUntil([&] { return requestsFor(path, code) >= count; }, 10s);
    }
    // The screen as drawn, read back by a QR decoder.
    std::string decodeShownCode() {
        const QImage shot = navigator->grab().toImage().convertToFormat(QImage::Format_Grayscale8);
        // QImage pads its rows to four bytes, so the stride is passed as well as the width. The
        // view borrows the pixels, and shot has to outlive the read.
        const ZXing::ImageView view(shot.constBits(), shot.width(), shot.height(), ZXing::ImageFormat::Lum,
                                    static_cast<int>(shot.bytesPerLine()));
        ZXing::DecodeHints hints;
        hints.setFormats(ZXing::BarcodeFormat::QRCode);
        const ZXing::Result result = ZXing::ReadBarcode(view, hints);
        lastEcLevel = result.ecLevel();
        return result.isValid() ? result.text() : std::string();
    }
    // Plays the sending device: posts a name and a value under the code the screen shows. The
    // screen learns of it at its next poll.
    void send(const QString& code, const std::string& name, const std::string& value) {
        auto api = container->read(apiClientProvider);
        const HttpResponse response = runTask(api->setQrConnect(code.toStdString(), name, value), 10s);
        ASSERT_EQ(response.status, 200);
    }
    std::string lastEcLevel;
};

TEST_F(KeyAddQrTest, TransferCodeIsTheDigestOfFreshRandomBytes) {
    const QRegularExpression form("^[0-9a-f]{128}$");
    std::set<QString> seen;
    for (int i = 0; i < 20; ++i) {
        const QString code = KeyAddQrScreen::generateQrSec();
        EXPECT_TRUE(form.match(code).hasMatch()) << code.toStdString();
        seen.insert(code);
    }
    EXPECT_EQ(seen.size(), 20u);
}

TEST_F(KeyAddQrTest, ReceivesAKeyEndToEnd) {
    openScreen();
    const QString code = screen()->qrSec();
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{128}$").match(code).hasMatch());
    ASSERT_TRUE(waitForRequests(kOpen, code, 1));
    // The drawn image carries the code itself, at level L.
    EXPECT_EQ(decodeShownCode(), code.toStdString());
    EXPECT_EQ(lastEcLevel, "L");
    EXPECT_EQ(screen()->countdown()->shownText(), "10:00");

    // Nothing sent yet: 425, asked again 2 s after the answer.
    ASSERT_TRUE(waitForRequests(kPoll, code, 1));
    // The wait above ends when the server has the request; the pause lets its answer reach the
    // screen and start the 2 s gap before the clock moves.
    runLoopFor(50ms);
    time->advance(1999ms);
    runLoopFor(50ms);
    EXPECT_EQ(requestsFor(kPoll, code), 1u);
    // 600 s less 1.999 s leaves 598.001 s, and the countdown rounds up to 599 s, so it reads
    // 09:59.
    EXPECT_EQ(screen()->countdown()->shownText(), "09:59");
    time->advance(1ms);
    ASSERT_TRUE(waitForRequests(kPoll, code, 2));

    const std::string link = vlessLink("friend");
    send(code, "Friend key", link);
    // Lets poll 2, asked before the key was sent, finish; the next 2 s step brings the poll that
    // finds the key.
    runLoopFor(50ms);
    time->advance(2s);
    ASSERT_TRUE(waitForDialog());
    EXPECT_EQ(dialogText(), AppLocalizations::of().qrKeysAddedSuccess());
    ASSERT_EQ(keys().keys.size(), 1u);
    EXPECT_EQ(keys().keys[0].title(), "Friend key");
    EXPECT_EQ(keys().keys[0].vlessStatics().at(0).staticLink(), link);
    clickDialogButton(AppLocalizations::of().continueAction());
    ASSERT_TRUE(runLoopUntil([this] { return navigator->currentLocation() == "/home"; }));
}

TEST_F(KeyAddQrTest, PeriodEndsWithoutAKeyAndAFreshCodeTakesOver) {
    openScreen();
    const QString first = screen()->qrSec();
    ASSERT_TRUE(waitForRequests(kPoll, first, 1));
    runLoopFor(50ms);
    time->advance(599s);
    EXPECT_EQ(screen()->countdown()->shownText(), "00:01");
    EXPECT_EQ(screen()->qrSec(), first);
    time->advance(1s);
    // Read with no loop turn after the advance, so the change of code has to happen within the
    // advance itself.
    const QString second = screen()->qrSec();
    ASSERT_NE(second, first);
    EXPECT_EQ(screen()->countdown()->shownText(), "10:00");
    ASSERT_TRUE(waitForRequests(kOpen, second, 1));
    ASSERT_TRUE(waitForRequests(kPoll, second, 1));
    EXPECT_EQ(decodeShownCode(), second.toStdString());
    // One loop only: each 2 s brings one request, all for the new code.
    const std::size_t before = server->requestsTo(kPoll).size();
    for (int i = 0; i < 3; ++i) {
        runLoopFor(50ms);
        time->advance(2s);
        ASSERT_TRUE(waitForRequests(kPoll, second, static_cast<std::size_t>(2 + i)));
    }
    runLoopFor(50ms);
    EXPECT_EQ(server->requestsTo(kPoll).size(), before + 3);
    EXPECT_TRUE(keys().keys.empty());
    EXPECT_EQ(dialog(), nullptr);
}

TEST_F(KeyAddQrTest, RefusedOpeningShowsTheErrorWindowAndTryAgainStartsAFreshCode) {
    server->script(Json::array({route("POST", kOpen, Json::array({answer(500)}))}));
    openScreen();
    const QString first = screen()->qrSec();
    ASSERT_TRUE(waitForDialog());
    EXPECT_EQ(dialogText(), AppLocalizations::of().qrKeysAddError());
    // Stopped: nothing is asked while the window shows.
    time->advance(30s);
    runLoopFor(50ms);
    // At a poll per 2 s, 30 s would have room for 15.
    EXPECT_TRUE(server->requestsTo(kPoll).empty());
    EXPECT_EQ(server->requestsTo(kOpen).size(), 1u);
    clickDialogButton(AppLocalizations::of().tryAgain());
    ASSERT_TRUE(runLoopUntil([&] { return screen()->qrSec() != first; }));
    EXPECT_EQ(screen()->countdown()->shownText(), "10:00");
    ASSERT_TRUE(waitForRequests(kOpen, screen()->qrSec(), 1));
}

TEST_F(KeyAddQrTest, ReceivedValueThatIsMissingOrEmptyGivesTheErrorWindow) {
    struct Row {
        const char* name;
        Json body;
    };
    for (const Row& row : {Row{"empty", {{"key_name", "n"}, {"key_value", ""}}}, Row{"absent", {{"key_name", "n"}}},
                           Row{"not text", {{"key_name", "n"}, {"key_value", 42}}}}) {
        SCOPED_TRACE(row.name);
        server->reset();
        server->script(Json::array({route("POST", kPoll, Json::array({answer(200, row.body)}))}));
        // Opening anew destroys the navigator of the row before with its error window, so the wait
        // below cannot be met by an old dialog.
        openScreen();
        ASSERT_TRUE(waitForDialog());
        EXPECT_EQ(dialogText(), AppLocalizations::of().qrKeysAddError());
        EXPECT_TRUE(keys().keys.empty());
    }
}

TEST_F(KeyAddQrTest, ReceivedDuplicateShowsTheAlertAndClosesTheScreen) {
    seedKey(vlessLink("mine"));
    openScreen();
    const QString code = screen()->qrSec();
    ASSERT_TRUE(waitForRequests(kPoll, code, 1));
    // The name is new but the link equals the seeded one, and that makes it a duplicate.
    send(code, "Again", vlessLink("mine"));
    runLoopFor(50ms);
    time->advance(2s);
    ASSERT_TRUE(waitForDialog());
    const auto& t = AppLocalizations::of();
    EXPECT_EQ(dialogText(), t.keyAlreadyAddedTitle() + "\n\n" + t.keyAlreadyAddedMessage());
    clickDialogButton(t.closeAction());
    ASSERT_TRUE(runLoopUntil([this] { return navigator->currentLocation() == "/my-devices"; }));
    EXPECT_EQ(keys().keys.size(), 1u);
}

TEST_F(KeyAddQrTest, ClosingWhileARequestRunsLeavesNoDialog) {
    // The hold keeps the 425 answer back until release("poll"), so the screen closes with a
    // request under way.
    server->script(Json::array({route("POST", kPoll, Json::array({Json{{"status", 425}, {"hold", "poll"}}}))}));
    openScreen();
    const QString code = screen()->qrSec();
    ASSERT_TRUE(waitForRequests(kPoll, code, 1));
    tap(screen()->header()->closeButton());
    ASSERT_TRUE(runLoopUntil([this] { return navigator->currentLocation() == "/my-devices"; }));
    server->release("poll");
    runLoopFor(100ms);
    // A 425 normally leads to another poll 2 s later; 10 s would show a loop that outlived its
    // screen.
    time->advance(10s);
    runLoopFor(50ms);
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(requestsFor(kPoll, code), 1u);
}

}  // namespace
}  // namespace tovra::test
