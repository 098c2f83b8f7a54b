#!/usr/bin/env bash
# The release's Debian package, built as scripts/package-deb builds it: lintian --pedantic,
# information and experimental tags included, reports no tag at all; the checksum files
# match; the tarball holds the package's files; the binary is hardened and stripped, holds the
# C++ runtime, and asks the C runtime for nothing newer than the oldest supported runner has.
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
version=$(dpkg-deb -f "$deb" Version) arch=$(dpkg-deb -f "$deb" Architecture)
tarball=$work/dist/tallyvane_${version}_${arch}.tar.gz
[[ -f $tarball ]] || { ls "$work/dist" >&2; fail "no tarball beside the package"; }
(cd "$work/dist" && sha256sum --quiet -c "$(basename "$tarball").sha256") || fail "tarball checksum"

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
# The C++ runtime is linked in, and the arc4random it refers to stays inside the binary.
readelf -d "$bin" | grep -Eq 'NEEDED.*(libstdc\+\+|libgcc_s)' && fail "the binary needs a shared C++ runtime"
grep -Eq ' arc4random(@|$)' "$work/symbols" && fail "the binary exports or imports arc4random"
# The tarball is the package's usr/ tree under one folder, byte for byte.
mkdir "$work/unpacked"
tar -C "$work/unpacked" -xzf "$tarball" || fail "the tarball does not unpack"
diff -r "$work/root/usr" "$work/unpacked/tallyvane_${version}_$arch" >&2 ||
  fail "the tarball's files differ from the package's"
[[ -x $work/unpacked/tallyvane_${version}_$arch/bin/tallyvane ]] || fail "no bin/tallyvane in the tarball"

"$root/scripts/check-symbol-versions" "$bin" || fail "the binary needs a newer runtime than ubuntu-22.04 has"
# The check itself fails on a binary that asks for glibc 2.36 (arc4random came with it).
printf '#include <stdlib.h>\nint main(void) { return (int)(arc4random() & 1); }\n' >"$work/new.c"
cc -o "$work/new" "$work/new.c" || fail "cannot build the glibc 2.36 probe"
"$root/scripts/check-symbol-versions" "$work/new" >"$work/new.log" 2>&1 && fail "a GLIBC_2.36 binary passed"
grep -q "needs GLIBC_2.36, newer than GLIBC_2.35" "$work/new.log" || { cat "$work/new.log" >&2; fail "new.log"; }
echo "lintian clean, hardened and stripped: $(basename "$deb")"
