/* The game's string cache for texts of any length, compiled as the game's own
   code (msvc/string_cache_side.cpp): SetStringCacheRef makes the reference
   point at the cached copy of its text, equal texts sharing one copy, as in
   the game. The simulated game process installs it for whole script calls,
   where messages are longer than the small caches of the unit-test fakes.
   Plain C types only: included by both compilers. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Code address of SetStringCacheRef (thiscall on the reference, one text
   argument, null read as the empty text). */
const void* StringCacheSideSetRoutine(void);

/* The cached copy of text (null: the empty text); null only when the cache's
   store is full (64 MiB, or some 786000 texts). */
const char* StringCacheSideIntern(const char* text);

/* Code address of the same member call for a cache that can keep nothing:
   the reference is left without text (null), as SetStringCacheRef leaves it
   when the store is full. It stands for SetStringCacheRef or
   InitStringCacheRef in tests of a failing cache. */
const void* StringCacheSideNoTextRoutine(void);

#ifdef __cplusplus
}
#endif
