/*
 * Checks which commands, paths and addresses each window label may use, by running one table of
 * cases against the shared capabilities object. The fixture builds a real folder tree with
 * symbolic links, because the expected path answers depend on where a link leads, not on how the
 * path is spelled. The test sets up a root and some run-time grants, fills the table, adds
 * generated rows, and then one loop sends each row to permits, permits_path or permits_url
 * according to its kind. The tree and the grants must exist before that loop runs.
 */
#include "core/config/capabilities.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace mph::config {
namespace {

namespace fs = std::filesystem;

// A small tree: the temporary folder, a place outside it, and folders the user granted at run time.
class CapabilitiesTree : public ::testing::Test {
 protected:
  // The order matters: folders come first because opening a stream does not create missing
  // parents, and the links come last.
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so the pattern must be a writable string;
    // afterwards it holds the real folder name.
    std::string pattern = (fs::temp_directory_path() / "mph-caps-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // If the system's temporary folder is itself reached through a link, root_ still becomes the
    // resolved path.
    root_ = fs::canonical(pattern);
    // temp2 and Pics2 begin with the names of permitted folders, so a plain text-prefix comparison
    // would wrongly accept them.
    for (auto dir : {"temp/a/b", "temp/quorvex-temp-k3.pandoc-media-anchor.d/media", "temp2", "outside", "user/Pics/x",
                     "user/Pics2"}) {
      fs::create_directories(root_ / dir);
    }
    // doc.txt.bak is the same trap for a granted file: it begins with the full name of doc.txt but
    // must stay refused.
    for (auto file : {"temp/file.txt", "temp/a/b/deep.txt", "temp/quorvex-temp-k3.pandoc-media-anchor.d/media/i.png",
                      "temp2/file.txt", "outside/secret.txt", "user/Pics/x/y.jpg", "user/Pics2/z.jpg", "user/doc.txt",
                      "user/doc.txt.bak"}) {
      std::ofstream(root_ / file) << "x";
    }
    // These links have permitted names but lead outside, so temp/escape-file looks like a direct
    // child of temp and is still expected to be refused.
    fs::create_directory_symlink(root_ / "outside", root_ / "temp/escape");
    fs::create_symlink(root_ / "outside/secret.txt", root_ / "temp/escape-file");
    fs::create_directory_symlink(root_ / "outside", root_ / "user/Pics/out");
    // The opposite case: a link that leads into the permitted folder. It serves as the root and
    // also appears in a row as temp-link/file.txt, which must be allowed.
    fs::create_directory_symlink(root_ / "temp", root_ / "temp-link");
  }
  // remove_all deletes a symbolic link itself and does not follow it, so the order of removal
  // within the tree does not matter.
  void TearDown() override { fs::remove_all(root_); }

