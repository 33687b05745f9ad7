/*
 * Decides from the input's kind and the options set whether an ingest can run, and words the
 * one-line refusal if not. Bare MPEG-2 is refused outright and bare AVC is checked against the
 * options. Other input passes unless --inx is set, which needs options that go with it and AVC
 * video in the program tables.
 */
#include "ComponentChoice.h"

#include "StreamTables.h"
#include "TsPeek.h"

namespace tsparse {

namespace {

// The first option that the component for the input cannot honour, or "".
std::string OptionNotTaken(const ComponentOptions& a, bool withInx) {
    if (a.split)
        return "--split";
    if (a.untilBoundary)
        return "--until-boundary";
    if (a.parsingMode)
        return "--parsing-mode";
    if (a.startTc)
        return "--start-tc";
    // The bare AVC path passes withInx, since --inx is unavailable there; the --inx path passes
    // false so as not to refuse its own option.
    if (withInx && a.inx)
        return "--inx";
    return "";
}

} // namespace

bool ComponentTakes(const ComponentOptions& a, const std::string& input, tsphost::ElementaryKind kind,
                    const tsphost::BufferReader& reader, std::string* error) {
    if (kind == tsphost::ElementaryKind::Mpeg2Video) {
        *error = input +
                 ": a bare MPEG-2 elementary stream; CVESParser takes AVC only: mux it into a transport "
                 "stream first (hdvmux)";
        return false;
    }
    if (kind == tsphost::ElementaryKind::AvcVideo) {
        const std::string option = OptionNotTaken(a, true);
        if (!option.empty())
            *error = option + " needs a transport stream; " + input + " is a bare h264 elementary stream";
        return option.empty();
    }
    if (!a.inx)
        return true;
    const std::string option = OptionNotTaken(a, false);
    if (!option.empty()) {
        *error = option + " does not apply with --inx";
        return false;
    }
    // The tables are read from the reader's window alone, so the program map has to lie within it.
    const tsphost::ProgramTables t = tsparse::ReadProgramTables(reader.Data(), reader.WindowSize());
    if (t.PidOfType(tsphost::kTs::StreamTypeAvcVideo) == 0) {
        *error = input + ": --inx takes AVC video only; " +
                 (t.PidOfType(tsphost::kTs::StreamTypeMpeg2Video) != 0 ? "this stream's video is MPEG-2"
                                                                       : "no AVC video in the program map");
        return false;
    }
    return true;
}

} // namespace tsparse
