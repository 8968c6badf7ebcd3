// Shared plumbing of the layer's services: the call journal, fault injection, live-handle
// counts and the thread's last error. Every exported function starts with one of the two
// entry helpers below, so that the journal sees each call and faults can hit any of them.
//
// Fallible calls (enterFallibleCall): those that acquire a resource or whose failure a plug-in
// checks, and nothing called per pixel or per copy, so that a test can make each one fail in
// turn in a reasonable number of runs:
//   user32   RegisterClassA, CreateWindowExA, SetWindowPos, GetClientRect, GetWindowRect,
//            GetDC, BeginPaint, PostMessageA
//   gdi32    LoadBitmapA, CreateCompatibleDC, SelectObject (but not when it puts a
//            context's stock bitmap back), ChoosePixelFormat,
//            DescribePixelFormat, SetPixelFormat
//   opengl32 wglCreateContext, wglMakeCurrent
//   kernel32 LoadLibraryA, GetProcAddress, GetModuleFileNameA, FindResourceA, LoadResource,
//            LockResource, SizeofResource, WritePrivateProfileStringA
// Everything else (releases such as ReleaseDC, DeleteDC, DeleteObject, DestroyWindow,
// FreeLibrary, wglDeleteContext; BitBlt, SwapBuffers, message retrieval, queries) uses
// enterCall: a release that failed on purpose would only leak.
// An injected failure returns the function's failure value before anything is acquired.
#pragma once

#include <windows.h>

#include <atomic>

namespace layer {

// Whether the journal records calls; read on every call, so a plain flag and no lookup.
extern std::atomic<bool> journalOn;
// Records a call in the journal (the slow path of enterCall).
void journalCall(const char* function);

// Records a call that cannot fail in the journal.
inline void enterCall(const char* function) {
    if (journalOn.load(std::memory_order_relaxed)) journalCall(function);
}

// Records a fallible call and counts it; returns true when an injected fault says this call
// must fail. The thread's last error has then been set to the fault's code.
bool enterFallibleCall(const char* function);

// While one exists on a thread, the API calls that the layer makes to itself there (LoadBitmapA
// finding its resource, say) are neither journaled nor counted nor failed on purpose: the
// journal and the faults speak of the caller's calls only.
class NestedCalls {
  public:
    NestedCalls();
    ~NestedCalls();
    NestedCalls(const NestedCalls&) = delete;
    NestedCalls& operator=(const NestedCalls&) = delete;
};

// Live handles by kind. DeviceContext counts common window contexts (GetDC until ReleaseDC)
// and memory contexts (CreateCompatibleDC until DeleteDC); a CS_OWNDC window's private
// context lives and dies with its window and is not counted. Bitmap leaves out the stock 1×1
// bitmap of memory contexts.
enum class HandleKind { Window, WindowClass, DeviceContext, Bitmap, GlContext, Library };
void handleCreated(HandleKind kind);
void handleReleased(HandleKind kind);
// The number of handles of the kind created and not yet released.
int liveCount(HandleKind kind);

// Sets the calling thread's last error (what GetLastError returns).
void setLastError(DWORD error);

} // namespace layer
