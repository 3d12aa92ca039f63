# Writes the one-page web interface that the checked builds embed in place of the real one, so they need no
# web build: an entry page whose only script is a module file, as the real bundle has it.
# cmake -DFOLDER=<dir> -P make_stand_in_dist.cmake
file(REMOVE_RECURSE "${FOLDER}")
file(WRITE "${FOLDER}/index.html" [=[<!doctype html>
<html lang="en">
  <head><script type="module" crossorigin src="/assets/main.js"></script></head>
  <body><div id="root"></div></body>
</html>
]=])
file(WRITE "${FOLDER}/assets/main.js" "document.getElementById(\"root\").textContent = \"stand-in\";\n")
