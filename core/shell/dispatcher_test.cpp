/*
 * Sends page commands through the dispatcher and checks the exact sentence and failure kind that
 * come back. A call is packed with a window label, a command name and JSON arguments; its resolver
 * fulfils a promise and the test thread waits on the matching future, so a command that answers
 * from a runtime task is tested like one that answers at once. One fake application is started for
 * the whole dispatcher suite, so relay revisions and conversion jobs carry over from one test to
 * the next. The tables pair an input with its full reply, which makes the wording itself part of
 * what is checked.
 */
#include "core/shell/dispatcher.h"

#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "core/shell/command_table.h"
#include "core/shell/startup.h"
#include "tests/fakes/fake_desktop.h"
#include "tests/fakes/scoped_data_home.h"

namespace mph::shell {
namespace {

using nlohmann::json;

// What became of one call. The defaults describe a name the dispatcher did not take: nothing was
// answered, so the other fields stay empty too.
struct Answer {
  bool taken = false;
  bool ok = false;
  // Filled on success alone. JSON null can mean a command without a result as well as a failure,
  // so `ok` has to be read first.
  json value;
  std::string error;
  // Set together with `error`. It stays empty for a success, for a name that was not taken and for
  // a call that timed out.
  std::optional<FailureKind> kind;
};

// The helpers are static and share one desktop, so a test sees what earlier tests left in the
// application's states. A test that expects a starting value, such as revision 0, relies on no
// earlier test having published successfully.
class Dispatcher : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The order matters: the data home and TMPDIR have
  // to be in place before `run` starts the application, or start-up could work with the user's own
  // folders.
  static void SetUpTestSuite() {
    // Documents and temporary files of these tests stay in a folder of their own.
    home_ = new testing::ScopedDataHome("mph-dispatcher");
    setenv("TMPDIR", home_->base().c_str(), 1);
    desktop_ = new testing::FakeDesktop();
    run(*desktop_, {"/app/Morphelio"});  // states, context, and the converter window
  }

  // Runs one command to its end and turns the callback into a return value. Any label may be
  // passed, since the invocation carries the window only as text, so a test can speak for a window
  // it never opened.
  static Answer invoke(const std::string& label, const std::string& name, json args = json::object()) {
    // Shared with the resolver, so the promise is still there if the answer arrives after this
    // function has given up waiting and returned.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    desktop::Invocation invocation{label, name, std::move(args),
                                   desktop::Resolver([promise](Result<std::string> reply) {
                                     // A promise accepts one value: a second answer to the same
                                     // call would throw here instead of passing unnoticed.
                                     Answer answer{true, reply.ok()};
                                     if (reply) {
                                       // A successful reply is JSON text, so a command without a
                                       // result has to send `null`; text that is not JSON would
                                       // make the parser throw.
                                       answer.value = json::parse(*reply);
                                     } else {
                                       answer.error = reply.error();
                                       answer.kind = reply.kind();
                                     }
                                     promise->set_value(answer);
                                   })};
    // Returns before the wait. A name that was not taken leaves the resolver uncalled, and waiting
    // for it would cost the full minute.
    if (!dispatch_command(*desktop_, invocation)) return Answer{};
    // The limit turns a forgotten answer into a failed test instead of a hung run. It is far above
    // what a command with empty or refused arguments should need.
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << name << " never answered";
      // Taken but not ok, with an empty sentence, so a caller comparing the error text fails as
      // well.
      return Answer{true};
    }
    return future.get();
  }

  // Returns only the sentence of a command that must be taken and must fail. The checks are EXPECT
  // because the ASSERT macros return without a value and cannot be used in a function that returns
  // a string.
  static std::string failure(const std::string& label, const std::string& name, json args = json::object()) {
    auto answer = invoke(label, name, std::move(args));
    EXPECT_TRUE(answer.taken) << name;
    EXPECT_FALSE(answer.ok) << name << " answered " << answer.value;
    return answer.error;
  }

  // The sentence and the kind of one failing command.
  static std::pair<std::string, std::optional<FailureKind>> refusal(const std::string& label, const std::string& name,
                                                                    json args = json::object()) {
    // `taken` is not checked here. A name the dispatcher declines would give an empty sentence and
    // no kind, which the callers' comparisons then report.
    auto answer = invoke(label, name, std::move(args));
    EXPECT_FALSE(answer.ok) << name << " answered " << answer.value;
    return {answer.error, answer.kind};
  }

  // Set by SetUpTestSuite and used by `invoke`, both static, so the pointer has to be static too.
  static testing::FakeDesktop* desktop_;
  static testing::ScopedDataHome* home_;
};

