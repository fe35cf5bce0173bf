/*
 * Hands out the code address of a string-cache setter that keeps the given pointer itself,
 * uncopied, and substitutes an empty text for null.
 */
#include "long_text_side.h"

namespace {

char emptyText[1];

class PassThroughStringCache {
  public:
    void Set(const char* text) { this->text = text != nullptr ? text : emptyText; }
    const char* text;
};

} // namespace

extern "C" const void* LongTextSetStringCacheRef(void) {
    auto member = &PassThroughStringCache::Set;
    static_assert(sizeof member == sizeof(void*), "single-inheritance member pointer");
    const void* address;
    __builtin_memcpy(&address, &member, sizeof address);
    return address;
}
