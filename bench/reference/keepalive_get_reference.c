/* Reference stdio peer for the configuration benchmarks: for every input line
 * it does one keep-alive "GET /config" against the main application (or its
 * stand-in), reads the whole answer, and then writes the same response line
 * (read once from a file) and flushes. That is the least any server can do
 * for a configuration tool call over stdio: the same network and pipe work,
 * minus all JSON-RPC and JSON work.
 *
 * usage: keepalive_get_reference PORT RESPONSE_LINE_FILE
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include "response_line.h"

static int port;
static int fd = -1;
static char buf[1 << 20];

static int connect_peer(void)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr = {0};
    addr.sin_family = AF_INET;
    addr.sin_port = htons((unsigned short)port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, (struct sockaddr *)&addr, sizeof addr) != 0) {
        close(s);
        return -1;
    }
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return s;
}

/* One GET with its whole answer; 0 when the connection failed before the end. */
static int get_config(void)
{
    char request[256];
    int len = snprintf(request, sizeof request,
                       "GET /config HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: keep-alive\r\n\r\n", port);
    if (write(fd, request, (size_t)len) != len)
        return 0;
    size_t have = 0;
    long body_start = -1, content_length = -1;
    for (;;) {
        ssize_t n = read(fd, buf + have, sizeof buf - 1 - have);
        if (n <= 0)
            return 0;
        have += (size_t)n;
        buf[have] = '\0';
        if (body_start < 0) {
            char *end = strstr(buf, "\r\n\r\n");
            if (!end)
                continue;
            body_start = end + 4 - buf;
            for (char *line = strstr(buf, "\r\n"); line && line < end; line = strstr(line + 2, "\r\n")) {
                if (strncasecmp(line + 2, "Content-Length:", 15) == 0)
                    content_length = atol(line + 17);
            }
            if (content_length < 0)
                return 0;
        }
        if ((long)have >= body_start + content_length)
            return 1;
    }
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s PORT RESPONSE_LINE_FILE\n", argv[0]);
        return 2;
    }
    port = atoi(argv[1]);
    long len = 0;
    char *line = read_response_line(argv[2], &len);
    if (!line)
        return 2;

    char *input = NULL;
    size_t cap = 0;
    while (getline(&input, &cap, stdin) > 0) {
        int done = 0;
        for (int attempt = 0; attempt < 2 && !done; ++attempt) {
            if (fd < 0)
                fd = connect_peer();
            done = fd >= 0 && get_config();
            if (!done && fd >= 0) {
                close(fd);
                fd = -1;
            }
        }
        if (!done)
            return 1;
        fwrite(line, 1, (size_t)len, stdout);
        fflush(stdout);
    }
    return 0;
}
