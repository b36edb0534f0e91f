/*
 * Swaps one entry of the running executable's import address table for another function pointer
 * while an object lives. The constructor searches the import directory for the entry, keeps the
 * pointer it finds there and writes the replacement; the destructor writes the kept pointer back
 * by the same route. A search that finds nothing leaves the slot null, so the destructor then
 * writes nothing.
 */
#include "support/imports.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zt
{

namespace
{

void** FindSlot(const char* dll, const char* function)
{
    auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0)
        return nullptr;
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name; ++d)
    {
        // DLL names are compared without regard to case, function names exactly.
        if (_stricmp(reinterpret_cast<const char*>(base + d->Name), dll) != 0)
            continue;
        // The loader overwrites the FirstThunk entries with addresses, so the names are read from
        // the parallel table; the third name belongs to the third slot.
        const DWORD names = d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk;
        auto* name = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + names);
        auto* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        for (; name->u1.AddressOfData; ++name, ++slot)
        {
            // An import by ordinal carries a number where the others carry the offset of a name.
            if (IMAGE_SNAP_BY_ORDINAL(name->u1.Ordinal))
                continue;
            const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + name->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) == 0)
                return reinterpret_cast<void**>(&slot->u1.Function);
        }
    }
    return nullptr;
}

void Write(void** slot, void* value)
{
    DWORD was = 0;
    // The table may lie in a read-only page, so the page is opened for the write and then gets its
    // former protection back.
    VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &was);
    *slot = value;
    VirtualProtect(slot, sizeof *slot, was, &was);
    FlushInstructionCache(GetCurrentProcess(), slot, sizeof *slot);
}

}  // namespace

ImportHook::ImportHook(const char* dll, const char* function, void* replacement)
{
    slot_ = FindSlot(dll, function);
    if (!slot_)
    {
        ADD_FAILURE() << "no import of " << function << " from " << dll;
        return;
    }
    original_ = *slot_;
    Write(slot_, replacement);
}

ImportHook::~ImportHook()
{
    if (slot_)
        Write(slot_, original_);
}

}  // namespace zt
