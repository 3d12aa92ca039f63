// What the editor window uses of the audio comparison: the analysis service (`Analyser`, one `AnalysisSlot`
// per side), the choice of windows around the playhead (`AudioPreview`), and the widgets (`AudioComparison`
// holding two `AudioPlot`s).
//
// Wiring, in short: build one `AudioComparison` per editor and place `widget()` over the comparison view;
// build an `AudioPreview` whose hooks give the before and after plots their windows, captions and analyses
// (`set_window`, `set_caption`, `set_analysis(analysis)` or `set_analysis(nullptr, message)`); call `show` for
// each audio file, `load_source_at` from seeks, `set_output` when a rendered result arrives, and `tick` from
// the playback tick (a true answer asks for a new preview); push the position at 60 Hz through
// `AudioComparison::display_position`.
#pragma once

#include "editor/audio/analyser.h"
#include "editor/audio/audio_preview.h"
#include "editor/audio/comparison.h"
#include "editor/audio/plot.h"
