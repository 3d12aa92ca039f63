# Writes the small folder the packer's tests run over: nested paths, both script kinds, an HTML page with inline
# scripts, two byte-identical images, an empty file and a name that needs escaping in C++.
# cmake -DFOLDER=<dir> -P make_fixture.cmake
file(REMOVE_RECURSE "${FOLDER}")

file(WRITE "${FOLDER}/index.html" [=[<!doctype html>
<html lang="en">
  <head>
    <script type="module" crossorigin data-note="a > b" src="/assets/x.js"></script>
    <SCRIPT>window.fixture = 1;</SCRIPT>
    <!-- <script>commented out</script> -->
    <script type="importmap">{"imports": {}}</script>
  </head>
  <body><div id="root"></div></body>
</html>
]=])
file(WRITE "${FOLDER}/assets/x.js" "export const x = 1;\n")
file(WRITE "${FOLDER}/assets/worker.mjs" "self.onmessage = (e) => self.postMessage(e.data);\n")

string(REPEAT ".row-@ { margin: 0 auto; padding: 1px 2px; color: #@@@; }\n" 40 css)
file(WRITE "${FOLDER}/assets/style.css" "${css}")

# Not a valid image, but bytes the way images have them: high bytes and control characters.
string(ASCII 137 80 78 71 13 10 26 10 255 254 1 2 3 127 128 signature)
file(WRITE "${FOLDER}/app-icon.png" "${signature}IHDR fixture icon")
file(COPY_FILE "${FOLDER}/app-icon.png" "${FOLDER}/assets/app-icon@2x-Ab3_d-9Z.png")

file(WRITE "${FOLDER}/empty.txt" "")
file(WRITE "${FOLDER}/assets/odd \"name\" \\ é.txt" "escaped in the generated source\n")
