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
         share/man/man1/veldan-modemsim.1 share/doc/veldan/examples/udev-veldan.rules \
         share/doc/veldan/examples/veldan.cfg share/doc/veldan/examples/users.dat \
         share/doc/veldan/examples/welcome.txt share/doc/veldan/examples/post.txt \
         share/doc/veldan/examples/deny.txt share/doc/veldan/examples/callback.txt \
         share/doc/veldan/examples/veldan-sandbox.conf \
         share/doc/veldan/examples/ppp-standin share/doc/veldan/examples/bbs-menu \
         lib/systemd/system/veldan@.service libexec/veldan/veldan-radius \
         etc/veldan/veldan.cfg.sample; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; fail=1; }
done
if command -v mandoc >/dev/null; then
  mandoc -T lint -W warning "$source"/man/*.[158] || fail=1
else
  groff -ww -z -mandoc "$source"/man/*.[158] || fail=1
fi
if command -v systemd-analyze >/dev/null; then
  # The unit names the installed paths (/usr/local by default), not this temporary prefix,
  # and the manual pages are not installed on this machine: those two complaints are expected,
  # as are complaints about other units installed on the machine (by file or by name).
  out=$(systemd-analyze verify "$prefix/lib/systemd/system/veldan@.service" 2>&1 |
        grep -vE "is not executable|Command 'man |^/(lib|etc|usr/lib)/systemd/system/" |
        awk '!/^[^ \/:]+\.(service|socket|target|timer|path|mount|device):/ || /^veldan@/' || true)
  [ -z "$out" ] || { echo "$out"; fail=1; }

  # The optional sandboxing drop-in, in place beside a copy of the unit: it parses, it keeps
  # the line's device and /dev/ppp reachable and what the line writes writable, and it lowers
  # the exposure that systemd-analyze rates.
  units=$prefix/sandbox
  mkdir -p "$units/veldan@.service.d"
  cp "$prefix/lib/systemd/system/veldan@.service" "$units/"
  cp "$prefix/share/doc/veldan/examples/veldan-sandbox.conf" "$units/veldan@.service.d/"
  out=$(systemd-analyze verify "$units/veldan@ttyS0.service" 2>&1 |
        grep -vE "is not executable|Command 'man |^/(lib|etc|usr/lib)/systemd/system/" |
        awk '!/^[^ \/:]+\.(service|socket|target|timer|path|mount|device):/ || /^veldan@/' || true)
  [ -z "$out" ] || { echo "the sandboxing drop-in: $out"; fail=1; }
  security() { systemd-analyze security --offline=true "$1" 2>/dev/null || true; }
  exposure() { sed -n 's/^.*Overall exposure level for [^:]*: \([0-9.]*\) .*$/\1/p'; }
  plain=$(security "$prefix/lib/systemd/system/veldan@ttyS0.service")
  sandboxed=$(security "$units/veldan@ttyS0.service")
  before=$(exposure <<< "$plain")
  after=$(exposure <<< "$sandboxed")
  if [ -z "$before" ] || [ -z "$after" ] || ! awk -v a="$after" -v b="$before" 'BEGIN { exit !(a < b) }'; then
    echo "the sandboxing drop-in does not lower the exposure: '$before' without, '$after' with it"; fail=1
  fi
  for device in /dev/ttyS0:rw /dev/ppp:rw; do
    grep -q "DeviceAllow=.*$device" <<< "$sandboxed" || { echo "the sandbox does not allow $device"; fail=1; }
  done
  # Under ProtectSystem=strict only ReadWritePaths= and LogsDirectory= are writable: the lock
  # folder, utmp and wtmp, pppd's pid files and the sample's log folder must be among them.
  grep -q '^ProtectSystem=strict$' "$units/veldan@.service.d/veldan-sandbox.conf" || { echo "the sandbox is not ProtectSystem=strict any more: check this list"; fail=1; }
  writable=$(sed -n 's/^ReadWritePaths=//p' "$units/veldan@.service.d/veldan-sandbox.conf"
             sed -n 's|^LogsDirectory=|/var/log/|p' "$units/veldan@.service")
  for path in /var/lock /var/run/utmp /var/log/wtmp /var/run/ppp0.pid /var/log/veldan/line1.log; do
    real=$(realpath -m "$path")
    covered=0
    for dir in $writable; do
      dir=${dir#-}
      case "$real/" in "$(realpath -m "$dir")"/*) covered=1 ;; esac
    done
    [ "$covered" -eq 1 ] || { echo "the sandbox leaves $path ($real) read-only"; fail=1; }
  done
fi
# The pause that the unit sets reaches veldan: with the unit's environment, a port that does
# not exist makes the installed veldan wait, without its lock, and SIGTERM ends the wait as a
# clean stop. (VELDAN_DEVICE names the instance's device, which this port is not.)
unit_env=$(sed -n '/VELDAN_DEVICE/!s/^Environment=//p' "$prefix/lib/systemd/system/veldan@.service")
printf 'PORT: %s/no-such-port\nLOCK: %s\n' "$prefix" "$prefix" > "$prefix/line.cfg"
env $unit_env "$prefix/sbin/veldan" "$prefix/line.cfg" > "$prefix/console" &
pid=$!
for _ in $(seq 100); do grep -q "Pausing" "$prefix/console" && break; sleep 0.05; done
[ ! -e "$prefix/LCK..no-such-port" ] || { echo "the port stays locked during the pause"; fail=1; }
kill -TERM "$pid" 2>/dev/null || true
status=0
wait "$pid" || status=$?
if [ "$status" -ne 24 ] || ! grep -q "VELDAN: Pausing [0-9]* seconds before exit" "$prefix/console"; then
  echo "the unit's failure pause did not work (exit code $status):"; cat "$prefix/console"; fail=1
fi
[ "$fail" -eq 0 ] && echo "install: every file in place, manual pages and unit clean"
exit "$fail"
