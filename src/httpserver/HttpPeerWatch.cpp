#include "httpserver/HttpPeerWatch.h"

#include "budget/ResourceLimits.h"
#include "httpserver/HttpResponseFraming.h"

#include <QTimer>

HttpPeerWatch::HttpPeerWatch(QTcpSocket *socket, QObject *parent)
    : QObject(parent), socket(socket), notifier(socket->socketDescriptor(), QSocketNotifier::Read)
{
    // The socket stops reading once its read buffer is full, and its buffer
    // is made full here: one byte (never read) in a buffer of one. In this
    // order, the socket turns its own reading off at once.
    socket->ungetChar('\0');
    socket->setReadBufferSize(1);
    connect(&notifier, &QSocketNotifier::activated, this, &HttpPeerWatch::onReadable);
}

bool HttpPeerWatch::peerGone()
{
    if (gone || !ended)
        return gone;
    // A write that found the peer gone has closed the socket already.
    gone = !socket || socket->state() != QAbstractSocket::ConnectedState ||
           Platform::socketPeerGone(Platform::NativeHandle(socket->socketDescriptor()));
    return gone;
}

void HttpPeerWatch::takeEarlyLook(Platform::SocketInput seen)
{
    onInput(seen);
}

void HttpPeerWatch::onReadable()
{
    if (!socket) {
        notifier.setEnabled(false);
        return;
    }
    // Whatever the peer sends after its request is dropped unread, as before.
    onInput(Platform::dropSocketInput(Platform::NativeHandle(socket->socketDescriptor()),
                                      ResourceLimits::socketReadBufferBytes));
}

void HttpPeerWatch::onInput(Platform::SocketInput seen)
{
    switch (seen) {
    case Platform::SocketInput::Nothing:
    case Platform::SocketInput::Dropped:
        return;
    case Platform::SocketInput::Broken:
        notifier.setEnabled(false);
        gone = true;
        emit left();
        return;
    case Platform::SocketInput::Ended:
        break;
    }
    if (ended || !socket)
        return;

    // The end stays readable, so the notifier would fire on and on.
    notifier.setEnabled(false);
    ended = true;
    // A peer that closed resets the connection when this reaches it (on the
    // loopback as good as at once); one that only ended its sending reads it
    // as a promise of the answer.
    const QPointer<HttpPeerWatch> self(this);
    socket->write(interimProcessingResponse());
    socket->flush(); // a peer already known gone makes the socket close here
    if (!self)
        return;
    if (peerGone()) {
        emit left();
        return;
    }
    // Else once more when the event loop comes round; after that the peer
    // is looked at when it matters: before a call of its is sent, and when
    // a connection must be closed to make room.
    QTimer::singleShot(0, this, [this] {
        if (peerGone())
            emit left();
    });
}
