// QuellmarEx: hands the print file path on its command line to the monitor window and ends. It
// has no window and no message loop of its own, and shows nothing.
#include <windows.h>

#include "shell.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return forwarder::forward_job(forwarder::system_ops()); }
