#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR under an unusual prefix and
# checks the tree: every file in its place with its mode and nothing else,
# the desktop files valid, and the installed programs running from there
# (tavel finding its help library from another current directory).
#
#   install_test.sh BUILD_DIR ON|OFF    (OFF: a build without the desktop)
set -uo pipefail
build=$1
desktop=$2
prefix=/opt/sifterly-test
work=$(mktemp -d -t sifterly-install.XXXXXX)
trap 'rm -rf "$work"' EXIT
root=$work/root$prefix
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

expected_tree() {
  cat <<'TREE'
755 bin/cmdtavel
755 bin/sifterly-indexd
644 lib/systemd/user/sifterly-indexd.service
644 share/bash-completion/completions/cmdtavel
644 share/fish/vendor_completions.d/cmdtavel.fish
644 share/man/man1/cmdtavel.1.gz
644 share/man/man1/sifterly-indexd.1.gz
644 share/zsh/site-functions/_cmdtavel
TREE
  [[ $desktop == ON ]] || return 0
  cat <<'TREE'
755 bin/tavel
644 share/applications/io.github.sifterly.Tavel.desktop
644 share/bash-completion/completions/tavel
644 share/fish/vendor_completions.d/tavel.fish
644 share/icons/hicolor/scalable/apps/io.github.sifterly.Tavel.svg
644 share/man/man1/tavel.1.gz
644 share/metainfo/io.github.sifterly.Tavel.metainfo.xml
644 share/sifterly/siftly.hlp
644 share/zsh/site-functions/_tavel
TREE
}

check_tree() {
  local actual expected
  actual=$(cd "$root" && find . ! -type d -printf '%m %P\n' | LC_ALL=C sort -k2)
  expected=$(expected_tree | LC_ALL=C sort -k2)
  [[ $actual == "$expected" ]] || fail "installed tree differs:$(diff <(echo "$expected") <(echo "$actual"))"
  local dirs
  dirs=$(cd "$work/root" && find . -type d ! -perm 755)
  [[ -z $dirs ]] || fail "directories not 0755: $dirs"
}

check_cmdtavel() {
  local version found
  version=$("$root/bin/cmdtavel" --version) || fail "cmdtavel --version failed"
  [[ $version == "cmdtavel (Sifterly) "[0-9]* ]] || fail "cmdtavel --version printed '$version'"
  mkdir -p "$work/tree/sub"
  echo text >"$work/tree/sub/note.txt"
  found=$(cd / && echo 'SIZE > 0' | SIFTERLY_DRIVES="C=$work/tree" "$root/bin/cmdtavel" C '*.TXT')
  [[ $found == "$work/tree/sub/note.txt" ]] || fail "installed cmdtavel found '$found'"
}

# The unit starts the installed program, and systemd finds nothing wrong in it.
check_indexd_unit() {
  local unit=$root/lib/systemd/user/sifterly-indexd.service version
  grep -qx "ExecStart=$prefix/bin/sifterly-indexd" "$unit" || fail "the unit does not start $prefix/bin/sifterly-indexd"
  version=$("$root/bin/sifterly-indexd" --version) || fail "sifterly-indexd --version failed"
  [[ $version == "sifterly-indexd (Sifterly) "[0-9]* ]] || fail "sifterly-indexd --version printed '$version'"
  if command -v systemd-analyze >/dev/null; then
    sed "s|^ExecStart=.*|ExecStart=$root/bin/sifterly-indexd|" "$unit" >"$work/sifterly-indexd.service"
    systemd-analyze verify --man=no "$work/sifterly-indexd.service" >"$work/verify.log" 2>&1 ||
      fail "systemd-analyze verify: $(cat "$work/verify.log")"
  fi
}

check_man_pages() {
  local page
  for page in "$root"/share/man/man1/*.1.gz; do
    MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q '^NAME' || fail "man -l $page shows no NAME section"
  done
}

check_desktop_files() {
  desktop-file-validate "$root/share/applications/io.github.sifterly.Tavel.desktop" ||
    fail "desktop-file-validate"
  appstreamcli validate --no-net "$root/share/metainfo/io.github.sifterly.Tavel.metainfo.xml" >/dev/null ||
    fail "appstreamcli validate"
  grep -q '<svg' "$root/share/icons/hicolor/scalable/apps/io.github.sifterly.Tavel.svg" || fail "icon is no SVG"
}

# tavel starts from an empty current directory, finds the installed help
# library (seen by tracing the calls that touch it) and keeps running.
check_tavel_finds_help() {
  local help=$root/share/sifterly/siftly.hlp log=$work/tavel.trace pidfile=$work/tavel.pid
  mkdir -p "$work/home" "$work/runtime" "$work/cwd"
  chmod 700 "$work/runtime"
  # shellcheck disable=SC2016 # the inner shell writes its own pid, which tavel keeps
  (cd "$work/cwd" && HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/runtime \
    QT_QPA_PLATFORM=offscreen \
    exec strace -f -qq -o "$log" -P "$help" -- sh -c 'echo $$ >"$0"; exec "$@"' "$pidfile" "$root/bin/tavel" \
    >"$work/tavel.out" 2>&1) &
  local strace_pid=$! found=
  for _ in $(seq 150); do
    grep -q '= 0$' "$log" 2>/dev/null && { found=1; break; }
    sleep 0.2
  done
  local tavel_pid
  tavel_pid=$(cat "$pidfile" 2>/dev/null)
  if [[ -n $tavel_pid ]] && kill -0 "$tavel_pid" 2>/dev/null; then
    kill "$tavel_pid"
  else
    fail "tavel did not keep running: $(cat "$work/tavel.out")"
  fi
  wait "$strace_pid"
  [[ -n $found ]] || fail "tavel did not find $help: $(cat "$log" "$work/tavel.out")"
}

DESTDIR=$work/root cmake --install "$build" --prefix "$prefix" >"$work/install.log" ||
  { cat "$work/install.log" >&2; exit 1; }
check_tree
check_cmdtavel
check_indexd_unit
check_man_pages
if [[ $desktop == ON ]]; then
  check_desktop_files
  check_tavel_finds_help
fi
((failures == 0)) || { echo "$failures install check(s) failed" >&2; exit 1; }
echo "install tree: all checks passed"
