#include "sign_in_fixture.h"

#include "async/start_detached.h"
#include "support/run_task.h"
#include "tovra_vpn/data/datasources/remote/api_client.h"
#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/frame/header_icon_button.h"
#include "tovra_vpn/testing/platform_standins/standin_camera_scanner.h"
#include "tovra_vpn/testing/platform_standins/standin_platform_services.h"
#include "tovra_vpn/presentation/common/widgets/dialog_route.h"
#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"
#include "tovra_vpn/presentation/common/widgets/pixel_alert_dialog.h"
#include "tovra_vpn/presentation/mobile/screens/auth/auth_header.h"
#include "tovra_vpn/presentation/common/widgets/email_auth_errors.h"
#include "tovra_vpn/presentation/mobile/screens/auth/qr_auth_screen.h"
#include "tovra_vpn/presentation/providers/api_client_provider.h"
#include "tovra_vpn/routes/routes.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QPainter>
#include <QTest>

#include <qrcodegen/qrcodegen.hpp>

namespace tovra::test {
namespace {

using namespace std::chrono_literals;

// A camera frame showing `text` as a QR code on a white page.
QImage qrFrame(const std::string& text, QSize size = QSize(480, 640)) {
    // Low error correction keeps the code small, so its modules can be drawn larger.
    const qrcodegen::QrCode code = qrcodegen::QrCode::encodeText(text.c_str(), qrcodegen::QrCode::Ecc::LOW);
    // The 8 leaves room for the blank margin of four modules that a QR code needs on each side.
    // The smallest code has 21 modules: 360 / 29 gives 12 pixels a module, a side of 252 and an
    // origin of (114, 194) in the default frame. The floor of 2 keeps the very largest codes
    // readable, and at 177 modules they still fit, with a side of 354.
    const int scale = std::max(2, 360 / (code.getSize() + 8));
    QImage frame(size, QImage::Format_RGB32);
    frame.fill(Qt::white);
    QPainter painter(&frame);
    const int side = code.getSize() * scale;
    const QPoint origin((size.width() - side) / 2, (size.height() - side) / 2);
    for (int y = 0; y < code.getSize(); ++y)
        for (int x = 0; x < code.getSize(); ++x)
            if (code.getModule(x, y)) painter.fillRect(origin.x() + x * scale, origin.y() + y * scale, scale, scale, Qt::black);
    return frame;
}

// The code a receiving device shows: 128 lowercase hex digits.
std::string transferCode(const std::string& seed = "device") {
    // SHA-512 gives 64 bytes, so 128 digits, and the same seed gives the same code on each call.
    return QCryptographicHash::hash(QByteArray::fromStdString(seed), QCryptographicHash::Sha512).toHex().toStdString();
}

// A key with two servers. What is shared depends on the argument: with a subscription its link is
// sent, with nullopt the links of the two servers are.
VpnKey keyWithServers(std::optional<std::string> subscription) {
    VpnKey::Fields fields;
    fields.id = "shared";
    fields.title = "Home key";
    fields.subscriptionLink = std::move(subscription);
    for (int n : {1, 2}) {
        VlessStatic::Fields server;
        server.staticLink = vlessLink(n);
        fields.vlessStatics.push_back(VlessStatic(server));
    }
    return VpnKey(fields);
}

// The screen gets plain pointers to the camera and the launcher. They are members of this class
// and die before the navigator of the base class would, which is why the base closes the navigator
// in TearDown.
class QrScannerTest : public SignInFixture {
protected:
    // The scanner over the chooser, with `extra` as its route's extra,
    // once its camera is in `state`.
    void open(std::any extra = {}, ScannerController::State state = ScannerController::State::running) {
        PlatformServices services;
        services.camera = &camera;
        services.urlLauncher = &launcher;
        openOver("/auth/qr", services, std::move(extra));
        // Waiting for the camera state matters: a frame shown before the scanner runs would not be
        // read. A failed assertion here ends only this helper, not the test that called it.
        ASSERT_TRUE(runLoopUntil([&] { return screen() && screen()->scanner()->state() == state; }));
    }
    QrAuthScreen* screen() const { return nav ? qobject_cast<QrAuthScreen*>(nav->currentPage()) : nullptr; }
    // False also when another page is on top, so it can be polled while the screen closes.
    bool scanning() const {
        return screen() && screen()->scanner()->state() == ScannerController::State::running;
    }
    // The path is looked up as the client sends it, double slash included.
    Json shares() { return world.server.requestsTo("/api//set_qr_connect/"); }

