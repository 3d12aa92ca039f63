// Transparency of VP8/VP9 video: FFmpeg's own decoders drop the alpha that WebM/Matroska streams carry as
// side data, so an input whose header declares "alpha_mode" 1 gets the libvpx decoder chosen in front of
// its "-i". Every FFmpeg argument list passes through here and then through the AVIF rewrite.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "core/base/result.h"

namespace mph::convert::vpx_alpha {

using Args = std::vector<std::string>;
using DecoderChoice = std::pair<std::string, std::string>;  // ("-c:0", "libvpx-vp9")

// The argument list to run instead, or one sentence that ends the tool run before FFmpeg starts.
Result<Args> preserve_alpha(const std::string& program, const Args& args);

// FFmpeg's header text for the input, as "-nostdin -hide_banner -i input" writes it: read with FFmpeg's
// libraries in this process, or, for a file they cannot open, from the program, standard error capped at
// 1 MiB, polled every 10 ms and killed with its whole process group after the time limit.
Result<std::string> read_headers(const std::string& program, const std::string& input,
                                 std::chrono::milliseconds limit = std::chrono::seconds(20));

// The decoder choices for the first input's VP8/VP9 streams whose metadata says alpha_mode 1.
std::vector<DecoderChoice> alpha_decoders(const std::string& header_text);

// Drops every parenthesised part; used on the text after ": Video:".
std::string without_parentheses(const std::string& text);

// Test seam: how many header probes have run in this process.
std::size_t probe_count();

}  // namespace mph::convert::vpx_alpha
