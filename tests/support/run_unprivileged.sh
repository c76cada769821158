#!/bin/sh
# Runs a test binary as an unprivileged user: root reads every folder, so tests of unreadable
# folders skip themselves as root, which is how CI and development machines run. As root this
# drops to nobody (the build tree must be readable by it; temporary folders go to /tmp); as
# anyone else it runs the binary as it is.
if [ "$(id -u)" != 0 ]; then
    exec "$@"
fi
exec setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME=/tmp TMPDIR=/tmp "$@"
