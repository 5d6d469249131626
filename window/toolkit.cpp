/*
 * Holds the toolkit in use; SetToolkit(nullptr) goes back to gQtToolkit.
 */
#include "window/toolkit.h"

namespace {
QtToolkit gQtToolkit;
Toolkit* gToolkit = &gQtToolkit;
}  // namespace

Toolkit& Tk() { return *gToolkit; }
void SetToolkit(Toolkit* toolkit) { gToolkit = toolkit ? toolkit : &gQtToolkit; }
