#pragma once

// Runs one benchmark phase in a child process and reports its wall time, CPU
// time and the rise of its peak resident memory over what it had after an
// untimed setup, so that each phase's memory is its own. Linux only.

#include <QElapsedTimer>
#include <QFile>
#include <QList>

#include <cstdio>
#include <functional>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

struct Figures
{
    double milliseconds = 0;
    double cpuMilliseconds = 0; // user + system: less swayed by other load on the machine
    double peakExtraMiB = 0;
    bool ok = false;
};

inline long statusKiB(const char *field)
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

inline double cpuMilliseconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval &t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

inline bool resetPeakMemory()
{
    QFile clearRefs("/proc/self/clear_refs");
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

// Runs one phase in a child process; the child reports time and the rise of
// its peak resident memory over what it had after the untimed setup. Whatever
// the phase works on is built by the setup inside the child: objects built
// before the fork would be shared copy-on-write, and merely counting
// references to them would fault pages in the timed part.
inline Figures measure(const std::function<void()> &setup, const std::function<bool()> &phase)
{
    int channel[2];
    if (pipe(channel) != 0)
        return {};
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        setup();
        // Free heap kept from earlier work would be reused without showing
        // as a rise in resident memory; hand it back first.
        malloc_trim(0);
        Figures figures;
        const bool reset = resetPeakMemory();
        const long before = statusKiB("VmRSS:");
        const double cpuBefore = cpuMilliseconds();
        QElapsedTimer timer;
        timer.start();
        figures.ok = phase();
        figures.milliseconds = timer.nsecsElapsed() / 1e6;
        figures.cpuMilliseconds = cpuMilliseconds() - cpuBefore;
        const long peak = statusKiB("VmHWM:");
        figures.peakExtraMiB = reset ? (peak - before) / 1024.0 : peak / 1024.0;
        const ssize_t sent = write(channel[1], &figures, sizeof figures);
        _exit(sent == sizeof figures ? 0 : 1);
    }
    close(channel[1]);
    Figures figures;
    if (read(channel[0], &figures, sizeof figures) != sizeof figures)
        figures = {};
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return figures;
}
