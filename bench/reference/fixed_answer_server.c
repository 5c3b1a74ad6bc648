/* A stand-in of fixed bytes for the configuration benchmarks: a keep-alive
 * HTTP/1.1 server on 127.0.0.1 that answers every request (any method, any
 * path, any body announced by Content-Length) with 200 and the bytes of one
 * file as a JSON body. It costs next to nothing per answer, so what is
 * measured through it is the client's side.
 *
 * usage: fixed_answer_server BODY_FILE   (prints the port it listens on)
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

/* While all slots are taken, no accept is made and new connections wait in the listen backlog. */
#define MAX_PEERS 64
/* Must hold a whole request plus the terminating NUL that serve adds. */
#define BUFFER (1 << 16)

/* Live peers fill the array from index 0 without gaps and are moved by plain struct copy, so a
   pointer to one must not be kept after a removal. */
struct peer {
    int fd;
    size_t have;
    char buf[BUFFER];
};

static char *answer;
static size_t answer_len;

/* Answers every whole request in the buffer; 0 when the peer is to be dropped. */
static int serve(struct peer *p)
{
    /* Repeats because one read may deliver several pipelined requests. */
    for (;;) {
        /* Lets strstr work on the buffer. The index is in range because main reads at most up to
           BUFFER - 1. */
        p->buf[p->have] = '\0';
        char *end = strstr(p->buf, "\r\n\r\n");
        if (!end)
            return p->have < BUFFER - 1;
        size_t head = (size_t)(end + 4 - p->buf);
        long length = 0;
        /* Begins at the line end of the request line, so line + 2 is where a header name starts.
           If the header is repeated, the last one counts. */
        for (char *line = strstr(p->buf, "\r\n"); line && line < end; line = strstr(line + 2, "\r\n")) {
            if (strncasecmp(line + 2, "Content-Length:", 15) == 0)
                length = atol(line + 17);
        }
        /* Such a request could never fit beside the NUL: 100 header bytes allow a body of 65435
           bytes, while 65436 drops the peer. */
        if (length < 0 || head + (size_t)length >= BUFFER)
            return 0;
        /* The body is still incomplete; the bytes stay and the headers are parsed again after the
           next read. */
        if (p->have < head + (size_t)length)
            return 1;
        size_t off = 0;
        while (off < answer_len) {
            ssize_t w = write(p->fd, answer + off, answer_len - off);
            if (w <= 0)
                return 0;
            off += (size_t)w;
        }
        size_t used = head + (size_t)length;
        /* Moves the start of the next request to the front: with 300 bytes held and 120 used, 180
           remain. The ranges may overlap, hence memmove. */
        memmove(p->buf, p->buf + used, p->have - used);
        p->have -= used;
    }
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s BODY_FILE\n", argv[0]);
        return 2;
    }
    FILE *f = fopen(argv[1], "rb");
    if (!f) {
        perror("body file");
        return 2;
    }
    fseek(f, 0, SEEK_END);
    long body_len = ftell(f);
    fseek(f, 0, SEEK_SET);
    char header[160];
    int header_len = snprintf(header, sizeof header,
                              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %ld\r\n\r\n",
                              body_len);
    /* Header and body share one buffer so that an answer can leave in a single write. */
    answer_len = (size_t)header_len + (size_t)body_len;
    answer = malloc(answer_len);
    memcpy(answer, header, (size_t)header_len);
    if (fread(answer + header_len, 1, (size_t)body_len, f) != (size_t)body_len)
        return 2;
    fclose(f);

    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in addr = {0};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t addr_len = sizeof addr;
    /* The port was left at 0, so the kernel picks a free one and getsockname reads it back for
       printing. */
    if (bind(listener, (struct sockaddr *)&addr, sizeof addr) != 0 || listen(listener, 64) != 0 ||
        getsockname(listener, (struct sockaddr *)&addr, &addr_len) != 0) {
        perror("listen");
        return 2;
    }
    printf("%d\n", ntohs(addr.sin_port));
    fflush(stdout);

    /* Static because 64 buffers of 64 KiB take about 4 MiB, too much to put on the stack lightly. */
    static struct peer peers[MAX_PEERS];
    struct pollfd fds[MAX_PEERS + 1];
    int count = 0;
    for (;;) {
        /* Rebuilt on every pass since removals reorder the peers: entry 0 is the listener and
           entry i + 1 belongs to peers[i]. */
        fds[0].fd = listener;
        fds[0].events = POLLIN;
        for (int i = 0; i < count; ++i) {
            fds[i + 1].fd = peers[i].fd;
            fds[i + 1].events = POLLIN;
        }
        if (poll(fds, (nfds_t)count + 1, -1) < 0)
            continue;
        /* Runs backwards because a removal moves the last peer into the gap. With three peers,
           dropping 1 copies 2 into its place; 2 was already handled, and entry 1 of fds still
           matches peer 0. */
        for (int i = count - 1; i >= 0; --i) {
            if (!(fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            struct peer *p = &peers[i];
            /* The room left is at least one byte, because serve drops a peer whose buffer is full.
               A result of 0 therefore means the peer closed. */
            ssize_t n = read(p->fd, p->buf + p->have, BUFFER - 1 - p->have);
            if (n > 0) {
                p->have += (size_t)n;
                if (serve(p))
                    continue;
            }
            close(p->fd);
            peers[i] = peers[--count];
        }
        /* Accepting comes after the peer loop, as a new peer has no entry in fds until the next
           pass. */
        if ((fds[0].revents & POLLIN) && count < MAX_PEERS) {
            int fd = accept(listener, NULL, NULL);
            if (fd >= 0) {
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                peers[count].fd = fd;
                peers[count].have = 0;
                ++count;
            }
        }
    }
}
