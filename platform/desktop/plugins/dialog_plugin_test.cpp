/*
 * Tests the dialog commands by routing them as a page would and answering from a scripted host in
 * place of real dialogs. Each test sets the host's prepared choice, sends a command through
 * `call`, then looks at the parsed reply, at what the host recorded, or at which paths the window
 * may now read. The host answers inside the call, so a reply is there as soon as routing returns.
 * Host, app and file-system scope belong to the fixture, so what one case opens stays open for the
 * later cases of the same test.
 */
#include "platform/desktop/plugins/dialog_plugin.h"

#include <gtest/gtest.h>

#include "core/config/context.h"
#include "tests/fakes/fake_desktop.h"

namespace mph::desktop {
namespace {

namespace fs = std::filesystem;

// Stands in for the toolkit: keeps what it was asked to show and answers with the prepared choice.
class ScriptedHost final : public DialogHost {
 public:
  // The paths the next `choose` answers with; leaving it empty plays a cancelled dialog.
  std::vector<std::string> next;
  // Unset until a dialog is asked for, which lets a test prove that a refused call never got this
  // far.
  std::optional<FileDialog> shown;
  std::optional<MessageDialog> message_shown;
  std::string label;

  void choose(const std::string& window, const FileDialog& dialog,
              std::function<void(std::vector<std::string>)> done) override {
    label = window;
    shown = dialog;
    // Answers before returning, which `call` depends on: it looks for the reply straight after
    // routing.
    done(next);
  }
  void message(const std::string& window, const MessageDialog& dialog, std::function<void()> done) override {
    label = window;
    message_shown = dialog;
    done();
  }
  // Plays an alert closed without a button, and records nothing.
  void alert(const Alert&, std::function<void(std::optional<std::string>)> done) override { done(std::nullopt); }
};

// On success `value` is the parsed reply and `kind` stays empty; on failure `value` is the error
// sentence as a JSON string.
struct Answer {
  bool ok;
  Json value;
  std::optional<FailureKind> kind = std::nullopt;
};

class DialogPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.context_ = &context_;
    // The pointer becomes a DialogHost one before it is erased to void, since the state is filed
    // under DialogHost and a void pointer must be cast back to the very type it came from.
    app_.states().add(std::type_index(typeid(DialogHost)),
                      std::static_pointer_cast<void>(std::shared_ptr<DialogHost>(host_)));
  }

  // Routes one command and returns its reply, failing the test if the resolver is answered twice
  // or not before routing returns.
  Answer call(const std::string& command, Json args, const std::string& label = "main") {
    std::optional<Answer> answer;
    Resolver resolver([&](Result<std::string> reply) {
      EXPECT_FALSE(answer.has_value()) << "answered twice";
      answer = reply ? Answer{true, Json::parse(*reply)} : Answer{false, Json(reply.error()), reply.kind()};
    });
    route_plugin_command(app_, label, "plugin:dialog|" + command, args, resolver);
    EXPECT_TRUE(answer.has_value()) << command << " never answered";
    // Falls back to a failed answer, so a missing reply shows up as failed expectations and not as
    // a read of an empty optional.
    return answer.value_or(Answer{false, "no answer"});
  }

  // Asks the permission check itself, with the run-time scope included, so no file has to be read.
  bool readable(const std::string& path) {
    return config::capabilities().permits_path("main", "plugin:fs|read_file", path, {}, app_.fs_scope());
  }

  // Declared before `app_`, which keeps a pointer to it: members are destroyed in reverse order,
  // so the context outlives the app.
  config::Context context_{&config::app_config(), &config::capabilities(), nullptr};
  testing::FakeDesktop app_;
  std::shared_ptr<ScriptedHost> host_ = std::make_shared<ScriptedHost>();
};

TEST_F(DialogPlugin, AnswersInTheShapeAskedForAndOpensTheChoiceToTheWindow) {
  struct Case {
    const char* command;
    Json options;
    std::vector<std::string> chosen;
    Json expected;
    std::vector<std::string> now_readable;
    std::vector<std::string> still_refused;
  };
  // Each granting case uses a folder of its own, because grants pile up over the loop. `multiple`
  // with a single choice still expects a list, a chosen folder opens what lies deep below it but
  // not `/data/folder-other`, whose name merely starts the same, and an empty choice expects null.
  const Case cases[] = {
      {"open", Json::object(), {"/data/in/a.png"}, "/data/in/a.png", {"/data/in/a.png"}, {"/data/in/b.png"}},
      {"open",
       {{"multiple", true}},
       {"/data/m/a.png", "/data/m/b.png"},
       {"/data/m/a.png", "/data/m/b.png"},
       {"/data/m/a.png", "/data/m/b.png"},
       {"/data/m/c.png"}},
      {"open", {{"multiple", true}}, {"/data/one/a.png"}, {"/data/one/a.png"}, {"/data/one/a.png"}, {}},
      {"open",
       {{"directory", true}},
       {"/data/folder"},
       "/data/folder",
       {"/data/folder", "/data/folder/deep/x.png"},
       {"/data/folder-other/x.png"}},
      {"open", Json::object(), {}, nullptr, {}, {}},
      {"save",
       Json::object(),
       {"/data/out/new.webp"},
       "/data/out/new.webp",
       {"/data/out/new.webp"},
       {"/data/out/other.webp"}},
      {"save", Json::object(), {}, nullptr, {}, {}},
  };
  for (const auto& c : cases) {
    host_->next = c.chosen;
    auto answer = call(c.command, {{"options", c.options}});
    EXPECT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value, c.expected) << c.command << " " << c.options.dump();
    for (const auto& path : c.now_readable) EXPECT_TRUE(readable(path)) << path;
    for (const auto& path : c.still_refused) EXPECT_FALSE(readable(path)) << path;
  }
}

