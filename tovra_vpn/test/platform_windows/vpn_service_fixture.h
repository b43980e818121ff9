#pragma once

// Runs VpnServiceWindows against the stand-in programs and the stand-in native
// library in lib_win beside the test executable, in a fresh runtime folder.

#include "tovra_vpn/core/utils/app_logger.h"
#include "entities/vpn_key.h"
#include "platform/vpn_status_event.h"
#include "tovra_vpn/platform/windows/tovra_dll.h"
#include "tovra_vpn/platform/windows/vpn_service_windows.h"
#include "tovra_vpn/platform/windows/win_paths.h"
#include "support/run_task.h"
#include "test_port_range.h"
#include "tovra_dll_standin_log.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace tovra::test {

// Whether the process exists and has not yet been reaped or become a zombie.
inline bool processAlive(qint64 pid) {
    // Signal 0 delivers nothing and only tests whether the process can be signalled. It also
    // succeeds for a zombie, which is why the state letter is read afterwards.
    if (pid <= 0 || ::kill(pid_t(pid), 0) != 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The last ')' is searched because the program name in brackets may itself contain one. In "42
    // (xray.exe) S 7" it is at index 12, so the state letter is at 14 and the parent's pid begins
    // at 16.
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Children of this process that are stand-ins of the tunnel programs.
inline std::vector<qint64> standinChildren() {
    // Zombies are listed too, unlike in processAlive, so an empty result means that the children
    // have also been reaped.
    std::vector<qint64> pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        // Entries of /proc that are not numbers, such as "self", are no processes of their own.
        if (!ok) continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto open = line.find('('), close = line.rfind(')');
        // A process can end between the listing and the read; its line is then empty and it is
        // skipped.
        if (open == std::string::npos || close == std::string::npos || close + 4 >= line.size()) continue;
        const std::string name = line.substr(open + 1, close - open - 1);
        const long parent = std::atol(line.c_str() + close + 4);
        if (parent != ::getpid()) continue;
        // The kernel cuts these names to 15 characters; "PowerShell.exe" with its 14 still fits
        // whole.
        if (name == "sing-box.exe" || name == "xray.exe" || name == "PowerShell.exe") pids.push_back(pid);
    }
    return pids;
}

// A server named `name` (its address "<name>.example"), with a user id.
inline VlessStatic testServer(const std::string& name) {
    // Everything but the user id, port, public key and short id follows from the name: "a" gives
    // the address and sni "a.example" and the title "a".
    VlessStatic::Fields f;
    f.uuid = "0b0b0b0b-1111-2222-3333-444455556666";
    f.staticLink = "vless://" + f.uuid + "@" + name + ".example:443?security=reality#" + name;
    f.title = name;
    f.address = name + ".example";
    f.port = 443;
    f.publicKey = "PbtA-f8ZxZT5AmAGBw3_hZCHhV-xTj9yZbFMxGYjxcs";
    f.shortId = "ab";
    f.sni = name + ".example";
    return VlessStatic(f);
}

// Two servers, so the key holds a choice; both share one user id and differ in name and address.
inline VpnKey testKey() {
    VpnKey::Fields key;
    key.id = "key-1";
    key.title = "Test";
    key.vlessStatics = {testServer("a"), testServer("b")};
    return VpnKey(key);
}

// A task driven by the loop while the test goes on; `done()` once it ended.
template <typename T>
struct PendingTask {
    // Shared with the coroutine that settles the task, so the result has a place to go even if
    // this struct is moved.
    std::shared_ptr<detail::TaskOutcome<T>> outcome;
    QCoro::Task<void> keeper;
    bool done() const { return outcome->done; }
    bool threw() const { return outcome->error != nullptr; }
    // Turns a failed task into a failed test; it does nothing when there is no error, which is
    // also the case while the task still runs.
    void rethrow() const {
        if (outcome->error) std::rethrow_exception(outcome->error);
    }
};

template <typename T>
PendingTask<T> startTask(QCoro::Task<T> task) {
    auto outcome = std::make_shared<detail::TaskOutcome<T>>();
    // The outcome is passed as a copy of the pointer because the caller's PendingTask needs the
    // same object.
    auto keeper = detail::settle(std::move(task), outcome);
    return {outcome, std::move(keeper)};
}

class VpnServiceFixture : public ::testing::Test {
protected:
    // Short waits where a case is not about them.
    static VpnServiceWindowsSettings fastSettings() {
        VpnServiceWindowsSettings s;
        s.startSettle = std::chrono::milliseconds(20);
        s.reconnectPause = std::chrono::milliseconds(20);
        s.adapterCountTimeout = std::chrono::milliseconds(3000);
        s.adapterRemovalTimeout = std::chrono::milliseconds(3000);
        s.controlApiTimeout = std::chrono::milliseconds(3000);
        return s;
    }

    // For cases that count warnings: the settle before the control API is
    // asked leaves the sing-box stand-in ample room to listen on a loaded
    // machine, so no "Connection refused" joins the count.
    static VpnServiceWindowsSettings listeningSettings() {
        VpnServiceWindowsSettings s = fastSettings();
        s.startSettle = std::chrono::milliseconds(3000);
        return s;
    }

    void SetUp() override {
        ASSERT_TRUE(_dir.isValid());
        // The library's path comes from the paths, so they are built first.
        _paths = std::make_unique<WinPaths>(defaultFolders());
        _dll = std::make_unique<TovraDll>(_paths->nativeLibrary());
        setEnv("TOVRA_STANDIN_RECORD", path("record.jsonl"));
        QDir().mkpath(QString::fromStdString(path("log")));
        runTask(AppLogger::initialize(QString::fromStdString(path("log"))));
        _native = std::make_unique<StandinScript>();
    }

    void TearDown() override {
        // The service goes first, so it can no longer start processes or report events while the
        // rest is taken down.
        _service.reset();
        for (const auto& entry : records())
            if (entry.contains("pid") && processAlive(entry["pid"].get<qint64>()))
                ::kill(pid_t(entry["pid"].get<qint64>()), SIGKILL);
        // The loop has to keep running here, as ended children are reaped while it turns; after 5
        // s the wait gives up without failing the case.
        runLoopUntil([] { return standinChildren().empty(); }, std::chrono::seconds(5));
        for (const auto& name : _envSet) qunsetenv(name.c_str());
        _dll.reset();
        _native.reset();
        _paths.reset();
    }

    // The settings count only on the call that builds the service; later calls return the same one
    // and ignore them. A case that wants other settings resets _service first.
    VpnServiceWindows& service(VpnServiceWindowsSettings settings = fastSettings()) {
        if (!_service) {
            _service = std::make_unique<VpnServiceWindows>(*_paths, *_dll, testPortRange(), settings);
            // The service is its own context object, so the connection ends with it and a rebuilt
            // service is connected afresh.
            QObject::connect(_service.get(), &VpnService::statusEvent, _service.get(),
                             [this](const QVariantMap& event) { _events.push_back(event); });
        }
        return *_service;
    }

    std::string path(const std::string& name) const { return _dir.filePath(QString::fromStdString(name)).toStdString(); }
    std::string runtimeFile(const std::string& name) const { return path("support/runtime/" + name); }

    // Changes the environment of the test process itself and notes the name, so TearDown can unset
    // it even when a case fails halfway. Setting a name twice keeps the later value.
    void setEnv(const std::string& name, const std::string& value) {
        qputenv(name.c_str(), QByteArray::fromStdString(value));
        _envSet.insert(name);
    }

    // Creates the file a stand-in waits for before its cue.
    void fireTrigger(const std::string& name = "trigger") { QFile(QString::fromStdString(path(name))).open(QIODevice::WriteOnly); }

    std::vector<std::string> statuses() const {
        std::vector<std::string> out;
        // An event without a status still takes a place in the list, as "?", so comparisons of the
        // whole order notice it.
        for (const auto& e : _events) out.push_back(VpnStatusEvent::read(e).status.value_or("?"));
        return out;
    }

    std::optional<VpnStatusEvent> lastEvent(const std::string& status) const {
        // Searched from the newest back, so after a reconnect "CONNECTED" yields the second run's
        // event with its port.
        for (auto it = _events.rbegin(); it != _events.rend(); ++it) {
            auto e = VpnStatusEvent::read(*it);
            if (e.status == status) return e;
        }
        return std::nullopt;
    }

    bool hasStatus(const std::string& status) const { return lastEvent(status).has_value(); }

    // Every line the stand-ins recorded, optionally of one program and event.
    std::vector<nlohmann::json> records(const std::string& program = {}, const std::string& event = {}) const {
        std::vector<nlohmann::json> out;
        QFile file(QString::fromStdString(path("record.jsonl")));
        if (!file.open(QIODevice::ReadOnly)) return out;
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.trimmed().isEmpty()) continue;
            // The last argument makes a broken line come back as discarded instead of throwing. A
            // line caught half-written is skipped and found whole at a later call.
            auto entry = nlohmann::json::parse(line.toStdString(), nullptr, false);
            if (entry.is_discarded()) continue;
            if (!program.empty() && entry.value("program", "") != program) continue;
            if (!event.empty() && entry.value("event", "") != event) continue;
            out.push_back(entry);
        }
        return out;
    }

    // Program and event of each record, as "program/event".
    std::vector<std::string> recordOrder() const {
        std::vector<std::string> out;
        for (const auto& r : records()) out.push_back(r.value("program", "") + "/" + r.value("event", ""));
        return out;
    }

    std::vector<qint64> pidsOf(const std::string& program) const {
        std::vector<qint64> out;
        // Pids stand in the order the starts were recorded, so at(0) belongs to the first run and
        // at(1) to the one after a reconnect.
        for (const auto& r : records(program, "start")) out.push_back(r["pid"].get<qint64>());
        return out;
    }

    std::string logText() const {
        QFile file(QString::fromStdString(path("log/app.log")));
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }

    bool logHas(const std::string& level, const std::string& message) const {
        // The text only has to begin with the message; a message such as "deleteUnknownAdapters
        // error: " matches whatever follows it.
        return logText().find("[" + level + "] [VpnWindows] " + message) != std::string::npos;
    }

    int logCount(const std::string& level) const {
        const std::string text = logText(), needle = "[" + level + "] [VpnWindows] ";
        int count = 0;
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
        return count;
    }

    int nativeCalls(const std::string& name) const {
        int count = 0;
        // The comparison adds 1 for a match and 0 otherwise.
        for (const auto& call : _native->calls()) count += call == name;
        return count;
    }

    // Every stand-in started so far has exited and the service let go of it.
    bool allGone() const {
        for (const auto& r : records())
            if (r.contains("pid") && processAlive(r["pid"].get<qint64>())) return false;
        return !_service || _service->liveProcessCount() == 0;
    }

    // Returns while the connect is still under way, so a case can act in the middle of it;
    // connectOk is the variant that waits.
    PendingTask<void> startConnect(VpnServiceWindows& vpn) {
        return startTask(vpn.connect(ConnectMode::vpn, testKey(), SplitTunnelingConfig::disabled()));
    }

    // Scripts a core stand-in: `prefix` is TOVRA_SINGBOX or TOVRA_XRAY.
    void cue(const std::string& prefix, const std::string& action, const std::string& stream,
             const std::string& text, bool onTrigger, int split = -1, int exitCode = 1) {
        setEnv(prefix + "_ACTION", action);
        setEnv(prefix + "_STREAM", stream);
        setEnv(prefix + "_TEXT", text);
        setEnv(prefix + "_EXIT_CODE", std::to_string(exitCode));
        // A negative split sets nothing, so a value from an earlier cue stays in force; the same
        // holds for the trigger variables below.
        if (split >= 0) setEnv(prefix + "_SPLIT", std::to_string(split));
        if (onTrigger) {
            setEnv(prefix + "_WHEN", "trigger");
            setEnv(prefix + "_TRIGGER", path("trigger"));
        }
    }

    // Returns void because the ASSERT macros leave the function with a plain return. The waits
    // look at all gathered events and records, so a case that calls this for a second service
    // clears both first, or the old ones satisfy them at once.
    void connectOk(VpnServiceWindows& vpn) {
        runTask(vpn.connect(ConnectMode::vpn, testKey(), SplitTunnelingConfig::disabled()), std::chrono::seconds(20));
        ASSERT_TRUE(runLoopUntil([&] { return hasStatus("CONNECTED"); }));
        // The stand-ins record themselves once their main() runs.
        ASSERT_TRUE(runLoopUntil([&] { return !records("xray", "start").empty() && !records("sing-box", "start").empty(); }));
    }

    // Declared before the members that work inside it and so destroyed after them; the folder and
    // its files vanish last.
    QTemporaryDir _dir;
    std::unique_ptr<StandinScript> _native;
    // The executable's folder and a runtime folder of the case's own.
    WinPaths::Folders defaultFolders() {
        // Only the support folder is exchanged, which keeps the programs beside the executable in
        // use while runtime files go where runtimeFile() looks.
        WinPaths::Folders folders = WinPaths::thisProcess();
        folders.appSupportDir = path("support");
        return folders;
    }
    // Replaces the folders (and with them the native library) the service was given.
    void usePaths(WinPaths::Folders folders) {
        *_paths = WinPaths(std::move(folders));
        *_dll = TovraDll(_paths->nativeLibrary());
    }

    // usePaths assigns into the objects behind these two pointers instead of replacing them, so
    // references taken earlier stay valid.
    std::unique_ptr<WinPaths> _paths;
    std::unique_ptr<TovraDll> _dll;
    std::unique_ptr<VpnServiceWindows> _service;
    // Raw events in order of arrival; they outlive the service that sent them until a case clears
    // them.
    std::vector<QVariantMap> _events;
    std::set<std::string> _envSet;
};

// Holds loopback listeners on ports for the life of the object.
class HeldPorts {
public:
    explicit HeldPorts(const std::vector<int>& ports) {
        for (int port : ports) {
            auto server = std::make_unique<QTcpServer>();
            // EXPECT is used since a constructor cannot return from an ASSERT; a port that is
            // already taken fails the test by number and the remaining ports are still tried.
            EXPECT_TRUE(server->listen(QHostAddress(QHostAddress::LocalHost), quint16(port))) << port;
            _servers.push_back(std::move(server));
        }
    }

private:
    std::vector<std::unique_ptr<QTcpServer>> _servers;
};

}  // namespace tovra::test
