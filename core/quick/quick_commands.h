// The right-click workflow as the pages and the shell reach it.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/desktop/desktop.h"

namespace mph::command {
struct Call;
}

namespace mph::quick {

using command::Call;

// A pending request from the file manager: {id, createdAt, action, files}.
struct Request {
  nlohmann::json document;
};

// Claims every pending request of the shared folder, oldest first.
std::vector<Request> claim_requests();
// Queues one request on a right-click worker window.
void submit(desktop::AppHandle& app, const Request& request);
// Reopen with no window visible.
void reopen(desktop::AppHandle& app);
// Releases what a destroyed window held in the workflow.
void on_window_destroyed(desktop::AppHandle& app, const std::string& label);

void update_shell_menu(const Call& call);
void ensure_shell_menu(const Call& call);
void set_shell_menu(const Call& call);
void shell_menu_status(const Call& call);
void take_open_files(const Call& call);
void open_files_in_main_window(const Call& call);
void quick_reserve_output(const Call& call);
void quick_release_output(const Call& call);
void quick_discard_output(const Call& call);
void quick_reveal(const Call& call);
void quick_prepare_file_access(const Call& call);
void quick_prompt(const Call& call);
void quick_notify(const Call& call);
void quick_update_progress(const Call& call);
void quick_set_busy(const Call& call);
void take_quick_jobs(const Call& call);
void quick_workflow_started(const Call& call);
void quick_workflow_finished(const Call& call);
void quick_workflow_cleanup(const Call& call);
void quick_workflow_run(const Call& call);

}  // namespace mph::quick
