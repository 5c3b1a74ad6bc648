/* Closed-loop HTTP load generator for the benchmarks: keeps C connections
 * busy, one request per connection (the server closes after each answer),
 * until N requests have completed. Request bodies rotate through the given
 * files. A request counts as an error when the connection fails, the status
 * is not 200/202, or fewer body bytes arrive than Content-Length announced.
 *
 * usage: http_load PORT TOTAL CONCURRENCY [--pid PID --sample N ...] [--header LINE ...] BODY_FILE...
 * Every --header line ("Name: value") is sent with every request, before
 * Content-Length (the headers a client of the stateless protocol revision
 * repeats its request in). With --pid, the server's resident set size is printed each time the number
 * of completed requests reaches one of the --sample counts. With --save FILE,
 * the complete first response is written to FILE (to feed the reference
 * server the very bytes the MCP server answers).
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

/* Only the first 1 MiB of a response is stored, for checking and for --save; bytes beyond it are
   merely counted. */
#define HEAD_KEEP (1 << 20)

/* State of one connection at a time; START resets it for the next request. req points into the
   shared request table and is not owned here. total counts all received bytes, while head_len
   stops at HEAD_KEEP, so the two differ for large responses. */
struct slot {
    int fd;
    int writing;
    const char *req;
    size_t req_len;
    size_t sent;
    char head[HEAD_KEEP];
    size_t head_len;
    size_t total;
    double start;
};

/* Seconds on the monotonic clock, which setting the system time does not shift; only differences
   between two calls mean anything. */
static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static int cmp_double(const void *a, const void *b)
{
    double x = *(const double *)a, y = *(const double *)b;
    /* Compares instead of returning the difference: latencies of 0.002 and 0.003 s differ by less
       than one and would convert to 0, that is, equal. */
    return x < y ? -1 : x > y;
}

/* Takes the number after "VmRSS:" in the process status. The result is -1 when the file cannot be
   opened or has no such line, and main prints that value as it is. */
static long rss_kib(int pid)
{
    char path[64], line[256];
    snprintf(path, sizeof path, "/proc/%d/status", pid);
    FILE *f = fopen(path, "r");
    if (!f)
        return -1;
    long kib = -1;
    while (fgets(line, sizeof line, f))
        if (strncmp(line, "VmRSS:", 6) == 0)
            kib = strtol(line + 6, NULL, 10);
    fclose(f);
    return kib;
}

/* The caller owns the returned buffer, which is not NUL-terminated, so *len must travel with it. A
   failed open or short read ends the program with status 2. */
static char *read_file(const char *path, size_t *len)
{
    FILE *f = fopen(path, "rb");
    if (!f) {
        perror(path);
        exit(2);
    }
    fseek(f, 0, SEEK_END);
    *len = (size_t)ftell(f);
    fseek(f, 0, SEEK_SET);
    char *data = malloc(*len + 1);
    if (fread(data, 1, *len, f) != *len)
        exit(2);
    fclose(f);
    return data;
}

/* Meant to be called once the server has closed, when total is final. With 120 header bytes and
   Content-Length 500, total must be exactly 620; surplus bytes fail as well, and so does a
   response without Content-Length. */
static int ok_response(const struct slot *s)
{
    /* Twelve bytes are the nine of "HTTP/1.1 " plus a three-digit status. */
    if (s->head_len < 12 || strncmp(s->head, "HTTP/1.1 ", 9) != 0)
        return 0;
    int status = atoi(s->head + 9);
    if (status != 200 && status != 202)
        return 0;
    char *blank = memmem(s->head, s->head_len, "\r\n\r\n", 4);
    if (!blank)
        return 0;
    size_t header_len = (size_t)(blank - s->head) + 4;
    long declared = -1;
    for (const char *p = s->head; p < blank;) {
        /* The two extra bytes take in the first line end of the blank-line mark, which also closes
           the last header. So a line end is found for every line, and p then passes blank and
           stops the loop. */
        const char *eol = memmem(p, (size_t)(blank - p) + 2, "\r\n", 2);
        if (strncasecmp(p, "content-length:", 15) == 0)
            declared = strtol(p + 15, NULL, 10);
        p = eol + 2;
    }
    return declared >= 0 && s->total - header_len == (size_t)declared;
}