TEST_F(DialogPlugin, HandsTheOptionsToTheToolkit) {
  // Cancelling is enough here: the host records the dialog before it answers.
  host_->next = {};
  call("open", {{"options",
                 {{"title", "Pick images"},
                  {"multiple", true},
                  {"defaultPath", "/data/in"},
                  {"filters", {{{"name", "Images"}, {"extensions", {"png", ".JPG"}}}}}}}});
  ASSERT_TRUE(host_->shown);
  EXPECT_EQ(host_->label, "main");
  EXPECT_EQ(host_->shown->kind, FileDialog::Kind::Open);
  EXPECT_EQ(host_->shown->title, "Pick images");
  EXPECT_TRUE(host_->shown->multiple);
  EXPECT_FALSE(host_->shown->directory);
  EXPECT_EQ(host_->shown->default_path, "/data/in");
  ASSERT_EQ(host_->shown->filters.size(), 1u);
  EXPECT_EQ(host_->shown->filters[0].name, "Images");
  // The leading dot of ".JPG" is gone while its capitals stay.
  EXPECT_EQ(host_->shown->filters[0].extensions, (std::vector<std::string>{"png", "JPG"}));

  // Save has no multiple choice, whatever the page sends.
  call("save", {{"options", {{"multiple", true}}}});
  EXPECT_EQ(host_->shown->kind, FileDialog::Kind::Save);
  EXPECT_FALSE(host_->shown->multiple);

  EXPECT_EQ(call("message", {{"message", "Done"}, {"kind", "warning"}, {"okLabel", "Fine"}}).value, nullptr);
  ASSERT_TRUE(host_->message_shown);
  EXPECT_EQ(host_->message_shown->message, "Done");
  EXPECT_EQ(host_->message_shown->kind, MessageDialog::Kind::Warning);
  EXPECT_EQ(host_->message_shown->ok_label, "Fine");
  // No title was sent, so the plugin has filled in the product name itself.
  EXPECT_EQ(host_->message_shown->title, "Morphelio");
}

TEST_F(DialogPlugin, RefusesMalformedOptionsBeforeShowingAnything) {
  struct Case {
    const char* command;
    Json args;
    std::string sentence;
  };
  // One bad argument per case, each with the full sentence the page gets. A nested key is named by
  // its path, as in `options.multiple`, while a filter without `extensions` is reported as a fault
  // of the whole list.
  const Case cases[] = {
      {"open", {{"options", "all"}}, "invalid args `options` for command `open`: missing or not an object"},
      {"open",
       {{"options", {{"multiple", "yes"}}}},
       "invalid args `options.multiple` for command `open`: missing or not a boolean"},
      {"save",
       {{"options", {{"defaultPath", 3}}}},
       "invalid args `options.defaultPath` for command `save`: missing or not a string"},
      {"open",
       {{"options", {{"filters", {{{"name", "Images"}}}}}}},
       "invalid args `options.filters` for command `open`: missing or not a list of {name, extensions}"},
      {"message", {{"title", "x"}}, "invalid args `message` for command `message`: missing or not a string"},
      {"message",
       {{"message", "x"}, {"kind", "question"}},
       "invalid args `kind` for command `message`: missing or not one of \"info\", \"warning\", \"error\""},
  };
  for (const auto& c : cases) {
    auto answer = call(c.command, c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, c.sentence) << c.command << " " << c.args.dump();
  }
  // Still unset after the whole loop, so none of the refused calls reached the host.
  EXPECT_FALSE(host_->shown);
  EXPECT_FALSE(host_->message_shown);
  // The arguments are fine this time; it is the window that has no grant for the command.
  EXPECT_EQ(call("open", Json::object(), "log").value, "plugin:dialog|open not allowed on window \"log\"");
}

}  // namespace
}  // namespace mph::desktop
