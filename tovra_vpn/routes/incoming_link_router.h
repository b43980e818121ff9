#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <optional>

namespace tovra {

class DeepLinkReceiver;
class Navigator;

// Takes the links the system hands to the running client (and the one it
// was started with) through the router, so that a link with a page of its
// own opens it: an add-key link opens the add screen filled with the link,
// where the user confirms. Sign-in links stay with the sign-in gate, which
// shows their outcome; links of no page change nothing. The start page
// replaces the whole stack when it moves on, so a link that comes while it
// shows waits until then.
class IncomingLinkRouter : public QObject {
    Q_OBJECT
public:
    IncomingLinkRouter(DeepLinkReceiver* links, Navigator& navigator, QObject* parent = nullptr);

    void open(const QUrl& link);

private:
    void openWaiting();

    QPointer<Navigator> _navigator;
    // The latest link that came while the start page showed.
    std::optional<QUrl> _waiting;
    // The page opened for the last link: the next link takes its place.
    QPointer<QWidget> _opened;
};

}  // namespace tovra
