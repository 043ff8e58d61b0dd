#pragma once
// An option storage's record of one defined option: the declaration turned into values, and
// the last checked value. Everything but the cache is fixed once defined.

#include <optional>
#include <vector>

#include "sarvik/config/DeclareOption.h"
#include "sarvik/config/Key.h"
#include "sarvik/config/Value.h"

namespace sarvik::config::detail {

struct DefinedOption {
    Key key;
    Value defaultValue;
    Value minimum;  // empty when none was declared
    Value maximum;  // empty when none was declared
    std::vector<Value> allowedValues;
    OptionValidator validator = nullptr;
    std::optional<Value> cached;

    template <typename T, std::size_t N>
    static DefinedOption FromDeclaration(const options::DeclareOption<T, N>& declaration) {
        DefinedOption option;
        option.key = declaration;
        option.defaultValue = Value(declaration.defaultValue);
        if (declaration.minimum)
            option.minimum = Value(*declaration.minimum);
        if (declaration.maximum)
            option.maximum = Value(*declaration.maximum);
        if (declaration.allowedValues) {
            for (const T& allowed : *declaration.allowedValues)
                option.allowedValues.emplace_back(allowed);
        }
        if (declaration.validator)
            option.validator = *declaration.validator;
        return option;
    }
};

}  // namespace sarvik::config::detail