testing::FakeDesktop* Dispatcher::desktop_ = nullptr;
testing::ScopedDataHome* Dispatcher::home_ = nullptr;

// A job window's label with a well-formed UUID after the prefix, for cases where the shape of the
// label should not decide the outcome. `quick-job-12345` and `quick-job-not-a-uuid` serve where it
// may.
const std::string kJob = "quick-job-0b8f6c3e-5a1d-4c2e-9f47-2d6a8b1e3c5f";

// Checks the table from both sides: each row is taken, and names that only resemble a row are
// declined. The fixed size means that adding or removing a command also requires a change here.
TEST_F(Dispatcher, TakesEveryNameOfTheTableAndNothingElse) {
  EXPECT_EQ(command_table().size(), 90u);
  for (const auto& spec : command_table()) {
    // The bounds are tight: `check_tex` has 9 characters and `remove_conversion_test_temp_file`
    // has 32. A shorter or longer new name needs these limits moved.
    EXPECT_GE(spec.name.size(), 9u);
    EXPECT_LE(spec.name.size(), 32u);
    // Every command answers, whatever it makes of empty arguments from an unrelated window.
    EXPECT_TRUE(invoke("log", std::string(spec.name), json::object()).taken) << spec.name;
  }
  // Near misses. `get_user` has 8 characters and the long name 33, one outside the length range on
  // either side; others have an acceptable length but differ in case or end in a space. The name
  // is therefore compared exactly, without trimming or folding.
  for (const char* name : {"get_user", "get_user_os_now_please_and_thanks", "Get_user_os", "GET_USER_OS", "check_tex ",
                           "", "plugin:fs|read_file"}) {
    EXPECT_FALSE(invoke("main", name).taken) << name;
  }
}

// A row that runs under a job names it by a text `conversionId`, optional exactly when the row says so.
TEST(CommandTable, JobRowsTakeTheirConversionId) {
  // Uses no fixture, as it reads only the table and needs no running application.
  for (const auto& spec : command_table()) {
    // Stays null when the row has no such parameter; otherwise it points into the row itself,
    // which outlives this round of the loop.
    const Param* key = nullptr;
    for (const auto& param : spec.params) {
      if (param.key == command::kJobKey) key = &param;
    }
    // The rule holds in both directions: a row without a job may not declare the key, since
    // callers would pass an id that the row does not say it uses.
    if (spec.job == Job::None) {
      EXPECT_EQ(key, nullptr) << spec.name << " takes a conversionId but does not say it runs under a job";
      continue;
    }
    // ASSERT rather than EXPECT, because the next two lines dereference the pointer.
    ASSERT_NE(key, nullptr) << spec.name;
    EXPECT_EQ(key->type, ArgType::Text) << spec.name;
    EXPECT_EQ(key->optional, spec.job == Job::Optional) << spec.name;
  }
}

