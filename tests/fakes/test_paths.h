#pragma once

// Where the tests find the checkout and what the build made. The build writes these names into one small
// file of its own, so a fresh checkout compiles that file again and finds every test in the compiler cache.
namespace mph::test_paths {

extern const char* const source_dir;  // the checkout
extern const char* const shim_dir;    // the shim programs as built, in the bundle
extern const char* const kit_server;  // tests/kit/server.py
extern const char* const app_exe;     // the application's executable; empty when it is not built

}  // namespace mph::test_paths