int main(int argc, char **argv)
{
    if (argc < 5) {
        fprintf(stderr,
                "usage: %s PORT TOTAL CONCURRENCY [--pid PID --sample N ...] [--header LINE ...] BODY_FILE...\n",
                argv[0]);
        return 2;
    }
    int port = atoi(argv[1]);
    long total = atol(argv[2]);
    int concurrency = atoi(argv[3]);
    int pid = 0;
    long samples[16];
    int nsamples = 0;
    char *requests[64];
    size_t request_lens[64];
    int nreq = 0;
    const char *save_path = NULL;
    char extra_headers[1024] = "";
    /* Headers are gathered in a pass of their own because the second pass builds each request as
       it meets the file; a --header given after a body file still applies to it. */
    for (int i = 4; i + 1 < argc; ++i) {
        if (strcmp(argv[i], "--header") == 0) {
            size_t used = strlen(extra_headers);
            /* The 3 stands for CR, LF and NUL: with 1000 bytes used, a line of 21 characters just
               fits in 1024 and one of 22 is refused. */
            if (used + strlen(argv[i + 1]) + 3 > sizeof extra_headers)
                return 2;
            snprintf(extra_headers + used, sizeof extra_headers - used, "%s\r\n", argv[i + 1]);
        }
    }
    for (int i = 4; i < argc; ++i) {
        if (strcmp(argv[i], "--save") == 0 && i + 1 < argc) {
            save_path = argv[++i];
        } else if (strcmp(argv[i], "--pid") == 0 && i + 1 < argc) {
            pid = atoi(argv[++i]);
        } else if (strcmp(argv[i], "--sample") == 0 && i + 1 < argc && nsamples < 16) {
            samples[nsamples++] = atol(argv[++i]);
        } else if (strcmp(argv[i], "--header") == 0 && i + 1 < argc) {
            ++i; /* collected above */
        } else if (nreq < 64) {
            size_t body_len;
            char *body = read_file(argv[i], &body_len);
            /* Trailing line ends are cut before the headers are written, so Content-Length
               announces the trimmed size. */
            while (body_len > 0 && (body[body_len - 1] == '\n' || body[body_len - 1] == '\r'))
                --body_len;
            /* 1280 bytes are enough for the headers: the extra ones take at most 1023, and the
               fixed text with its numbers stays below 130. */
            char *req = malloc(body_len + 1280);
            int n = snprintf(req, 1280,
                             "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: application/json\r\n"
                             "%sContent-Length: %zu\r\n\r\n",
                             port, extra_headers, body_len);
            /* Copied by length, not as a string, so a body may contain NUL bytes. */
            memcpy(req + n, body, body_len);
            requests[nreq] = req;
            request_lens[nreq++] = (size_t)n + body_len;
            free(body);
        }
    }
    if (nreq == 0)
        return 2;

    struct sockaddr_in addr = {0};
    addr.sin_family = AF_INET;
    addr.sin_port = htons((unsigned short)port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    int ep = epoll_create1(0);
    struct slot *slots = calloc((size_t)concurrency, sizeof *slots);
    if (!slots)
        return 2;
    double *latencies = malloc(sizeof(double) * (size_t)total);
    /* started - completed is the number of requests in flight, at most concurrency. started never
       passes total, which keeps completed within the latencies array. */
    long started = 0, completed = 0, errors = 0;
    int next_sample = 0;

/* Opens a new connection in a slot and takes the next request in turn: with three files, requests
   0, 1, 2, 3 use files 0, 1, 2, 0. The clock starts before connect, so latency includes the
   handshake. The connect is non-blocking, and EPOLLOUT tells when writing can begin. The argument
   is evaluated many times and must have no side effects. */
#define START(s)                                                                                             \
    do {                                                                                                     \
        (s)->fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);                                           \
        (s)->writing = 1;                                                                                    \
        (s)->req = requests[started % nreq];                                                                 \
        (s)->req_len = request_lens[started % nreq];                                                         \
        (s)->sent = (s)->head_len = (s)->total = 0;                                                          \
        (s)->start = now();                                                                                  \
        ++started;                                                                                           \
        connect((s)->fd, (struct sockaddr *)&addr, sizeof addr);                                             \
        struct epoll_event ev_ = {.events = EPOLLOUT, .data.ptr = (s)};                                      \
        epoll_ctl(ep, EPOLL_CTL_ADD, (s)->fd, &ev_);                                                         \
    } while (0)

    double t0 = now();
    /* Opens the smaller of concurrency and total; from then on, a new request starts only when one
       finishes. */
    for (int i = 0; i < concurrency && started < total; ++i)
        START(&slots[i]);

    struct epoll_event events[256];
    while (completed < total) {
        int n = epoll_wait(ep, events, 256, 10000);
        /* Zero means ten seconds without a single event. All unfinished requests then count as
           errors, so the exit status is 1. */
        if (n == 0) {
            fprintf(stderr, "http_load: no progress for 10 s, giving up\n");
            errors += total - completed;
            break;
        }
        for (int i = 0; i < n; ++i) {
            struct slot *s = events[i].data.ptr;
            int finished = 0, failed = 0;
            if (s->writing) {
                if (events[i].events & (EPOLLERR | EPOLLHUP)) {
                    finished = failed = 1;
                } else {
                    ssize_t w = write(s->fd, s->req + s->sent, s->req_len - s->sent);
                    /* EAGAIN changes nothing: the slot stays in its writing state and a later
                       EPOLLOUT continues from sent. */
                    if (w < 0 && errno != EAGAIN) {
                        finished = failed = 1;
                    } else if (w > 0) {
                        s->sent += (size_t)w;
                        if (s->sent == s->req_len) {
                            s->writing = 0;
                            struct epoll_event ev = {.events = EPOLLIN, .data.ptr = s};
                            /* From here only input matters. An idle socket is nearly always
                               writable, so staying on EPOLLOUT would wake the loop constantly. */
                            epoll_ctl(ep, EPOLL_CTL_MOD, s->fd, &ev);
                        }
                    }
                }
            } else {
                char buf[65536];
                /* Reads until the socket is empty or closed. The server's close marks the end of
                   an answer, not Content-Length, so a server that keeps the connection open never
                   completes a request here. */
                for (;;) {
                    ssize_t r = read(s->fd, buf, sizeof buf);
                    if (r > 0) {
                        if (s->head_len < HEAD_KEEP) {
                            /* Keeps only what still fits: with 1048000 bytes stored and 1000 read,
                               576 are copied, yet total grows by the full 1000. */
                            size_t keep = HEAD_KEEP - s->head_len < (size_t)r ? HEAD_KEEP - s->head_len : (size_t)r;
                            memcpy(s->head + s->head_len, buf, keep);
                            s->head_len += keep;
                        }
                        s->total += (size_t)r;
                        continue;
                    }
                    if (r == 0) {
                        finished = 1;
                        failed = !ok_response(s);
                    } else if (errno != EAGAIN && errno != EINTR) {
                        finished = failed = 1;
                    }
                    break;
                }
            }
            /* Everything taken from the slot, its start time and the stored response, must be used
               before START below resets it for the next request. */
            if (finished) {
                epoll_ctl(ep, EPOLL_CTL_DEL, s->fd, NULL);
                close(s->fd);
                /* Failed requests are recorded too, so they enter the percentiles and the request
                   rate. */
                latencies[completed++] = now() - s->start;
                if (save_path && !failed) {
                    FILE *out = fopen(save_path, "wb");
                    if (out) {
                        fwrite(s->head, 1, s->head_len, out);
                        fclose(out);
                    }
                    /* Cleared after the first good response so that later ones do not write the
                       file again. */
                    save_path = NULL;
                }
                if (failed)
                    ++errors;
                /* Only the next sample is compared, so the counts should be given in ascending
                   order. A loop is used because equal counts may fall due at the same completion. */
                while (pid && next_sample < nsamples && completed >= samples[next_sample]) {
                    printf("rss_after_%ld_kib %ld\n", samples[next_sample], rss_kib(pid));
                    ++next_sample;
                }
                if (started < total)
                    START(s);
            }
        }
    }
    /* Taken before the sort, so that sorting does not count as load time. */
    double elapsed = now() - t0;
    qsort(latencies, (size_t)completed, sizeof(double), cmp_double);
    printf("requests %ld\n", completed);
    printf("errors %ld\n", errors);
    printf("seconds %.3f\n", elapsed);
    printf("requests_per_second %.0f\n", (double)completed / elapsed);
    if (completed > 0) {
        /* Percentiles are read by index from the sorted array: 250 completions give entries 125
           and 247 (247.5 cut down), both always inside the array. */
        printf("p50_ms %.3f\n", latencies[completed / 2] * 1000.0);
        printf("p99_ms %.3f\n", latencies[(long)((double)completed * 0.99)] * 1000.0);
    }
    return errors == 0 ? 0 : 1;
}