// Checks the reader's messages word for word, from a missing key to a fault deep inside a nested
// value.
TEST_F(Dispatcher, ArgumentsAreReadInOrderWithTheReadersSentences) {
  struct Case {
    std::string name;
    json args;
    std::string reason;  // after "invalid args `...` for command `...`: "
    // The top-level parameter that is blamed, even when the fault lies inside it: an action
    // without `format` is reported under `action`, and a label that is not text under `labels`.
    std::string key;
  } cases[] = {
      {"quick_set_busy", json::object(), "command quick_set_busy missing required key busy", "busy"},
      {"quick_set_busy", {{"busy", "yes"}}, "invalid type: string \"yes\", expected a boolean", "busy"},
      {"quick_set_busy", {{"busy", nullptr}}, "invalid type: null, expected a boolean", "busy"},
      {"sample_pdf_preview",
       {{"filePath", "/a.pdf"}, {"pages", -1}},
       "invalid value: integer `-1`, expected u64",
       "pages"},
      {"sample_pdf_preview",
       {{"filePath", "/a.pdf"}, {"pages", 1.5}},
       "invalid type: floating point `1.5`, expected u64",
       "pages"},
      {"write_temp_file", {{"fileBytes", {1, 300}}}, "invalid value: integer `300`, expected u8", "fileBytes"},
      {"write_temp_file", {{"fileBytes", "abc"}}, "invalid type: string \"abc\", expected a sequence", "fileBytes"},
      {"quick_workflow_run",
       {{"source", "/a"}, {"action", {{"action", "Convert"}}}},
       "unknown variant `Convert`, expected one of `convert`, `compress`, `crop`, `trim`, `open`",
       "action"},
      {"quick_workflow_run",
       {{"source", "/a"}, {"action", {{"action", "convert"}}}},
       "missing field `format`",
       "action"},
      {"preview_setup_window",
       {{"preset", "huge"}},
       "unknown variant `huge`, expected one of `original`, `square`, `square-wide`, `square-tall`, "
       "`small-square`, `small-square-wide`, `small-square-tall`, `compact-landscape`, `compact-portrait`",
       "preset"},
      {"send_settings_action",
       {{"action", {{"context", "c"}, {"kind", "jump"}}}},
       "unknown variant `jump`, expected one of `setting`, `clear`, `install`, `arguments`",
       "action"},
      {"choose_quick_edit",
       {{"files", json::array()}, {"labels", {{"ok", 1}}}},
       "invalid type: integer `1`, expected a string",
       "labels"},
      // Only the first failing parameter is reported: the title is missing, the body ill-typed.
      {"quick_notify", {{"body", 5}}, "command quick_notify missing required key title", "title"},
  };
  // The label is deliberately not one that may use all these commands. From `settings`,
  // `quick_workflow_run` would be refused by its window rule, yet its argument sentence comes
  // back, so the arguments are read before the window is judged.
  for (const auto& c : cases) {
    auto [sentence, kind] = refusal("settings", c.name, c.args);
    // The whole sentence is rebuilt from the parts. The first case gives: invalid args `busy` for
    // command `quick_set_busy`: command quick_set_busy missing required key busy.
    EXPECT_EQ(sentence, "invalid args `" + c.key + "` for command `" + c.name + "`: " + c.reason)
        << c.name << " " << c.args;
    EXPECT_EQ(kind, FailureKind::InvalidArgument) << c.name;
  }
}

TEST_F(Dispatcher, NullOptionalsAreAbsentAndExtraKeysIgnored) {
  // The null extension must act like a missing one: the file gets the ending `.tmp`, and no type
  // error is raised. Compare `busy`, which is required and rejects null.
  auto written = invoke("main", "write_temp_file", {{"fileBytes", json::array()}, {"extension", nullptr}});
  ASSERT_TRUE(written.ok) << written.error;
  EXPECT_TRUE(written.value.get<std::string>().ends_with(".tmp"));
  // Removing the file cleans up and also proves that a file written by the command counts as owned
  // by the converter.
  EXPECT_TRUE(invoke("main", "remove_owned_temp_file", {{"filePath", written.value}}).value.get<bool>());

  // Keys the command does not declare are passed over whatever their type, here a number and an
  // array.
  auto tex = invoke("main", "check_tex", {{"unexpected", 1}, {"also", {1, 2}}});
  EXPECT_TRUE(tex.ok);
}

// File bytes arrive as the channel's raw bytes or as an array of byte values, and land the same.
TEST_F(Dispatcher, FileBytesTravelRawOrAsAnArray) {
  // Values where a conversion would show: zero, both sides of the signed limit at 127 and 128, and
  // the largest byte.
  const std::vector<std::uint8_t> bytes = {0, 1, 127, 128, 255};
  // The first form is a JSON binary value, the second an array of five numbers. Each is sent
  // through the same command, so a difference can come only from how the argument is read.
  for (const json& sent : {json::binary(bytes), json(bytes)}) {
    auto written = invoke("main", "write_temp_file", {{"fileBytes", sent}, {"extension", "bin"}});
    ASSERT_TRUE(written.ok) << written.error;
    std::ifstream in(written.value.get<std::string>(), std::ios::binary);
    // The stream yields `char`, which may be signed; storing it as an unsigned byte brings 128 and
    // 255 back. The type name in the message tells which of the two forms failed.
    EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}), bytes) << sent.type_name();
    EXPECT_TRUE(invoke("main", "remove_owned_temp_file", {{"filePath", written.value}}).value.get<bool>());
  }
}

