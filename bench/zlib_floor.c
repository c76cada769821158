/* The floor of any zlib-based comment rewriter, measured beside vellumark-cli by run_bench.py:
 * for each workbook, read the file, inflate its comments parts, replace every occurrence of FIND
 * by REPLACE in the whole part (no XML awareness, so less work than a real rewriter), deflate the
 * changed parts at level 1, copy every other entry raw and write the result with a new central
 * directory. Plain zip only (no ZIP64, no data descriptors, no encryption): enough for the bench
 * corpus, which openpyxl writes.
 *
 * Usage: zlib_floor FIND REPLACE OUTDIR FILE...
 * Build: cc -O2 -o zlib_floor zlib_floor.c -lz
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

/* Reads the little-endian integers that zip headers use, low byte first; bytes 0x34 0x12 give
   0x1234. */
static unsigned u16(const unsigned char* p) {
    return p[0] | p[1] << 8;
}
static uint32_t u32(const unsigned char* p) {
    return u16(p) | (uint32_t)u16(p + 2) << 16;
}
/* Writes little-endian, low byte first; put16 keeps only the low 16 bits of v, so 0x12345 is
   written as 0x45 0x23. */
static void put16(unsigned char* p, unsigned v) {
    p[0] = v & 0xFF;
    p[1] = (v >> 8) & 0xFF;
}
static void put32(unsigned char* p, uint32_t v) {
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

/* Ends the whole program with status 1, so no later FILE is processed once one fails. */
static void die(const char* file, const char* what) {
    fprintf(stderr, "zlib_floor: %s: %s\n", file, what);
    exit(1);
}

/* A growable byte buffer: p is the heap block, n the bytes used, cap the bytes allocated. A
   zero-initialised buf starts with a null p, which realloc accepts. */
struct buf {
    unsigned char* p;
    size_t n, cap;
};
/* Grows to twice the size needed, so repeated appends stay cheap; with n=10 and cap=12, adding 5
   bytes makes cap 30. */
static void put(struct buf* b, const void* d, size_t n) {
    if (b->n + n > b->cap) {
        b->cap = (b->n + n) * 2;
        b->p = realloc(b->p, b->cap);
        if (!b->p) die("-", "out of memory");
    }
    memcpy(b->p + b->n, d, n);
    b->n += n;
}

/* A name counts when it ends in ".xml", contains "comment" anywhere and contains no "_rels". */
static int isComments(const char* name, size_t len) {
    /* xl/comments1.xml or xl/comments/comment1.xml */
    return len > 4 && memcmp(name + len - 4, ".xml", 4) == 0 && memmem(name, len, "comment", 7) != NULL &&
           memmem(name, len, "_rels", 5) == NULL;
}

/* Scans left to right for non-overlapping hits and resumes after each one, so inserted text is
   never searched again; "aaa" with find "aa" and repl "b" gives "ba". The caller frees the result. */
static unsigned char* replaceAll(const unsigned char* in, size_t n, const char* find, const char* repl,
                                 size_t* outLen) {
    size_t fl = strlen(find), rl = strlen(repl);
    struct buf out = {0};
    size_t at = 0;
    while (at < n) {
        const unsigned char* hit = memmem(in + at, n - at, find, fl);
        if (!hit) break;
        put(&out, in + at, hit - (in + at));
        put(&out, repl, rl);
        at = hit - in + fl;
    }
    put(&out, in + at, n - at);
    *outLen = out.n;
    return out.p;
}

static void rewrite(const char* path, const char* find, const char* repl, const char* outdir) {
    int fd = open(path, O_RDONLY);
    if (fd < 0) die(path, strerror(errno));
    struct stat st;
    fstat(fd, &st);
    size_t size = st.st_size;
    unsigned char* d = malloc(size);
    if (read(fd, d, size) != (ssize_t)size) die(path, "short read");
    close(fd);

    /* The end record is 22 bytes and may be followed by an archive comment, so its signature is
       searched backwards from the last place it could start. */
    size_t eocd = size - 22;
    while (eocd > 0 && u32(d + eocd) != 0x06054b50) --eocd;
    unsigned count = u16(d + eocd + 10);
    size_t cd = u32(d + eocd + 16);

    struct buf out = {0}, central = {0};
    size_t at = cd;
    /* Central records are 46 fixed bytes followed by name, extra field and comment, whose lengths
       sit at offsets 28, 30 and 32. */
    for (unsigned i = 0; i < count; ++i) {
        const unsigned char* c = d + at;
        if (u32(c) != 0x02014b50) die(path, "bad central directory");
        unsigned nameLen = u16(c + 28), extraLen = u16(c + 30), commentLen = u16(c + 32);
        size_t recLen = 46 + nameLen + extraLen + commentLen;
        size_t lo = u32(c + 42);
        uint32_t csize = u32(c + 20), usize = u32(c + 24);
        if (u16(c + 8) & 8) die(path, "data descriptors are not handled");
        const unsigned char* l = d + lo;
        /* The data start comes from the local header's own name and extra lengths, which need not
           equal the central record's. */
        size_t dataAt = lo + 30 + u16(l + 26) + u16(l + 28);

        unsigned char rec[46];
        memcpy(rec, c, 46);
        /* Entries go into out in central-directory order, so each one's new local header offset is
           the current output length. */
        put32(rec + 42, (uint32_t)out.n);
        /* Only deflated comment parts (method 8) are rewritten; stored ones are copied raw like
           every other entry. */
        if (u16(c + 10) == 8 && isComments((const char*)c + 46, nameLen)) {
            unsigned char* xml = malloc(usize ? usize : 1);
            z_stream z = {0};
            /* Window bits of -15 select raw deflate, since zip data carries no zlib header. The
               output is sized from the directory's uncompressed size, so one Z_FINISH call must
               end the stream. */
            inflateInit2(&z, -15);
            z.next_in = d + dataAt;
            z.avail_in = csize;
            z.next_out = xml;
            z.avail_out = usize;
            if (inflate(&z, Z_FINISH) != Z_STREAM_END) die(path, "inflate failed");
            inflateEnd(&z);
            size_t newLen;
            unsigned char* changed = replaceAll(xml, usize, find, repl, &newLen);
            free(xml);
            uLong crc = crc32(0, changed, newLen);
            z_stream w = {0};
            deflateInit2(&w, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
            /* deflateBound is large enough for the whole part, so a single Z_FINISH call completes
               it. */
            size_t bound = deflateBound(&w, newLen);
            unsigned char* packed = malloc(bound);
            w.next_in = changed;
            w.avail_in = newLen;
            w.next_out = packed;
            w.avail_out = bound;
            if (deflate(&w, Z_FINISH) != Z_STREAM_END) die(path, "deflate failed");
            size_t packedLen = w.total_out;
            deflateEnd(&w);
            free(changed);

            /* The local header keeps its name and extra field, and only CRC, compressed size and
               uncompressed size change, at offsets 14, 18 and 22. */
            unsigned char header[30];
            memcpy(header, l, 30);
            put32(header + 14, crc);
            put32(header + 18, packedLen);
            put32(header + 22, newLen);
            put(&out, header, 30);
            put(&out, l + 30, dataAt - lo - 30);
            put(&out, packed, packedLen);
            free(packed);
            put32(rec + 16, crc);
            put32(rec + 20, packedLen);
            put32(rec + 24, newLen);
        } else {
            /* Copies the local header, name, extra field and compressed data unchanged. */
            put(&out, l, dataAt + csize - lo);
        }
        put(&central, rec, 46);
        put(&central, c + 46, recLen - 46);
        at += recLen;
    }
    unsigned char end[22];
    memcpy(end, d + eocd, 22);
    /* The central directory's size and its new offset are patched, and the archive comment length
       is set to zero because only the 22 fixed bytes are written. */
    put32(end + 12, central.n);
    put32(end + 16, out.n);
    put16(end + 20, 0);
    put(&out, central.p, central.n);
    put(&out, end, 22);

    /* The output keeps only the input's base name, so two inputs with the same base name write the
       same target. */
    const char* base = strrchr(path, '/');
    base = base ? base + 1 : path;
    char target[4096];
    snprintf(target, sizeof target, "%s/%s", outdir, base);
    int ofd = open(target, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (ofd < 0 || write(ofd, out.p, out.n) != (ssize_t)out.n) die(target, "cannot write");
    close(ofd);
    free(out.p);
    free(central.p);
    free(d);
}

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: zlib_floor FIND REPLACE OUTDIR FILE...\n");
        return 2;
    }
    for (int i = 4; i < argc; ++i) rewrite(argv[i], argv[1], argv[2], argv[3]);
    return 0;
}
