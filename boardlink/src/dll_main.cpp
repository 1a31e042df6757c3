// The DLL's entry point does nothing: the request lock is ready from the library's static
// initialisation, and the library keeps no per-thread or per-process state to set up or free.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
