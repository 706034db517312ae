#!/usr/bin/env bash
# Builds the Debian package from a copy of the tree, runs lintian on it (any error fails),
# installs it with apt, checks that the programs, the manual pages, the unit, the sample
# configuration and the logrotate file are in place and work, then purges the package and
# checks that it left no file behind. Installs system-wide: run as root on a machine (or CI
# container) that may have it; ./run-tests does not run this.
#
#   tests/package/check_package.sh [--keep DIR]    # --keep: leave the .deb in DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
keep=
if [ "${1:-}" = "--keep" ]; then keep=$2; fi
[ "$(id -u)" -eq 0 ] || { echo "check_package: must run as root (it installs the package)"; exit 1; }

work=$(mktemp -d /tmp/veldan-package.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail=0
problem() { echo "check_package: $*"; fail=1; }

# The build runs in a copy: dpkg-buildpackage writes into the tree and next to it.
mkdir "$work/veldan"
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git -C "$root" ls-files -z --cached --others --exclude-standard |
    (cd "$root" && tar --null -T - --ignore-failed-read -cf - 2>/dev/null) | tar -C "$work/veldan" -xf -
else
  tar -C "$root" --exclude='./build*' -cf - . | tar -C "$work/veldan" -xf -
fi
start=$SECONDS
(cd "$work/veldan" && DEB_BUILD_OPTIONS="nocheck parallel=2" dpkg-buildpackage -us -uc -b) \
  > "$work/build.log" 2>&1 || { tail -40 "$work/build.log"; echo "check_package: the build failed"; exit 1; }
debs=("$work"/veldan_*.deb)
deb=${debs[0]}
[ -f "$deb" ] || { echo "check_package: no package built"; exit 1; }
echo "package: built $(basename "$deb") in $((SECONDS - start)) s"
[ -n "$keep" ] && cp "$deb" "$keep/"

# lintian: errors fail; warnings and notes are shown.
if ! lintian --fail-on error --display-info "$work"/veldan_*.changes; then
  problem "lintian reports errors"
fi

# What the package may leave behind is compared outside the package manager's own records.
listing() {
  local dirs=(/etc /usr /var /opt /srv)
  for d in /bin /sbin /lib /lib32 /lib64 /libx32; do [ -d "$d" ] && [ ! -L "$d" ] && dirs+=("$d"); done
  find "${dirs[@]}" -xdev \( -path /var/lib/dpkg -o -path /var/lib/apt -o -path /var/cache/apt \
    -o -path /var/cache/debconf -o -path /var/cache/man -o -path /var/log/apt -o -path /var/tmp \
    -o -path /var/lib/systemd/deb-systemd-helper-masked -o -path /var/lib/ucf \) -prune \
    -o -print 2>/dev/null | sort
}
listing > "$work/before"

export DEBIAN_FRONTEND=noninteractive
# Without the recommended packages (ppp): they are packages of their own, which purging veldan
# leaves installed, with the files their own maintainer scripts wrote (/etc/ppp/pap-secrets).
apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=600 "$deb" > "$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; echo "check_package: apt could not install the package"; exit 1; }

# The programs run: veldan with no arguments gives its usage and exit code 10.
status=0
/usr/sbin/veldan > "$work/usage" || status=$?
[ "$status" -eq 10 ] && grep -q "USE: VELDAN Config.cfg" "$work/usage" ||
  problem "/usr/sbin/veldan without arguments gave exit code $status"
[ "$(command -v veldan-modemsim)" = /usr/bin/veldan-modemsim ] || problem "veldan-modemsim is not on PATH"
[ -x /usr/libexec/veldan/veldan-radius ] || problem "the RADIUS helper /usr/libexec/veldan/veldan-radius is missing"

# The manual pages are installed and format cleanly.
for page in man8/veldan.8 man5/veldan.cfg.5 man1/veldan-modemsim.1; do
  f=/usr/share/man/$page.gz
  if [ ! -f "$f" ]; then
    problem "manual page missing: $f"
  elif command -v mandoc >/dev/null; then
    zcat "$f" | mandoc -T lint -W warning || problem "manual page $f does not lint clean"
  fi
done
if command -v man >/dev/null; then
  man -w veldan >/dev/null && man -w 5 veldan.cfg >/dev/null || problem "man does not find the pages"
fi

# The unit: in place, verified against the installed files, neither enabled nor started.
unit=/lib/systemd/system/veldan@.service
[ -f "$unit" ] || problem "unit missing: $unit"
grep -q '^ExecStart=/usr/sbin/veldan /etc/veldan/%I.cfg$' "$unit" || problem "the unit does not run /usr/sbin/veldan"
if command -v systemd-analyze >/dev/null; then
  # Complaints about other units of this machine (those that do not name ours) are not ours.
  out=$(systemd-analyze verify veldan@ttyS0.service 2>&1 | grep veldan@ || true)
  [ -z "$out" ] || problem "systemd-analyze verify: $out"
  # The optional sandboxing drop-in, as an operator puts it beside the installed unit.
  mkdir -p "$work/units/veldan@.service.d"
  cp "$unit" "$work/units/"
  cp /usr/share/doc/veldan/examples/veldan-sandbox.conf "$work/units/veldan@.service.d/" ||
    problem "the sandboxing drop-in is missing"
  out=$(systemd-analyze verify "$work/units/veldan@ttyS0.service" 2>&1 | grep veldan@ || true)
  [ -z "$out" ] || problem "systemd-analyze verify with the sandboxing drop-in: $out"
fi
if command -v systemctl >/dev/null; then
  [ "$(systemctl is-enabled veldan@ttyS0.service 2>/dev/null || true)" != enabled ] ||
    problem "an instance was enabled by the installation"
  # What an operator does; purge must take the link away again.
  systemctl enable veldan@ttyS0.service > /dev/null 2>&1 || problem "systemctl enable veldan@ttyS0 failed"
fi

# The configuration directory holds the commented sample as a conffile, and the sample is a
# valid configuration: a copy aimed at a port that does not exist reads cleanly and fails
# only at the port (13), logging to /var/log/veldan.
conffiles=$(dpkg-query -W -f='${Conffiles}' veldan)
for f in /etc/veldan/veldan.cfg.sample /etc/logrotate.d/veldan; do
  grep -q " $f " <<< "$conffiles" || problem "not a conffile: $f"
done
[ -d /var/log/veldan ] || problem "/var/log/veldan missing"
sed -e "s|^PORT:.*|PORT: $work/no-such-port|" -e 's|^LOCK:.*|LOCK: none|' /etc/veldan/veldan.cfg.sample > "$work/line.cfg"
status=0
/usr/sbin/veldan "$work/line.cfg" > "$work/console" || status=$?
[ "$status" -eq 13 ] || { cat "$work/console"; problem "the sample configuration gave exit code $status, not 13"; }
grep -q "ERROR OPENING COM PORT!" /var/log/veldan/line1.log || problem "the sample configuration logged nothing"
if command -v logrotate >/dev/null; then
  logrotate -d /etc/logrotate.d/veldan > "$work/logrotate" 2>&1 || { cat "$work/logrotate"; problem "logrotate rejects its file"; }
  grep -q "considering log /var/log/veldan/line1.log" "$work/logrotate" || problem "logrotate does not see the log"
fi
for f in /usr/share/doc/veldan/examples/veldan.cfg /usr/share/doc/veldan/examples/udev-veldan.rules \
         /usr/share/doc/veldan/copyright /usr/share/doc/veldan/changelog.gz; do
  [ -f "$f" ] || problem "missing: $f"
done

apt-get purge -y -qq -o DPkg::Lock::Timeout=600 veldan > "$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; echo "check_package: apt could not purge the package"; exit 1; }
dpkg-query -W veldan >/dev/null 2>&1 && problem "veldan still known to dpkg after purge"
listing > "$work/after"
# A path new since the installation is ours, unless another package owns it (the machine
# may be shared with other installations).
while IFS= read -r path; do
  dpkg -S "$path" >/dev/null 2>&1 || problem "left behind after purge: $path"
done < <(comm -13 "$work/before" "$work/after")
while IFS= read -r path; do
  problem "gone after purge, but was there before: $path"
done < <(comm -23 "$work/before" "$work/after" | grep -v '^/var/log/\|^/var/lib/' || true)

[ "$fail" -eq 0 ] && echo "package: lintian clean of errors; installed, checked, purged, nothing left"
exit "$fail"
