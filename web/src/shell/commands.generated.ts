// Generated from the native command table by app/commands_ts.cpp; do not edit.
// Regenerate: cmake --build build --target update_commands_ts

export type CommandName =
  | "allow_portable_preview"
  | "attach_app_preview"
  | "begin_conversion"
  | "call_local_tool"
  | "cancel_conversion"
  | "cancel_tool_install"
  | "check_ffmpeg_and_pandoc"
  | "check_for_updates"
  | "check_libreoffice"
  | "check_raw_support"
  | "check_save_destination"
  | "check_tex"
  | "choose_compression"
  | "choose_quick_edit"
  | "clear_installation"
  | "commit_conversion_output"
  | "commit_conversion_outputs"
  | "compression_source_headers"
  | "conversion_test_temp_file_exists"
  | "convert_cbr_archive"
  | "convert_vector_graphic"
  | "copy_file_preserving_resources"
  | "core_audio_source_precision"
  | "download_dependencies"
  | "ensure_shell_menu"
  | "finish_conversion"
  | "finish_tool_setup"
  | "fit_utility_window"
  | "forget_detected_tools"
  | "get_user_os"
  | "gif_preview_movie"
  | "hold_conversion_output"
  | "install_tools"
  | "install_update"
  | "installed_tools"
  | "list_conversion_test_temp_files"
  | "log_snapshot"
  | "notification_permission"
  | "open_files_in_main_window"
  | "open_log_window"
  | "open_notification_settings"
  | "open_settings_window"
  | "open_shell_menu_repair"
  | "open_tool_setup"
  | "open_update_window"
  | "open_window_sizes"
  | "prepare_animated_image"
  | "preview_setup_window"
  | "probe_media_streams"
  | "publish_log_snapshot"
  | "publish_settings_snapshot"
  | "publish_update_activity"
  | "quick_discard_output"
  | "quick_editor_metadata"
  | "quick_editor_poster"
  | "quick_notify"
  | "quick_prepare_file_access"
  | "quick_prompt"
  | "quick_release_output"
  | "quick_reserve_output"
  | "quick_reveal"
  | "quick_set_busy"
  | "quick_update_progress"
  | "quick_workflow_cleanup"
  | "quick_workflow_finished"
  | "quick_workflow_run"
  | "quick_workflow_started"
  | "read_file_as_base64"
  | "remove_conversion_test_temp_file"
  | "remove_owned_temp_file"
  | "render_pdf_pages"
  | "request_notification_permission"
  | "reveal_installed_tool"
  | "sample_pdf_preview"
  | "send_settings_action"
  | "set_shell_menu"
  | "settings_snapshot"
  | "shell_menu_status"
  | "take_open_files"
  | "take_quick_jobs"
  | "tool_install_state"
  | "tool_setup_required"
  | "tools_overview"
  | "update_app_preview"
  | "update_compression_preview"
  | "update_shell_menu"
  | "update_snapshot"
  | "validate_tool_path"
  | "video_encoder_pixel_formats"
  | "write_temp_file";

// File bytes made while they are handed over: `size` bytes in all, `parts` giving them in order.
export interface ByteParts {
  readonly size: number;
  parts(): AsyncIterable<Uint8Array>;
}

