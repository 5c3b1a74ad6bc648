/* Reference stdio peer for the benchmarks: answers every input line with the
 * same response line (read once from a file) and flushes, the way the MCP
 * server answers a client over stdin/stdout, minus all JSON work.
 *
 * usage: line_echo_reference RESPONSE_LINE_FILE
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "response_line.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s RESPONSE_LINE_FILE\n", argv[0]);
        return 2;
    }
    long len = 0;
    char *line = read_response_line(argv[1], &len);
    if (!line)
        return 2;

    char *input = NULL;
    size_t cap = 0;
    while (getline(&input, &cap, stdin) > 0) {
        fwrite(line, 1, (size_t)len, stdout);
        fflush(stdout);
    }
    return 0;
}
