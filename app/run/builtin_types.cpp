#include "app/run/builtin_types.h"

namespace qelsim::run {

bool isCsvFilled(std::string_view parameter) { return parameter == "times" || parameter == "values"; }

const qelengine::BuiltinKindInfo* findBuiltinType(std::string_view name) {
    return qelengine::findBuiltinKind(name == kCsvType ? "table" : name);
}

std::vector<std::string_view> builtinTypeNames() {
    std::vector<std::string_view> names;
    for (const qelengine::BuiltinKindInfo& kind : qelengine::builtinKinds()) {
        names.push_back(kind.name);
        if (kind.name == "table") names.push_back(kCsvType);
    }
    return names;
}

std::vector<std::string_view> builtinParameterNames(std::string_view type) {
    std::vector<std::string_view> names;
    const qelengine::BuiltinKindInfo* kind = findBuiltinType(type);
    if (kind == nullptr) return names;
    const bool csv = type == kCsvType;
    if (csv) names.assign(kCsvFileParameters.begin(), kCsvFileParameters.end());
    for (const qelengine::BuiltinParameter& parameter : kind->parameters) {
        if (!(csv && isCsvFilled(parameter.name))) names.push_back(parameter.name);
    }
    return names;
}

}  // namespace qelsim::run
