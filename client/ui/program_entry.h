// The client's program entry: runs the main window on the application's event
// loop and returns the process's exit code.
#pragma once

class QApplication;

int ProgramEntry(QApplication& app);
