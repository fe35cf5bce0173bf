/*
 * Maps a parsed type to the name stored in the compiled file; None returns early so it never gets
 * an array suffix, e.g. an Int array becomes "Int[]".
 */
#include "script.h"

namespace pexc {

std::string TypeName(const Type& type) {
    std::string base;
    switch (type.kind) {
    case Type::Kind::None:
        return "None";
    case Type::Kind::Bool:
        base = "Bool";
        break;
    case Type::Kind::Int:
        base = "Int";
        break;
    case Type::Kind::Float:
        base = "Float";
        break;
    case Type::Kind::String:
        base = "String";
        break;
    case Type::Kind::Object:
        base = type.objectName;
        break;
    }
    return type.isArray ? base + "[]" : base;
}

} // namespace pexc
