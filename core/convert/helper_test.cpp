/*
 * Checks the helper's request validation, the reading of its result line and, when MPH_HAS_APP_EXE
 * is defined, whole helper processes started as children. The first tests call the functions
 * directly with literal text and need no files. The later ones start either the real executable or
 * a small shell script playing the helper, then look at what remains in a temporary folder made
 * for the test. Error sentences are compared in full or by a distinctive part, so rewording one in
 * the code means changing it here too.
 */
#include "core/convert/helper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <sstream>

#include "core/base/uuid.h"
#include "core/jobs/conversion_jobs.h"
#include "tests/fakes/eventually.h"
#include "tests/fakes/scoped_tmpdir.h"
#include "tests/fakes/test_paths.h"
#include "tests/fixtures/pdf_writer.h"

namespace mph::convert {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The flag counts only in the exact spelling and only at index 1; in the third call it stands at
// index 2 and is ignored. A refused call must also leave the stream untouched, because the program
// then goes on with its ordinary start.
TEST(ConversionHelper, OnlyTheExactFirstArgumentMakesAHelper) {
  std::ostringstream out;
  EXPECT_FALSE(run_conversion_helper_if_requested({"/app/Morphelio"}, out));
  EXPECT_FALSE(run_conversion_helper_if_requested({"/app/Morphelio", "--Conversion-Helper", "{}"}, out));
  EXPECT_FALSE(run_conversion_helper_if_requested({"/app/Morphelio", "--mph-open", "--conversion-helper"}, out));
  EXPECT_EQ(out.str(), "");

  // The flag alone already claims the process: the call returns true and reports the missing
  // request as an outcome.
  EXPECT_TRUE(run_conversion_helper_if_requested({"/app/Morphelio", "--conversion-helper"}, out));
  EXPECT_EQ(out.str(), "MPH_RESULT:{\"Err\":\"Missing helper request\"}\n");
}

TEST(ConversionHelper, RequestsAreCheckedBeforeAnythingRuns) {
  // The paths name no prepared files, so getting exactly these sentences shows that the checks
  // come before any converter opens its input. The first request lacks both input and scale, which
  // fixes input as the field checked first.
  struct Case {
    const char* request;
    const char* error;
  } cases[] = {
      {R"({"kind":"pdf"})", "Missing input path"},
      {R"({"kind":"pdf","input":"/a.pdf"})", "Missing PDF scale"},
      {R"({"kind":"vector","input":"/a.svg","format":"png"})", "Missing output path"},
      {R"({"kind":"vector","input":"/a.svg","output":"/b.png"})", "Missing output format"},
      {R"({"kind":"comic","input":"/a.cbr"})", "Missing comic format"},
      {R"({"kind":"comic","input":"/a.cbr","format":"zip"})", "Unsupported native comic output"},
      {R"({"kind":"audio","input":"/a.wav"})", "Unknown native conversion helper"},
  };
  for (const auto& c : cases) {
    auto outcome = serve_helper_request({"/app/Morphelio", "--conversion-helper", c.request});
    EXPECT_EQ(outcome, nlohmann::json({{"Err", c.error}})) << c.request;
  }
  auto broken = serve_helper_request({"/app/Morphelio", "--conversion-helper", "{not json"});
  ASSERT_TRUE(broken.contains("Err"));
  EXPECT_NE(broken["Err"].get<std::string>().find("parse error"), std::string::npos);
  // 1e400 is well-formed JSON but too large for a double. The library reports it as out_of_range,
  // not parse_error, so this case fails if the catch is narrowed to parse errors.
  auto overflow = serve_helper_request({"/app/Morphelio", "--conversion-helper", R"({"input":"/a","scale":1e400})"});
  ASSERT_TRUE(overflow.contains("Err"));
  EXPECT_NE(overflow["Err"].get<std::string>().find("number overflow"), std::string::npos);
}

TEST(HelperOutcome, TheLastResultLineIsReadWhateverSurroundsIt) {
  // An empty value means the reading must fail, while json() is a JSON null that counts as
  // success. In the third case the last result line is cut short, and the valid line before it
  // must not be used instead. Spaces after the JSON are accepted, other text is not, and a space
  // before the prefix stops the line from being a result line.
  struct Case {
    const char* output;
    std::optional<json> value;
    const char* error;  // a part of the sentence, when it fails
  } cases[] = {
      {"library chatter\nMPH_RESULT:{\"Ok\":null}\nmore chatter\n", json(), ""},
      {"MPH_RESULT:{\"Ok\":1}\nMPH_RESULT:{\"Ok\":2}\n", json(2), ""},
      {"MPH_RESULT:{\"Ok\":1}\nMPH_RESULT:{\"Ok\":\n", std::nullopt, "parse error"},
      {"MPH_RESULT:{\"Ok\":[1]}\r\n", json({1}), ""},
      {"MPH_RESULT:{\"Ok\":true}   \n", json(true), ""},
      {"MPH_RESULT:{\"Ok\":3}", json(3), ""},
      {"MPH_RESULT:{\"Err\":\"PDF contains no pages\"}\n", std::nullopt, "PDF contains no pages"},
      {"MPH_RESULT:{\"Ok\":1,\"Err\":\"x\"}\n", std::nullopt, "expected a map with one key Ok or Err"},
      {"MPH_RESULT:{\"Maybe\":1}\n", std::nullopt, "unknown variant `Maybe`"},
      {"MPH_RESULT:{\"Ok\":1} trailing\n", std::nullopt, "parse error"},
      {" MPH_RESULT:{\"Ok\":1}\nnothing here\n", std::nullopt, "Native conversion helper returned no result"},
      {"", std::nullopt, "Native conversion helper returned no result"},
  };
  for (const auto& c : cases) {
    auto outcome = read_helper_outcome(c.output);
    if (c.value) {
      ASSERT_TRUE(outcome) << c.output << " -> " << outcome.error();
      EXPECT_EQ(*outcome, *c.value) << c.output;
    } else {
      ASSERT_FALSE(outcome) << c.output;
      EXPECT_NE(outcome.error().find(c.error), std::string::npos) << c.output << " -> " << outcome.error();
    }
  }
}

// The first element has its keys out of order and one extra key, the second is a plain triple;
// both forms must give the same kind of page.
TEST(HelperOutcome, RenderedPagesAreReadFromObjectsOrTriples) {
  auto pages = rendered_pages_from_json(
      json::parse(R"([{"width":3,"tempFilePath":"/t/a.png","height":4,"extra":0},["/t/b.png",5,6]])"));
  ASSERT_TRUE(pages) << pages.error();
  ASSERT_EQ(pages->size(), 2u);
  EXPECT_EQ((*pages)[0].temp_file_path, "/t/a.png");
  EXPECT_EQ((*pages)[0].width, 3u);
  EXPECT_EQ((*pages)[1].height, 6u);
  // The side of a page must fit 32 unsigned bits: 4294967296 is one past the largest value. An
  // integer out of range, such as -1, is an invalid value, whereas the string "3" is an invalid
  // type.
  struct Case {
    const char* value;
    const char* error;
  } cases[] = {
      {R"([{"tempFilePath":"/t/a.png","height":4}])", "missing field `width`"},
      {R"([["/t/a.png",5]])", "invalid length 2, expected struct RenderedPdfPage with 3 elements"},
      {R"([["/t/a.png",5,6,7]])", "invalid length 4, expected struct RenderedPdfPage with 3 elements"},
      {R"([{"tempFilePath":"/t/a.png","width":-1,"height":4}])", "invalid value: integer `-1`, expected u32"},
      {R"([{"tempFilePath":"/t/a.png","width":4294967296,"height":4}])", "expected u32"},
      {R"([{"tempFilePath":"/t/a.png","width":"3","height":4}])", "invalid type: string \"3\", expected u32"},
      {R"([{"tempFilePath":7,"width":3,"height":4}])", "invalid type: integer `7`, expected a string"},
      {R"(["/t/a.png"])", "invalid type: string \"/t/a.png\", expected struct RenderedPdfPage"},
      {R"({"tempFilePath":"/t/a.png"})", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    auto refused = rendered_pages_from_json(json::parse(c.value));
    ASSERT_FALSE(refused) << c.value;
    EXPECT_NE(refused.error().find(c.error), std::string::npos) << c.value << " -> " << refused.error();
  }
}

#ifdef MPH_HAS_APP_EXE

// The code stays -1 when the process could not be started or waited for, or ended without an exit
// code, so such a run can't pass for a clean exit.
struct Ran {
  int code = -1;
  std::string out;
};

// The helper started as a run starts it: fenced to what it reads, as the request's input is.
Ran run_app(std::vector<std::string> args, std::vector<fs::path> reads = {}) {
  conversion_jobs::Command command{mph::test_paths::app_exe, std::move(args)};
  command.stderr_mode = conversion_jobs::Stream::Null;
  command.fence.reads = std::move(reads);
  // No conversion id is given, so these runs need no job to be begun first, unlike those in
  // HelperParent.
  auto child = conversion_jobs::Process::spawn(command, "main", std::nullopt);
  if (!child) return {};
  auto done = std::move(*child).wait();
  if (!done) return {};
  return {done->status.code.value_or(-1), done->stdout_bytes};
}

// A bad request has to end with exit code 0. The parent looks at the exit status before the
// output, so any other code would replace the precise sentence with a general failure.
TEST(HelperProcess, RequestFaultsAreOutcomesWithExitZero) {
  testing::ScopedTmpdir tmp("helper-faults");
  // The page 0 case needs a real document, because its sentence states the page count. The scale
  // of 9 exceeds 600/72, about 8.33, and is refused although /a is no prepared file.
  const auto doc = tmp.base() / "one.pdf";
  fixtures::write_pdf(doc, {{.media = {0, 0, 10, 10}}});
  struct Case {
    std::vector<std::string> args;
    const char* error;  // the whole sentence, or with a trailing '*' its start
  } cases[] = {
      {{"--conversion-helper"}, "Missing helper request"},
      {{"--conversion-helper", "{not json"}, "[json.exception.parse_error*"},
      {{"--conversion-helper", R"({"kind":"nothing"})"}, "Missing input path"},
      {{"--conversion-helper", R"({"input":"/a","kind":7})"}, "Unknown native conversion helper"},
      {{"--conversion-helper", R"({"input":"/a","kind":"pdf"})"}, "Missing PDF scale"},
      {{"--conversion-helper", R"({"input":"/a","kind":"pdf","scale":"2"})"}, "Missing PDF scale"},
      {{"--conversion-helper", R"({"input":"/a","kind":"pdf","scale":9})"},
       "PDF render scale must be between 0.25 and 600/72"},
      {{"--conversion-helper", R"({"input":")" + doc.string() + R"(","kind":"pdf","scale":1,"page":0})"},
       "PDF page does not exist; document has 1 pages"},
      {{"--conversion-helper", R"({"input":"/a","kind":"vector","format":"png"})"}, "Missing output path"},
      {{"--conversion-helper", R"({"input":"/a","kind":"vector","output":"/b"})"}, "Missing output format"},
      {{"--conversion-helper", R"({"input":"/a","kind":"vector","output":"/b","format":"png","args":"x"})"},
       "invalid type: string \"x\", expected a sequence"},
      {{"--conversion-helper", R"({"input":"/a","kind":"comic"})"}, "Missing comic format"},
      {{"--conversion-helper", R"({"input":"/a","kind":"comic","format":"cbr"})"}, "Unsupported native comic output"},
  };
  for (const auto& c : cases) {
    const auto ran = run_app(c.args, {doc});
    const std::string label = c.args.size() > 1 ? c.args[1] : "(no request)";
    EXPECT_EQ(ran.code, 0) << label;
    ASSERT_TRUE(ran.out.starts_with("MPH_RESULT:") && ran.out.ends_with("}\n")) << label << ": " << ran.out;
    // The first line feed being the last byte proves that the output is exactly one line.
    EXPECT_EQ(ran.out.find('\n'), ran.out.size() - 1) << "one line: " << ran.out;
    // 11 is the length of the "MPH_RESULT:" prefix, whose presence was asserted above.
    const auto outcome = json::parse(ran.out.substr(11));
    ASSERT_TRUE(outcome.contains("Err")) << ran.out;
    const std::string sentence = outcome["Err"].get<std::string>();
    const std::string wanted = c.error;
    if (wanted.ends_with('*')) {
      EXPECT_TRUE(sentence.starts_with(wanted.substr(0, wanted.size() - 1))) << label << ": " << sentence;
    } else {
      EXPECT_EQ(sentence, wanted) << label;
    }
  }
}

// Runs each test inside a conversion job of its own, with a fresh id and temporary folder. The
// parent side registers its child process and the files it takes over with that job, so the job
// has to be begun before a helper is run.
class HelperParent : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(conversion_jobs::begin(label, id)); }
  // Cancelling comes before finishing so that files still owned by the job are deleted. Both
  // results are ignored because a test may have cancelled the job itself.
  void TearDown() override {
    (void)conversion_jobs::cancel(label, id);
    (void)conversion_jobs::finish(label, id);
  }
  // A stand-in helper: a script that answers what the case needs.
  fs::path script(const std::string& body) {
    // Scripts lie in the base folder, outside the temporary one, so leftovers() doesn't count
    // them. The counter keeps their names apart within a test.
    const auto path = tmp.base() / ("helper-" + std::to_string(++scripts) + ".sh");
    // The unnamed stream is closed at the end of this statement, so the script is complete and no
    // longer open for writing when it is started.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
  // Lists one level only: a surviving scratch folder counts as a single entry, whatever it holds.
  std::vector<fs::path> leftovers() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(tmp.temp())) found.push_back(entry.path());
    return found;
  }
  testing::ScopedTmpdir tmp{"helper-parent"};
  std::string label = "main";
  std::string id = new_uuid_v4();
  int scripts = 0;
};

