// The area tags that the configuration files of one run define, with the
// file and line of each definition. A tag may be defined once: the tossers
// refuse a configuration that defines one twice, so the linker cannot know
// which of the two bases the mail went to. Tags compare ignoring the case of
// A-Z, as the area list looks them up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct TagPlace {
  std::string file;
  int line = 0;
};

struct DefinedTags {
  // Each file name once: a configuration defines thousands of areas.
  std::vector<std::string> files;
  struct Place {
    uint32_t file = 0;  // index into files
    int line = 0;
  };
  std::unordered_map<std::string, Place> places;  // by tag folded to lower case
};

// Records the tag as defined at file and line; when it is defined already,
// records nothing and returns the first definition.
std::optional<TagPlace> claim_tag(DefinedTags* tags, const std::string& tag,
                                  const std::string& file, int line);
// Forgets a definition that a later line replaced (a second BadArea line).
void release_tag(DefinedTags* tags, const std::string& tag);
// "Area TAG defined twice (first in FILE, line N)."
std::string defined_twice_message(const std::string& tag, const TagPlace& first);
