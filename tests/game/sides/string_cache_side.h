/* The game's one string cache, compiled as the game's own code
   (msvc/string_cache_side.cpp): texts of any length, equal texts sharing one
   copy for the life of the process, as in the game. The VM's side caches its
   texts here (SetStringCacheRef, the native-function base's names) and so
   does the console's (InitStringCacheRef). Plain C types only: included by
   both compilers. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Code address of SetStringCacheRef for whole texts (thiscall on the
   reference, one text argument, null read as the empty text). The game
   process installs it for whole script calls; the VM's side offers one of
   its own that records each call and keeps 63 characters of a text. */
const void* StringCacheSideSetRoutine(void);

/* The cached copy of text (null: the empty text); null only when the cache's
   store is full (64 MiB, or some 786000 texts). */
const char* StringCacheSideIntern(const char* text);

/* Code address of a member call on a cached string's reference (thiscall,
   one text argument) for a cache that can keep nothing: the reference is
   left without text (null), as SetStringCacheRef leaves it when the store is
   full. It stands for SetStringCacheRef or
   InitStringCacheRef in tests of a failing cache. */
const void* StringCacheSideNoTextRoutine(void);

#ifdef __cplusplus
}
#endif
