// The command table: every command the pages may call, one row each. Bodies live with the module that
// owns them; the rows hold what the dispatcher needs to read arguments and refuse the wrong windows.
#include "core/convert/convert_commands.h"
#include "core/previews/preview_commands.h"
#include "core/quick/quick_commands.h"
#include "core/shell/command_table.h"
#include "core/shell/log_window.h"
#include "core/shell/notify.h"
#include "core/shell/settings_window.h"
#include "core/shell/setup_window.h"
#include "core/shell/updater.h"
#include "core/shell/utility_windows.h"
#include "core/tools/tool_commands.h"

namespace mph::shell {
namespace {

using A = ArgType;
using W = WindowClass;

// Names the third field of Param at the point of use. A parameter that leaves it out keeps the
// default of false and is therefore required.
constexpr bool kOptional = true;

// Relies on WindowRule's own defaults: kind Any, no labels and no refusal text. A body that calls
// refuse() needs a row built by one of the helpers that take a sentence.
constexpr WindowRule any() { return {}; }
// Takes the sentence first so that one to three labels can follow it. With "main" alone, b and c
// stay empty and rule_admits passes over them. A fourth label would need a larger array in
// WindowRule as well.
constexpr WindowRule only(std::string_view refusal, std::string_view a, std::string_view b = {},
                          std::string_view c = {}) {
  // The order here is that of WindowRule's fields, kind, labels, refusal, and not that of the
  // parameters.
  return {W::Labels, {a, b, c}, refusal};
}
// The labels stay empty because rule_admits works this class out from the label's form. It takes
// in the main window as well as the right-click workers.
constexpr WindowRule converter(std::string_view refusal) { return {W::Converter, {}, refusal}; }
// Narrower than converter(): "main" is refused here. So is "quick-job-7", because what follows the
// prefix must be a UUID.
constexpr WindowRule worker(std::string_view refusal) { return {W::RightClickWorker, {}, refusal}; }
// Covers "update" and "right-click-setup". The "tool-setup", "settings" and "log" windows are
// outside this class and have to be named through only().
constexpr WindowRule utility(std::string_view refusal) { return {W::Utility, {}, refusal}; }
// rule_admits lets every label through for this kind, so the sentence is not used before the body
// runs. The body has to test call.label itself and answer with call.refuse().
constexpr WindowRule in_body(std::string_view refusal) { return {W::InBody, {}, refusal}; }

// Arguments in reading order.
constexpr Param kFinishToolSetup[] = {{"closeApp", A::Bool, kOptional}, {"completed", A::Bool, kOptional}};
// Preset is a type of its own, so an unknown size name can be turned down while the arguments are
// read, before setup_window is called.
constexpr Param kPreviewSetupWindow[] = {{"preset", A::Preset}};
// Both flags are required, and arguments are checked before the body applies its window rule. A
// call that lacks one therefore gets the argument sentence, whichever window sent it.
constexpr Param kOpenToolSetup[] = {{"firstRun", A::Bool}, {"autoInstall", A::Bool}};
// Json passes the value on unread, so its shape is for publish_settings_snapshot to check.
constexpr Param kPublishSettings[] = {{"data", A::Json}};
constexpr Param kSendSettingsAction[] = {{"action", A::SettingsAction}};
constexpr Param kTitle[] = {{"title", A::Text}};
constexpr Param kText[] = {{"text", A::Text}};
// The page's content height and its view's width, in the page's own pixels.
constexpr Param kFit[] = {{"height", A::Number}, {"width", A::Number, kOptional}};
constexpr Param kManual[] = {{"manual", A::Bool}};
constexpr Param kForce[] = {{"force", A::Bool}};
// Shared by publish_update_activity and quick_set_busy; a change here alters what both commands
// accept.
constexpr Param kBusy[] = {{"busy", A::Bool}};
// Serves clear_installation, which any window may call, and reveal_installed_tool, which is
// limited to three labels. The window rule sits in the row, so sharing the parameters does not
// share the permission.
constexpr Param kTool[] = {{"tool", A::Text}};
constexpr Param kUrl[] = {{"url", A::Text}};
// The order decides which mistake the page hears about: if both values are bad, the sentence names
// `tool`.
constexpr Param kToolPath[] = {{"tool", A::Text}, {"path", A::Text}};
constexpr Param kTools[] = {{"tools", A::TextList}};
constexpr Param kRefresh[] = {{"refresh", A::Bool}};
// Here the list may be left out, unlike in kTools. Call::texts returns an empty list both for an
// absent key and for an empty array, so a body that must tell them apart has to ask has() first.
constexpr Param kInstalledTools[] = {{"refresh", A::Bool}, {"tools", A::TextList, kOptional}};
// The begin, finish and cancel commands share this. The id is required because each of them acts
// on one particular conversion, and the same key is what the dispatcher's job_of looks up.
constexpr Param kConversionId[] = {{"conversionId", A::Text}};
constexpr Param kWriteTempFile[] = {{"fileBytes", A::ByteList}, {"extension", A::Text, kOptional}};
// Used by rows with different window rules: reading, removing and probing files need a converter
// window, while conversion_test_temp_file_exists takes any window.
constexpr Param kFilePath[] = {{"filePath", A::Text}};
constexpr Param kRemoveTestTemp[] = {{"filePath", A::Text}, {"protectedPath", A::Text, kOptional}};
constexpr Param kCopy[] = {{"source", A::Text}, {"destination", A::Text}};
// The id is optional here, matching Job::Optional in the row. Without it job_of returns nothing
// and the commit runs under no job.
constexpr Param kCommit[] = {{"source", A::Text}, {"destination", A::Text}, {"conversionId", A::Text, kOptional}};
// A Param describes one key by itself, so the table cannot state how sources and destinations
// relate, such as having equal lengths. A rule of that kind belongs in commit_conversion_outputs.
constexpr Param kCommitSet[] = {{"sources", A::TextList},
                                {"destinations", A::TextList},
                                {"together", A::Text, kOptional},
                                {"conversionId", A::Text, kOptional}};
// Unlike in the commit commands, the id is required, in step with Job::Required in the row.
constexpr Param kHoldOutput[] = {{"destination", A::Text}, {"conversionId", A::Text}};
// The id is read first although it is optional. A call with a number for conversionId and no
// inputPath is told about conversionId.
constexpr Param kVector[] = {{"conversionId", A::Text, kOptional},
                             {"inputPath", A::Text},
                             {"outputPath", A::Text},
                             {"outputFormat", A::Text},
                             {"extraArgs", A::TextList, kOptional}};
// scale is a Number and page a Count: 1.5 passes for the first and fails for the second, as does a
// page of -1. Leaving out scale, page or transparent reaches the body as absent, so any default is
// chosen there.
constexpr Param kRenderPdf[] = {{"conversionId", A::Text, kOptional},
                                {"filePath", A::Text},
                                {"scale", A::Number, kOptional},
                                {"page", A::Count, kOptional},
                                {"transparent", A::Bool, kOptional}};
// args is a list, so each argument arrives as its own string and one containing spaces needs no
// quoting to stay whole. manualToolPath must be sent as text, since null is refused for a required
// key, while workingDir may be null or missing.
constexpr Param kCallLocalTool[] = {{"tool", A::Text},
                                    {"args", A::TextList},
                                    {"manualToolPath", A::Text},
                                    {"workingDir", A::Text, kOptional},
                                    {"conversionId", A::Text, kOptional}};
constexpr Param kAnimatedImage[] = {{"inputPath", A::Text}, {"conversionId", A::Text, kOptional}};
constexpr Param kCbr[] = {{"filePath", A::Text}, {"format", A::Text}, {"conversionId", A::Text, kOptional}};
// Shared by commands of the convert, quick and previews modules, from check_save_destination to
// gif_preview_movie. A command that needs a second argument should get an array of its own, or the
// others would start to ask for it too.
constexpr Param kPath[] = {{"path", A::Text}};
constexpr Param kMenu[] = {{"menu", A::Json}};
// Adds a required flag to the menu that update_shell_menu takes alone, so the page has to say each
// time whether the call is interactive.
constexpr Param kEnsureMenu[] = {{"menu", A::Json}, {"interactive", A::Bool}};
constexpr Param kSetMenu[] = {{"enabled", A::Bool}, {"menu", A::Json}};
constexpr Param kFiles[] = {{"files", A::TextList}};
// Neither flag has a default: a page that wants no compression and no folder must still send false
// for both.
constexpr Param kReserve[] = {{"source", A::Text}, {"extension", A::Text}, {"compress", A::Bool}, {"folder", A::Bool}};
constexpr Param kPaths[] = {{"paths", A::TextList}};
constexpr Param kPrompt[] = {{"title", A::Text}, {"message", A::Text}, {"buttons", A::TextList}};
constexpr Param kNotify[] = {
    {"title", A::Text}, {"body", A::Text}, {"reveal", A::Text, kOptional}, {"key", A::Text, kOptional}};
// fraction may be left out, and opt_number keeps that apart from zero: a missing key gives
// nullopt, while 0 gives a value of 0.
constexpr Param kProgress[] = {{"path", A::Text}, {"fraction", A::Number, kOptional}, {"message", A::Text}};
constexpr Param kJob[] = {{"job", A::Json}};
constexpr Param kReport[] = {{"report", A::Json}};
constexpr Param kDirectory[] = {{"directory", A::Text}};
// strength is a Byte, so 0 and 255 pass and 256 or 0.5 is refused before the body runs. edit is
// passed on unread, and a null there counts as absent to has().
constexpr Param kWorkflowRun[] = {
    {"source", A::Text}, {"action", A::QuickAction}, {"strength", A::Byte, kOptional}, {"edit", A::Json, kOptional}};
// editorId and generation are the two required keys, so an update carrying just those passes the
// argument check. For the optional flags, opt_flag gives three outcomes, true, false and absent,
// and the body must not treat a missing flag as a false one without meaning to.
constexpr Param kCompressionPreview[] = {{"editorId", A::Text},
                                         {"generation", A::Count},
                                         {"path", A::Text, kOptional},
                                         {"error", A::Text, kOptional},
                                         {"stage", A::Text, kOptional},
                                         {"start", A::Number, kOptional},
                                         {"position", A::Number, kOptional},
                                         {"poster", A::Bool, kOptional},
                                         {"estimatedBytes", A::Number, kOptional},
                                         {"processing", A::Bool, kOptional},
                                         {"sourcePreview", A::Bool, kOptional},
                                         {"video", A::Bool, kOptional},
                                         {"framePreview", A::Bool, kOptional},
                                         {"playbackPath", A::Text, kOptional}};
constexpr Param kPoster[] = {{"path", A::Text}, {"position", A::Number}};
constexpr Param kManualToolPath[] = {{"manualToolPath", A::Text}};
constexpr Param kSourceHeaders[] = {{"path", A::Text}, {"manualToolPath", A::Text}};
// The three lists are checked one at a time, so their lengths are not compared by anything written
// here.
constexpr Param kEditorMetadata[] = {
    {"files", A::TextList}, {"temporal", A::BoolList}, {"video", A::BoolList}, {"mode", A::Text}};
// labels has to be a JSON object whose values are all text. One number among them fails the whole
// argument, and the editor is not opened.
constexpr Param kChooseQuickEdit[] = {{"files", A::TextList},
                                      {"labels", A::TextMap},
                                      {"editorId", A::Text},
                                      {"mode", A::Text},
                                      {"metadata", A::JsonList}};
// Takes no mode or metadata, unlike kChooseQuickEdit, and both of its JSON lists may be missing.
// Their elements are not described here, so their meaning is up to choose_compression.
constexpr Param kChooseCompression[] = {{"files", A::TextList},
                                        {"labels", A::TextMap},
                                        {"editorId", A::Text},
                                        {"losslessIndicators", A::JsonList, kOptional},
                                        {"compressionControls", A::JsonList, kOptional}};
constexpr Param kData[] = {{"data", A::Json}};
// Count admits 0, so a lower or upper limit on pages has to be applied in sample_pdf_preview.
constexpr Param kSamplePdf[] = {{"filePath", A::Text}, {"pages", A::Count}, {"poster", A::Bool, kOptional}};

// One sentence for the three update commands open to the main, settings and update windows.
// install_update is limited to the update window and has its own.
constexpr const char* kUpdatesFromTheApp = "Open updates from the app";
// Reading, writing and running on files belongs to the windows that convert.
constexpr const char* kConvertFiles = "Convert files from the converter";

// find_command walks these rows in order and returns the first match, so a second row with the
// same name would never be reached. It also drops names outside 9 to 32 bytes before looking:
// "check_tex" is exactly 9 and "remove_conversion_test_temp_file" exactly 32, so a shorter or
// longer name needs those limits moved too. Sync bodies hold the main thread until they return; a
// body that waits on a disk, a tool or a dialog belongs under Async.
const CommandSpec kCommands[] = {
    // Application shell
    {"finish_tool_setup", Mode::Async, kFinishToolSetup, only("Finish setup from the setup window", "tool-setup"),
     setup_window::finish_tool_setup},
    {"preview_setup_window", Mode::Async, kPreviewSetupWindow, only("Choose a window size from setup", "tool-setup"),
     setup_window::preview_setup_window},
    {"open_window_sizes",
     Mode::Async,
     {},
     only("Open window sizes from Settings", "main", "settings"),
     setup_window::open_window_sizes},
    {"tool_setup_required", Mode::Sync, {}, any(), setup_window::tool_setup_required},
    {"open_tool_setup", Mode::Async, kOpenToolSetup, in_body("Open setup from the main window or a conversion prompt"),
     setup_window::open_tool_setup},
    {"open_settings_window",
     Mode::Async,
     {},
     only("Open settings from the converter", "main"),
     settings_window::open_settings_window},
    {"publish_settings_snapshot", Mode::Sync, kPublishSettings,
     only("Only the converter can publish its settings", "main"), settings_window::publish_settings_snapshot},
    {"settings_snapshot",
     Mode::Sync,
     {},
     only("Read settings from the settings window", "settings"),
     settings_window::settings_snapshot},
    {"send_settings_action", Mode::Sync, kSendSettingsAction,
     only("Edit settings from the settings window", "settings"), settings_window::send_settings_action},
    {"open_log_window", Mode::Async, kTitle, only("Open the log from the converter", "main"),
     log_window::open_log_window},
    {"publish_log_snapshot", Mode::Sync, kText, only("Only the converter can publish its log", "main"),
     log_window::publish_log_snapshot},
    {"log_snapshot", Mode::Sync, {}, only("Read the log from the log window", "log"), log_window::log_snapshot},
    {"open_shell_menu_repair",
     Mode::Async,
     {},
     only("Open right-click setup from the app", "main", "settings", "tool-setup"),
     utility_windows::open_shell_menu_repair},
    {"fit_utility_window", Mode::Sync, kFit, utility("Only utility windows can fit their content"),
     utility_windows::fit_utility_window},
    {"open_update_window", Mode::Async, kManual, only(kUpdatesFromTheApp, "main", "settings", "update"),
     updater::open_update_window},
    {"update_snapshot",
     Mode::Sync,
     {},
     only(kUpdatesFromTheApp, "main", "settings", "update"),
     updater::update_snapshot},
    {"check_for_updates", Mode::Async, kForce, only(kUpdatesFromTheApp, "main", "settings", "update"),
     updater::check_for_updates},
    {"install_update", Mode::Async, {}, only("Install from the update window", "update"), updater::install_update},
    {"publish_update_activity", Mode::Sync, kBusy, only("Only the converter can report its activity", "main"),
     updater::publish_update_activity},
    {"open_notification_settings", Mode::Sync, {}, any(), notify::open_notification_settings},
    {"notification_permission", Mode::Async, {}, any(), notify::notification_permission},
    {"request_notification_permission", Mode::Sync, {}, any(), notify::request_notification_permission},

    // Outside tools. The older checks wait for their tools, so they run off the main thread.
    {"check_ffmpeg_and_pandoc", Mode::Async, {}, any(), tools::check_ffmpeg_and_pandoc},
    {"check_libreoffice", Mode::Async, {}, any(), tools::check_libreoffice},
    {"check_tex", Mode::Async, {}, any(), tools::check_tex},
    {"check_raw_support", Mode::Async, {}, any(), tools::check_raw_support},
    {"clear_installation", Mode::Async, kTool, any(), tools::clear_installation},
    {"download_dependencies", Mode::Async, kUrl, any(), tools::download_dependencies},
    {"get_user_os", Mode::Async, {}, any(), tools::get_user_os},
    {"validate_tool_path", Mode::Async, kToolPath, only("Choose a tool in setup", "tool-setup", "settings"),
     tools::validate_tool_path},
    {"forget_detected_tools", Mode::Sync, {}, any(), tools::forget_detected_tools},
    {"tool_install_state", Mode::Sync, {}, any(), tools::tool_install_state},
    {"cancel_tool_install", Mode::Sync, {}, any(), tools::cancel_tool_install},
    {"install_tools", Mode::Async, kTools, any(), tools::install_tools},
    {"reveal_installed_tool", Mode::Async, kTool, only("Choose a tool in setup", "main", "settings", "tool-setup"),
     tools::reveal_installed_tool},
    {"installed_tools", Mode::Async, kInstalledTools, any(), tools::installed_tools},
    {"tools_overview", Mode::Async, kRefresh, any(), tools::tools_overview},

    // Conversion execution. Whatever reads or writes a file runs off the main thread, so that a slow disk
    // never stalls the windows.
    {"begin_conversion", Mode::Sync, kConversionId, any(), convert::begin_conversion, Job::Required},
    {"finish_conversion", Mode::Sync, kConversionId, any(), convert::finish_conversion, Job::Required},
    {"cancel_conversion", Mode::Async, kConversionId, any(), convert::cancel_conversion, Job::Required},
    {"write_temp_file", Mode::Async, kWriteTempFile, converter(kConvertFiles), convert::write_temp_file},
    {"read_file_as_base64", Mode::Async, kFilePath, converter(kConvertFiles), convert::read_file_as_base64},
    {"remove_owned_temp_file", Mode::Async, kFilePath, converter(kConvertFiles), convert::remove_owned_temp_file},
    {"conversion_test_temp_file_exists", Mode::Sync, kFilePath, any(), convert::conversion_test_temp_file_exists},
    {"list_conversion_test_temp_files", Mode::Sync, {}, any(), convert::list_conversion_test_temp_files},
    {"remove_conversion_test_temp_file", Mode::Sync, kRemoveTestTemp, any(), convert::remove_conversion_test_temp_file},
    {"copy_file_preserving_resources", Mode::Async, kCopy, converter(kConvertFiles),
     convert::copy_file_preserving_resources},
    {"commit_conversion_output", Mode::Async, kCommit, converter(kConvertFiles), convert::commit_conversion_output,
     Job::Optional},
    {"commit_conversion_outputs", Mode::Async, kCommitSet, converter(kConvertFiles), convert::commit_conversion_outputs,
     Job::Optional},
    {"hold_conversion_output", Mode::Async, kHoldOutput, converter(kConvertFiles), convert::hold_conversion_output,
     Job::Required},
    {"check_save_destination", Mode::Async, kPath, converter(kConvertFiles), convert::check_save_destination},
    {"convert_vector_graphic", Mode::Async, kVector, converter(kConvertFiles), convert::convert_vector_graphic,
     Job::Optional},
    {"probe_media_streams", Mode::Async, kFilePath, converter(kConvertFiles), convert::probe_media_streams},
    {"render_pdf_pages", Mode::Async, kRenderPdf, converter(kConvertFiles), convert::render_pdf_pages, Job::Optional},
    {"call_local_tool", Mode::Async, kCallLocalTool, converter("Run tools from the converter"),
     convert::call_local_tool, Job::Optional},
    {"prepare_animated_image", Mode::Async, kAnimatedImage, converter("The selected image is no longer available"),
     convert::prepare_animated_image, Job::Optional},
    {"convert_cbr_archive", Mode::Async, kCbr, converter(kConvertFiles), convert::convert_cbr_archive, Job::Optional},
    {"allow_portable_preview", Mode::Sync, kPath, any(), convert::allow_portable_preview},

    // Right-click workflow
    {"update_shell_menu", Mode::Async, kMenu, any(), quick::update_shell_menu},
    {"ensure_shell_menu", Mode::Async, kEnsureMenu, any(), quick::ensure_shell_menu},
    {"set_shell_menu", Mode::Async, kSetMenu, any(), quick::set_shell_menu},
    {"shell_menu_status", Mode::Async, {}, any(), quick::shell_menu_status},
    {"take_open_files", Mode::Sync, {}, any(), quick::take_open_files},
    {"open_files_in_main_window", Mode::Sync, kFiles, worker("Open files from the right-click worker"),
     quick::open_files_in_main_window},
    {"quick_reserve_output", Mode::Async, kReserve, worker("Reserve outputs from the right-click worker"),
     quick::quick_reserve_output},
    {"quick_release_output", Mode::Sync, kPath, any(), quick::quick_release_output},
    {"quick_discard_output", Mode::Async, kPath, any(), quick::quick_discard_output},
    {"quick_reveal", Mode::Async, kPaths, any(), quick::quick_reveal},
    {"quick_prepare_file_access", Mode::Async, kFiles,
     worker("File access is only requested by the right-click worker"), quick::quick_prepare_file_access},
    {"quick_prompt", Mode::Async, kPrompt, any(), quick::quick_prompt},
    {"quick_notify", Mode::Sync, kNotify, any(), quick::quick_notify},
    {"quick_update_progress", Mode::Sync, kProgress, any(), quick::quick_update_progress},
    {"quick_set_busy", Mode::Sync, kBusy, any(), quick::quick_set_busy},
    {"take_quick_jobs", Mode::Sync, {}, any(), quick::take_quick_jobs},
    {"quick_workflow_started", Mode::Sync, kJob, any(), quick::quick_workflow_started},
    {"quick_workflow_finished", Mode::Sync, kReport, any(), quick::quick_workflow_finished},
    {"quick_workflow_cleanup", Mode::Sync, kDirectory, any(), quick::quick_workflow_cleanup},
    {"quick_workflow_run", Mode::Async, kWorkflowRun, only("Workflow controller must run in the main window", "main"),
     quick::quick_workflow_run},

    // Native editor commands
    {"update_compression_preview", Mode::Async, kCompressionPreview,
     converter("Preview is only available to a converter window"), previews::update_compression_preview},
    {"quick_editor_poster", Mode::Async, kPoster, any(), previews::quick_editor_poster},
    {"video_encoder_pixel_formats", Mode::Async, kManualToolPath, converter("Open encoding settings in the converter"),
     previews::video_encoder_pixel_formats},
    {"core_audio_source_precision", Mode::Async, kPath, converter("The audio source is no longer available"),
     previews::core_audio_source_precision},
    {"compression_source_headers", Mode::Async, kSourceHeaders,
     converter("The compression source is no longer available"), previews::compression_source_headers},
    {"gif_preview_movie", Mode::Async, kPath, converter("Invalid GIF preview"), previews::gif_preview_movie},
    {"quick_editor_metadata", Mode::Async, kEditorMetadata, in_body("The preview selection is no longer available"),
     previews::quick_editor_metadata},
    {"choose_quick_edit", Mode::Async, kChooseQuickEdit, any(), previews::choose_quick_edit},
    {"choose_compression", Mode::Async, kChooseCompression,
     worker("The compression editor is only available to the right-click worker"), previews::choose_compression},
    {"update_app_preview", Mode::Async, kData, only("Update the preview in the converter", "main"),
     previews::update_app_preview},
    {"attach_app_preview", Mode::Async, kData, only("Open the preview in the converter", "main"),
     previews::attach_app_preview},
    {"sample_pdf_preview", Mode::Async, kSamplePdf, converter("Invalid PDF preview selection"),
     previews::sample_pdf_preview},
};

}  // namespace

// The span refers to an array with static storage and copies nothing. The dispatcher depends on
// that: an Async command keeps a bare pointer to its row in a task that may run after
// dispatch_command has returned.
std::span<const CommandSpec> command_table() { return kCommands; }

}  // namespace mph::shell
