// The package library's message boxes in the configuration window.
//
// The library calls its sink from whatever thread runs it, the gallery's workers included. The
// sink hands the text to the GUI thread, which shows it as a box; a worker that asked a question
// waits for the answer (bounded), and the GUI thread never waits for a worker. On the offscreen
// platform a message is one line on stderr and a question is answered No.
#pragma once

#include <string>

#include "package/nuvra_control.h"

namespace mv::config {

// The sink the library gets (context: unused).
int WindowMessageSink(const char* caption, const char* text, int style, void* context);

// Loads the package library of appFolder for the rest of the run, on a thread of its own, and
// gives it the sink. Every later load of the same library in this process gets the same, already
// loaded, object, so the sink holds for the apply service's calls too.
void InstallMessageSink(const std::string& appFolder);

}  // namespace mv::config
