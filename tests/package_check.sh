#!/usr/bin/env bash
# Makes the Debian package from an existing build (cpack, no second build)
# and checks it as apt and dpkg will see it: file list, owners and modes,
# control fields, no maintainer scripts or conffiles (so dpkg -r removes
# every file it installed), the programs and manual pages as extracted, the
# converter's module found and loaded by the extracted orvel-cli, the
# installed completion, the changelog's version, and lintian.
#   package_check.sh BUILD_DIR SOURCE_DIR VERSION [MODULE]
# MODULE: the converter module's path under /usr, when the build has one.
set -euo pipefail
build=$(realpath "$1") source=$(realpath "$2") version=$3 module=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
arch=$(dpkg --print-architecture)
deb=$work/out/orvel_${version}_${arch}.deb
[ -f "$deb" ] || { echo "no $deb"; ls "$work/out"; exit 1; }

# The file list: exactly these, owned by root, with Debian's modes.
doc=./usr/share/doc/orvel
expected=(./usr/bin/orvel ./usr/bin/orvel-cli ./usr/bin/orvel-sim
  ./usr/share/applications/orvel.desktop ./usr/share/icons/hicolor/scalable/apps/orvel.svg
  ./usr/share/man/man1/orvel.1.gz ./usr/share/man/man1/orvel-cli.1.gz ./usr/share/man/man1/orvel-sim.1.gz
  ./usr/share/bash-completion/completions/orvel-cli
  "$doc/copyright" "$doc/changelog.gz" "$doc/README.md")
for f in "$source"/docs/*.md "$source"/docs/*.png; do expected+=("$doc/docs/${f##*/}"); done
[ -n "$module" ] && expected+=("./usr/$module")
dpkg-deb --fsys-tarfile "$deb" | tar -tvf - >"$work/list"
diff <(printf '%s\n' "${expected[@]}" | sort) <(awk '$1 !~ /^d/ {print $6}' "$work/list" | sort) ||
  fail "file list differs (< expected, > in the package)"
awk '$2 != "root/root" {print "FAIL: not owned by root:", $6}' "$work/list" | grep . && failed=1
awk '$1 ~ /^d/ && $1 != "drwxr-xr-x" {print "FAIL: directory mode", $1, $6}
     $1 ~ /^-/ && $6 ~ /\/bin\// && $1 != "-rwxr-xr-x" {print "FAIL: program mode", $1, $6}
     $1 ~ /^-/ && $6 !~ /\/bin\// && $1 != "-rw-r--r--" {print "FAIL: file mode", $1, $6}' "$work/list" |
  grep . && failed=1

# Control: fields, Depends from the libraries plus the font and Qt's texts,
# and nothing that runs at install or removal.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = orvel ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
for f in Maintainer Section Priority Installed-Size Description; do
  [ -n "$(field $f)" ] || fail "no $f field"
done
depends=$(field Depends)
for p in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libpulse0 fonts-arphic-uming qt6-translations-l10n; do
  [[ ", $depends," == *", $p "* || ", $depends," == *", $p,"* ]] || fail "Depends lacks $p: $depends"
done
# The audio libraries are the converter module's alone, and Depends holds
# them for it.
if [ -n "$module" ]; then
  for p in libavformat libavcodec libavutil libsoxr libebur128; do
    [[ ", $depends," =~ ,\ $p[0-9-]*[\ ,] ]] || fail "Depends lacks $p: $depends"
  done
fi
dpkg-deb --ctrl-tarfile "$deb" | tar -tf - | sed 's|^\./||' | grep -v -x -e '' -e control -e md5sums |
  sed 's/^/FAIL: control member /' | grep . && failed=1

# Extracted, the programs run and the manual pages render without a warning.
dpkg-deb -x "$deb" "$work/root"
for p in orvel-cli orvel-sim; do
  "$work/root/usr/bin/$p" --help >"$work/help" || fail "$p --help exits with $?"
  grep -q "^usage: $p" "$work/help" || fail "$p --help: $(head -1 "$work/help")"
  said=$("$work/root/usr/bin/$p" --version) || fail "$p --version exits with $?"
  [ "$said" = "$p $version (Linux $(uname -m))" ] || fail "$p --version: $said"
done
# orvel-cli links no audio library; its convert loads the module from
# where the package puts it, and converts.
audio='libav(format|codec|util)|libsoxr|libebur128'
ldd "$work/root/usr/bin/orvel-cli" | grep -E "$audio" | sed 's/^/FAIL: orvel-cli links /' | grep . && failed=1
if [ -n "$module" ]; then
  mkdir "$work/convert"
  # Half a second of silence, 16 kHz mono 16-bit.
  printf 'RIFF\x24\x1f\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x80\x3e\x00\x00\x00\x7d\x00\x00\x02\x00\x10\x00data\x00\x1f\x00\x00' >"$work/convert/silence.wav"
  head -c 7936 /dev/zero >>"$work/convert/silence.wav"
  "$work/root/usr/bin/orvel-cli" convert --quiet --dir "$work/convert" "$work/convert/silence.wav" >"$work/converted" 2>&1 ||
    fail "the extracted orvel-cli convert: $(cat "$work/converted")"
  [ -f "$work/convert/download/silence.bin" ] || fail "the extracted orvel-cli convert made no download/silence.bin"
fi
for m in "$work"/root/usr/share/man/man1/*.1.gz; do
  name=$(basename "$m" .1.gz)
  MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$m" >"$work/page" 2>"$work/warnings" || fail "man -l $name"
  [ -s "$work/warnings" ] && fail "man $name: $(cat "$work/warnings")"
  for s in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" ENVIRONMENT FILES EXAMPLES; do
    grep -q "^$s" "$work/page" || fail "$name(1) has no $s section"
  done
  grep -q "^$name(1)" "$work/page" || fail "$name(1): $(head -1 "$work/page")"
done
printf 'orvel-cli dow<TAB>\n' |
  "$source/tests/support/complete_in_bash.sh" "$work/root/usr/share/bash-completion/completions/orvel-cli" >"$work/completed"
[ "$(cat "$work/completed")" = "orvel-cli download" ] || fail "installed completion gave: $(cat "$work/completed")"

# The changelog's newest entry is this version.
top=$(zcat "$work/root/usr/share/doc/orvel/changelog.gz" | head -1)
[[ $top == "orvel ($version) "* ]] || fail "changelog starts: $top"

# lintian: no error (its warnings are printed for the reader).
if command -v lintian >/dev/null; then
  lintian --fail-on error "$deb" || fail "lintian reports errors"
else
  fail "lintian is not installed (scripts/deps --test installs it)"
fi

[ $failed = 0 ] && echo "package ok: $(basename "$deb")"
exit $failed
