// Files built into the server program, so that it needs no folder of its
// own and no request can name another file: the teacher's page with the
// page-side sender of results (web/classroom.js), the browser version when
// the build was given one, and the teacher's guide. Generated at build time
// (embed.cmake).
#pragma once

#include <string_view>
#include <vector>

namespace classroom {

struct EmbeddedFile {
  std::string_view name;  // the file's own name, e.g. "teacher.html"
  std::string_view bytes;
};

// The teacher's page and the sender.
const std::vector<EmbeddedFile>& embedded_page();
// The browser version's files; none when it was not built in.
const std::vector<EmbeddedFile>& embedded_site();
// The teacher's guide: index.html and its pictures.
const std::vector<EmbeddedFile>& embedded_guide();

// The file of the teacher's page of that name, or one with empty name when
// there is none.
EmbeddedFile embedded_file(std::string_view name);

}  // namespace classroom
