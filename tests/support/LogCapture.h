#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// A text value as a log line writes it: in double quotes.
inline QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Collects the log lines written while it lives, each prefixed with its level
// ("D " debug, "W " warning), so tests can check exact texts and their order.
class LogCapture
{
public:
    LogCapture()
    {
        QMutexLocker lock(&mutex());
        sink() = &captured;
        previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(previous);
        QMutexLocker lock(&mutex());
        sink() = nullptr;
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines() const
    {
        QMutexLocker lock(&mutex());
        return captured;
    }

    QStringList startingWith(const QString &prefix) const
    {
        QStringList matching;
        for (const QString &line : lines()) {
            if (line.startsWith(prefix))
                matching.append(line);
        }
        return matching;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        QMutexLocker lock(&mutex());
        if (sink())
            sink()->append((type == QtDebugMsg ? QStringLiteral("D ") : QStringLiteral("W ")) + message);
    }
    static QMutex &mutex()
    {
        static QMutex instance;
        return instance;
    }
    static QStringList *&sink()
    {
        static QStringList *instance = nullptr;
        return instance;
    }

    QStringList captured;
    QtMessageHandler previous = nullptr;
};
