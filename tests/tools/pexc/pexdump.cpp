// pexdump FILE.pex: prints a compiled script's header and declarations, using the tests' own
// reader (not the compiler's code). A tool for people; the tests do not run it.
#include "pex_reader.h"

#include <fstream>
#include <iostream>
#include <iterator>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: pexdump FILE.pex\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "pexdump: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    try {
        pexreader::PexFile file = pexreader::ReadPex(bytes);
        std::cout << "; version " << int(file.majorVersion) << "." << int(file.minorVersion)
                  << ", game " << file.gameId << ", compiled at " << file.compilationTime
                  << " from " << file.sourceFileName << " by " << file.userName << " on "
                  << file.machineName << "\n; " << file.strings.size() << " strings, "
                  << bytes.size() << " bytes; user flags:";
        for (const auto& [name, bit] : file.userFlags) {
            std::cout << " " << name << "=bit " << int(bit);
        }
        std::cout << "\n" << pexreader::ToText(file.script);
    } catch (const pexreader::PexReadError& error) {
        std::cerr << "pexdump: " << argv[1] << ": " << error.what() << "\n";
        return 1;
    }
    return 0;
}
