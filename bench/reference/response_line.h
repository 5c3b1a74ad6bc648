/* The response line a stdio reference answers with: read once from a file,
 * its line end normalised to one "\n". Returns NULL (with a message) when the
 * file cannot be read. */
#ifndef RESPONSE_LINE_H
#define RESPONSE_LINE_H

#include <stdio.h>
#include <stdlib.h>

static char *read_response_line(const char *path, long *length)
{
    FILE *f = fopen(path, "rb");
    if (!f) {
        perror("response file");
        return NULL;
    }
    fseek(f, 0, SEEK_END);
    long len = ftell(f);
    fseek(f, 0, SEEK_SET);
    char *line = malloc((size_t)len + 1);
    if (!line || fread(line, 1, (size_t)len, f) != (size_t)len) {
        fclose(f);
        free(line);
        return NULL;
    }
    fclose(f);
    while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r'))
        --len;
    line[len++] = '\n';
    *length = len;
    return line;
}

#endif
