#!/usr/bin/env bash
# The release's Debian package, built as scripts/package-deb builds it: lintian --pedantic,
# information and experimental tags included, reports no tag at all; the checksum file
# matches; the binary is hardened and stripped.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$root/scripts/package-deb" "$work/dist" "$work/build" >"$work/build.log" 2>&1 ||
  { cat "$work/build.log" >&2; fail "scripts/package-deb failed"; }
deb=$(find "$work/dist" -name 'tallyvane_*.deb')
[[ -n $deb ]] || fail "no package in $work/dist"
(cd "$work/dist" && sha256sum --quiet -c "$(basename "$deb").sha256") || fail "checksum"

tags=$(lintian --pedantic --display-info --display-experimental --tag-display-limit 0 "$deb" 2>&1 | grep -v 'running with root privileges')
[[ -z $tags ]] || fail "lintian reports:"$'\n'"$tags"

dpkg-deb -x "$deb" "$work/root"
bin=$work/root/usr/bin/tallyvane
readelf -S "$bin" | grep -q '\.comment' && fail "the binary keeps its .comment section"
readelf -d "$bin" | grep -q 'BIND_NOW' || fail "the binary is not linked with -z now"
readelf -l "$bin" | grep -q 'GNU_RELRO' || fail "the binary has no read-only relocations"
readelf --dyn-syms -W "$bin" >"$work/symbols"
grep -q '__stack_chk_fail@' "$work/symbols" || fail "the binary has no stack protector"
grep -v '__stack_chk_fail@' "$work/symbols" | grep -q '__[a-z]*_chk@' || fail "no fortified function is used"
echo "lintian clean, hardened and stripped: $(basename "$deb")"
