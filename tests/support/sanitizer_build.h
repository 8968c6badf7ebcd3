// What a sanitizer build changes for the tests.
#pragma once

// True in a build with AddressSanitizer (GCC's macro, or clang's feature test).
constexpr bool addressSanitizerBuild() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

// True in a build with ThreadSanitizer.
constexpr bool threadSanitizerBuild() {
#if defined(__SANITIZE_THREAD__)
    return true;
#else
    return false; // GCC's macro: the tsan preset builds with GCC
#endif
}

// Under AddressSanitizer or ThreadSanitizer its runtime comes first on every link line and
// defines time() itself, so the plug-ins' time() binds there and not to our runtime's: the
// clock the host fixes does not reach them in that build (rand and srand still do).
constexpr bool sanitizerOwnsTime() {
    return addressSanitizerBuild() || threadSanitizerBuild();
}