  // Absolute, resolved top of the tree; the Path rows are joined to it.
  fs::path root_;
};

// Selects the call that judges a row. Path and RawPath use the same call and differ only in
// whether the tree's root is put in front, which is how relative paths get tested.
enum class Kind { Command, Path, RawPath, Url };

struct Case {
  std::string label;
  std::string command;
  Kind kind;
  std::string object;  // Path: relative to the tree; RawPath: used as written; Url: the address
  bool allowed;
};

TEST_F(CapabilitiesTree, GrantsAndScopesPerWindow) {
  // The part after "quick-job-" is free text for the glob. The refused labels "quick-job" and
  // "quick-jobx" both lack the second hyphen.
  const std::string job = "quick-job-6f1c2a9e-4b7d-4e0a-9c35-2d8e1f0b7a64";
  // Relative to the tree, since Path rows add root_ themselves.
  const std::string media = "temp/quorvex-temp-k3.pandoc-media-anchor.d/media";
  // Reached through a symbolic link and a "..": the roots and the additions are canonicalised.
  ScopeRoots roots{root_ / "temp-link"};
  FsScope runtime;
  // The tree has no user/x, so this grant only works if the ".." is resolved although the
  // component before it is missing. The rows below user/Pics expect that.
  runtime.allow_directory(root_ / "user/x/../Pics");
  runtime.allow_file(root_ / "user/doc.txt");
  // A relative grant must have no effect: the RawPath row with this same text expects a refusal.
  runtime.allow_file("relative/ignored.txt");

  // Path and address rows need both the command and the object to be permitted. For example,
  // settings is refused temp/file.txt, which main may read, because settings lacks the read_file
  // command.
  std::vector<Case> cases = {
      // Extra window grants differ per capability.
      {"settings", "plugin:window|destroy", Kind::Command, "", true},
      {"settings", "plugin:window|close", Kind::Command, "", true},
      {"update", "plugin:window|close", Kind::Command, "", true},
      {"update", "plugin:window|destroy", Kind::Command, "", false},
      {"update", "plugin:window|set_title", Kind::Command, "", true},
      {"log", "plugin:window|close", Kind::Command, "", false},
      {"log", "plugin:window|destroy", Kind::Command, "", false},
      {"log", "plugin:window|set_title", Kind::Command, "", true},
      {"right-click-setup", "plugin:window|close", Kind::Command, "", true},
      // The setup pages title their windows in the user's language.
      {"right-click-setup", "plugin:window|set_title", Kind::Command, "", true},
      {"tool-setup", "plugin:window|set_title", Kind::Command, "", true},
      {"settings", "plugin:window|set_title", Kind::Command, "", false},
      {"right-click-setup", "plugin:dialog|open", Kind::Command, "", false},
      {"right-click-setup", "plugin:shell|open", Kind::Command, "", false},
      {"main", "plugin:window|close", Kind::Command, "", true},
      {"main", "plugin:window|destroy", Kind::Command, "", false},
      {"main", "plugin:window|set_title", Kind::Command, "", false},
      {"main", "plugin:window|start_dragging", Kind::Command, "", true},
      {"settings", "plugin:window|start_dragging", Kind::Command, "", false},
      {"main", "plugin:shell|execute", Kind::Command, "", false},
      {"main", "plugin:window|set_size", Kind::Command, "", false},
      // Tool setup: dialogs and shell open, but no file system, HTTP or opener.
      {"tool-setup", "plugin:dialog|open", Kind::Command, "", true},
      {"tool-setup", "plugin:shell|open", Kind::Command, "", true},
      {"tool-setup", "plugin:fs|read_file", Kind::Command, "", false},
      {"tool-setup", "plugin:http|fetch", Kind::Command, "", false},
      {"tool-setup", "plugin:opener|open_url", Kind::Command, "", false},
      {"tool-setup", "plugin:window|close", Kind::Command, "", false},
      {"settings", "plugin:fs|read_file", Kind::Command, "", false},
      {"update", "plugin:http|fetch", Kind::Command, "", false},
      // Window patterns: "quick-job-*" is a glob, the others exact labels.
      {"quick", "plugin:fs|read_dir", Kind::Command, "", true},
      {job, "plugin:fs|write_file", Kind::Command, "", true},
      {job, "plugin:http|fetch_cancel", Kind::Command, "", true},
      {job, "plugin:opener|reveal_item_in_dir", Kind::Command, "", true},
      {job, "plugin:window|start_dragging", Kind::Command, "", true},
      {job, "plugin:window|destroy", Kind::Command, "", false},
      {"quick-jobx", "plugin:fs|read_file", Kind::Command, "", false},
      {"quick-job", "plugin:fs|read_file", Kind::Command, "", false},
      {"quickx", "plugin:fs|read_file", Kind::Command, "", false},
      {"Main", "plugin:fs|read_file", Kind::Command, "", false},
      {"editor", "plugin:store|get", Kind::Command, "", false},
      {"", "plugin:event|listen", Kind::Command, "", false},
      // Malformed command names.
      {"main", "fs|read_file", Kind::Command, "", false},
      {"main", "plugin:fs|", Kind::Command, "", false},
      {"main", "plugin:fs|read_file ", Kind::Command, "", false},

      // The temporary folder itself and its direct children, for every file-system command.
      {"main", "plugin:fs|read_dir", Kind::Path, "temp", true},
      {"main", "plugin:fs|read_file", Kind::Path, "temp/file.txt", true},
      {"main", "plugin:fs|write_file", Kind::Path, "temp/not-yet.txt", true},
      {"main", "plugin:fs|read_dir", Kind::Path, "temp/a", true},
      {"main", "plugin:fs|read_file", Kind::Path, "temp/a/../file.txt", true},
      {"main", "plugin:fs|read_file", Kind::Path, "temp-link/file.txt", true},
      {"main", "plugin:fs|read_dir", Kind::Path, "temp/a/b", false},
      {"main", "plugin:fs|read_file", Kind::Path, "temp/a/b/deep.txt", false},
      {"main", "plugin:fs|read_file", Kind::Path, "temp2/file.txt", false},
      {"main", "plugin:fs|read_file", Kind::Path, "temp/../outside/secret.txt", false},
      {"main", "plugin:fs|read_file", Kind::Path, "temp/escape/secret.txt", false},
      {"main", "plugin:fs|read_file", Kind::Path, "temp/escape-file", false},
      {"main", "plugin:fs|read_file", Kind::Path, "outside/secret.txt", false},
      {"main", "plugin:fs|read_file", Kind::RawPath, "temp/file.txt", false},
      {"settings", "plugin:fs|read_file", Kind::Path, "temp/file.txt", false},
      {"main", "plugin:dialog|open", Kind::Path, "temp/file.txt", false},
      // Below a Pandoc media folder: read_dir and read_file only.
      {"main", "plugin:fs|read_file", Kind::Path, media + "/i.png", true},
      {"main", "plugin:fs|read_dir", Kind::Path, media, true},
      {"main", "plugin:fs|read_text_file", Kind::Path, media + "/i.png", false},
      {"main", "plugin:fs|write_file", Kind::Path, media + "/new.png", false},
      {"main", "plugin:fs|read_file", Kind::Path, "temp/quorvex-temp-k3.pandoc-media-anchor.dx/media/i.png", false},
      {"main", "plugin:fs|read_file", Kind::Path, "temp/a/quorvex-temp-k3.pandoc-media-anchor.d/media/i.png", false},
      // Run-time additions: a file exactly, a folder with everything below it, compared by components.
      {"main", "plugin:fs|read_file", Kind::Path, "user/Pics/x/y.jpg", true},
      {"main", "plugin:fs|read_dir", Kind::Path, "user/Pics", true},
      {job, "plugin:fs|write_file", Kind::Path, "user/Pics/x/new.jpg", true},
      {"main", "plugin:fs|read_file", Kind::Path, "user/Pics2/z.jpg", false},
      {"main", "plugin:fs|read_file", Kind::Path, "user/Pics/../Pics2/z.jpg", false},
      {"main", "plugin:fs|read_file", Kind::Path, "user/Pics/out/secret.txt", false},
      {"main", "plugin:fs|read_file", Kind::Path, "user/doc.txt", true},
      {"main", "plugin:fs|read_file", Kind::Path, "user/doc.txt.bak", false},
      {"main", "plugin:fs|read_dir", Kind::Path, "user", false},
      {"main", "plugin:fs|read_file", Kind::RawPath, "relative/ignored.txt", false},
      {"tool-setup", "plugin:fs|read_file", Kind::Path, "user/Pics/x/y.jpg", false},

      // Address scopes.
      {"main", "plugin:http|fetch", Kind::Url, "https://example.org/a/b?c=d", true},
      {"main", "plugin:http|fetch", Kind::Url, "http://example.org", true},
      {job, "plugin:http|fetch", Kind::Url, "https://example.org/", true},
      {"main", "plugin:http|fetch", Kind::Url, "ftp://example.org/x", false},
      {"main", "plugin:http|fetch", Kind::Url, "file:///etc/passwd", false},
      {"main", "plugin:opener|open_url", Kind::Url, "mailto:help@morphelio.io", true},
      {"main", "plugin:opener|open_url", Kind::Url, "tel:+4930123456", true},
      {"main", "plugin:opener|open_url", Kind::Url, "https://morphelio.io/help/formats", true},
      {"main", "plugin:opener|open_url", Kind::Url, "HTTPS://morphelio.io", true},
      {"main", "plugin:opener|open_url", Kind::Url, "file:///home", false},
      {"main", "plugin:opener|open_url", Kind::Url, "javascript:alert(1)", false},
      {"main", "plugin:opener|open_url", Kind::Url, "xhttps://morphelio.io", false},
      {"settings", "plugin:http|fetch", Kind::Url, "https://example.org", false},
      {"tool-setup", "plugin:opener|open_url", Kind::Url, "https://example.org", false},
  };
  // Every window has the framework's read-only set, OS information and the store.
  for (auto label : {"main", "quick", "log", "right-click-setup", "settings", "tool-setup", "update"}) {
    // Seven labels times seven commands add 49 rows. The "editor" and empty labels above are the
    // counterpart: an unknown window does not get even these commands.
    for (auto command : {"plugin:app|version", "plugin:event|emit_to", "plugin:window|inner_size", "plugin:path|join",
                         "plugin:os|locale", "plugin:store|save", "plugin:menu|set_icon"}) {
      cases.push_back({label, command, Kind::Command, "", true});
    }
  }
  // The loop lists exact labels only, so this row checks that a label matched by the glob has the
  // store too.
  cases.push_back({job, "plugin:store|get", Kind::Command, "", true});

  const auto& caps = capabilities();
  for (const auto& c : cases) {
    // All rows fail at the same EXPECT_EQ line, so the trace is what tells which row it was. It
    // lasts for one pass of the loop.
    SCOPED_TRACE(c.label + " " + c.command + " " + c.object);
    bool got = false;
    switch (c.kind) {
      case Kind::Command: got = caps.permits(c.label, c.command); break;
      // Joining with an absolute object would discard root_, so Path rows must stay relative. The
      // target need not exist: temp/not-yet.txt is allowed for writing.
      case Kind::Path: got = caps.permits_path(c.label, c.command, root_ / c.object, roots, runtime); break;
      // Nothing is put in front here, so "temp/file.txt" is refused although the tree holds a file
      // of that name.
      case Kind::RawPath: got = caps.permits_path(c.label, c.command, c.object, roots, runtime); break;
      case Kind::Url: got = caps.permits_url(c.label, c.command, c.object); break;
    }
    // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it.
    EXPECT_EQ(got, c.allowed);
  }
}

}  // namespace
}  // namespace mph::config
