// One tag of the catalogue: a word that the course search matches.
#pragma once

#include <string>
#include <utility>

namespace ivracore {

struct Tag {
    int tag_id = 0;
    std::string tag_title;

    Tag() = default;
    Tag(int id, std::string title) : tag_id(id), tag_title(std::move(title)) {}
    bool operator==(const Tag&) const = default;
};

}  // namespace ivracore
