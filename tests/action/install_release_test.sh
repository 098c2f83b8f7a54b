#!/usr/bin/env bash
# The action's install step for a release tag, against a loopback release server that answers
# as GitHub's release downloads do (a redirect to the asset, 404 for anything else): the tag's
# tarball is downloaded, checked and unpacked into RUNNER_TEMP without a compiler; a wrong
# checksum, a missing asset, a tag of another version, a runner that is not Linux on x86-64 or
# arm64 and a branch ref with only GCC 11 are refused with their texts, installing nothing.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
built=${TALLYVANE_BIN:-$root/build/tallyvane}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
[[ -x $built ]] || fail "no tallyvane at $built (TALLYVANE_BIN)"
version=$(sed -n 's/^project(tallyvane VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
arch=$(dpkg --print-architecture)
arch_name=$([[ $arch == arm64 ]] && echo ARM64 || echo X64)
asset=tallyvane_${version}_$arch.tar.gz

# Release assets by repository and tag: acme/tallyvane's v$version as the release ships it,
# acme/broken's with the checksum of another file, acme/empty's with none.
release() {  # release REPO: a tarball of the tested binary in the release's layout
  local dir=$work/assets/$1/v$version top=$work/pack/tallyvane_${version}_$arch
  mkdir -p "$dir" "$top/bin" "$top/share/man/man1"
  install -m 0755 "$built" "$top/bin/tallyvane"
  gzip -9 -n -c "$root/docs/tallyvane.1" >"$top/share/man/man1/tallyvane.1.gz"
  tar -C "$work/pack" -czf "$dir/$asset" "tallyvane_${version}_$arch"
  (cd "$dir" && sha256sum "$asset" >"$asset.sha256")
  rm -rf "$work/pack"
}
release tallyvane
release broken
echo "$(sha256sum <"$root/CMakeLists.txt" | cut -d' ' -f1)  $asset" >"$work/assets/broken/v$version/$asset.sha256"
mkdir -p "$work/assets/empty/v$version"

cat >"$work/server.py" <<'PY'
import http.server, os, sys, re
root, log = sys.argv[1], sys.argv[2]
class Releases(http.server.BaseHTTPRequestHandler):
    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        with open(log, "a") as f:
            f.write(self.path + "\n")
        m = re.fullmatch(r"/acme/([a-z]+)/releases/download/([^/]+)/([^/]+)", self.path)
        if m and os.path.isfile(os.path.join(root, *m.groups())):
            # GitHub sends the asset itself from another host.
            return self.answer(302, headers=[("Location", "/assets/" + "/".join(m.groups()))])
        m = re.fullmatch(r"/assets/([a-z]+)/([^/]+)/([^/]+)", self.path)
        if m and os.path.isfile(os.path.join(root, *m.groups())):
            with open(os.path.join(root, *m.groups()), "rb") as f:
                return self.answer(200, f.read(), [("Content-Type", "application/octet-stream")])
        self.answer(404, b"Not Found")
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Releases)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
: >"$work/requests"
python3 "$work/server.py" "$work/assets" "$work/requests" >"$work/port" 2>"$work/server.log" &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do [[ -s $work/port ]] && break; sleep 0.1; done
port=$(<"$work/port")
[[ -n $port ]] || { cat "$work/server.log" >&2; fail "the release server did not start"; }

# No compiler and no build tool is reached on the release path: these fail loudly if called.
shims=$work/shims
mkdir -p "$shims"
for tool in cmake ninja g++ c++ apt-get sudo; do
  printf '#!/bin/sh\necho "%s was called" >>"%s"\nexit 99\n' "$tool" "$work/called" >"$shims/$tool"
  chmod +x "$shims/$tool"
done
system_path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

run=0
script=$root/scripts/install-action
install() {  # install ENV...: the step in a fresh runner temp; sets $out, $temp and $status
  run=$((run + 1))
  temp=$work/run$run
  mkdir -p "$temp/tmp"
  : >"$temp/github-path"
  : >"$work/requests"
  rm -f "$work/called"
  out=$(env -i PATH="$shims:$system_path" HOME="$temp" RUNNER_TEMP="$temp/tmp" \
    GITHUB_PATH="$temp/github-path" GITHUB_SERVER_URL="http://127.0.0.1:$port" \
    ACTION_REPOSITORY=acme/tallyvane RUNNER_OS=Linux RUNNER_ARCH="$arch_name" "$@" "$script" 2>&1)
  status=$?
}
installed() {  # installed WHAT: the run put the released tallyvane on the path, calling no tool
  [[ $status -eq 0 ]] || fail "$1: exit status $status: $out"
  [[ ! -e $work/called ]] || fail "$1: $(<"$work/called")"
  [[ $(<"$temp/github-path") == "$temp/tmp/tallyvane-$version/bin" ]] ||
    fail "$1: GITHUB_PATH holds: $(<"$temp/github-path")"
  cmp -s "$temp/tmp/tallyvane-$version/bin/tallyvane" "$built" ||
    fail "$1: the installed binary is not the released one"
  "$temp/tmp/tallyvane-$version/bin/tallyvane" --help >/dev/null || fail "$1: --help failed"
  [[ -f $temp/tmp/tallyvane-$version/share/man/man1/tallyvane.1.gz ]] || fail "$1: no man page"
  [[ -z $(find "$temp/tmp" -maxdepth 1 -name 'tallyvane-download*') ]] ||
    fail "$1: the download folder was left behind"
}
refused() {  # refused WHAT TEXT: the run failed with the annotation TEXT and installed nothing
  [[ $status -ne 0 ]] || fail "$1: exit status 0: $out"
  [[ $out == *"::error title=tallyvane::$2"* ]] || fail "$1: no \"$2\" in: $out"
  [[ ! -s $temp/github-path ]] || fail "$1: GITHUB_PATH holds: $(<"$temp/github-path")"
  [[ -z $(find "$temp/tmp" -name tallyvane -type f) ]] || fail "$1: a tallyvane was left"
}

