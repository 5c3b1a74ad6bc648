/* Reference stdio peer for the benchmarks: answers every input line with the
 * same response line (read once from a file) and flushes, the way the MCP
 * server answers a client over stdin/stdout, minus all JSON work.
 *
 * usage: line_echo_reference RESPONSE_LINE_FILE
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s RESPONSE_LINE_FILE\n", argv[0]);
        return 2;
    }
    FILE *f = fopen(argv[1], "rb");
    if (!f) {
        perror("response file");
        return 2;
    }
    fseek(f, 0, SEEK_END);
    long len = ftell(f);
    fseek(f, 0, SEEK_SET);
    char *line = malloc((size_t)len + 1);
    if (fread(line, 1, (size_t)len, f) != (size_t)len)
        return 2;
    fclose(f);
    while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r'))
        --len;
    line[len++] = '\n';

    char *input = NULL;
    size_t cap = 0;
    while (getline(&input, &cap, stdin) > 0) {
        fwrite(line, 1, (size_t)len, stdout);
        fflush(stdout);
    }
    return 0;
}
