#pragma once
// Handle of the sound file being previewed; -1 while no preview runs.
extern int PreviewHandle;