// Calls commands from windows that may not use them and expects each command's own sentence. The
// arguments are well formed, so the reader lets them pass and the refusal comes from a later
// check.
TEST_F(Dispatcher, WindowRulesRefuseWithTheirOwnSentences) {
  struct Case {
    std::string name;
    // Empty braces in a row below make this JSON null, not an empty object. Commands without
    // parameters must accept that too.
    json args;
    std::string label;
    std::string refusal;
  } cases[] = {
      {"open_settings_window", {}, "settings", "Open settings from the converter"},
      {"open_settings_window", {}, "quick", "Open settings from the converter"},
      {"publish_settings_snapshot", {{"data", nullptr}}, "settings", "Only the converter can publish its settings"},
      {"settings_snapshot", {}, "main", "Read settings from the settings window"},
      {"log_snapshot", {}, "main", "Read the log from the log window"},
      {"publish_log_snapshot", {{"text", "x"}}, "log", "Only the converter can publish its log"},
      {"open_log_window", {{"title", "Log"}}, "update", "Open the log from the converter"},
      {"fit_utility_window", {{"height", 500}}, "main", "Only utility windows can fit their content"},
      {"update_snapshot", {}, "log", "Open updates from the app"},
      {"install_update", {}, "main", "Install from the update window"},
      {"publish_update_activity", {{"busy", true}}, "settings", "Only the converter can report its activity"},
      {"finish_tool_setup", {}, "main", "Finish setup from the setup window"},
      {"preview_setup_window", {{"preset", "square"}}, "main", "Choose a window size from setup"},
      {"open_window_sizes", {}, "tool-setup", "Open window sizes from Settings"},
      {"open_tool_setup",
       {{"firstRun", true}, {"autoInstall", false}},
       "quick",
       "Open setup from the main window or a conversion prompt"},
      {"open_tool_setup",
       {{"firstRun", false}, {"autoInstall", false}},
       "log",
       "Open setup from the main window or a conversion prompt"},
      {"open_shell_menu_repair", {}, "log", "Open right-click setup from the app"},
      {"reveal_installed_tool", {{"tool", "ffmpeg"}}, "quick", "Choose a tool in setup"},
      {"quick_prepare_file_access",
       {{"files", json::array()}},
       "main",
       "File access is only requested by the right-click worker"},
      {"quick_prepare_file_access",
       {{"files", json::array()}},
       "quick-job-12345",
       "File access is only requested by the right-click worker"},
      {"open_files_in_main_window", {{"files", json::array()}}, "settings", "Open files from the right-click worker"},
      // Files are read, written and run on only for the windows that convert.
      {"write_temp_file", {{"fileBytes", json::array()}}, "log", "Convert files from the converter"},
      {"read_file_as_base64", {{"filePath", "/etc/hostname"}}, "settings", "Convert files from the converter"},
      {"probe_media_streams", {{"filePath", "/etc/hostname"}}, "update", "Convert files from the converter"},
      {"copy_file_preserving_resources",
       {{"source", "/a"}, {"destination", "/b"}},
       "tool-setup",
       "Convert files from the converter"},
      {"validate_tool_path", {{"tool", "ffmpeg"}, {"path", "/bin/sh"}}, "main", "Choose a tool in setup"},
      {"validate_tool_path", {{"tool", "ffmpeg"}, {"path", "/bin/sh"}}, "log", "Choose a tool in setup"},
      {"validate_tool_path", {{"tool", "ffmpeg"}, {"path", "/bin/sh"}}, "quick", "Choose a tool in setup"},
      {"choose_compression",
       {{"files", json::array()}, {"labels", json::object()}, {"editorId", "e"}},
       "main",
       "The compression editor is only available to the right-click worker"},
      {"update_compression_preview",
       {{"editorId", "e"}, {"generation", 1}},
       "settings",
       "Preview is only available to a converter window"},
      {"video_encoder_pixel_formats",
       {{"manualToolPath", ""}},
       "tool-setup",
       "Open encoding settings in the converter"},
      {"prepare_animated_image",
       {{"inputPath", "/tmp/a.webp"}},
       "quick-job-not-a-uuid",
       "The selected image is no longer available"},
      {"sample_pdf_preview", {{"filePath", "/a.pdf"}, {"pages", 0}}, "main", "Invalid PDF preview selection"},
      {"sample_pdf_preview", {{"filePath", "/a.pdf"}, {"pages", 4}}, "main", "Invalid PDF preview selection"},
      {"attach_app_preview", {{"data", json::object()}}, kJob, "Open the preview in the converter"},
      {"update_app_preview", {{"data", json::object()}}, "quick", "Update the preview in the converter"},
      {"quick_workflow_run",
       {{"source", "/a"}, {"action", {{"action", "crop"}}}},
       "settings",
       "Workflow controller must run in the main window"},
  };
  // Not every row turns on the window. `sample_pdf_preview` is called from `main` with 0 and 4
  // pages, and both counts are refused as a selection; they are valid unsigned integers, so the
  // reader has no objection to them.
  for (const auto& c : cases) {
    auto [sentence, kind] = refusal(c.label, c.name, c.args);
    EXPECT_EQ(sentence, c.refusal) << c.name << " from " << c.label;
    // A refusal by window has the same kind as a bad argument, so a page can tell the two apart
    // only by the sentence.
    EXPECT_EQ(kind, FailureKind::InvalidArgument) << c.name << " from " << c.label;
  }
}

