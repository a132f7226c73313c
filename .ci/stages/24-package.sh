#!/usr/bin/env bash
# The release as people take it: the Debian packages and the tarball made by CPack from the
# release build; lintian on both packages (an error or a warning fails); both unpacked with
# dpkg -x into a throwaway root, and the unpacked pcxtool run from another folder over the corpus,
# finding its plug-in from its own location, its outputs the same bytes as the build's pcxtool
# gives; the manual page rendered by name from that root with man --warnings, and the completion
# loaded by bash-completion from it; the example hosts of the -dev package built against it
# through pkg-config and find_package, and read_pcx's checksum held against pcxtool's; the
# tarball's pcxtool run from where it was unpacked; cmake --install undone by the uninstall
# target; and the release preset built a second time from a copy of the tree in another folder,
# its pcxtool, plug-in and stand-in the same bytes as the first, naming neither folder.
# Needs the release build (20-release).
set -euo pipefail
build=build/release
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null)
top=$PWD

# ---- The packages --------------------------------------------------------------------------------
if ! cmake --build "$build" --target package >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "package: CPack failed (its output is above)"
  exit 1
fi
runtime="$build/packages/qivpcx_${version}_${arch}.deb"
dev="$build/packages/qivpcx-dev_${version}_${arch}.deb"
tarball="$build/packages/qivPcx-${version}-Linux.tar.gz"
for made in "$runtime" "$dev" "$tarball"; do
  [ -s "$made" ] || { echo "package: $made was not made"; exit 1; }
done
dpkg-deb --field "$runtime" Depends
echo "package: lintian"
status=0
lintian --fail-on error,warning --display-info "$runtime" "$dev" >"$work/lintian.log" 2>&1 || status=$?
grep -v 'running with root privileges' "$work/lintian.log" || true
[ "$status" -eq 0 ] || { echo "package: lintian reports errors or warnings (above)"; exit 1; }

# ---- Unpacked into a throwaway root, run from another folder --------------------------------------
root="$work/root"
dpkg -x "$runtime" "$root"
dpkg -x "$dev" "$root"
elsewhere="$work/elsewhere"
mkdir -p "$elsewhere"
installed="$root/usr/bin/pcxtool"
(cd "$elsewhere" && env -u PCXTOOL_PLUGIN "$installed" --version) | tee "$work/version.txt"
expected_plugin="$root/usr/bin/../lib/$multiarch/qivPcx/qivPcx.fll"
grep -qxF "pcxtool $version" "$work/version.txt" && grep -qF "plug-in: $expected_plugin " "$work/version.txt" || {
  echo "package: the unpacked pcxtool is not $version or does not load $expected_plugin"; exit 1; }

# The corpus through the unpacked pcxtool and through the build's: the same exit status, the
# same files, the same bytes (a file whose layout no reader opens fails in both).
inputs=("$top"/tests/corpus/pcx/*.pcx "$top"/tests/corpus/pcx/*.PCX "$top"/tests/corpus/pcx/generated/*.pcx)
decode_corpus() {  # TOOL OUT
  local status=0
  (cd "$elsewhere" && env -u PCXTOOL_PLUGIN "$1" decode -o "$2" --to ppm -j "$JOBS" "${inputs[@]}" >/dev/null 2>&1) || status=$?
  echo "$status"
}
unpacked_status=$(decode_corpus "$installed" "$work/unpacked-ppm")
built_status=$(decode_corpus "$top/$build/pcxtool" "$work/built-ppm")
if [ "$unpacked_status" != "$built_status" ] || ! diff -r "$work/unpacked-ppm" "$work/built-ppm" >/dev/null; then
  echo "package: the unpacked pcxtool (exit $unpacked_status) and the build's (exit $built_status) decode the corpus differently"
  exit 1
fi
echo "package: the unpacked pcxtool decodes ${#inputs[@]} corpus files as the build's does" \
     "($(find "$work/unpacked-ppm" -name '*.ppm' | wc -l) written, exit status $unpacked_status)"

# The manual page by name, and the completion as bash-completion finds it, from the root.
(cd "$elsewhere" && MANWIDTH=80 man --warnings -M "$root/usr/share/man" pcxtool >/dev/null 2>"$work/man.log")
if [ -s "$work/man.log" ]; then
  cat "$work/man.log"
  echo "package: man pcxtool warns"
  exit 1
fi
XDG_DATA_DIRS="$root/usr/share" bash -c 'source /usr/share/bash-completion/bash_completion &&
  __load_completion pcxtool && complete -p pcxtool' >/dev/null || {
  echo "package: bash-completion does not load pcxtool's completion from $root/usr/share"; exit 1; }
echo "package: man pcxtool renders without warnings; bash-completion loads the completion"

# The -dev package's example hosts against the unpacked SDK.
paths=$(bash .ci/build-example-hosts "$root/usr" "$root/usr/share/doc/qivpcx-dev/examples" "$work/hosts")
{ read -r platform; read -r plugin; } <<<"$paths"
[ "$plugin" = "$(realpath "$expected_plugin")" ] || { echo "package: the SDK names $plugin"; exit 1; }
picture="$top/tests/corpus/pcx/allegro5-mysha.pcx"
ppm_crc=$("$installed" decode "$picture" - --to ppm | /usr/bin/python3 -c '
import re, sys, zlib
data = sys.stdin.buffer.read()
print("%08x" % zlib.crc32(data[re.match(rb"P6\s+\d+\s+\d+\s+\d+\s", data).end():]))')
for host in pkg-config find-package; do
  got=$("$work/hosts/$host/read_pcx" "$platform" "$plugin" "$picture" | sed -n 's/.* //p')
  [ "$got" = "$ppm_crc" ] || { echo "package: read_pcx ($host): crc32 $got, pcxtool $ppm_crc"; exit 1; }
done
echo "package: the -dev package's example hosts build through pkg-config and find_package, and read as pcxtool does"

# The tarball, unpacked anywhere.
mkdir -p "$work/tar"
tar -xzf "$tarball" -C "$work/tar"
(cd "$elsewhere" && env -u PCXTOOL_PLUGIN "$work/tar/qivPcx-$version-Linux/bin/pcxtool" info "$picture" >/dev/null)
echo "package: the tarball's pcxtool finds its plug-in"

# ---- cmake --install, then the uninstall target -----------------------------------------------
cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake --build "$build" --target uninstall >/dev/null
left=$(find "$work/prefix" -type f)
[ -z "$left" ] || { echo "package: uninstall left $left"; exit 1; }
echo "package: uninstall removes everything cmake --install wrote"

# ---- Reproducible: a second build from a copy of the tree in another folder -----------------------
copy="$work/copy"
mkdir -p "$copy"
git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf - | tar -xf - -C "$copy"
if ! (cd "$copy" && cmake --preset release && cmake --build --preset release -j "$JOBS" --target pcxtool qivPcx qivPltfm) \
     >"$work/copy-build.log" 2>&1; then
  cat "$work/copy-build.log"
  echo "package: the second build failed"
  exit 1
fi
for binary in pcxtool qivPcx.fll libqivPltfm.so; do
  cmp "$build/$binary" "$copy/build/release/$binary" || { echo "package: $binary differs between two builds"; exit 1; }
  if grep -qaF -e "$top" -e "$copy" "$build/$binary" "$copy/build/release/$binary"; then
    echo "package: $binary names the folder it was built in"
    exit 1
  fi
done
echo "package: pcxtool, qivPcx.fll and libqivPltfm.so are the same bytes when built in another folder"
