#!/usr/bin/env bash
# Installs into a temporary prefix and checks that every file arrives, that the manual pages
# lint clean, and that the systemd unit verifies.
set -euo pipefail
build=$1
source=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
fail=0
for f in sbin/veldan bin/veldan-modemsim share/man/man8/veldan.8 share/man/man5/veldan.cfg.5 \
         share/doc/veldan/examples/veldan.cfg share/doc/veldan/examples/users.dat \
         share/doc/veldan/examples/welcome.txt share/doc/veldan/examples/post.txt \
         share/doc/veldan/examples/ppp-standin share/doc/veldan/examples/bbs-menu \
         lib/systemd/system/veldan@.service; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; fail=1; }
done
if command -v mandoc >/dev/null; then
  mandoc -T lint -W warning "$source/man/veldan.8" "$source/man/veldan.cfg.5" || fail=1
else
  groff -ww -z -mandoc "$source/man/veldan.8" "$source/man/veldan.cfg.5" || fail=1
fi
if command -v systemd-analyze >/dev/null; then
  # The unit names the installed paths (/usr/local by default), not this temporary prefix,
  # and the manual pages are not installed on this machine: those two complaints are expected,
  # as are complaints about other units installed on the machine.
  out=$(systemd-analyze verify "$prefix/lib/systemd/system/veldan@.service" 2>&1 |
        grep -vE "is not executable|Command 'man |^/(lib|etc|usr/lib)/systemd/system/" || true)
  [ -z "$out" ] || { echo "$out"; fail=1; }
fi
[ "$fail" -eq 0 ] && echo "install: every file in place, manual pages and unit clean"
exit "$fail"
