// The right-click workflow as the pages and the shell reach it.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/quick/requests.h"
#include "platform/desktop/desktop.h"

namespace mph::command {
struct Call;
}

namespace mph::quick {

using command::Call;

// Claims every pending request of the shared folder, oldest first.
std::vector<QuickRequest> claim_requests();
// Notes right-click activity, then queues the request on a worker window.
void submit(desktop::AppHandle& app, const QuickRequest& request);
void touch(desktop::AppHandle& app);
// A worker has a job queued or in progress.
bool is_busy(desktop::AppHandle& app);
bool is_background_launch(desktop::AppHandle& app);
// On: no visible presence, and an idle watcher that ends the process once nothing has happened for a minute.
void set_background_launch(desktop::AppHandle& app, bool on);
// Reopen with no window visible.
void reopen(desktop::AppHandle& app);
// Releases what a destroyed window held in the workflow.
void on_window_destroyed(desktop::AppHandle& app, const std::string& label);
// Hands the FFmpeg runs of worker windows a progress tracker.
void install(desktop::AppHandle& app);

void update_shell_menu(const Call& call);
void ensure_shell_menu(const Call& call);
void set_shell_menu(const Call& call);
void shell_menu_status(const Call& call);
void take_open_files(const Call& call);
void open_files_in_main_window(const Call& call);
void quick_reserve_output(const Call& call);
void quick_release_output(const Call& call);
void quick_discard_output(const Call& call);
void quick_reveal(const Call& call);               // reveal_prompt.cpp
void quick_prepare_file_access(const Call& call);  // quick_access.cpp
void quick_prompt(const Call& call);               // reveal_prompt.cpp
void quick_notify(const Call& call);
void quick_update_progress(const Call& call);
void quick_set_busy(const Call& call);
void take_quick_jobs(const Call& call);
void quick_workflow_started(const Call& call);
void quick_workflow_finished(const Call& call);
void quick_workflow_cleanup(const Call& call);
void quick_workflow_run(const Call& call);

}  // namespace mph::quick
