#pragma once

#include <QObject>
#include <QTcpServer>

#include <chrono>
#include <string>
#include <vector>

namespace tovra::test {

// A plain HTTP server on 127.0.0.1 in this process that answers every
// request with status 200 and a long body that it sends one byte per
// `interval`: an answer that keeps coming for as long as the client waits.
// With `Trickle::headers` the answer's head never ends instead: a header
// line of a kilobyte follows another every `interval`.
class TrickleServer : public QObject {
public:
    enum class Trickle { body, headers };

    explicit TrickleServer(std::chrono::milliseconds interval, Trickle trickle = Trickle::body);
    ~TrickleServer() override;
    TrickleServer(const TrickleServer&) = delete;
    TrickleServer& operator=(const TrickleServer&) = delete;

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(_server.serverPort()); }
    // Paths of the requests received whole, in order of arrival.
    const std::vector<std::string>& paths() const { return _paths; }
    // Connections the client closed while their answer was still coming.
    int abandoned() const { return _abandoned; }

private:
    void serve(class QTcpSocket* socket);

    QTcpServer _server;
    std::chrono::milliseconds _interval;
    Trickle _trickle;
    std::vector<std::string> _paths;
    int _abandoned = 0;
};

}  // namespace tovra::test
