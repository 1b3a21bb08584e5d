#!/bin/sh
# dorvikc-tags.sh BINARY: the program carries the revision tag of its main
# module and of each of the four message modules, as the release table gives
# them, and none of the watcher's.
set -u
[ $# -eq 1 ] || { echo "usage: $0 binary" >&2; exit 2; }
found=$(strings -a "$1" | grep -F '@(#)')
status=0
base='@(#) $TavPath: tav/quenda/dorvikcomm/tags/dorvikcomm-0.1.3'
for tag in "apps/dorvikc/dorvikc.cc 9834" \
           "src/TavPiKelvoRequestMessage.cc 9875" \
           "src/TavPiKelvoResponseMessage.cc 9876" \
           "src/TavPiKelvoPublicRequestMessage.cc 9826" \
           "src/TavPiKelvoPublicResponseMessage.cc 9826"; do
    if printf '%s\n' "$found" | grep -qF "$base/$tag \$"; then
        echo "ok: $base/$tag \$"
    else
        echo "missing: $base/$tag \$" >&2
        status=1
    fi
done
if printf '%s\n' "$found" | grep -qF "apps/dorvikwatch/"; then
    echo "the watcher's tag is in $1" >&2
    status=1
fi
exit $status
