/*
 * Walks a loaded module's PE headers to its import directory, finds the descriptor of the named
 * DLL by case-insensitive name, and pairs its import name table with its import address table slot
 * by slot. patch_import uses that slot, lifting page protection to swap in a replacement and
 * returning the old pointer.
 */
#include "import_patch.h"

#include <cstdint>
#include <cstring>

namespace boardtest {

void** import_entry(HMODULE module, const char* name, const char* dll) {
    auto* base = reinterpret_cast<uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0) return nullptr;
    for (auto* desc = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress); desc->Name != 0;
         ++desc) {
        if (_stricmp(reinterpret_cast<const char*>(base + desc->Name), dll) != 0) continue;
        // The n-th name in OriginalFirstThunk belongs to the n-th slot in FirstThunk, which is why
        // both pointers advance together.
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + desc->OriginalFirstThunk);
        auto* entries = reinterpret_cast<IMAGE_THUNK_DATA*>(base + desc->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++entries) {
            // An import by ordinal carries no name to compare, so it never matches.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* by_name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), name) == 0)
                return reinterpret_cast<void**>(&entries->u1.Function);
        }
    }
    return nullptr;
}

bool patch_import(HMODULE module, const char* name, void* replacement, void** original, const char* dll) {
    void** entry = import_entry(module, name, dll);
    if (entry == nullptr) return false;
    DWORD old = 0;
    // The table may sit in read-only pages; the old protection is put back afterwards.
    VirtualProtect(entry, sizeof *entry, PAGE_READWRITE, &old);
    if (original != nullptr) *original = *entry;
    *entry = replacement;
    VirtualProtect(entry, sizeof *entry, old, &old);
    return true;
}

}  // namespace boardtest
