/* Stdio round-trip driver for the benchmarks.
 *
 *   stdio_roundtrip rate COUNT REQUEST_FILE -- COMMAND [ARGS...]
 *       starts COMMAND once, sends the request line COUNT times, each time
 *       waiting for the response line; prints round trips per second and the
 *       child's CPU time (user + system, from /proc) per round trip.
 *   stdio_roundtrip startup RUNS REQUEST_FILE -- COMMAND [ARGS...]
 *       starts COMMAND RUNS times, measuring from fork to the first response
 *       line; prints the median and the worst run in milliseconds.
 *
 * The request file may be of any size (a large tool call is one line). The
 * rate mode also prints the child's peak resident memory (VmHWM).
 *
 * The child's stderr goes to /dev/null so that log lines cost what they cost
 * in a real client, which also discards or files them.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static int cmp_double(const void *a, const void *b)
{
    double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

/* The child's user + system CPU time in seconds, from /proc/PID/stat. */
static double cpu_seconds(pid_t pid)
{
    char path[64], text[4096];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    FILE *f = fopen(path, "r");
    if (!f)
        return 0;
    size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    text[n] = '\0';
    /* Fields after the command name, which is in parentheses and may hold blanks. */
    char *p = strrchr(text, ')');
    unsigned long utime = 0, stime = 0;
    if (!p || sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
        return 0;
    return (double)(utime + stime) / (double)sysconf(_SC_CLK_TCK);
}

/* The child's peak resident memory in KiB, from /proc/PID/status. */
static long peak_kib(pid_t pid)
{
    char path[64], text[8192];
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    FILE *f = fopen(path, "r");
    if (!f)
        return 0;
    size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    text[n] = '\0';
    const char *hwm = strstr(text, "VmHWM:");
    return hwm ? atol(hwm + 6) : 0;
}

struct child {
    pid_t pid;
    int in;  /* we write */
    FILE *out; /* we read */
};

static struct child spawn(char **cmd)
{
    int to_child[2], from_child[2];
    if (pipe(to_child) || pipe(from_child))
        exit(2);
    struct child c;
    c.pid = fork();
    if (c.pid == 0) {
        dup2(to_child[0], 0);
        dup2(from_child[1], 1);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 2);
        close(to_child[1]);
        close(from_child[0]);
        execvp(cmd[0], cmd);
        _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    c.in = to_child[1];
    c.out = fdopen(from_child[0], "r");
    return c;
}

/* SIGTERM first, so that a child run under a profiler can write its data;
 * SIGKILL when it has not ended within five seconds. */
static void stop(struct child *c)
{
    close(c->in);
    kill(c->pid, SIGTERM);
    for (int i = 0; i < 500; ++i) {
        if (waitpid(c->pid, NULL, WNOHANG) == c->pid) {
            fclose(c->out);
            return;
        }
        usleep(10000);
    }
    kill(c->pid, SIGKILL);
    waitpid(c->pid, NULL, 0);
    fclose(c->out);
}

static int roundtrip(struct child *c, const char *req, size_t len, char **line, size_t *cap)
{
    size_t off = 0;
    while (off < len) {
        ssize_t w = write(c->in, req + off, len - off);
        if (w <= 0)
            return 0;
        off += (size_t)w;
    }
    return getline(line, cap, c->out) > 0;
}

int main(int argc, char **argv)
{
    if (argc < 6 || strcmp(argv[4], "--") != 0) {
        fprintf(stderr, "usage: %s rate|startup COUNT REQUEST_FILE -- COMMAND [ARGS...]\n", argv[0]);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    long count = atol(argv[2]);
    FILE *f = fopen(argv[3], "rb");
    if (!f)
        return 2;
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    fseek(f, 0, SEEK_SET);
    char *req = malloc((size_t)size + 2);
    size_t len = fread(req, 1, (size_t)size, f);
    fclose(f);
    while (len > 0 && (req[len - 1] == '\n' || req[len - 1] == '\r'))
        --len;
    req[len++] = '\n';
    char **cmd = argv + 5;
    char *line = NULL;
    size_t cap = 0;

    if (strcmp(argv[1], "rate") == 0) {
        struct child c = spawn(cmd);
        if (!roundtrip(&c, req, len, &line, &cap)) { /* warm-up, also proves the peer answers */
            fprintf(stderr, "stdio_roundtrip: no answer\n");
            return 1;
        }
        double t0 = now();
        double cpu0 = cpu_seconds(c.pid);
        for (long i = 0; i < count; ++i) {
            if (!roundtrip(&c, req, len, &line, &cap)) {
                fprintf(stderr, "stdio_roundtrip: peer stopped after %ld round trips\n", i);
                return 1;
            }
        }
        double elapsed = now() - t0;
        double cpu = cpu_seconds(c.pid) - cpu0;
        long peak = peak_kib(c.pid);
        stop(&c);
        printf("round_trips %ld\nseconds %.3f\nround_trips_per_second %.0f\ncpu_us_per_call %.1f\npeak_rss_kib %ld\n",
               count, elapsed, (double)count / elapsed, cpu * 1e6 / (double)count, peak);
        return 0;
    }

    double *runs = malloc(sizeof(double) * (size_t)count);
    for (long i = 0; i < count; ++i) {
        double t0 = now();
        struct child c = spawn(cmd);
        if (!roundtrip(&c, req, len, &line, &cap)) {
            fprintf(stderr, "stdio_roundtrip: no answer on start %ld\n", i);
            return 1;
        }
        runs[i] = (now() - t0) * 1000.0;
        stop(&c);
    }
    qsort(runs, (size_t)count, sizeof(double), cmp_double);
    printf("startup_median_ms %.2f\nstartup_max_ms %.2f\n", runs[count / 2], runs[count - 1]);
    return 0;
}
