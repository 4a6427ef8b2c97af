// A caller's buffer (an IOCTL's input, output and returned-size word, a record a driver
// hands a library) may be user memory that faults, and may lie at any alignment: the image
// reaches it only through the kernel's guarded copy, never by a direct load or store. Each
// helper answers false, having copied nothing the caller can rely on, when the buffer
// faults; the caller then answers as its interface says (an IOCTL handler with
// ERROR_INVALID_USER_BUFFER).
#pragma once
#include "hal/hal.h"
#include "oal_types.h"

// n bytes of the caller's buffer `in` into the image's `to`.
inline bool CallerCopyIn(void* to, LPCVOID in, DWORD n) { return hal::guardedCopy(to, in, n); }
// n bytes of the image's `from` into the caller's buffer `out`.
inline bool CallerCopyOut(LPVOID out, const void* from, DWORD n) { return hal::guardedCopy(out, from, n); }
// One 32-bit word of the caller's, in the board's byte order.
inline bool CallerLoadWord(DWORD& v, LPCVOID in) { return CallerCopyIn(&v, in, 4); }
inline bool CallerStoreWord(LPVOID out, DWORD v) { return CallerCopyOut(out, &v, 4); }