# The release's own tag and the moving major and minor tags all install the version's asset.
for ref in "v$version" "v${version%%.*}" "v${version%.*}"; do
  install ACTION_REF="$ref"
  installed "ref $ref"
  grep -qx "/acme/tallyvane/releases/download/v$version/$asset" "$work/requests" ||
    fail "ref $ref: the asset was not asked for: $(<"$work/requests")"
  grep -qx "/acme/tallyvane/releases/download/v$version/$asset.sha256" "$work/requests" ||
    fail "ref $ref: the checksum was not asked for"
done

# Run again with the same runner temp: nothing is downloaded, the path is added again.
: >"$temp/github-path"
: >"$work/requests"
out=$(env -i PATH="$shims:$system_path" RUNNER_TEMP="$temp/tmp" GITHUB_PATH="$temp/github-path" \
  GITHUB_SERVER_URL="http://127.0.0.1:$port" ACTION_REPOSITORY=acme/tallyvane RUNNER_OS=Linux \
  RUNNER_ARCH="$arch_name" ACTION_REF="v$version" "$script" 2>&1) || fail "second run: $out"
[[ $out == *"is already installed"* && ! -s $work/requests ]] || fail "second run downloaded: $out"
[[ $(<"$temp/github-path") == "$temp/tmp/tallyvane-$version/bin" ]] || fail "second run: no path"

# The ref and repository read from where the runner checked the action out
# (_actions/OWNER/REPO/REF), when no variable names them.
checkout=$work/_actions/acme/tallyvane/v$version
mkdir -p "$checkout/scripts"
cp "$root/CMakeLists.txt" "$checkout/"
cp "$script" "$checkout/scripts/"
script=$checkout/scripts/install-action install ACTION_REPOSITORY=
installed "the ref of the checkout's folder"

# TALLYVANE_RELEASE_URL points the download somewhere else entirely.
install ACTION_REF="v$version" ACTION_REPOSITORY= GITHUB_SERVER_URL= \
  TALLYVANE_RELEASE_URL="http://127.0.0.1:$port/acme/tallyvane/releases/download"
installed "TALLYVANE_RELEASE_URL"

# Refusals: a tag that is not the checkout's version, a missing asset, a wrong checksum.
install ACTION_REF=v0.0.1
refused "ref v0.0.1" "the action's ref v0.0.1 is a release tag, but its checkout is version $version"
[[ ! -s $work/requests ]] || fail "a tag of another version was downloaded"
install ACTION_REF="v$version" ACTION_REPOSITORY=acme/empty
refused "missing asset" "cannot download http://127.0.0.1:$port/acme/empty/releases/download/v$version/$asset"
install ACTION_REF="v$version" ACTION_REPOSITORY=acme/broken
refused "wrong checksum" "$asset does not match its checksum"

# Runners there is no build for, refused before anything is read or fetched.
for runner in macOS/ARM64 Windows/X64 Linux/ARM Linux/X86; do
  install ACTION_REF="v$version" RUNNER_OS="${runner%/*}" RUNNER_ARCH="${runner#*/}"
  refused "$runner" "tallyvane runs on Linux (x86-64 or arm64) runners only, not $runner"
  [[ $out == "::error title=tallyvane::tallyvane runs on Linux (x86-64 or arm64) runners only, not $runner" ]] ||
    fail "$runner: more than the one line: $out"
  [[ ! -s $work/requests ]] || fail "$runner: a request was made"
done

# A branch ref builds from source: with only GCC 11 (no g++-12 or g++-13) it is refused
# before apt installs anything.
old=$work/old-gcc
mkdir -p "$old"
for f in /usr/bin/*; do
  case ${f##*/} in g++* | c++* | *-g++* | apt-get | sudo) continue ;; esac
  ln -s "$f" "$old/${f##*/}"
done
printf '#!/bin/sh\ncase "$1" in -dumpfullversion) echo 11.4.0 ;; *) exit 1 ;; esac\n' >"$old/g++"
cp "$shims/apt-get" "$shims/sudo" "$old/"
chmod +x "$old/g++"
install ACTION_REF=main PATH="$old"
refused "GCC 11" "building tallyvane from source needs GCC 12 or newer; found g++ 11.4.0 and no g++-12 or g++-13: install g++-12"
[[ ! -e $work/called ]] || fail "GCC 11: $(<"$work/called")"
echo "release tags installed from the loopback releases; checksum, missing asset, other version, runners and GCC 11 refused"
