// MessageBoxA: every box is recorded; a presenter set by the host answers it, or else it is
// written to standard error and answered IDOK, as nobody is there to click.
#include "layer_state.h"
#include "user32_internal.h"

#include <vislayer.h>

#include <cstdio>
#include <mutex>

namespace layer {
namespace {

struct MessageBoxes {
    std::mutex mutex;
    std::vector<vislayer::MessageBoxRecord> shown;
    vislayer::MessageBoxPresenter presenter;
};

MessageBoxes& boxes() {
    static MessageBoxes instance;
    return instance;
}

} // namespace
} // namespace layer

using namespace layer;

int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    enterCall("MessageBoxA");
    if (owner && !windowOrError(owner)) return 0;
    // Windows shows a null caption as "Error".
    const char* shownText = text ? text : "";
    const char* shownCaption = caption ? caption : "Error";
    vislayer::MessageBoxPresenter presenter;
    {
        std::lock_guard lock(boxes().mutex);
        boxes().shown.push_back({owner, shownText, shownCaption, type});
        presenter = boxes().presenter;
    }
    // The presenter runs unlocked: it may well show another box.
    if (presenter) return presenter(owner, shownText, shownCaption, type);
    std::fprintf(stderr, "%s: %s\n", shownCaption, shownText);
    std::fflush(stderr);
    return IDOK;
}

namespace vislayer {

void setMessageBoxPresenter(MessageBoxPresenter presenter) {
    std::lock_guard lock(boxes().mutex);
    boxes().presenter = std::move(presenter);
}

std::vector<MessageBoxRecord> messageBoxes() {
    std::lock_guard lock(boxes().mutex);
    return boxes().shown;
}

void clearMessageBoxes() {
    std::lock_guard lock(boxes().mutex);
    boxes().shown.clear();
}

} // namespace vislayer
