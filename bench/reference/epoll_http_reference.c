/* Reference HTTP server for the benchmarks: a minimal single-threaded epoll
 * loop on 127.0.0.1 that reads one request (headers plus Content-Length body),
 * answers a fixed byte string and closes the connection, exactly the shape of
 * traffic the MCP server sees. It does no JSON work at all, so its rate is an
 * upper bound for what the socket layer allows on this machine.
 *
 * usage: epoll_http_reference PORT RESPONSE_FILE
 * The response file holds the complete HTTP response (status line, headers,
 * body). The chosen port is printed on stdout ("listening PORT").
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
#include <unistd.h>

/* Caps one epoll_wait batch, not the number of connections: sockets still ready beyond 256 are
   reported by the next call. */
#define MAX_EVENTS 256
/* Headers and body together must fit in this many bytes; a connection whose buffer fills without a
   complete request is closed unanswered. */
#define MAX_REQUEST (1 << 20)

/* One is allocated per accepted connection and travels as the epoll data pointer until main frees
   it. Only the first len bytes of buf are valid and no NUL follows them, so searches must be
   bounded by len. */
struct conn {
    int fd;
    size_t len;
    char buf[MAX_REQUEST];
};

static char *response;
static size_t response_len;

/* Walks the header block line by line and returns the first match, or 0 when the header is
   missing. */
static long content_length(const char *headers, size_t len)
{
    const char *p = headers;
    const char *end = headers + len;
    while (p < end) {
        const char *eol = memchr(p, '\n', (size_t)(end - p));
        if (!eol)
            break;
        /* The length test keeps the 15-byte comparison inside the line. Header names are
           case-insensitive, and strtol skips the blank after the colon. */
        if ((size_t)(eol - p) > 15 && strncasecmp(p, "content-length:", 15) == 0)
            return strtol(p + 15, NULL, 10);
        p = eol + 1;
    }
    return 0;
}

/* Keeps no parse state, so every call rescans from the start of the buffer. With 80 header bytes
   and Content-Length 20, it turns true once len reaches 100. */
static int request_complete(struct conn *c)
{
    char *blank = memmem(c->buf, c->len, "\r\n\r\n", 4);
    if (!blank)
        return 0;
    size_t header_len = (size_t)(blank - c->buf) + 4;
    long body = content_length(c->buf, header_len);
    /* A negative length counts as no body; cast directly to size_t it would become a huge number
       and the request would never complete. */
    return c->len >= header_len + (size_t)(body > 0 ? body : 0);
}

/* Loops because a non-blocking socket may take only part of the data. The thread stays here until
   everything is written or an error occurs, so other connections wait meanwhile. */
static void send_all(int fd, const char *data, size_t len)
{
    while (len > 0) {
        ssize_t n = write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                fd_set w;
                FD_ZERO(&w);
                FD_SET(fd, &w);
                select(fd + 1, NULL, &w, NULL, NULL);
                continue;
            }
            return;
        }
        data += n;
        len -= (size_t)n;
    }
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s PORT RESPONSE_FILE\n", argv[0]);
        return 2;
    }
    FILE *f = fopen(argv[2], "rb");
    if (!f) {
        perror("response file");
        return 2;
    }
    fseek(f, 0, SEEK_END);
    response_len = (size_t)ftell(f);
    fseek(f, 0, SEEK_SET);
    response = malloc(response_len);
    if (fread(response, 1, response_len, f) != response_len) {
        perror("read response");
        return 2;
    }
    fclose(f);

    int lfd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    int one = 1;
    setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in addr = {0};
    addr.sin_family = AF_INET;
    addr.sin_port = htons((unsigned short)atoi(argv[1]));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(lfd, (struct sockaddr *)&addr, sizeof addr) < 0 || listen(lfd, 1024) < 0) {
        perror("listen");
        return 1;
    }
    socklen_t alen = sizeof addr;
    getsockname(lfd, (struct sockaddr *)&addr, &alen);
    printf("listening %d\n", ntohs(addr.sin_port));
    /* The loop below never ends and a piped stdout is buffered, so without this flush a waiting
       parent would not see the port. */
    fflush(stdout);

    int ep = epoll_create1(0);
    /* A NULL data pointer marks the listener; accepted connections carry their struct conn
       instead. */
    struct epoll_event ev = {.events = EPOLLIN, .data.ptr = NULL};
    epoll_ctl(ep, EPOLL_CTL_ADD, lfd, &ev);
    struct epoll_event events[MAX_EVENTS];
    for (;;) {
        int n = epoll_wait(ep, events, MAX_EVENTS, -1);
        for (int i = 0; i < n; ++i) {
            if (events[i].data.ptr == NULL) {
                /* Drains the backlog in one wakeup. The listener is non-blocking, so accept4 fails
                   when nobody is waiting instead of stalling the loop. */
                for (;;) {
                    int cfd = accept4(lfd, NULL, NULL, SOCK_NONBLOCK);
                    if (cfd < 0)
                        break;
                    struct conn *c = malloc(sizeof *c);
                    c->fd = cfd;
                    c->len = 0;
                    struct epoll_event cev = {.events = EPOLLIN | EPOLLRDHUP, .data.ptr = c};
                    epoll_ctl(ep, EPOLL_CTL_ADD, cfd, &cev);
                }
                continue;
            }
            struct conn *c = events[i].data.ptr;
            int done = 0;
            for (;;) {
                ssize_t r = read(c->fd, c->buf + c->len, MAX_REQUEST - c->len);
                if (r > 0) {
                    c->len += (size_t)r;
                    /* Tested before the full-buffer check below, so a request of exactly
                       MAX_REQUEST bytes is still answered. */
                    if (request_complete(c)) {
                        send_all(c->fd, response, response_len);
                        done = 1;
                        break;
                    }
                    if (c->len == MAX_REQUEST) {
                        done = 1;
                        break;
                    }
                    continue;
                }
                /* End of stream before a whole request drops the connection. On EAGAIN or EINTR it
                   stays registered, and level-triggered epoll reports it again when data is there. */
                if (r == 0 || (errno != EAGAIN && errno != EINTR))
                    done = 1;
                break;
            }
            if (done) {
                epoll_ctl(ep, EPOLL_CTL_DEL, c->fd, NULL);
                shutdown(c->fd, SHUT_WR);
                close(c->fd);
                free(c);
            }
        }
    }
}
