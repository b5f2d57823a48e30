// SANITIZED: 1 in a build with AddressSanitizer or ThreadSanitizer, whose
// own memory (shadow, quarantine) swamps figures of the heap or of a
// process's resident memory, else 0.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SANITIZED 1
#endif
#endif
#ifndef SANITIZED
#define SANITIZED 0
#endif
