#!/bin/sh
# Regenerates the packaging icons and the page icons from one drawing. Needs ImageMagick 6 and python3.
# The 256 px PNG is written once and copied, so the page's app-icon.png and the bundle's @2x icon stay equal.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
public="$here/../web/public"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The 1024 px master: a rounded square with a diagonal teal-to-violet gradient and a white "M".
convert -size 1024x1024 -define gradient:direction=SouthEast gradient:'#14b8a6-#7c3aed' \
  "$work/fill.png"
convert -size 1024x1024 xc:none -fill white -draw 'roundrectangle 48,48 975,975 200,200' "$work/mask.png"
convert "$work/fill.png" "$work/mask.png" -alpha off -compose CopyOpacity -composite \
  -font DejaVu-Sans-Bold -pointsize 640 -fill white -gravity center -annotate +0+28 'M' \
  "$work/master.png"

png() { convert "$work/master.png" -resize "$1x$1" -strip -define png:exclude-chunk=date,time PNG32:"$2"; }
png 32 "$here/32x32.png"
png 128 "$here/128x128.png"
png 256 "$public/app-icon.png"
cp "$public/app-icon.png" "$here/128x128@2x.png"
for s in 16 24 48 64 512 1024; do png "$s" "$work/$s.png"; done
# The desktop's icon theme takes the application icon under its desktop id, at the usual sizes.
for s in 16 24 32 48 64 128 256 512; do
  mkdir -p "$here/hicolor/${s}x${s}/apps"
  png "$s" "$here/hicolor/${s}x${s}/apps/io.morphelio.Morphelio.png"
done

convert "$work/16.png" "$here/32x32.png" "$work/48.png" -strip "$public/favicon.ico"
convert "$work/16.png" "$work/24.png" "$here/32x32.png" "$work/48.png" "$work/64.png" "$here/128x128.png" \
  "$public/app-icon.png" -strip "$here/icon.ico"

# ImageMagick 6 writes no ICNS: the container is a type-length list of PNG payloads, so it is written here.
python3 - "$here/icon.icns" "$work" "$here" "$public" <<'PY'
import struct, sys
out, work, here, public = sys.argv[1:]
entries = [(b"ic11", f"{here}/32x32.png"), (b"ic12", f"{work}/64.png"), (b"ic07", f"{here}/128x128.png"),
           (b"ic08", f"{public}/app-icon.png"), (b"ic13", f"{public}/app-icon.png"),
           (b"ic09", f"{work}/512.png"), (b"ic10", f"{work}/1024.png")]
body = b""
for kind, path in entries:
    data = open(path, "rb").read()
    body += kind + struct.pack(">I", len(data) + 8) + data
open(out, "wb").write(b"icns" + struct.pack(">I", len(body) + 8) + body)
PY
