#pragma once

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTcpSocket>

#include "platform/Platform.h"

// Watches the peer of a connection whose request is being handled, in place
// of the socket's own reading.
//
// Qt's socket takes the peer's end of input for the end of the connection and
// closes it, so a client that half-closes its side once it has sent its
// request would never get the answer. While this watch lives the socket reads
// nothing: the watch drops what the peer still sends, and when the peer ends
// its input it tells a half-close from a peer that has gone by writing an
// interim response, 102 Processing, which every HTTP/1.1 client must accept
// before the final one and which a closed socket answers with a reset.
//
// Ending the watch does not give reading back: it lives until the answer has
// been handed to the socket, which then closes.
class HttpPeerWatch : public QObject
{
    Q_OBJECT
public:
    // Starts watching; `socket` must be connected, and nothing may read from
    // it while the watch lives.
    HttpPeerWatch(QTcpSocket *socket, QObject *parent);

    // What a look at the socket, made before the watch began (see
    // Platform::dropSocketInput), found: an end or a reset is acted on now,
    // emitting left() from within this call when the peer is gone.
    void takeEarlyLook(Platform::SocketInput seen);

    // Whether the peer has ended its input (it may still be reading).
    bool inputEnded() const { return ended; }

    // Whether the peer is known to be gone, looking once more (without
    // waiting) when it has ended its input; does not emit left().
    bool peerGone();

signals:
    // The peer is gone: it closed or reset the connection.
    void left();

private:
    void onReadable();
    void onInput(Platform::SocketInput seen);

    QPointer<QTcpSocket> socket;
    QSocketNotifier notifier;
    bool ended = false;
    bool gone = false;
};
