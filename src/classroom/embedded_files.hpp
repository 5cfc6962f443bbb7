// Files built into the server program: the teacher's page and the page-side
// sender of results (web/classroom.js). Generated at build time.
#pragma once

#include <string_view>

namespace classroom {

struct EmbeddedFile {
  std::string_view name;  // e.g. "teacher.html"
  std::string_view bytes;
};

// The file of that name, or one with empty name when there is none.
EmbeddedFile embedded_file(std::string_view name);

}  // namespace classroom
