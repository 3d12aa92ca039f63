// Conversion commands: jobs, temporary files, commits, the outside-tool runner and the native converters.
#pragma once

#include <filesystem>

#include "platform/desktop/desktop.h"

namespace mph::command {
struct Call;
}

namespace mph::convert {

using command::Call;

void begin_conversion(const Call& call);
void finish_conversion(const Call& call);
void cancel_conversion(const Call& call);
void write_temp_file(const Call& call);
void read_file_as_base64(const Call& call);
void remove_owned_temp_file(const Call& call);
void conversion_test_temp_file_exists(const Call& call);
void list_conversion_test_temp_files(const Call& call);
void remove_conversion_test_temp_file(const Call& call);
void copy_file_preserving_resources(const Call& call);
void commit_conversion_output(const Call& call);
// Several results of one conversion saved as one, all or none.
void commit_conversion_outputs(const Call& call);
// Holds the name a conversion's result will be saved under while the conversion works toward it.
void hold_conversion_output(const Call& call);
// Refuses, before any tool runs, a destination whose folder cannot take a new file.
void check_save_destination(const Call& call);
void convert_vector_graphic(const Call& call);
void probe_media_streams(const Call& call);
void render_pdf_pages(const Call& call);
void call_local_tool(const Call& call);
void prepare_animated_image(const Call& call);
void convert_cbr_archive(const Call& call);
void allow_portable_preview(const Call& call);

}  // namespace mph::convert
