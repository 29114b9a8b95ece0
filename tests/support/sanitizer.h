// Whether this test program runs under AddressSanitizer, which reserves terabytes of address space
// for its shadow memory and so cannot run under an address-space limit (RLIMIT_AS). Tests of such
// limits run in the ordinary build.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kUnderAddressSanitizer = true;
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif

#define SKIP_UNDER_ADDRESS_SANITIZER()                                                              \
    do {                                                                                            \
        if (kUnderAddressSanitizer)                                                                 \
            GTEST_SKIP() << "an address-space limit cannot hold AddressSanitizer's shadow memory; " \
                            "the ordinary build runs this test";                                    \
    } while (false)