// The script prints a perfectly valid success and then exits with 1. The result line must not be
// believed, and the scratch folder must go on this early return as well.
TEST_F(HelperParent, AFailedExitOutweighsAValidResultLine) {
  auto done = run_conversion_helper(label, id, {{"kind", "vector"}}, script("echo 'MPH_RESULT:{\"Ok\":null}'; exit 1"));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Native conversion helper failed");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(HelperParent, TheHelperSeesItsScratchFolderAsItsTemporaryFolder) {
  ::setenv("MPH_HELPER_TEST_MARK", "kept", 1);
  // The script echoes the three folder variables and a marker set in this process. The marker
  // shows that the extra variables are added to the inherited environment rather than replacing
  // it, and the noise on standard error must not disturb the result.
  auto done = run_conversion_helper(
      label, id, {{"kind", "vector"}},
      script("printf 'MPH_RESULT:{\"Ok\":[\"%s\",\"%s\",\"%s\",\"%s\"]}\\n' \"$TMPDIR\" \"$TMP\" \"$TEMP\" "
             "\"$MPH_HELPER_TEST_MARK\"; echo noise >&2"));
  ::unsetenv("MPH_HELPER_TEST_MARK");
  ASSERT_TRUE(done) << done.error();
  const auto scratch = (*done)[0].get<std::string>();
  EXPECT_EQ(fs::path(scratch).parent_path(), tmp.temp());
  // The pattern is that of a version 4 UUID: the third group starts with 4 and the fourth with 8,
  // 9, a or b.
  EXPECT_TRUE(
      std::regex_match(fs::path(scratch).filename().string(),
                       std::regex("mph-helper-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(*done, json({scratch, scratch, scratch, "kept"}));
  EXPECT_FALSE(fs::exists(scratch));
}

// The answer has a page count but no tempFilePath, so it is refused after the script has already
// made half.cbz. An empty folder afterwards shows that the scratch folder is removed together with
// its contents.
TEST_F(HelperParent, AComicWithoutItsArchiveStillLeavesNothing) {
  auto done = run_conversion_helper(label, id, {{"kind", "comic"}, {"format", "cbz"}},
                                    script("touch \"$TMPDIR/half.cbz\"; echo 'MPH_RESULT:{\"Ok\":{\"pages\":2}}'"));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Comic helper returned no output");
  EXPECT_TRUE(leftovers().empty());
}

// The named file really exists, so the refusal comes from where it lies and not from its absence.
// It must still be there afterwards, since the check precedes the rename.
TEST_F(HelperParent, OnlyFilesInTheScratchFolderAreTakenOver) {
  const auto outside = tmp.base() / "mine.png";
  std::ofstream(outside) << "x";
  auto done = run_conversion_helper(
      label, id, {{"kind", "pdf"}},
      script("echo 'MPH_RESULT:{\"Ok\":[{\"tempFilePath\":\"" + outside.string() + "\",\"width\":1,\"height\":1}]}'"));
  ASSERT_FALSE(done);
  EXPECT_TRUE(fs::exists(outside));
}

// A null page is not an unsigned number, so all three pages are rendered. At scale 1 the 30 point
// wide page gives an image 30 pixels wide.
TEST_F(HelperParent, RenderedPagesMoveToOwnedFilesOfTheJob) {
  const auto doc = tmp.base() / "three.pdf";
  fixtures::write_pdf(doc, std::vector<fixtures::PdfPage>(3, fixtures::PdfPage{.media = {0, 0, 30, 20}}));
  auto done = run_conversion_helper(
      label, id, {{"kind", "pdf"}, {"input", doc.string()}, {"scale", 1}, {"page", nullptr}, {"transparent", false}},
      mph::test_paths::app_exe);
  ASSERT_TRUE(done) << done.error();
  auto pages = rendered_pages_from_json(*done);
  ASSERT_TRUE(pages) << pages.error();
  ASSERT_EQ(pages->size(), 3u);
  std::set<std::string> distinct;
  for (const auto& page : *pages) {
    const fs::path path(page.temp_file_path);
    EXPECT_EQ(path.parent_path(), tmp.temp());
    EXPECT_TRUE(path.filename().string().starts_with("quorvex-temp-") && path.extension() == ".png") << path;
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(page.width, 30u);
    // Pages sharing one name would overwrite each other when moved; three distinct paths rule that
    // out.
    distinct.insert(page.temp_file_path);
  }
  EXPECT_EQ(distinct.size(), 3u);
  EXPECT_EQ(leftovers().size(), 3u) << "the scratch folder is gone";
  // They belong to the job: its cancel deletes them.
  ASSERT_TRUE(conversion_jobs::cancel(label, id));
  for (const auto& page : *pages) EXPECT_FALSE(fs::exists(page.temp_file_path));
}

// The work is made long on purpose: 400 pages at 600/72, where 612 points come to 5100 pixels.
// That leaves time to cancel while the helper is still rendering.
TEST_F(HelperParent, ACancelMidRenderLeavesNoHelperFolderOrFile) {
  const auto doc = tmp.base() / "long.pdf";
  fixtures::write_pdf(
      doc, std::vector<fixtures::PdfPage>(400, fixtures::PdfPage{.content = "0 0 1 rg 0 0 m 612 792 l 0 792 l f"}));
  // The run blocks until its helper ends, so it goes on another thread while this one watches the
  // folder and cancels. The lambda refers to locals here, which stay alive until the result is
  // collected.
  auto running = std::async(std::launch::async, [&] {
    return run_conversion_helper(label, id, {{"kind", "pdf"}, {"input", doc.string()}, {"scale", 600.0 / 72.0}},
                                 mph::test_paths::app_exe);
  });
  // Once the helper has written a page or two, it is well inside its work.
  const auto scratch_has_pages = [&] {
    // The search has to be recursive, because unfinished work lies in the scratch folder below the
    // temporary one and is moved up only after the helper has ended.
    for (const auto& entry : fs::recursive_directory_iterator(tmp.temp())) {
      if (entry.path().extension() == ".png") return true;
    }
    return false;
  };
  ASSERT_TRUE(testing::eventually(scratch_has_pages, std::chrono::seconds(60)));
  // One live process proves that the cancel meets a running helper, not one that has already
  // finished.
  ASSERT_EQ(conversion_jobs::process_count(label, id), 1u);
  ASSERT_TRUE(conversion_jobs::cancel(label, id));
  // Waiting for the run comes before looking at the folder: the scratch folder is removed as that
  // call returns, so an earlier look could still find it.
  auto done = running.get();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Conversion cancelled");
  EXPECT_EQ(conversion_jobs::process_count(label, id), 0u);
  EXPECT_TRUE(leftovers().empty());
}

#endif

}  // namespace
}  // namespace mph::convert
