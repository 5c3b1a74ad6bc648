#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QtGlobal>

#include <utility>

// Collects every log line written while it lives, as "D <text>" for debug and
// "W <text>" for warnings, instead of printing them.
class MessageCapture
{
public:
    MessageCapture()
    {
        takeLines();
        previous = qInstallMessageHandler(&MessageCapture::record);
    }
    ~MessageCapture() { qInstallMessageHandler(previous); }
    MessageCapture(const MessageCapture &) = delete;
    MessageCapture &operator=(const MessageCapture &) = delete;

    // The lines collected so far, left in place.
    static QStringList peekLines()
    {
        QMutexLocker locker(&mutex());
        return lines();
    }

    static QStringList takeLines()
    {
        QMutexLocker locker(&mutex());
        return std::exchange(lines(), {});
    }

private:
    static void record(QtMsgType type, const QMessageLogContext &, const QString &text)
    {
        const char *prefix = type == QtDebugMsg ? "D " : type == QtWarningMsg ? "W " : "? ";
        QMutexLocker locker(&mutex());
        lines() << QLatin1String(prefix) + text;
    }
    static QStringList &lines()
    {
        static QStringList collected;
        return collected;
    }
    static QMutex &mutex()
    {
        static QMutex lock;
        return lock;
    }

    QtMessageHandler previous = nullptr;
};
