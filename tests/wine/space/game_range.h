// The game's address range as the launcher's image holds it.
#pragma once

#include <cstdint>

namespace game {

struct GameRange {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
};

// Where the launcher's zero-filled range lies; set once by the tests' main.
void SetGameRange(GameRange range);
GameRange TheGameRange();

} // namespace game
