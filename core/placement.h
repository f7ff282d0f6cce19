// The main window's placement between runs: one 36-byte window position record in
// TAVRO.SWP in the current directory.
#pragma once

// Positions the frame as the file says, or only shows it when there is no usable
// file; this is what first shows the frame. A record that would hide the frame, or
// put it wholly off the screen, is mended so that the frame can be reached.
void RestoreWindowPlacement(void);

// Writes the frame's placement; a minimised or maximised frame keeps that flag with
// its normal rectangle and is restored hidden.
void SaveWindowPlacement(void);
