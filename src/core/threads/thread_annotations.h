#pragma once

// Lock rules written as attributes, which clang's thread-safety analysis
// (-Wthread-safety) checks at compile time: which mutex guards a member,
// which functions must be called with it held and which without it. Other
// compilers see nothing. The rules are written against core::Mutex and
// core::MutexLock (core/threads/mutex.h), which carry the capability
// attributes that the standard library's types lack.

#if defined(__clang__)
#define VORNA_THREAD_ANNOTATION(attribute) __attribute__((attribute))
#else
#define VORNA_THREAD_ANNOTATION(attribute)
#endif

// A type whose objects are locks: a mutex.
#define CAPABILITY(name) VORNA_THREAD_ANNOTATION(capability(name))

// A type whose objects hold a lock for their lifetime: a scoped lock.
#define SCOPED_CAPABILITY VORNA_THREAD_ANNOTATION(scoped_lockable)

// A member that is read and written only with `mutex` held.
#define GUARDED_BY(mutex) VORNA_THREAD_ANNOTATION(guarded_by(mutex))

// A function that must be called with the mutexes held, and returns with
// them still held.
#define REQUIRES(...) VORNA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))

// A function that must be called without the mutexes held: it takes them
// itself.
#define EXCLUDES(...) VORNA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// A function that takes the mutexes and returns holding them; with none
// named, the object it is called on.
#define ACQUIRE(...) VORNA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))

// A function that lets go of the mutexes, which the caller holds; with none
// named, the object it is called on.
#define RELEASE(...) VORNA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))

// A function that returns a reference to `mutex`, so that rules written
// against its result name that mutex.
#define RETURN_CAPABILITY(mutex) VORNA_THREAD_ANNOTATION(lock_returned(mutex))
