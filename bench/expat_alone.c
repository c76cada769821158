/* What expat alone costs on a part: parses FILE with no handler set, RUNS times, and prints the
 * median time of one parse and the rate. The engine reads every comments part once with expat to
 * judge it and reads every rewritten part back once more, so two of these per changed part are the
 * least its checks can cost.
 *
 * Usage: expat_alone FILE [RUNS]
 * Build: cc -O2 -o expat_alone expat_alone.c -lexpat
 */
#include <expat.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static int byTime(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: expat_alone FILE [RUNS]\n");
        return 2;
    }
    const int runs = argc > 2 ? atoi(argv[2]) : 21;
    FILE* f = fopen(argv[1], "rb");
    if (!f || fseek(f, 0, SEEK_END) != 0) {
        perror(argv[1]);
        return 1;
    }
    const long size = ftell(f);
    rewind(f);
    char* bytes = malloc((size_t)size);
    if (!bytes || fread(bytes, 1, (size_t)size, f) != (size_t)size) {
        perror(argv[1]);
        return 1;
    }
    fclose(f);
    double* ms = malloc(sizeof(double) * (size_t)(runs > 0 ? runs : 1));
    for (int r = 0; r < runs; ++r) {
        struct timespec a, z;
        clock_gettime(CLOCK_MONOTONIC, &a);
        XML_Parser p = XML_ParserCreate("UTF-8");
        if (XML_Parse(p, bytes, (int)size, XML_TRUE) != XML_STATUS_OK) {
            fprintf(stderr, "%s: not well-formed: %s\n", argv[1], XML_ErrorString(XML_GetErrorCode(p)));
            return 1;
        }
        XML_ParserFree(p);
        clock_gettime(CLOCK_MONOTONIC, &z);
        ms[r] = (double)(z.tv_sec - a.tv_sec) * 1e3 + (double)(z.tv_nsec - a.tv_nsec) / 1e6;
    }
    qsort(ms, (size_t)runs, sizeof(double), byTime);
    const double median = ms[runs / 2];
    printf("%s: %ld bytes, %.2f ms a parse (median of %d), %.0f MB/s, expat %s\n", argv[1], size, median,
           runs, (double)size / median / 1e3, XML_ExpatVersion());
    return 0;
}
