/* Makes fsync and fdatasync return at once, to measure what flushing results to disk costs:
 *   cc -shared -fPIC -O2 -o /tmp/no_fsync.so bench/no_fsync.c
 *   LD_PRELOAD=/tmp/no_fsync.so /usr/bin/python3 bench/many_workbooks.py build/bin/vellumark-cli
 * For measuring only: results written so are not durable. */
int fsync(int fd) {
    (void)fd;
    return 0;
}

int fdatasync(int fd) {
    (void)fd;
    return 0;
}