    StandinCameraScanner camera;
    RecordingUrlLauncherStandin launcher;
};

TEST_F(QrScannerTest, FramesAreReadForEveryCodeTheyShow) {
    const std::string link = vlessLink(3);
    const ScanCapture one = ScannerController::decode(qrFrame(link));
    ASSERT_EQ(one.texts.size(), 1u);
    EXPECT_EQ(one.texts[0], QString::fromStdString(link));
    // A blank frame holds no code.
    QImage blank(320, 240, QImage::Format_RGB32);
    blank.fill(Qt::white);
    EXPECT_TRUE(ScannerController::decode(blank).texts.empty());
    // A null image is accepted like a blank one and gives no texts.
    EXPECT_TRUE(ScannerController::decode(QImage()).texts.empty());
}

// The second argument of decode names the module to load. A failed load must give an empty result,
// and must not stick: the next call, with the default module, still has to read the frame.
TEST_F(QrScannerTest, ACodeReaderModuleThatDoesNotLoadReadsNoCodes) {
    const QImage frame = qrFrame(vlessLink(3));
    const QString absent = QCoreApplication::applicationDirPath() + "/absent/tovra_code_reader_module.so";
    EXPECT_TRUE(ScannerController::decode(frame, absent).texts.empty());
    // The module beside the program still reads the same frame.
    EXPECT_EQ(ScannerController::decode(frame).texts.size(), 1u);
}

TEST_F(QrScannerTest, AScannedKeyLinkIsAddedAndLeadsHome) {
    open();
    const std::string link = vlessLink(4);
    camera.show(qrFrame(link));
    ASSERT_TRUE(runLoopUntil([&] { return nav->currentLocation() == "/home"; }, 20s));
    ASSERT_EQ(world.state().keys.size(), 1u);
    EXPECT_EQ(world.stored().size(), 1u);
    // The camera stops once for the code it read and is not started again, since the screen leaves
    // for home.
    EXPECT_EQ(camera.calls, QStringList({"start", "stop"}));
    EXPECT_TRUE(shares().empty());
    // A key link grants access, so it must not turn up in the log.
    EXPECT_EQ(leakedEntries(logText(), {link}), std::vector<std::string>{});
}

TEST_F(QrScannerTest, AForeignSubscriptionAsksFirst) {
    const std::string subscription = world.url("/sub/foreign");
    // The subscription is served by the test's own backend and holds one server, so accepting it
    // can really load a key.
    world.server.script(Json::array({route("GET", "/sub/foreign",
                                           Json::array({Json{{"status", 200}, {"body", body({vlessLink(5)})}}}))}));
    open();
    const AppLocalizations& l = AppLocalizations::of();
    // Refused: nothing is added and the camera looks again.
    camera.show(qrFrame(subscription));
    expectAlert(l.alienKeyDescription(), l.buyKey());
    // The purchase page goes to the screen's launcher.
    ASSERT_EQ(launcher.launched.size(), 1);
    EXPECT_TRUE(launcher.launched[0].startsWith("https://")) << launcher.launched[0].toStdString();
    // The same code is shown again below, so scanning must have resumed first; a frame that comes
    // while the camera is stopped is dropped.
    ASSERT_TRUE(runLoopUntil([&] { return scanning(); }));
    EXPECT_TRUE(world.state().keys.empty());
    EXPECT_EQ(nav->currentLocation(), "/auth/qr");
    // Accepted: the subscription is added.
    camera.show(qrFrame(subscription));
    expectAlert(l.alienKeyDescription(), l.riskDataButton());
    ASSERT_TRUE(runLoopUntil([&] { return nav->currentLocation() == "/home"; }, 20s));
    ASSERT_EQ(world.state().keys.size(), 1u);
    EXPECT_EQ(world.state().keys[0].subscriptionLink(), subscription);
}

TEST_F(QrScannerTest, RefusedTextsShowTheirErrorAndScanningResumes) {
    // Stored beforehand, so that the first row is a duplicate. The count of one key after each row
    // shows that nothing was added or lost.
    ASSERT_TRUE(world.addKey(vlessLink(6)));
    open();
    struct Row {
        const char* name;
        std::string text;
        EmailAuthError::Kind error;
    };
    const std::vector<Row> rows = {
        {"stored key", vlessLink(6), EmailAuthError::Kind::keyAlreadyAdded},
        {"not a key", "hello there", EmailAuthError::Kind::invalidKey},
    };
    for (const auto& row : rows) {
        camera.show(qrFrame(row.text));
        expectAlert(errorText(EmailAuthError(row.error)), AppLocalizations::of().closeAction());
        ASSERT_TRUE(runLoopUntil([&] { return scanning(); })) << row.name;
        EXPECT_EQ(world.state().keys.size(), 1u) << row.name;
    }
    // One start on opening, then a stop and a start for each of the two refused texts.
    EXPECT_EQ(camera.calls, QStringList({"start", "stop", "start", "stop", "start"}));
}

// The alert is left open on purpose: it keeps the screen in the middle of processing while a valid
// key link is shown. If frames were still read, that key would be added behind the alert.
TEST_F(QrScannerTest, FramesDuringProcessingAreDropped) {
    open();
    camera.show(qrFrame("not a key"));
    ASSERT_TRUE(runLoopUntil([&] { return alert() != nullptr; }, 20s));
    // The camera is stopped; a code shown now is not read.
    camera.show(qrFrame(vlessLink(7)));
    runLoopFor(50ms);
    EXPECT_TRUE(world.state().keys.empty());
    EXPECT_EQ(camera.calls, QStringList({"start", "stop"}));
}

TEST_F(QrScannerTest, ATransferCodeSendsTheKeyOnlyAfterConfirmation) {
    open(keyWithServers(std::nullopt));
    const AppLocalizations& l = AppLocalizations::of();
    const std::string code = transferCode();
    // The receiving device has opened the transfer.
    runTask(world.container().read(apiClientProvider)->newQrConnect(code));
    // Cancelled: nothing leaves and the camera looks again.
    camera.show(qrFrame(code));
    expectAlert("Home key", l.cancelAction());
    ASSERT_TRUE(runLoopUntil([&] { return scanning(); }));
    EXPECT_TRUE(shares().empty());
    // Confirmed: the key goes under the code and the screen closes.
    camera.show(qrFrame(code));
    expectAlert("Home key", l.continueAction());
    // The scanner was pushed over the chooser, so closing it leads back to "/auth" and not to the
    // home page.
    ASSERT_TRUE(runLoopUntil([&] { return nav->currentLocation() == "/auth"; }, 20s));
    const Json sent = shares();
    ASSERT_EQ(sent.size(), 1u);
    const Json payload = Json::parse(sent[0]["body"].get<std::string>());
    EXPECT_EQ(payload["qr_sec"], code);
    EXPECT_EQ(payload["key_name"], "Home key");
    // A key without a subscription travels as its server links, one to a line with no newline at
    // the end, in Base64.
    const std::string joined = vlessLink(1) + "\n" + vlessLink(2);
    EXPECT_EQ(payload["key_value"], QByteArray::fromStdString(joined).toBase64().toStdString());
    // Sharing must leave this device's own keys as they were.
    EXPECT_TRUE(world.state().keys.empty());
    // Neither the code nor the key above DEBUG.
    EXPECT_EQ(leakedEntries(logText(), {code, payload["key_value"].get<std::string>()}), std::vector<std::string>{});
}

TEST_F(QrScannerTest, OtherTextsSendNothingWhenSharing) {
    open(keyWithServers(std::nullopt));
    const std::string code = transferCode();
    std::string upper = code;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Near misses of a transfer code: a key link, 127 digits, 129 digits, the right length in
    // upper case, and plain text. While sharing they are passed over silently, without an alert or
    // a stop of the camera, so the user can simply go on to the right code.
    for (const std::string& text : {vlessLink(1), code.substr(1), code + "0", upper, std::string("hello")}) {
        camera.show(qrFrame(text));
        runLoopFor(20ms);
        EXPECT_EQ(alert(), nullptr) << text;
        EXPECT_TRUE(scanning()) << text;
    }
    EXPECT_TRUE(shares().empty());
    EXPECT_EQ(camera.calls, QStringList({"start"}));
}

TEST_F(QrScannerTest, AFailedShareShowsTheErrorAndCloses) {
    // The backend refuses the share with a 500. The request is still recorded, so the test can
    // check what was sent.
    world.server.script(Json::array({route("POST", "/api//set_qr_connect/", Json::array({answer(500)}))}));
    const std::string subscription = world.url("/sub/mine");
    open(keyWithServers(subscription));
    const AppLocalizations& l = AppLocalizations::of();
    camera.show(qrFrame(transferCode()));
    expectAlert("Home key", l.continueAction());
    // The second alert comes only after the answer, so this call waits for it anew. Closing it
    // closes the scanner too.
    expectAlert(errorText(EmailAuthError(EmailAuthError::Kind::generic)), l.closeAction());
    ASSERT_TRUE(runLoopUntil([&] { return nav->currentLocation() == "/auth"; }, 20s));
    ASSERT_EQ(shares().size(), 1u);
    // A subscription link is sent as it is, without Base64 and without the server links the key
    // also has.
    EXPECT_EQ(Json::parse(shares()[0]["body"].get<std::string>())["key_value"], subscription);
}

TEST_F(QrScannerTest, AFailedCameraShowsTheErrorViewAndTheCloseButtonLeaves) {
    // Must be set before the screen opens, as opening it starts the camera.
    camera.failStart = true;
    open({}, ScannerController::State::failed);
    // The error area: black with the crossed-out camera in the middle.
    QWidget* cameraView = screen()->findChild<QWidget*>("camera");
    ASSERT_NE(cameraView, nullptr);
    const QImage picture = grabImage(*cameraView);
    EXPECT_EQ(picture.pixelColor(5, picture.height() - 5), QColor(Qt::black));
    // A point 14 pixels left of the centre lies on the drawing of the camera; the corner checked
    // above lies outside it.
    EXPECT_NE(picture.pixelColor(picture.width() / 2 - 14, picture.height() / 2), QColor(Qt::black));
    tap(screen()->header()->closeButton());
    EXPECT_TRUE(atLocation("/auth"));
}

TEST_F(QrScannerTest, TheViewfinderFollowsTheWindowsShorterSide) {
    // The step is at 600 pixels of the shorter side: 600 gives 300 and 599 gives 253. The pair
    // 600x800 and 800x600 shows that turning the window changes nothing.
    const std::vector<std::pair<QSize, int>> rows = {
        {QSize(600, 800), 300}, {QSize(800, 600), 300}, {QSize(599, 800), 253}, {QSize(393, 752), 253}};
    for (const auto& [size, side] : rows) EXPECT_EQ(QrAuthScreen::viewfinderSide(size), side) << size.width();
    EXPECT_TRUE(QrAuthScreen::isTransferCode(QString::fromStdString(transferCode())));
    // The same digits in upper case are no transfer code; the case is part of the check.
    EXPECT_FALSE(QrAuthScreen::isTransferCode(QString::fromStdString(transferCode()).toUpper()));
}

}  // namespace
}  // namespace tovra::test
