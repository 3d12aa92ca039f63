#!/usr/bin/env bash
# Writes the seed corpus of each fuzz target into <folder>/<target>/: one or two valid inputs each, from
# which libFuzzer mutates. make_seeds.sh <folder>
set -euo pipefail
out=$1
seed() { mkdir -p "$out/$1" && printf "$3" > "$out/$1/$2"; }

# args: the first byte picks the command, the rest is the arguments' JSON.
seed args_fuzz object '\001{"busy": true, "path": "/a", "pages": 3, "list": ["x", 1]}'
seed args_fuzz list '\007[1, -2, 3.5, null, {"a": "b"}]'

seed store_fuzz settings '{"theme": {"value": "dark"}, "size": [800, 600], "nested": {"a": null}}'
seed store_fuzz empty '  \n'

seed receipt_fuzz object '{\n  "tool": "tex",\n  "version": "1",\n  "bundle": "b",\n  "asset": "a",\n  "sha256": "s",\n  "bin": "/x",\n  "installedAt": "2026-12-14T00:27:16+00:00"\n}'
seed receipt_fuzz array '["tex", "1", "b", "a", "s", "/x", "t"]'

# audio layout: the first byte picks CAF (even) or AIFF (odd); both carry 8 channels and an MPEG 7.1 C
# layout, the case that is rewritten.
seed audio_layout_fuzz caf '\000caff\000\001\000\000desc\000\000\000\000\000\000\000\040\100\345\210\200\000\000\000\000lpcm\000\000\000\014\000\000\000\030\000\000\000\001\000\000\000\010\000\000\000\030chan\000\000\000\000\000\000\000\014\000\200\000\010\000\000\000\000\000\000\000\000data\000\000\000\000\000\000\000\004\000\000\000\000'
seed audio_layout_fuzz aiff '\001FORM\000\000\000\070AIFFCOMM\000\000\000\022\000\010\000\000\000\001\000\020\100\016\254\104\000\000\000\000\000\000CHAN\000\000\000\014\000\200\000\010\000\000\000\000\000\000\000\000'

seed alpha_headers_fuzz vp9 "Input #0, matroska,webm, from 'a.webm':\n  Stream #0:0: Video: vp9 (Profile 0), yuv420p(tv, progressive), 32x32, 25 fps\n    Metadata:\n      alpha_mode      : 1\n"
seed alpha_headers_fuzz avif "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'in.avif':\n  Stream #0:0[0x1]: Video: av1 (libdav1d) (Main), yuv420p10le(tv, bt709), 64x48, 1 fps\n  Stream #0:1[0x2]: Video: av1 (libdav1d) (Main), gray10le(pc), 64x48, 1 fps\n"

seed catalogue_fuzz archive '{"schema": 1, "bundle": "tools-2026.11.0", "releaseUrl": "r", "tools": {"ffmpeg": {"name": "FFmpeg", "license": "l", "homepage": "h", "verifyArgs": ["-version"], "notes": "", "platforms": {"linux_x86_64": {"version": "7.1", "asset": "f.tar.gz", "sha256": "ab", "size": 10, "format": "tar.gz", "bin": "bin/ffmpeg", "installTo": null, "minimumOS": "14.2", "x": [1]}}}}}'
seed catalogue_fuzz vendor '{"schema": 1, "bundle": "b", "tools": {"libreoffice": {"name": "LibreOffice", "license": "l", "homepage": "h", "platforms": {"windows_x86_64": {"version": "24.8", "asset": "lo.msi", "sha256": "ab", "size": 1, "format": "windows-msi-admin", "bin": "libreoffice/program/soffice.com", "app": "\\u00e9", "downloadUrl": "https://d.example/lo.msi"}}}}}'

seed bundle_config_fuzz shipped '{\n  "manifestUrl": "https://a.example/right-click/tools/manifest.json",\n  "fallbackBaseUrl": "https://b.example/o/r/releases/download",\n  "defaultBundle": "tools-2026.11.0",\n  "publicKey": "jZHghWucqe6UX0EjQ7Bspsq4uKOiLqoZcVMPfbXescQ="\n}\n'
