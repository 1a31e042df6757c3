// Replacing a loaded DLL's imports: tests load the library as a host does and swap entries of its
// import address table for recorders, so its calls into kernel32 can be watched without a device.
#pragma once

#include <windows.h>

namespace boardtest {

// The import address table entry through which `module` calls `name` of `dll`, matched by name in
// the import name table (kernel32 may forward to kernelbase, so addresses would not match). Null
// when the module does not import the function.
void** import_entry(HMODULE module, const char* name, const char* dll = "KERNEL32.dll");

// Replaces the module's import of `name` from `dll` (KERNEL32.dll unless named) by
// `replacement`. Stores the old entry in `original` when given. False when the module does not
// import the function.
bool patch_import(HMODULE module, const char* name, void* replacement, void** original = nullptr,
                  const char* dll = "KERNEL32.dll");

}  // namespace boardtest
