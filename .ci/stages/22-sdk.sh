#!/usr/bin/env bash
# The host SDK as a host author gets it: the release build installed to a temporary prefix; every
# installed header, and README's excerpt of a host, compiled as strict C11; both example hosts
# (examples/) built from a copy outside the tree against the installed files only, through
# pkg-config (its --cflags and --libs, nothing added) and through find_package
# (.ci/build-example-hosts); read_pcx's checksum of each picture below held against the
# installed pcxtool's PPM decode; write_pcx's files read back by Pillow. Needs the release build
# (20-release).
set -euo pipefail
build=build/release
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
strict=(-std=c11 -Wall -Wextra -Werror -pedantic)

cmake --install "$build" --prefix "$prefix" >/dev/null
PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name qivPcx.pc)")
export PKG_CONFIG_PATH
read -r -a cflags <<<"$(pkg-config --cflags qivPcx)"
pcxtool="$prefix/bin/pcxtool"

headers=0
while IFS= read -r header; do
  printf '#include "%s"\nint main(void) { return 0; }\n' "$header" >"$work/header.c"
  cc "${strict[@]}" "${cflags[@]}" -c "$work/header.c" -o "$work/header.o"
  headers=$((headers + 1))
done < <(cd "$prefix/include/qivPcx" && find . -name '*.h' -printf '%P\n' | sort)

# The README's excerpt of a host: the C block after its marker line.
sed -n '/^<!-- compiled by .ci\/stages\/22-sdk.sh -->$/,/^```$/p' README.md | sed '1,2d;$d' >"$work/readme.c"
[ -s "$work/readme.c" ] || { echo "sdk: no C excerpt after the marker in README.md"; exit 1; }
cc "${strict[@]}" "${cflags[@]}" -c "$work/readme.c" -o "$work/readme.o"

paths=$(bash .ci/build-example-hosts "$prefix" examples "$work/hosts")
{ read -r platform; read -r plugin; } <<<"$paths"
echo "sdk: $headers headers and README's excerpt compile as C11; examples built through pkg-config and find_package"

# The CRC-32 of a binary PPM's pixel bytes (standard input), and of a file as Pillow decodes it to RGB.
ppm_crc() {
  /usr/bin/python3 -c '
import re, sys, zlib
data = sys.stdin.buffer.read()
header = re.match(rb"P6\s+\d+\s+\d+\s+\d+\s", data)
if header is None:
    sys.exit("not a binary PPM")
print("%08x" % zlib.crc32(data[header.end():]))'
}
pillow_crc() {
  /usr/bin/python3 -c '
import sys, zlib
from PIL import Image
with Image.open(sys.argv[1]) as picture:
    print("%08x" % zlib.crc32(picture.convert("RGB").tobytes()), picture.info.get("dpi"))' "$1"
}
last_word() { sed -n 's/.* //p'; }

# One picture of each way the plug-in delivers rows: 256 colours, true colour, monochrome,
# 16 colours in planes and packed, 8-bit grey.
pictures=(allegro5-mysha.pcx allegro5-rgb.pcx generated/gen-pillow-mode1.pcx
          generated/gen-netpbm-c16-default.pcx generated/gen-netpbm-c16-packed.pcx
          generated/gen-gs-pcxgray.pcx)
for picture in "${pictures[@]}"; do
  file="tests/corpus/pcx/$picture"
  expected=$("$pcxtool" decode "$file" - --to ppm | ppm_crc)
  for host in pkg-config find-package; do
    got=$("$work/hosts/$host/read_pcx" "$platform" "$plugin" "$file" | last_word)
    [ "$got" = "$expected" ] || { echo "sdk: read_pcx ($host) $picture: crc32 $got, pcxtool $expected"; exit 1; }
  done
done
echo "sdk: read_pcx agrees with pcxtool on ${#pictures[@]} corpus pictures"

for form in rgb palette; do
  for host in pkg-config find-package; do
    out="$work/$host-$form.pcx"
    written=$("$work/hosts/$host/write_pcx" "$platform" "$plugin" "$out" "$form" | last_word)
    read_back=$(pillow_crc "$out")
    [ "$read_back" = "$written (300, 300)" ] || {
      echo "sdk: write_pcx ($host) $form: wrote crc32 $written at 300 dpi, Pillow reads $read_back"; exit 1; }
  done
done
echo "sdk: write_pcx's true colour and palette files read back by Pillow, pixels and dpi"