// Covers answers that do not depend on the machine: reports that are accepted from any of these
// windows, and commands that end in a fixed sentence.
TEST_F(Dispatcher, WorkerClassesAndFixedAnswers) {
  // Other windows' busy reports are ignored rather than refused.
  for (const std::string& label : std::vector<std::string>{"main", "settings", "log", "quick", kJob}) {
    auto answer = invoke(label, "quick_set_busy", {{"busy", true}});
    // Needed beside the null check below, because a failed answer leaves `value` null as well.
    EXPECT_TRUE(answer.ok) << label;
    EXPECT_TRUE(answer.value.is_null());
  }
  // No UUID check for a conversion prompt opening plain setup.
  EXPECT_TRUE(invoke("quick-job-anything", "open_tool_setup", {{"firstRun", false}, {"autoInstall", false}}).ok);

  // Carries the kind per row, unlike the window table, because these answers differ in it: a
  // feature that is not available is Failed, a bad value InvalidArgument, and cancelling an
  // unknown conversion Cancelled.
  struct Fixed {
    std::string name;
    json args;
    std::string sentence;
    FailureKind kind;
  } fixed[] = {
      {"conversion_test_temp_file_exists",
       {{"filePath", "/x"}},
       "Conversion-test temp-file inspection is only available in debug builds",
       FailureKind::Failed},
      {"list_conversion_test_temp_files",
       {},
       "Conversion-test temp snapshots are only available in debug builds",
       FailureKind::Failed},
      {"remove_conversion_test_temp_file",
       {{"filePath", "/x"}},
       "Conversion-test cleanup is only available in debug builds",
       FailureKind::Failed},
      {"quick_workflow_started", {{"job", nullptr}}, "Only the real test worker may report a job", FailureKind::Failed},
      {"quick_workflow_finished",
       {{"report", nullptr}},
       "Only the real test worker may finish a job",
       FailureKind::Failed},
      {"quick_workflow_cleanup",
       {{"directory", "/tmp"}},
       "Right-click workflow testing is not enabled",
       FailureKind::Failed},
      {"quick_workflow_run",
       {{"source", "/a"}, {"action", {"compress", "smallest"}}},
       "Right-click workflow testing is not enabled",
       FailureKind::Failed},
      {"allow_portable_preview", {{"path", "/x"}}, "macOS uses the native preview", FailureKind::Failed},
      {"clear_installation", {{"tool", "pandoc"}}, "Invalid tool specified", FailureKind::InvalidArgument},
      {"ensure_shell_menu",
       {{"menu", "menu"}, {"interactive", false}},
       "Invalid right-click menu",
       FailureKind::InvalidArgument},
      {"quick_prompt",
       {{"title", "t"}, {"message", "m"}, {"buttons", json::array()}},
       "A prompt needs one to three buttons",
       FailureKind::InvalidArgument},
      {"cancel_conversion",
       {{"conversionId", "never-begun"}},
       std::string(kConversionCancelled),
       FailureKind::Cancelled},
  };
  // The rows run from `main` so that the sentence comes from the command and not from a window
  // refusal. `quick_workflow_run` passes its action as the array `["compress", "smallest"]`, and
  // its answer shows that the reader accepts this form besides an object.
  for (const auto& f : fixed) {
    auto [sentence, kind] = refusal("main", f.name, f.args);
    EXPECT_EQ(sentence, f.sentence) << f.name;
    EXPECT_EQ(kind, f.kind) << f.name;
  }
}

