// Class names of the lengths where a reader that takes a name by whole words
// goes wrong: just under, at and just over 8, 16 and 24 bytes, cut from the
// targets so that they agree with one up to their null, and excluded names of
// the same lengths; beside them short names, the targets, their inner classes
// and their near misses. Each is handed to the hook in a heap block of exactly
// its size (exactBlock), so that a memory checker sees any read past its null.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "class_name_lists.h"

namespace reference {

struct SizedName {
    std::string name;
    bool target;
};

inline std::vector<SizedName> sizedNames() {
    std::vector<SizedName> names = {{"", false}, {"a", false}, {"io/X", false}};
    auto add = [&names](const std::string& name, bool target) {
        for (const SizedName& n : names) {
            if (n.name == name) return;  // the targets share their first bytes
        }
        names.push_back({name, target});
    };
    for (std::size_t length : {7, 8, 9, 15, 16, 17, 23, 24, 25}) {
        for (const std::string target : kTargetClasses) add(target.substr(0, length), false);
        add("java/" + std::string(length - 5, 'x'), false);
    }
    for (const std::string target : kTargetClasses) {
        add(target, true);
        add(target + "$1", false);
        add(target.substr(0, target.size() - 1), false);
        add(target + "X", false);
    }
    return names;
}

// The name and its null in a heap block of exactly that size.
inline std::unique_ptr<char[]> exactBlock(const std::string& name) {
    std::unique_ptr<char[]> block(new char[name.size() + 1]);
    std::memcpy(block.get(), name.c_str(), name.size() + 1);
    return block;
}

}  // namespace reference
