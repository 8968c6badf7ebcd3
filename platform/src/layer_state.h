// Shared plumbing of the layer's services: the call journal, fault injection, live-handle
// counts and the thread's last error. Every exported function starts with one of the two
// entry helpers below, so that the journal sees each call and faults can hit any of them.
#pragma once

#include <windows.h>

namespace layer {

// Records a call that cannot fail in the journal.
void enterCall(const char* function);

// Records a fallible call and counts it; returns true when an injected fault says this call
// must fail. The thread's last error has then been set to the fault's code.
bool enterFallibleCall(const char* function);

enum class HandleKind { Window, WindowClass, DeviceContext, Bitmap, GlContext, Library };
void handleCreated(HandleKind kind);
void handleReleased(HandleKind kind);

// Sets the calling thread's last error (what GetLastError returns).
void setLastError(DWORD error);

} // namespace layer
