/* The game's process: an executable at the game's own image base whose image
 * holds the game's whole address range, so that the tests can put the
 * game's routines and globals at their real addresses. Windows (and Wine)
 * fill the low addresses with heaps and mappings as soon as a process runs,
 * so the range cannot be had later; an image gets it before anything else.
 *
 *   quorvane_game.exe TESTS.dll [gtest arguments...]
 *
 * The launcher loads TESTS.dll and hands over to its QuorvaneGameMain, which
 * reads the arguments from the C runtime. It has no C runtime of its own and
 * only a few hundred bytes of code, so its image ends below the lowest host
 * address and the range, as uninitialised data, follows at once (a test
 * checks the section table). */
#include <windows.h>

unsigned char quorvaneGameRange[0x1800000];

typedef int(__cdecl* GameMain)(unsigned char* range, unsigned size);

/* The second argument of the command line (the first is the launcher),
 * copied into path; quotes group blanks as the C runtime reads them. */
static int SecondArgument(const char* line, char* path, unsigned capacity) {
    int index = 0;
    while (*line != '\0') {
        while (*line == ' ' || *line == '\t') {
            ++line;
        }
        if (*line == '\0') {
            break;
        }
        unsigned length = 0;
        int quoted = 0;
        while (*line != '\0' && (quoted || (*line != ' ' && *line != '\t'))) {
            if (*line == '"') {
                quoted = !quoted;
            } else if (index == 1 && length + 1 < capacity) {
                path[length++] = *line;
            }
            ++line;
        }
        if (index == 1) {
            path[length] = '\0';
            return length > 0;
        }
        ++index;
    }
    return 0;
}

static void Say(const char* text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, lstrlenA(text), &written, NULL);
}

void __stdcall LauncherStart(void) {
    char path[MAX_PATH];
    if (!SecondArgument(GetCommandLineA(), path, sizeof path)) {
        Say("usage: quorvane_game.exe TESTS.dll [arguments...]\n");
        ExitProcess(2);
    }
    HMODULE tests = LoadLibraryA(path);
    GameMain run =
        tests != NULL ? (GameMain)(void*)GetProcAddress(tests, "QuorvaneGameMain") : NULL;
    if (run == NULL) {
        Say("game: cannot load the tests, or they have no QuorvaneGameMain: ");
        Say(path);
        Say("\n");
        ExitProcess(2);
    }
    ExitProcess((UINT)run(quorvaneGameRange, sizeof quorvaneGameRange));
}