// Follows the two relays and the job list through a short history. The steps build on each other
// and have to keep their order.
TEST_F(Dispatcher, RelaysKeepGrowingRevisionsAndJobsAreKeyedByLabel) {
  // Revision 0 with null data is the state before the first publish. An earlier test that
  // published settings from `main` would break this line.
  EXPECT_EQ(invoke("settings", "settings_snapshot").value, (json{{"revision", 0}, {"data", nullptr}}));
  // A blank window title does not stop the publish: the revision read below has moved to 1.
  EXPECT_TRUE(invoke("main", "publish_settings_snapshot", {{"data", {{"windowTitle", "   "}}}}).ok);
  EXPECT_TRUE(invoke("main", "publish_log_snapshot", {{"text", "one"}}).ok);
  EXPECT_TRUE(invoke("main", "publish_log_snapshot", {{"text", "two"}}).ok);
  EXPECT_EQ(invoke("settings", "settings_snapshot").value["revision"], 1);
  // The log counts separately from the settings: two publishes give revision 2, and only the
  // latest text is kept, so `one` is gone.
  EXPECT_EQ(invoke("log", "log_snapshot").value, (json{{"nativeLog", ""}, {"revision", 2}, {"text", "two"}}));

  EXPECT_TRUE(invoke("main", "begin_conversion", {{"conversionId", "c1"}}).ok);
  // An id is taken until its job is finished, and only within its own window; the next line begins
  // the same `c1` from `quick`.
  EXPECT_EQ(failure("main", "begin_conversion", {{"conversionId", "c1"}}), "Conversion already exists");
  EXPECT_TRUE(invoke("quick", "begin_conversion", {{"conversionId", "c1"}}).ok);  // another window's own job
  // Cancelling is not finishing: the job is still finished afterwards, and that call succeeds too.
  EXPECT_TRUE(invoke("main", "cancel_conversion", {{"conversionId", "c1"}}).ok);
  // Both jobs named `c1` are finished, one per window, so neither is left for a later test.
  EXPECT_TRUE(invoke("main", "finish_conversion", {{"conversionId", "c1"}}).ok);
  EXPECT_TRUE(invoke("quick", "finish_conversion", {{"conversionId", "c1"}}).ok);
}

// Covers paths, extensions and programs that a page could name but must not reach. The extension
// `/../../x` would climb out of the temporary folder if it were simply appended to a file name.
TEST_F(Dispatcher, UnsafePathsAreRefused) {
  struct Case {
    std::string label;
    std::string name;
    json args;
    std::string sentence;
    // OutsideScope is for a path that is well formed but not permitted. An unusable extension, an
    // unknown tool, a relative program path or the wrong window gives InvalidArgument.
    FailureKind kind;
  } cases[] = {
      {"main",
       "read_file_as_base64",
       {{"filePath", "/etc/passwd"}},
       "Could not read file /etc/passwd: the file is outside the permitted scope",
       FailureKind::OutsideScope},
      {"main",
       "copy_file_preserving_resources",
       {{"source", "/etc/passwd"}, {"destination", "/tmp/x"}},
       "cp command failed: the file is outside the permitted scope",
       FailureKind::OutsideScope},
      {"main",
       "remove_owned_temp_file",
       {{"filePath", "/etc/passwd"}},
       "Refusing to remove a file not owned by the converter: /etc/passwd",
       FailureKind::OutsideScope},
      {"main",
       "write_temp_file",
       {{"fileBytes", json::array()}, {"extension", "/../../x"}},
       "Failed to create temp file: invalid extension",
       FailureKind::InvalidArgument},
      {"settings",
       "call_local_tool",
       {{"tool", "ffmpeg"}, {"args", json::array()}, {"manualToolPath", ""}},
       "Run tools from the converter",
       FailureKind::InvalidArgument},
      {"main",
       "call_local_tool",
       {{"tool", "rm"}, {"args", json::array()}, {"manualToolPath", ""}},
       "Unknown tool: rm",
       FailureKind::InvalidArgument},
      {"main",
       "call_local_tool",
       {{"tool", "ffmpeg"}, {"args", json::array()}, {"manualToolPath", "relative/ffmpeg"}},
       "Choose the program for ffmpeg in setup",
       FailureKind::InvalidArgument},
  };
  // Except for the `settings` row, the calls come from the converter window, so being allowed to
  // convert does not by itself open a path or a program.
  for (const auto& c : cases) {
    auto [sentence, kind] = refusal(c.label, c.name, c.args);
    EXPECT_EQ(sentence, c.sentence) << c.name;
    EXPECT_EQ(kind, c.kind) << c.name;
  }
}

}  // namespace
}  // namespace mph::shell
