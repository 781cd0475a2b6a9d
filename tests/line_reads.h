// The capture rule written out plainly, as the oracle of the capture tests:
// one fgets-sized read at a time, each kept up to its first NUL, stopping at
// the first read that would bring the text to the capture's limit.
#ifndef VELQUOR_TESTS_LINE_READS_H
#define VELQUOR_TESTS_LINE_READS_H

#include <cstdio>
#include <cstring>
#include <string>

#include "velquor.h"

inline std::string capture_by_line_reads(const std::string &data)
{
    std::string out;
    if (data.empty())
        return out;
    FILE *fp = fmemopen(const_cast<char *>(data.data()), data.size(), "r");
    char line[CAPTURE_LINE_SIZE];
    while (fgets(line, sizeof line, fp)) {
        size_t n = strlen(line);
        if (out.size() + n >= CAPTURE_SIZE - 1)
            break;
        out.append(line, n);
    }
    fclose(fp);
    return out;
}

#endif