export interface CommandArgs {
  allow_portable_preview: { path: string; };
  attach_app_preview: { data: unknown; };
  begin_conversion: { conversionId: string; };
  call_local_tool: { tool: string; args: string[]; manualToolPath: string; workingDir?: string | null; conversionId?: string | null; };
  cancel_conversion: { conversionId: string; };
  cancel_tool_install: Record<string, never>;
  check_ffmpeg_and_pandoc: Record<string, never>;
  check_for_updates: { force: boolean; };
  check_libreoffice: Record<string, never>;
  check_raw_support: Record<string, never>;
  check_save_destination: { path: string; };
  check_tex: Record<string, never>;
  choose_compression: { files: string[]; labels: Record<string, string>; editorId: string; losslessIndicators?: unknown[] | null; compressionControls?: unknown[] | null; };
  choose_quick_edit: { files: string[]; labels: Record<string, string>; editorId: string; mode: string; metadata: unknown[]; };
  clear_installation: { tool: string; };
  commit_conversion_output: { source: string; destination: string; conversionId?: string | null; };
  commit_conversion_outputs: { sources: string[]; destinations: string[]; together?: string | null; conversionId?: string | null; };
  compression_source_headers: { path: string; manualToolPath: string; };
  conversion_test_temp_file_exists: { filePath: string; };
  convert_cbr_archive: { filePath: string; format: string; conversionId?: string | null; };
  convert_vector_graphic: { conversionId?: string | null; inputPath: string; outputPath: string; outputFormat: string; extraArgs?: string[] | null; };
  copy_file_preserving_resources: { source: string; destination: string; };
  core_audio_source_precision: { path: string; };
  download_dependencies: { url: string; };
  ensure_shell_menu: { menu: unknown; interactive: boolean; };
  finish_conversion: { conversionId: string; };
  finish_tool_setup: { closeApp?: boolean | null; completed?: boolean | null; };
  fit_utility_window: { height: number; width?: number | null; };
  forget_detected_tools: Record<string, never>;
  get_user_os: Record<string, never>;
  gif_preview_movie: { path: string; };
  hold_conversion_output: { destination: string; conversionId: string; };
  install_tools: { tools: string[]; };
  install_update: Record<string, never>;
  installed_tools: { refresh: boolean; tools?: string[] | null; };
  list_conversion_test_temp_files: Record<string, never>;
  log_snapshot: Record<string, never>;
  notification_permission: Record<string, never>;
  open_files_in_main_window: { files: string[]; };
  open_log_window: { title: string; };
  open_notification_settings: Record<string, never>;
  open_settings_window: Record<string, never>;
  open_shell_menu_repair: Record<string, never>;
  open_tool_setup: { firstRun: boolean; autoInstall: boolean; };
  open_update_window: { manual: boolean; };
  open_window_sizes: Record<string, never>;
  prepare_animated_image: { inputPath: string; conversionId?: string | null; };
  preview_setup_window: { preset: "original" | "square" | "square-wide" | "square-tall" | "small-square" | "small-square-wide" | "small-square-tall" | "compact-landscape" | "compact-portrait"; };
  probe_media_streams: { filePath: string; };
  publish_log_snapshot: { text: string; };
  publish_settings_snapshot: { data: unknown; };
  publish_update_activity: { busy: boolean; };
  quick_discard_output: { path: string; };
  quick_editor_metadata: { files: string[]; temporal: boolean[]; video: boolean[]; mode: string; };
  quick_editor_poster: { path: string; position: number; };
  quick_notify: { title: string; body: string; reveal?: string | null; key?: string | null; };
  quick_prepare_file_access: { files: string[]; };
  quick_prompt: { title: string; message: string; buttons: string[]; };
  quick_release_output: { path: string; };
  quick_reserve_output: { source: string; extension: string; compress: boolean; folder: boolean; };
  quick_reveal: { paths: string[]; };
  quick_set_busy: { busy: boolean; };
  quick_update_progress: { path: string; fraction?: number | null; message: string; };
  quick_workflow_cleanup: { directory: string; };
  quick_workflow_finished: { report: unknown; };
  quick_workflow_run: { source: string; action: unknown; strength?: number | null; edit?: unknown | null; };
  quick_workflow_started: { job: unknown; };
  read_file_as_base64: { filePath: string; };
  remove_conversion_test_temp_file: { filePath: string; protectedPath?: string | null; };
  remove_owned_temp_file: { filePath: string; };
  render_pdf_pages: { conversionId?: string | null; filePath: string; scale?: number | null; page?: number | null; transparent?: boolean | null; };
  request_notification_permission: Record<string, never>;
  reveal_installed_tool: { tool: string; };
  sample_pdf_preview: { filePath: string; pages: number; poster?: boolean | null; };
  send_settings_action: { action: unknown; };
  set_shell_menu: { enabled: boolean; menu: unknown; };
  settings_snapshot: Record<string, never>;
  shell_menu_status: Record<string, never>;
  take_open_files: Record<string, never>;
  take_quick_jobs: Record<string, never>;
  tool_install_state: Record<string, never>;
  tool_setup_required: Record<string, never>;
  tools_overview: { refresh: boolean; };
  update_app_preview: { data: unknown; };
  update_compression_preview: { editorId: string; generation: number; path?: string | null; error?: string | null; stage?: string | null; start?: number | null; position?: number | null; poster?: boolean | null; estimatedBytes?: number | null; processing?: boolean | null; sourcePreview?: boolean | null; video?: boolean | null; framePreview?: boolean | null; playbackPath?: string | null; };
  update_shell_menu: { menu: unknown; };
  update_snapshot: Record<string, never>;
  validate_tool_path: { tool: string; path: string; };
  video_encoder_pixel_formats: { manualToolPath: string; };
  write_temp_file: { fileBytes: Uint8Array | number[] | ByteParts; extension?: string | null; };
}

export type PluginCommandName =
  | "plugin:app|identifier"
  | "plugin:app|name"
  | "plugin:app|version"
  | "plugin:dialog|message"
  | "plugin:dialog|open"
  | "plugin:dialog|save"
  | "plugin:event|emit"
  | "plugin:event|emit_to"
  | "plugin:event|listen"
  | "plugin:event|unlisten"
  | "plugin:fs|copy_file"
  | "plugin:fs|exists"
  | "plugin:fs|mkdir"
  | "plugin:fs|read_dir"
  | "plugin:fs|read_file"
  | "plugin:fs|read_text_file"
  | "plugin:fs|remove"
  | "plugin:fs|rename"
  | "plugin:fs|stat"
  | "plugin:fs|write_file"
  | "plugin:fs|write_text_file"
  | "plugin:http|fetch"
  | "plugin:http|fetch_cancel"
  | "plugin:http|fetch_read_body"
  | "plugin:http|fetch_send"
  | "plugin:opener|open_path"
  | "plugin:opener|open_url"
  | "plugin:opener|reveal_item_in_dir"
  | "plugin:os|arch"
  | "plugin:os|locale"
  | "plugin:os|platform"
  | "plugin:os|version"
  | "plugin:shell|open"
  | "plugin:store|clear"
  | "plugin:store|delete"
  | "plugin:store|entries"
  | "plugin:store|get"
  | "plugin:store|get_store"
  | "plugin:store|has"
  | "plugin:store|keys"
  | "plugin:store|length"
  | "plugin:store|load"
  | "plugin:store|reload"
  | "plugin:store|reset"
  | "plugin:store|save"
  | "plugin:store|set"
  | "plugin:store|values"
  | "plugin:window|close"
  | "plugin:window|destroy"
  | "plugin:window|set_title";
