// The cost of a jet frame's block copies: about 700 BitBlt calls of 1 to 3 pixels' width and
// up to 200 rows, from a 5 × 256 strip into a 335 × 190 client area, as the jet plug-in issues
// them. The strip is a window here, so no resources are needed.
#include <windows.h>

#include <benchmark/benchmark.h>

namespace {

LRESULT CALLBACK plainProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

void jetFrame(benchmark::State& state) {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA wc{};
    wc.lpfnWndProc = plainProcedure;
    wc.hInstance = instance;
    wc.lpszClassName = "BenchClass";
    RegisterClassA(&wc);
    HWND target = CreateWindowExA(0, "BenchClass", "", WS_POPUP, 0, 0, 335, 190, nullptr, nullptr,
                                  instance, nullptr);
    HWND strip = CreateWindowExA(0, "BenchClass", "", WS_POPUP, 0, 0, 5, 256, nullptr, nullptr,
                                 instance, nullptr);
    HDC targetDc = GetDC(target);
    HDC stripDc = GetDC(strip);
    for (auto _ : state) {
        for (int jet = 0; jet < 285; ++jet) {
            int width = 1 + jet % 3;
            int height = (jet * 37) % 201;
            int x = 30 + jet % 275;
            int baseline = 124 + jet % 47;
            BitBlt(targetDc, x, baseline - height, width, height, stripDc, jet % 3, 0, SRCCOPY);
            if (jet % 2) {
                BitBlt(targetDc, x, baseline - height - 14, 1, 1, stripDc, 2, 0, SRCCOPY);
                BitBlt(targetDc, x, baseline - height - 9, 1, 2, stripDc, 1, 0, SRCCOPY);
            }
        }
        benchmark::ClobberMemory();
    }
    ReleaseDC(strip, stripDc);
    ReleaseDC(target, targetDc);
    DestroyWindow(strip);
    DestroyWindow(target);
    UnregisterClassA("BenchClass", instance);
}
BENCHMARK(jetFrame)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
