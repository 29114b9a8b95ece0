// Whether this program is built with AddressSanitizer, which reserves terabytes of address space for
// its shadow memory and so cannot run under an address-space limit (RLIMIT_AS): tests of such limits
// are built in the ordinary build only.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define CARDQUERY_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CARDQUERY_UNDER_ASAN 1
#endif
#endif
#ifndef CARDQUERY_UNDER_ASAN
#define CARDQUERY_UNDER_ASAN 0
#endif
