# shellcheck shell=sh
# Sourced by the fixture extraction scripts: unpacks one file of a published npm package into
# a temporary directory that is removed when the script ends.
# Needs: npm, tar.

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT INT TERM

# unpack NAME@VERSION FILE: FILE of the package, unpacked; its path is left in $unpacked.
unpack() {
  (cd "$work" && npm pack --silent "$1" >/dev/null)
  tar -xzf "$work"/*.tgz -C "$work" "package/$2"
  # shellcheck disable=SC2034 # read by the script that sources this
  unpacked="$work/package/$2"
}
