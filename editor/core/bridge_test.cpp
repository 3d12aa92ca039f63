/*
 * Calls the bridge's extern functions as the app would and checks which answers each context
 * receives. Callbacks append lines to a journal, a global pointer that has to be set before any
 * call that may answer. The table of lifecycle cases runs on the fake ports: each case opens and
 * acts on editors, then the shared test body lets scheduled work run, closes what is still open
 * and compares the filtered journal. The remaining tests install the product's ports, to check the
 * immediate answers when no window opens and the abort when a call comes from another thread.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "editor/core/editor.h"
#include "editor/editor.h"
#include "tests/fakes/editor_ports.h"

namespace mph::editor {
namespace {

using testing_support::EditorPortsScope;

// Every context is a heap record that its completion or release frees: a context answered twice is a double
// free and one never answered a leak, both of which the sanitizer build reports.
struct Context {
  // Starts each journal line, so the answers of several editors in one case can be told apart.
  std::string name;
};

// The callbacks are plain function pointers that receive only their context, so they reach the log
// through this global. It points into the running test's log and is reset to null at its end.
std::vector<std::string>* journal = nullptr;

// The raw pointer is owned by whichever final callback gets it: on_compression, on_edit or
// on_release. Request callbacks only read it.
void* context(const char* name) { return new Context{name}; }

void on_compression(void* c, std::int32_t result) {
  auto* ctx = static_cast<Context*>(c);
  journal->push_back(ctx->name + " completion " + std::to_string(result));
  delete ctx;
}
// May come any number of times before the completion, so the context is left alone. The three
// doubles are not recorded.
void on_compression_request(void* c, std::uint64_t index, std::int32_t strength, std::uint64_t generation, double,
                            double, double) {
  journal->push_back(static_cast<Context*>(c)->name + " request " + std::to_string(index) + " " +
                     std::to_string(strength) + " " + std::to_string(generation));
}
// Null text means no edits and is written out as the word null, giving lines such as "a edits
// null".
void on_edit(void* c, const char* text) {
  auto* ctx = static_cast<Context*>(c);
  journal->push_back(ctx->name + " edits " + (text ? text : "null"));
  delete ctx;
}
// Serves as the request callback of both quick edits and embedded editors, and keeps only the
// message's action. The context stays alive for the final answer.
void on_message(void* c, const char* text) {
  const auto message = nlohmann::json::parse(text);
  journal->push_back(static_cast<Context*>(c)->name + " message " + message["action"].get<std::string>());
}
void on_release(void* c) {
  auto* ctx = static_cast<Context*>(c);
  journal->push_back(ctx->name + " release");
  delete ctx;
}

// Only the addresses are used: hosts are compared as pointers, so these stand for two separate web
// views.
int webview_a = 0, webview_b = 0;

struct Fixture {
  EditorPortsScope ports;
  // Declared after the ports and so destroyed before them: an answer given as late as the scope's
  // own destruction would find no log.
  std::vector<std::string> log;
  // Skips editors that are closed but still listed. A missing one throws and fails the test, so a
  // bare call also serves as a check that the editor is open.
  Editor& editor(const std::string& id) {
    for (const auto& e : open_editors())
      if (e->editor_id() == id && !e->closed()) return *e;
    throw std::runtime_error("no open editor " + id);
  }
};

const char* kCompress = R"({"editorId":"c","files":["/in/a.mp4"]})";
// The duration of 10 seconds is what the trim cases rely on: an end of 10.5 is refused, and an
// untouched end is reported as 10.0.
const char* kQuickTrim =
    R"({"editorId":"q","mode":"trim","files":["/in/a.mp4"],"metadata":[{"duration":10,"video":true}]})";

std::string embedded(const char* id) {
  return std::string(R"({"editorId":")") + id + R"(","mode":"preview","files":["/in/a.mp4"],"index":0})";
}

struct LifecycleCase {
  const char* name;
  std::function<void(Fixture&)> steps;
  // The journal after filtering, in order, including the marker lines the steps push themselves.
  std::vector<std::string> expected;
};

class Lifecycle : public ::testing::TestWithParam<LifecycleCase> {};

TEST_P(Lifecycle, EveryContextGetsExactlyOneAnswer) {
  Fixture f;
  journal = &f.log;
  GetParam().steps(f);
  // Lets delayed and queued work run before the final closing, so a second answer that came late
  // would still show up in the journal.
  f.ports.scheduler.advance(1);
  f.ports.scheduler.run_turns();
  // The open editors are closed by the scope; record their answers too.
  {
    // Again a copy, as closing may alter the list. Each editor gets both kinds of close whichever
    // kind it is, and must still give one answer; those already answered must add nothing.
    const auto open = open_editors();
    for (const auto& e : open) {
      e->dispose_embedded();
      e->window_will_close();
    }
  }
  // Compression requests and messages whose action begins with "preview" are traffic during
  // editing, not answers. Other messages stay, such as "e message close".
  std::vector<std::string> answers;
  for (const auto& line : f.log)
    if (line.find(" request ") == std::string::npos && line.find(" message preview") == std::string::npos)
      answers.push_back(line);
  EXPECT_EQ(answers, GetParam().expected);
  journal = nullptr;
}

INSTANTIATE_TEST_SUITE_P(
    Editor, Lifecycle,
    ::testing::Values(
        LifecycleCase{"CompressionWithoutFiles",
                      [](Fixture&) {
                        MPHShowCompressionEditor(R"({"files":[]})", context("a"), on_compression,
                                                 on_compression_request);
                      },
                      {"a completion -1"}},
        LifecycleCase{
            "CompressionWithTextThatIsNotJson",
            [](Fixture&) { MPHShowCompressionEditor("{files", context("a"), on_compression, on_compression_request); },
            {"a completion -1"}},
        LifecycleCase{"QuickEditWithoutFiles",
                      [](Fixture&) { MPHShowQuickEditEditor("{}", context("a"), on_edit, on_message); },
                      {"a edits null"}},
        LifecycleCase{"NoWindowCanBeMade",
                      [](Fixture& f) {
                        // With the fake views refusing, each way of opening has to answer its
                        // context in its own form: -1, null text or a release.
                        f.ports.views.refuse = true;
                        MPHShowCompressionEditor(kCompress, context("a"), on_compression, on_compression_request);
                        MPHShowQuickEditEditor(kQuickTrim, context("b"), on_edit, on_message);
                        MPHAttachAppPreview(&webview_a, embedded("e").c_str(), context("c"), on_message, on_release);
                      },
                      {"a completion -1", "b edits null", "c release"}},
        LifecycleCase{"CancelGivesMinusOneEvenOnTheToolDefault",
                      [](Fixture& f) {
                        MPHShowCompressionEditor(R"({"editorId":"c","files":["/a"],"usingDefault":true})", context("a"),
                                                 on_compression, on_compression_request);
                        // usingDefault must not leak into a cancel: the answer is -1, not the 101
                        // that compress() gives in the next case.
                        f.editor("c").cancel();
                      },
                      {"a completion -1"}},
        LifecycleCase{"CompressOnTheToolDefaultGives101",
                      [](Fixture& f) {
                        MPHShowCompressionEditor(R"({"editorId":"c","files":["/a"],"usingDefault":true})", context("a"),
                                                 on_compression, on_compression_request);
                        // 101 is the answer while usingDefault is set and the slider has not been
                        // moved.
                        f.editor("c").compress();
                      },
                      {"a completion 101"}},
        LifecycleCase{"CompressGivesTheSliderOnceMoved",
                      [](Fixture& f) {
                        MPHShowCompressionEditor(R"({"editorId":"c","files":["/a"],"usingDefault":true})", context("a"),
                                                 on_compression, on_compression_request);
                        // Moving the slider ends the default, so compress() answers with the level
                        // instead of 101, rounded from 37.5 to 38.
                        f.editor("c").level_changed(37.5);
                        f.editor("c").compress();
                      },
                      {"a completion 38"}},
        LifecycleCase{"AnyOtherCloseGivesMinusOneOnce",
                      [](Fixture& f) {
                        MPHShowCompressionEditor(kCompress, context("a"), on_compression, on_compression_request);
                        auto& e = f.editor("c");
                        // The first close answers -1; the second close and the late finish(40)
                        // must not touch the context again, which has been freed by then.
                        e.window_will_close();
                        e.window_will_close();
                        e.finish(40);
                      },
                      {"a completion -1"}},
        LifecycleCase{"InvalidTrimKeepsTheEditorOpen",
                      [](Fixture& f) {
                        MPHShowQuickEditEditor(kQuickTrim, context("a"), on_edit, on_message);
                        auto& e = f.editor("q");
                        // Past the 10-second duration, so compress() beeps once and sends no
                        // answer. The context is still waiting and is freed by the cancel below.
                        e.end_field() = "10.5";
                        e.compress();
                        f.log.push_back(f.ports.beeps == 1 ? "beeped" : "silent");
                        e.cancel();
                      },
                      {"beeped", "a edits null"}},
        LifecycleCase{
            "ConfirmedEditsAreTheReply",
            [](Fixture& f) {
              MPHShowQuickEditEditor(kQuickTrim, context("a"), on_edit, on_message);
              auto& e = f.editor("q");
              // Only the start is changed, so the reply carries 1.5 with the end at the full 10.0.
              // The text is compared exactly: compact JSON with its keys in alphabetical order.
              e.start_field() = "1.5";
              e.compress();
            },
            {R"(a edits {"edits":{"/in/a.mp4":{"trim":{"cuts":[],"end":10.0,"removed":[],"speeds":[],"start":1.5}}}})"}},
        LifecycleCase{
            "SecondAttachOnOneHostReleasesTheFirstBeforeCreating",
            [](Fixture& f) {
              MPHAttachAppPreview(&webview_a, embedded("one").c_str(), context("one"), on_message, on_release);
              MPHAttachAppPreview(&webview_b, embedded("other").c_str(), context("other"), on_message, on_release);
              // Counted before the third attach, so that exactly one new view proves the
              // replacement was made. The journal's order then shows the old release came first.
              const auto made = f.ports.views.views.size();
              MPHAttachAppPreview(&webview_a, embedded("two").c_str(), context("two"), on_message, on_release);
              f.log.push_back(f.ports.views.views.size() == made + 1 ? "created" : "not created");
              // Throws if replacing the editor on the first host had also closed this one. Its
              // release then comes only from the final closing, ahead of "two" because it was
              // listed earlier.
              f.editor("other");
              f.log.push_back("other still open");
            },
            {"one release", "created", "other still open", "other release", "two release"}},
        LifecycleCase{"DetachAllDisposesEmbeddedEditorsOnly",
                      [](Fixture& f) {
                        MPHShowCompressionEditor(kCompress, context("w"), on_compression, on_compression_request);
                        MPHAttachAppPreview(&webview_a, embedded("x").c_str(), context("x"), on_message, on_release);
                        MPHAttachAppPreview(&webview_b, embedded("y").c_str(), context("y"), on_message, on_release);
                        // The unknown editorId has to be ignored beside detachAll. The marker
                        // pushed next shows that both releases happen during the call, while the
                        // window editor answers only at the final closing.
                        MPHUpdateAppPreview(R"({"action":"detachAll","editorId":"nobody"})");
                        f.log.push_back("detached");
                      },
                      {"x release", "y release", "detached", "w completion -1"}},
        LifecycleCase{"AttachWithoutFilesOrIndexOutsideReleasesAtOnce",
                      [](Fixture&) {
                        // Two different refusals: an empty list, then index 1 with a single file,
                        // where 0 is the only valid index.
                        MPHAttachAppPreview(&webview_a, R"({"files":[]})", context("a"), on_message, on_release);
                        MPHAttachAppPreview(&webview_a, R"({"files":["/a"],"index":1})", context("b"), on_message,
                                            on_release);
                      },
                      {"a release", "b release"}},
        LifecycleCase{"EmbeddedCloseAsksThePageAndTheDetachReleases",
                      [](Fixture& f) {
                        MPHAttachAppPreview(&webview_a, embedded("e").c_str(), context("e"), on_message, on_release);
                        // Cancelling an embedded editor does not close it; it sends a close
                        // message and keeps its context until the detach. The second detachAll
                        // must find nothing left to release.
                        f.editor("e").cancel();
                        f.editor("e").previous_file();
                        MPHUpdateAppPreview(R"({"action":"detachAll"})");
                        MPHUpdateAppPreview(R"({"action":"detachAll"})");
                      },
                      {"e message close", "e release"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EditorLifecycle, TheProductOpensNoWindowYetAndAnswersAtOnce) {
  std::vector<std::string> log;
  journal = &log;
  auto previous = install_ports(product_ports());
  // The test thread takes GLib's default main context for these calls, as the thread of a running
  // main loop would.
  g_main_context_acquire(g_main_context_default());
  MPHShowCompressionEditor(kCompress, context("a"), on_compression, on_compression_request);
  MPHShowQuickEditEditor(kQuickTrim, context("b"), on_edit, on_message);
  MPHAttachAppPreview(&webview_a, embedded("e").c_str(), context("c"), on_message, on_release);
  g_main_context_release(g_main_context_default());
  install_ports(std::move(previous));
  // No scheduler is advanced here, so the answers must have been given inside the calls
  // themselves, and no editor may be left in the list.
  EXPECT_EQ(log, (std::vector<std::string>{"a completion -1", "b edits null", "c release"}));
  EXPECT_TRUE(open_editors().empty());
  journal = nullptr;
}

TEST(EditorLifecycleDeathTest, ACallOffTheMainThreadEndsTheProcess) {
  // In this style the test binary is started again for each death check instead of only being
  // forked, which suits checks that start threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Runs the call on a new thread with the product's ports and waits for it. The old ports are put
  // back only if the call returns, and then EXPECT_DEATH fails.
  const auto off_main = [](std::function<void()> call) {
    auto previous = install_ports(product_ports());
    std::thread(std::move(call)).join();
    install_ports(std::move(previous));
  };
  EXPECT_DEATH(off_main([] { MPHShowCompressionEditor(kCompress, nullptr, nullptr, nullptr); }),
               "CompressionEditor: Compression UI must be on the main thread");
  // The thread check comes before the text is read, so an update without an editorId is enough;
  // likewise the null callbacks in the other calls are not reached.
  EXPECT_DEATH(off_main([] { MPHUpdateCompressionPreview("{}"); }),
               "CompressionEditor: Compression UI must be on the main thread");
  EXPECT_DEATH(off_main([] { MPHShowQuickEditEditor(kQuickTrim, nullptr, nullptr, nullptr); }),
               "CompressionEditor: Editor UI must be on the main thread");
  EXPECT_DEATH(off_main([] { MPHAttachAppPreview(nullptr, "{}", nullptr, nullptr, nullptr); }),
               "CompressionEditor: Editor UI must be on the main thread");
}

}  // namespace
}  // namespace mph::editor
