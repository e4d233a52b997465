// A thread's own variable kept in the thread's static block, which the system makes with the
// thread itself. In a library that a host loads at run time, glibc makes a thread's block of the
// library's other such variables at the thread's first use of one, and ends the process where
// memory has run out by then; a host under a memory limit must not end that way. The static block
// has little room to spare for such a library, so what is kept this way stays small (some
// hundreds of bytes in all), and each such variable is initialized by constants alone: one that
// needs code at its first use gets a guard kept the ordinary way.
#pragma once

#if defined(__ELF__)
#define KVN_STATIC_THREAD_LOCAL thread_local __attribute__((tls_model("initial-exec")))
#else
#define KVN_STATIC_THREAD_LOCAL thread_local
#endif
